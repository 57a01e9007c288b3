// The batch's photo path: shrink on load (a JPEG decoded at a reduced DCT
// scale when its output is at most half its size) gives the size a full
// decode gives and nearly its pixels; the decoded image moves into the
// destination unless the source view keeps it; the PNG row filter choice.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/batch/batchrun.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/imaging/codecs/raw/raw_builder.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

// A w x h JPEG (quality 95) of smooth color waves, like a photo's content.
std::string MakeSmoothJpeg(const std::string& path, int w, int h) {
  TLXBitmap image(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r = 128 + 100 * std::sin(x * 0.031) * std::cos(y * 0.017);
      const double g = 128 + 90 * std::sin((x + 2 * y) * 0.011);
      const double b = 128 + 110 * std::cos(std::hypot(x - w / 3.0, y - h / 2.0) * 0.045);
      image.SetPixel24(x, y, TRGB(uint8_t(b), uint8_t(g), uint8_t(r)));
    }
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.Params().JPEG_Quality = 95;
  io.SaveImageFile(path);
  return path;
}

bool Load(const std::string& path, TLXBitmap& image) {
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.LoadImageFile(path);
  return !io.Aborting && image.PixelFormat() == lx24RGB;
}

// PSNR in dB of two true-color images of the same size (99 when equal).
double Psnr(TLXBitmap& a, TLXBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.GetPixel24(x, y), q = b.GetPixel24(x, y);
      for (const int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += double(d) * d;
    }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / (3.0 * a.Width() * a.Height())));
}

struct ShrinkFixture : ::testing::Test {
  TPeerTempDir dir;
  TLogRecorder log;
  TLumivexView source, dest;
  TBatchRun run{log, source, dest};

  void SetUp() override {
    fs::create_directories(dir.File("in"));
    run.Job.OutputFormat = "png";
    run.Job.Color = TColorMode::Unchanged;
    run.Job.Filter = rfLanczos3;
  }

  // Converts one input into folder `out`; returns the log.
  std::vector<std::string> Convert(const std::string& input, const std::string& out, bool shrink) {
    fs::create_directories(dir.File(out));
    run.Job.OutputFolder = dir.File(out);
    run.Job.Input.ShrinkOnLoad = shrink;
    run.Items = {{input, true}};
    const TBatchResult r = run.ConvertSelectedFiles();
    EXPECT_EQ(r.Written, 1);
    return log.log;
  }
};

TEST_F(ShrinkFixture, SameSizeAndLogAsAFullDecodeAndNearlyItsPixels) {
  // 643 x 481: sizes that do not divide by 8, so a scaled decode has another
  // aspect ratio than the source.
  const std::string src = MakeSmoothJpeg(dir.File("in/p.jpg"), 643, 481);
  struct TCase {
    TSizeRule size;
    bool reduced;  // the output is at most half the source: decoded scaled
  };
  const std::vector<TCase> cases = {
      {SizeExact(150, 110), true}, {SizeExact(101, -1, true), true}, {SizeFit(150, 150), true},
      {SizeLongSide(77), true},    {SizePercent(23.5), true},        {SizeExact(400, 200), false},
      {SizeFit(330, 330), false},
      // At most half, but 1/2 scale (322 x 241) would not keep twice 200 x 150.
      {SizeFit(200, 200), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    run.Job.Size = c.size;
    std::vector<std::string> full = Convert(src, "full", false);
    std::vector<std::string> shrunk = Convert(src, "shrunk", true);
    // The reader's header hook lives for one read only, and the next read
    // of the source view decodes in full.
    EXPECT_EQ(source.IO().Params().JPEG_OnHeader, nullptr);
    EXPECT_EQ(source.IO().Params().JPEG_Scale, 1);
    for (std::string& line : full) line = std::regex_replace(line, std::regex("/full/"), "/shrunk/");
    EXPECT_EQ(shrunk, full);
    TLXBitmap a, b;
    ASSERT_TRUE(Load(dir.File("full/p.png"), a));
    ASSERT_TRUE(Load(dir.File("shrunk/p.png"), b));
    ASSERT_EQ(b.Width(), a.Width());
    ASSERT_EQ(b.Height(), a.Height());
    const double psnr = Psnr(a, b);
    if (c.reduced) {
      EXPECT_LT(psnr, 99) << "decoded at full size";
      EXPECT_GT(psnr, 38);
    } else {
      EXPECT_EQ(psnr, 99) << "a size above half of the source must be decoded in full";
    }
  }
}

TEST_F(ShrinkFixture, TurnedPhotosGetTheirUprightSize) {
  if (!PeerAvailable("exiftool")) GTEST_SKIP() << "exiftool missing: orientation tags cannot be set";
  const std::string src = MakeSmoothJpeg(dir.File("in/t.jpg"), 640, 480);
  ASSERT_EQ(RunPeer({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-n", src}).ExitCode, 0);
  run.Job.Size = SizeFit(100, 100);
  Convert(src, "full", false);
  Convert(src, "shrunk", true);
  TLXBitmap a, b;
  ASSERT_TRUE(Load(dir.File("full/t.png"), a));
  ASSERT_TRUE(Load(dir.File("shrunk/t.png"), b));
  EXPECT_EQ(a.Width(), 75);
  EXPECT_EQ(a.Height(), 100);
  ASSERT_EQ(b.Width(), 75);
  ASSERT_EQ(b.Height(), 100);
  const double psnr = Psnr(a, b);
  EXPECT_LT(psnr, 99);
  EXPECT_GT(psnr, 35);
}

// An Olympus E-1 file (filters R G / G B) of a w x h sensor holding smooth
// color waves; a full decode gives (w - 2) x (h - 2).
std::string MakeSmoothRaw(const std::string& path, int w, int h) {
  const auto mosaic = rawtest::Mosaic(w, h, [w, h](int r, int c) {
    const bool red = (r & 1) == 0 && (c & 1) == 0, blue = (r & 1) == 1 && (c & 1) == 1;
    const double v = red    ? 1800 + 1200 * std::sin(c * 0.029) * std::cos(r * 0.021)
                     : blue ? 1700 + 1300 * std::cos(std::hypot(c - w / 3.0, r - h / 2.0) * 0.041)
                            : 1900 + 1000 * std::sin((c + 2 * r) * 0.013);
    return uint16_t(uint16_t(v) << 2);  // the E-1 loader shifts right 2
  });
  const rawtest::Bytes file =
      rawtest::BuildTiff({rawtest::SensorIfd("OLYMPUS", "E-1", w, h, 1, rawtest::Words(mosaic, false))}, false);
  WriteFileBytes(path, std::string(file.begin(), file.end()));
  return path;
}

TEST_F(ShrinkFixture, CameraRawAtHalfSizeGivesTheSizeAndLogOfAFullDecode) {
  const std::string src = MakeSmoothRaw(dir.File("in/r.orf"), 646, 484);  // 644 x 482 in full
  struct TCase {
    TSizeRule size;
    bool halfSizeAsked;
    bool reduced;  // the output is at most half the full decode: read at half size
  };
  const std::vector<TCase> cases = {
      {SizeExact(150, 110), false, true}, {SizeFit(322, 322), false, true},
      {SizeLongSide(90), false, true},    {SizeFit(330, 330), false, false},
      // Asked for half size: a full decode is that already.
      {SizeExact(150, 110), true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " half " << c.halfSizeAsked);
    run.Job.Size = c.size;
    run.Job.Input.CameraRaw.HalfSize = c.halfSizeAsked;
    std::vector<std::string> full = Convert(src, "full", false);
    std::vector<std::string> shrunk = Convert(src, "shrunk", true);
    EXPECT_EQ(source.IO().Params().RAW_OnHeader, nullptr);
    EXPECT_FALSE(source.IO().Params().RAW_HalfSize && !c.halfSizeAsked);
    for (std::string& line : full) line = std::regex_replace(line, std::regex("/full/"), "/shrunk/");
    EXPECT_EQ(shrunk, full);
    TLXBitmap a, b;
    ASSERT_TRUE(Load(dir.File("full/r.png"), a));
    ASSERT_TRUE(Load(dir.File("shrunk/r.png"), b));
    ASSERT_EQ(b.Width(), a.Width());
    ASSERT_EQ(b.Height(), a.Height());
    const double psnr = Psnr(a, b);
    if (c.reduced) {
      EXPECT_LT(psnr, 99) << "decoded at full size";
      EXPECT_GT(psnr, 30);
    } else {
      EXPECT_EQ(psnr, 99) << "a size above half of the full decode must be decoded in full";
    }
  }
}

TEST_F(ShrinkFixture, DecodedImageMovesUnlessTheSourceViewKeepsIt) {
  const std::string src = MakeSmoothJpeg(dir.File("in/m.jpg"), 64, 48);
  run.Job.Run.KeepSourceImage = true;
  Convert(src, "kept", false);
  EXPECT_EQ(source.ImageBuffer()->Width(), 64);
  EXPECT_EQ(source.ImageBuffer()->Height(), 48);
  TLXBitmap kept;
  ASSERT_TRUE(Load(dir.File("kept/m.png"), kept));

  // Platform bitmaps (the views' default) are not moved: copied as before.
  run.Job.Run.KeepSourceImage = false;
  Convert(src, "platform", false);
  EXPECT_EQ(source.ImageBuffer()->Width(), 64);
  TLXBitmap platform;
  ASSERT_TRUE(Load(dir.File("platform/m.png"), platform));
  EXPECT_EQ(testsupport::CountDiffs(kept, platform), 0);

  // Heap buffers, as the command-line tool uses, move.
  source.SetLegacyBitmap(false);
  dest.SetLegacyBitmap(false);
  Convert(src, "moved", false);
  EXPECT_TRUE(source.ImageBuffer()->IsEmpty());
  TLXBitmap moved;
  ASSERT_TRUE(Load(dir.File("moved/m.png"), moved));
  ASSERT_EQ(moved.Width(), 64);
  ASSERT_EQ(moved.Height(), 48);
  EXPECT_EQ(testsupport::CountDiffs(kept, moved), 0);
  // The next file loads into the emptied source view as before.
  Convert(MakeSmoothJpeg(dir.File("in/n.jpg"), 30, 20), "moved", false);
  TLXBitmap next;
  ASSERT_TRUE(Load(dir.File("moved/n.png"), next));
  EXPECT_EQ(next.Width(), 30);
}

// The filter type byte of every row of an 8-bit RGB, non-interlaced PNG.
std::vector<int> RowFilters(const std::string& png) {
  std::string idat;
  int width = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = testsupport::Get32BE(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") width = int(testsupport::Get32BE(png, at + 8));
    if (type == "IDAT") idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  std::vector<uint8_t> raw(1 << 20);
  uLongf size = raw.size();
  if (width <= 0 || uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK)
    return {};
  std::vector<int> filters;
  const size_t stride = size_t(width) * 3 + 1;
  for (size_t at = 0; at + stride <= size; at += stride) filters.push_back(raw[at]);
  return filters;
}

TEST_F(ShrinkFixture, PngFilterChoiceReachesEveryRow) {
  const std::string src = MakeSmoothJpeg(dir.File("in/f.jpg"), 96, 64);
  run.Job.Color = TColorMode::TrueColor;
  struct TCase {
    int choice;
    int onlyFilter;  // -1: the compressor chooses
  };
  size_t noneSize = 0, adaptiveSize = 0;
  for (const TCase c : {TCase{0, 0}, TCase{1, 1}, TCase{2, 4}, TCase{3, -1}}) {
    SCOPED_TRACE(c.choice);
    run.Job.FormatOptions["png-filter"] = c.choice;
    Convert(src, "png" + std::to_string(c.choice), false);
    const std::string png = ReadFileBytes(dir.File("png" + std::to_string(c.choice) + "/f.png"));
    const std::vector<int> filters = RowFilters(png);
    ASSERT_EQ(filters.size(), 64u);
    for (const int f : filters) {
      if (c.onlyFilter >= 0) {
        EXPECT_EQ(f, c.onlyFilter);
      } else {
        EXPECT_LE(f, 4);
      }
    }
    if (c.choice == 0) noneSize = png.size();
    if (c.choice == 3) adaptiveSize = png.size();
    if (PeerAvailable("pngcheck")) {
      EXPECT_EQ(RunPeer({"pngcheck", "-q", dir.File("png" + std::to_string(c.choice) + "/f.png")}).ExitCode, 0);
    }
  }
  EXPECT_LT(adaptiveSize, noneSize);
}

}  // namespace
