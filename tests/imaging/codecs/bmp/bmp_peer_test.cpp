// BMP against independent programs: files ImageMagick (and netpbm, when
// present) write load with the pixels the peer itself decodes, and every
// depth and compression our writer produces is read by ImageMagick with the
// pixels the depth implies. Skipped when ImageMagick's convert is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/bmp/bmpcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::CountDiffs;
using testsupport::Get16;
using testsupport::Get32;

struct Ours {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  ~Ours() { delete mask; }
};

std::unique_ptr<Ours> ReadOurs(const std::string& data) {
  auto o = std::make_unique<Ours>();
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &o->aborting;
  ReadBmpStream(stream, o->bmp, 0, false, o->mask, false, progress, o->params);
  return o;
}

std::string WriteOurs(TLXBitmap& bmp, TIOParamsVals& params, bool& aborting) {
  TLXMemoryStream stream;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WriteBmpStream(stream, bmp, params, progress);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// A 37 x 23 true-color picture with smooth and sharp parts.
void Picture(TLXBitmap& b, bool alpha) { testsupport::Picture(b, 0, alpha); }

// The same size with 12 distinct colors.
void TwelveColorPicture(TLXBitmap& b) {
  b.Allocate(37, 23, lx24RGB);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const int k = (x / 4 + y / 3) % 12;
      b.SetPixel24(x, y, TRGB(static_cast<uint8_t>(k * 21), static_cast<uint8_t>(250 - k * 17), static_cast<uint8_t>(k * 5 + 60)));
    }
  }
}

// Turns an uncompressed bottom-up Windows BMP into its top-down twin.
std::string ToTopDown(const std::string& bmp) {
  std::string out = bmp;
  const int32_t width = static_cast<int32_t>(Get32(bmp, 18));
  const int32_t height = static_cast<int32_t>(Get32(bmp, 22));
  const int bits = static_cast<int>(Get16(bmp, 28));
  const size_t offset = Get32(bmp, 10);
  const size_t rowLength = static_cast<size_t>(((width * bits + 31) / 32) * 4);
  for (int32_t r = 0; r < height; ++r) {
    std::memcpy(&out[offset + r * rowLength], &bmp[offset + (height - 1 - r) * rowLength], rowLength);
  }
  const uint32_t negative = static_cast<uint32_t>(-height);
  for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<char>(negative >> (8 * i));
  return out;
}

class BmpPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_FALSE(dir_.Path().empty());
  }
  // Runs convert with the arguments and returns the file it wrote.
  std::string PeerWrite(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    TPeerResult r = RunPeer(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    return ReadFileBytes(dir_.File(out));
  }
  // ImageMagick's own decode of a BMP held in memory.
  bool PeerRead(const std::string& bmp, TLXBitmap& decoded, bool withAlpha = false) {
    const std::string file = dir_.File("peer-read.bmp");
    WriteFileBytes(file, bmp);
    std::string errors;
    const bool ok = PeerDecode({"convert", file, "-depth", "8", withAlpha ? "pam:-" : "ppm:-"}, decoded, &errors);
    EXPECT_TRUE(ok) << errors;
    return ok;
  }
  TPeerTempDir dir_;
};

// Files written by ImageMagick load as ImageMagick decodes them.
TEST_F(BmpPeer, PeerWrittenFilesLoadWithThePeersPixels) {
  TLXBitmap picture, alphaPicture;
  Picture(picture, false);
  Picture(alphaPicture, true);
  const std::string ppm = dir_.File("src.ppm"), pam = dir_.File("src.pam");
  ASSERT_TRUE(WriteFileBytes(ppm, EncodePPM(picture)));
  ASSERT_TRUE(WriteFileBytes(pam, EncodePAM(alphaPicture)));

  struct Case {
    const char* name;
    std::vector<std::string> args;  // source and options; the output is dir/<name>.bmp
    int headerSize, bitCount, compression;
    bool topDown = false;
    bool sixteen = false;  // compare the field bits only (5-5-5 or 5-6-5)
    bool green6 = false;
  };
  const std::vector<Case> cases = {
      {"rgb24", {ppm, "-type", "TrueColor", "BMP3:"}, 40, 24, 0},
      {"rgb24td", {ppm, "-type", "TrueColor", "BMP3:"}, 40, 24, 0, true},
      {"argb32", {pam, "BMP:"}, 124, 32, 3},
      {"pal8", {ppm, "-colors", "200", "-compress", "None", "-type", "Palette", "BMP3:"}, 40, 8, 0},
      {"pal8td", {ppm, "-colors", "200", "-compress", "None", "-type", "Palette", "BMP3:"}, 40, 8, 0, true},
      {"pal4", {ppm, "-colors", "12", "-compress", "None", "BMP3:"}, 40, 4, 0},
      {"bw1", {ppm, "-monochrome", "BMP3:"}, 40, 1, 0},
      {"pal1", {ppm, "-colors", "2", "-type", "Palette", "BMP3:"}, 40, 1, 0},
      {"pal1td", {ppm, "-colors", "2", "-type", "Palette", "BMP3:"}, 40, 1, 0, true},
      {"bw1td", {ppm, "-monochrome", "BMP3:"}, 40, 1, 0, true},
      {"rle8", {ppm, "-colors", "200", "-compress", "RLE", "BMP3:"}, 40, 8, 1},
      {"os2_24", {ppm, "BMP2:"}, 12, 24, 0},
      {"os2_8", {ppm, "-colors", "200", "BMP2:"}, 12, 8, 0},
      {"os2_4", {ppm, "-colors", "12", "BMP2:"}, 12, 4, 0},
      {"rgb565", {ppm, "-define", "bmp:subtype=RGB565", "BMP:"}, 124, 16, 3, false, true, true},
      {"rgb555", {ppm, "-define", "bmp:subtype=RGB555", "BMP:"}, 124, 16, 3, false, true, false},
      {"argb1555", {pam, "-define", "bmp:subtype=ARGB1555", "BMP:"}, 124, 16, 3, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    const std::string out = std::string(c.name) + ".bmp";
    args.back() += dir_.File(out);
    std::string file = PeerWrite(args, out);
    ASSERT_GT(file.size(), 54u);
    // The peer wrote the form this case is about.
    ASSERT_EQ(Get32(file, 14), static_cast<uint32_t>(c.headerSize));
    if (c.headerSize == 12) {
      ASSERT_EQ(Get16(file, 24), static_cast<uint32_t>(c.bitCount));
    } else {
      ASSERT_EQ(Get16(file, 28), static_cast<uint32_t>(c.bitCount));
      ASSERT_EQ(Get32(file, 30), static_cast<uint32_t>(c.compression));
    }
    if (c.topDown) file = ToTopDown(file);

    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(file, peer, c.bitCount == 32));
    auto ours = ReadOurs(file);
    ASSERT_FALSE(ours->aborting);
    EXPECT_EQ(ours->params.Height, 23);
    if (c.sixteen) {
      EXPECT_EQ(CountDiffs(ours->bmp, peer, 0xF8, c.green6 ? 0xFC : 0xF8), 0);
    } else {
      EXPECT_EQ(CountDiffs(ours->bmp, peer), 0);
    }
    if (c.bitCount == 32) {
      ASSERT_NE(ours->mask, nullptr);
      int alphaDiffs = 0;
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) alphaDiffs += ours->mask->GetPixel(x, y) != peer.GetAlpha(x, y);
      }
      EXPECT_EQ(alphaDiffs, 0);
    }
  }
}

// netpbm's writer as a second peer, in both header forms and three depths.
TEST_F(BmpPeer, NetpbmWrittenFilesLoadWithThePeersPixels) {
  if (!PeerAvailable("ppmtobmp")) GTEST_SKIP() << "netpbm's ppmtobmp is not installed";
  TLXBitmap picture;
  TwelveColorPicture(picture);
  const std::string ppm = EncodePPM(picture);
  for (const char* form : {"-windows", "-os2"}) {
    for (const char* bpp : {"4", "8", "24"}) {
      SCOPED_TRACE(std::string(form) + " " + bpp);
      TPeerResult r = RunPeer({"ppmtobmp", form, "-bpp", bpp}, ppm);
      ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      auto ours = ReadOurs(r.Output);
      ASSERT_FALSE(ours->aborting);
      TLXBitmap peer;
      ASSERT_TRUE(PeerRead(r.Output, peer));
      EXPECT_EQ(CountDiffs(ours->bmp, peer), 0);
      EXPECT_EQ(CountDiffs(ours->bmp, picture), 0);
    }
  }
}

// Our files, at every depth, header form and compression, read by ImageMagick.
// ImageMagick takes the palette of a 64-byte header as 3-byte entries and the
// alpha mask from that header's OS/2 fields, so the 64-byte form is checked
// here with true color only (its palettes are 4-byte entries, as the format has them).
TEST_F(BmpPeer, OurFilesAreReadByThePeer) {
  struct Case {
    int bitsPerSample, samplesPerPixel, version, compression;
    enum Source { kTrueColor, kTrueColorAlpha, kTwelve, kTwoColors, kGray } source;
  };
  const std::vector<Case> cases = {
      {8, 3, 1, 0, Case::kTrueColor},      {8, 3, 2, 0, Case::kTrueColor},  {8, 3, 3, 0, Case::kTrueColor},
      {8, 3, 1, 0, Case::kTrueColorAlpha}, {8, 3, 0, 0, Case::kTrueColorAlpha},
      {8, 1, 1, 0, Case::kTwelve},         {8, 1, 1, 1, Case::kTwelve},     {8, 1, 2, 0, Case::kTwelve},
      {8, 1, 2, 1, Case::kTwelve},         {4, 1, 1, 0, Case::kTwelve},     {4, 1, 1, 1, Case::kTwelve},
      {4, 1, 2, 0, Case::kTwelve},         {4, 1, 0, 1, Case::kTwelve},     {1, 1, 1, 0, Case::kTwoColors},
      {1, 1, 2, 0, Case::kTwoColors},      {4, 1, 1, 1, Case::kGray},       {8, 1, 1, 1, Case::kTrueColor},
      {1, 1, 1, 0, Case::kTrueColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits/sample " << c.bitsPerSample << " samples " << c.samplesPerPixel
                                    << " version " << c.version << " rle " << c.compression << " source "
                                    << int(c.source));
    TLXBitmap src;
    switch (c.source) {
      case Case::kTrueColor: Picture(src, false); break;
      case Case::kTrueColorAlpha: Picture(src, true); break;
      case Case::kTwelve: TwelveColorPicture(src); break;
      case Case::kTwoColors:
        TwelveColorPicture(src);
        for (int y = 0; y < 23; ++y) {
          for (int x = 0; x < 37; ++x) src.SetPixel24(x, y, (x * y) % 5 ? TRGB(30, 160, 240) : TRGB(90, 20, 10));
        }
        break;
      case Case::kGray:
        src.Allocate(37, 23, lx8g);
        for (int y = 0; y < 23; ++y) {
          for (int x = 0; x < 37; ++x) src.SetPixel8(x, y, static_cast<uint8_t>(x * 7));
        }
        break;
    }
    TIOParamsVals params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BMP_Version = static_cast<uint8_t>(c.version);
    params.BMP_Compression = static_cast<uint8_t>(c.compression);
    bool aborting = false;
    const std::string file = WriteOurs(src, params, aborting);
    ASSERT_FALSE(aborting);

    const bool alpha = c.source == Case::kTrueColorAlpha;
    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(file, peer, alpha));
    auto ours = ReadOurs(file);
    ASSERT_FALSE(ours->aborting);

    if (c.source == Case::kGray) {
      // 16 shades: each level becomes its ramp entry 16 * Trunc(level / 16).
      int wrong = 0;
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
          const uint8_t level = static_cast<uint8_t>((x * 7) / 16 * 16);
          wrong += !(peer.PixelAsRGB(x, y) == TRGB(level, level, level));
        }
      }
      EXPECT_EQ(wrong, 0);
    } else if (c.bitsPerSample == 1 && c.source == Case::kTrueColor) {
      // Black and white: the peer sees only those two, where we put them.
      EXPECT_EQ(CountDiffs(peer, ours->bmp), 0);
    } else if (c.samplesPerPixel == 1 && c.source == Case::kTrueColor) {
      // 256 colors chosen by the quantizer: the peer shows our palette's colors.
      int wrong = 0;
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
          const TRGB p = peer.PixelAsRGB(x, y);
          bool inPalette = false;
          for (int i = 0; i < params.ColorMapCount(); ++i) inPalette = inPalette || params.ColorMap()[i] == p;
          wrong += !inPalette;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(CountDiffs(peer, ours->bmp), 0);
    } else if (c.bitsPerSample == 1) {
      // Two colors kept as they are.
      EXPECT_EQ(CountDiffs(peer, src), 0);
    } else {
      // True color exactly; 12 colors fit every palette exactly.
      EXPECT_EQ(CountDiffs(peer, src), 0);
    }
    if (alpha) {
      int alphaDiffs = 0;
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) alphaDiffs += peer.GetAlpha(x, y) != src.GetAlpha(x, y);
      }
      EXPECT_EQ(alphaDiffs, 0);
    }
  }
}

// A 1-bit file of two colors written by netpbm, in both header forms, loads
// with its colors (lx8p with the two entries in the native format) and keeps
// them through a conversion to a 24-bit PNG (the batch run's default).
TEST_F(BmpPeer, NetpbmOneBitFileOfTwoColorsKeepsThem) {
  if (!PeerAvailable("ppmtobmp")) GTEST_SKIP() << "netpbm's ppmtobmp is not installed";
  TLXBitmap two;
  two.Allocate(37, 23, lx24RGB);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) two.SetPixel24(x, y, (x + y * 3) % 5 < 2 ? TRGB(40, 30, 200) : TRGB(160, 90, 20));
  }
  for (const char* form : {"-windows", "-os2"}) {
    SCOPED_TRACE(form);
    TPeerResult r = RunPeer({"ppmtobmp", form, "-bpp", "1"}, EncodePPM(two));
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    auto ours = ReadOurs(r.Output);
    ASSERT_FALSE(ours->aborting);
    EXPECT_EQ(ours->params.BitsPerSample, 1);
    EXPECT_EQ(CountDiffs(ours->bmp, two), 0);

    TLXBitmap native;
    TIOParamsVals params;
    params.IsNativePixelFormat = true;
    TLXMask* mask = nullptr;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TLXMemStream stream(r.Output.data(), static_cast<int64_t>(r.Output.size()));
    ReadBmpStream(stream, native, 0, false, mask, false, progress, params);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(native.PixelFormat(), lx8p);
    EXPECT_EQ(native.PaletteColors, 2);
    EXPECT_EQ(CountDiffs(native, two), 0);

    const std::string source = dir_.File("two.bmp");
    ASSERT_TRUE(WriteFileBytes(source, r.Output));
    TLumivexIO io;
    io.LoadImageFile(source);
    ASSERT_FALSE(io.Aborting);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    const std::string out = dir_.File("converted.png");
    io.SaveImageFile(out);
    ASSERT_FALSE(io.Aborting);
    TLXBitmap back;
    ASSERT_TRUE(PeerDecode({"convert", out, "-depth", "8", "ppm:-"}, back));
    EXPECT_EQ(CountDiffs(back, two), 0);
  }
}

}  // namespace
