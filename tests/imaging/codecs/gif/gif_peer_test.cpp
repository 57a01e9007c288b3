// GIF against independent programs: files ImageMagick writes (2 to 256
// colors, interlaced, transparent, commented, animated with each disposal)
// load with the pixels ImageMagick decodes, and every GIF we write is decoded
// by ImageMagick with the expected pixels and dumped cleanly, comments
// included, by giflib's gifbuild when present. Skipped when ImageMagick's convert is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gifcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

struct TLoaded {
  TLXBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
};

// The I/O component's load of image `index` (composited for animations).
std::unique_ptr<TLoaded> Load(const std::string& data, int index) {
  auto r = std::make_unique<TLoaded>();
  r->params.SetImageIndex(index);
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  TIOCodecCall call{stream, r->bmp, r->params, progress};
  IOReadGif(call);
  return r;
}

std::string Write(TLXBitmap& bmp, TIOParamsVals& params, bool& aborting) {
  TLXMemoryStream stream;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WriteGifStream(stream, bmp, params, progress);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// Pixels that differ: colors where both are opaque (or have no alpha), and
// alpha everywhere.
int CountDiffs(TLXBitmap& ours, TLXBitmap& peer) {
  if (ours.Width() != peer.Width() || ours.Height() != peer.Height()) return -1;
  int diffs = 0;
  for (int y = 0; y < ours.Height(); ++y)
    for (int x = 0; x < ours.Width(); ++x) {
      const int a = ours.HasAlphaChannel() ? ours.GetAlpha(x, y) : 255;
      const int b = peer.HasAlphaChannel() ? peer.GetAlpha(x, y) : 255;
      if (a != b) {
        ++diffs;
      } else if (a != 0 && !(ours.PixelAsRGB(x, y) == peer.PixelAsRGB(x, y))) {
        ++diffs;
      }
    }
  return diffs;
}

// A 37 x 23 picture with smooth and sharp parts and a magenta border.
void Picture(TLXBitmap& b) {
  testsupport::Picture(b);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      if (x == 0 || y == 0 || x == 36 || y == 22) b.SetPixel24(x, y, TRGB(255, 0, 255));
}

// w x h frame of a solid color with an optional transparent square.
void Solid(TLXBitmap& b, int w, int h, TRGB c, bool hole) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      b.SetPixel24(x, y, TRGB(c.b, static_cast<uint8_t>(c.g + x * 9), c.r));
      if (hole) b.SetAlpha(x, y, x < 2 && y < 2 ? 0 : 255);
    }
}

class GifPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_FALSE(dir_.Path().empty());
  }
  void Convert(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    TPeerResult r = RunPeer(argv);
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  }
  // ImageMagick's decode of a file (with alpha as PAM).
  bool PeerRead(const std::string& file, TLXBitmap& decoded) {
    std::string errors;
    const bool ok = PeerDecode({"convert", file, "-depth", "8", "pam:-"}, decoded, &errors);
    EXPECT_TRUE(ok) << errors;
    return ok;
  }
  TPeerTempDir dir_;
};

TEST_F(GifPeer, PeerWrittenFilesLoadWithThePeersPixels) {
  TLXBitmap picture;
  Picture(picture);
  const std::string ppm = dir_.File("src.ppm");
  ASSERT_TRUE(WriteFileBytes(ppm, EncodePPM(picture)));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int bits;  // table size the file should have
    bool transparent = false;
  };
  const std::vector<Case> cases = {
      {"two", {"-colors", "2"}, 1},
      {"mono", {"-monochrome"}, 1},
      {"four", {"-colors", "4"}, 2},
      {"sixteen", {"-colors", "16"}, 4},
      {"many", {"-colors", "256"}, 8},
      {"interlaced", {"-colors", "64", "-interlace", "GIF"}, 6},
      {"transparent", {"-transparent", "#FF00FF", "-colors", "32"}, 5, true},
      {"commented", {"-colors", "8", "-set", "comment", "made by the peer"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.File(std::string(c.name) + ".gif");
    std::vector<std::string> args = {ppm};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    Convert(args);
    const std::string gif = ReadFileBytes(file);
    ASSERT_GT(gif.size(), 13u);
    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(file, peer));
    auto ours = Load(gif, 0);
    ASSERT_FALSE(ours->aborting);
    EXPECT_LE(ours->params.BitsPerSample, c.bits);
    EXPECT_EQ(ours->params.GIF_ImageCount, 1);
    EXPECT_EQ(ours->bmp.HasAlphaChannel(), c.transparent);
    EXPECT_EQ(CountDiffs(ours->bmp, peer), 0);
    if (std::string(c.name) == "interlaced") {
      EXPECT_TRUE(ours->params.GIF_Interlaced);
    }
    if (std::string(c.name) == "mono") {
      EXPECT_EQ(ours->bmp.PixelFormat(), lx1g);
    }
    if (std::string(c.name) == "commented") {
      EXPECT_EQ(ours->params.GIF_Comments, std::vector<std::string>{"made by the peer"});
    }
  }
}

// Frame 0 covers the 12 x 9 screen; frame 1 (5 x 4 at 2,1) has the disposal
// under test; frame 2 (4 x 3 at 6,5) has a transparent corner.
TEST_F(GifPeer, AnimationsLoadAsThePeerCoalescesThem) {
  TLXBitmap f0, f1, f2;
  Picture(f0);
  f0.Resize(12, 9, 0, 255, 0, 0);
  Solid(f1, 5, 4, TRGB(200, 30, 10), false);
  Solid(f2, 4, 3, TRGB(10, 90, 250), true);
  const std::string p0 = dir_.File("f0.ppm"), p1 = dir_.File("f1.ppm"), p2 = dir_.File("f2.pam");
  ASSERT_TRUE(WriteFileBytes(p0, EncodePPM(f0)));
  ASSERT_TRUE(WriteFileBytes(p1, EncodePPM(f1)));
  ASSERT_TRUE(WriteFileBytes(p2, EncodePAM(f2)));
  const char* names[] = {"Undefined", "None", "Background", "Previous"};
  for (int disposal = 0; disposal < 4; ++disposal) {
    SCOPED_TRACE(names[disposal]);
    const std::string file = dir_.File("anim" + std::to_string(disposal) + ".gif");
    Convert({"-delay", "10", "-dispose", "None", "-page", "12x9+0+0", p0, "-dispose", names[disposal], "-page",
             "12x9+2+1", p1, "-dispose", "None", "-page", "12x9+6+5", p2, file});
    const std::string gif = ReadFileBytes(file);
    // The file holds what this case is about.
    auto frame1 = Load(gif, 0);
    ASSERT_FALSE(frame1->aborting);
    ASSERT_EQ(frame1->params.GIF_ImageCount, 3);

    // Background disposal as the peer does it; the others leave the canvas as it is.
    const std::string pattern = dir_.File("co" + std::to_string(disposal) + "-%d.pam");
    if (disposal == 2) {
      Convert({file, "-coalesce", "-depth", "8", pattern});
    } else {
      Convert({file, "-set", "dispose", "None", "-coalesce", "-depth", "8", pattern});
    }
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      TLXBitmap peer;
      ASSERT_TRUE(DecodePNM(ReadFileBytes(dir_.File("co" + std::to_string(disposal) + "-" + std::to_string(k) + ".pam")),
                            peer));
      auto ours = Load(gif, k);
      ASSERT_FALSE(ours->aborting);
      if (k == 1) {
        EXPECT_EQ(ours->params.Width, 5);
        EXPECT_EQ(ours->params.GIF_Action, 2);  // the composited canvas's
      }
      if (!peer.HasAlphaChannel()) peer.AlphaChannel()->Fill(255);
      EXPECT_EQ(CountDiffs(ours->bmp, peer), 0);
    }
    // The disposal the peer wrote, as the frame reader reports it.
    TIOParamsVals params;
    params.GIF_ImageIndex = 1;
    TLXMemStream in(gif.data(), static_cast<int64_t>(gif.size()));
    TLXBitmap frame;
    TLXMask* mask = nullptr;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int count = 0;
    ReadGifStream(in, frame, count, false, mask, true, progress, params);
    delete mask;
    EXPECT_EQ(params.GIF_Action, disposal);
    EXPECT_EQ(params.GIF_XPos, 2);
  }
}

TEST_F(GifPeer, OurFilesAreReadByThePeerWithTheirPixels) {
  TLXBitmap picture;
  Picture(picture);
  struct Case {
    const char* name;
    int bits;
    bool interlaced;
    int colors;    // reduce the picture to this many colors first (0: keep)
    bool alpha;
    bool lx1gSource;
  };
  const std::vector<Case> cases = {
      {"bw", 1, false, 0, false, true},         {"bw alpha", 1, false, 0, true, true},
      {"two colors", 1, false, 2, false, false}, {"16", 4, false, 16, false, false},
      {"16 interlaced", 4, true, 16, false, false}, {"255 alpha", 8, false, 200, true, false},
      {"quantized", 8, false, 0, false, false},  {"quantized interlaced", 6, true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    b.Assign(&picture);
    if (c.lx1gSource) b.SetPixelFormat(lx1g);
    if (c.colors > 0) {
      // A picture of exactly that many colors.
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const int k = (x * 3 + y * 5) % c.colors;
          b.SetPixel24(x, y, TRGB(static_cast<uint8_t>(k * 41), static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k)));
        }
    }
    if (c.alpha)
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetAlpha(x, y, (x + y) % 5 == 0 ? 0 : 255);
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.GIF_Interlaced = c.interlaced;
    params.GIF_Comments = {"written here", std::string(300, 'c')};
    bool aborting = true;
    const std::string gif = Write(b, params, aborting);
    ASSERT_FALSE(aborting);
    const std::string file = dir_.File("ours.gif");
    ASSERT_TRUE(WriteFileBytes(file, gif));
    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(file, peer));
    // Exact depths keep the picture; quantized ones must at least decode as
    // we decode them.
    auto back = Load(gif, 0);
    ASSERT_FALSE(back->aborting);
    EXPECT_EQ(CountDiffs(back->bmp, peer), 0);
    if (c.name != std::string("quantized") && c.name != std::string("quantized interlaced")) {
      TLXBitmap expected;
      expected.Assign(&b);
      if (!c.alpha) expected.RemoveAlphaChannel();
      EXPECT_EQ(CountDiffs(expected, peer), 0);
    }
    if (PeerAvailable("gifbuild")) {
      TPeerResult dump = RunPeer({"gifbuild", "-d", file});
      EXPECT_EQ(dump.ExitCode, 0) << dump.Errors;
      EXPECT_EQ(dump.Errors, "");
      EXPECT_NE(dump.Output.find(c.interlaced ? "image interlaced" : "image bits"), std::string::npos);
      // ImageMagick keeps no comment that follows the image; giflib lists it.
      EXPECT_NE(dump.Output.find("comment\nwritten here\n" + std::string(255, 'c') + "\n"), std::string::npos)
          << dump.Output;
    }
  }
}

}  // namespace
