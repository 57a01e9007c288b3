// LoadMetafile: the size rules, the side limit, the background fill, the
// alpha from a second drawing on the key color, the parameters, and the way
// LoadImageFile reaches it.
#include <gtest/gtest.h>

#include <string>

#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxsetting.h"
#include "imaging/platform/metafile.h"
#include "tests/imaging/platform/mfbuilder.h"
#include "tests/support/peer.h"

namespace {

// An EMF of the given frame (0.01 mm) with a red square at (40, 40)-(60, 60)
// of its 96-per-inch coordinates.
std::string RedSquareEmf(int32_t frameRight = 5292, int32_t frameBottom = 2646) {
  TEmfBuilder b(frameRight, frameBottom);
  b.Rec(39, {1, 0, 0x0000FF, 0}).Rec(37, {1}).Rec(37, {int32_t(0x80000008u)}).Rec(43, {40, 40, 60, 60});
  return b.Finish();
}

struct TMetafileLoad : ::testing::Test {
  TPeerTempDir dir;
  TLXBitmap image{4, 3, lx24RGB};
  TLumivexIO io;
  TMetafileLoad() { io.SetAttachedBitmap(&image); }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
  }
  uint32_t Rgb(int x, int y) {
    const uint8_t* p = image.Scanline(y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
};

}  // namespace

TEST_F(TMetafileLoad, SizeRules) {
  // Natural size 200 x 100 (frame 5292 x 2646 in 0.01 mm), and 1000 x 1.
  const std::string wide = Write("wide.emf", RedSquareEmf());
  const std::string thin = Write("thin.emf", RedSquareEmf(26458, 26));
  struct Case {
    const char* what;
    const std::string& file;
    int w, h;
    int ew, eh;
  };
  const Case cases[] = {
      {"natural size", wide, -1, -1, 200, 100},
      {"any negatives keep the natural size", wide, -5, -7, 200, 100},
      {"height given", wide, -1, 50, 100, 50},
      {"width given", wide, 80, -1, 80, 40},
      {"both given", wide, 30, 40, 30, 40},
      {"width over 16000: scaled down to it", thin, 20000, -1, 16000, 16},
      {"height over 16000", wide, 10, 17000, 10 * 16000 / 17000, 16000},
      // 5000000 x 1000 wraps on 32 bits to 705032704 before the division.
      {"32-bit products", thin, -1, 5000000, 16000, 113},
  };
  for (const Case& c : cases) {
    io.LoadMetafile(c.file, c.w, c.h, false);
    ASSERT_FALSE(io.Aborting) << c.what << ": " << io.AbortReason;
    EXPECT_EQ(image.Width(), c.ew) << c.what;
    EXPECT_EQ(image.Height(), c.eh) << c.what;
    EXPECT_EQ(io.Params().Width, c.ew) << c.what;
    EXPECT_EQ(io.Params().Height, c.eh) << c.what;
  }
}

TEST_F(TMetafileLoad, ZeroSizesLoadNothing) {
  const std::string thin = Write("thin.emf", RedSquareEmf(26458, 26));
  // A zero argument: nothing happens, no failure.
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    io.LoadMetafile(thin, w, h, true);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(image.Width(), 4);
  }
  // A size that divides down to 0: a failure, the image untouched.
  io.LoadMetafile(thin, 10, -1, true);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 3);
}

TEST_F(TMetafileLoad, PixelLimitAborts) {
  TLXSettingScope<int64_t> limit(LXMaxPixels, 5000);
  io.LoadMetafile(Write("wide.emf", RedSquareEmf()), -1, -1, true);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.AbortReason.find("metafile drawn at 200 x 100 needs 3 buffers of that size, over the pixel limit of 5000"), std::string::npos) << io.AbortReason;
  EXPECT_EQ(image.Width(), 4);
}

TEST_F(TMetafileLoad, BackgroundParametersAndAlpha) {
  io.SetBackground(0x00FF00);  // green
  io.Params().SetColorMapCount(4);
  io.LoadMetafile(Write("pic.emf", RedSquareEmf()), -1, -1, true);
  ASSERT_FALSE(io.Aborting) << io.AbortReason;
  EXPECT_EQ(image.PixelFormat(), lx24RGB);
  EXPECT_EQ(Rgb(5, 5), 0x00FF00u) << "the background color fills the picture";
  EXPECT_EQ(Rgb(50, 50), 0xFF0000u);
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetAlpha(5, 5), 0);
  EXPECT_EQ(image.GetAlpha(50, 50), 255);
  EXPECT_EQ(image.GetAlpha(150, 50), 0);
  EXPECT_FALSE(image.AlphaChannel()->Full);

  const TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.FileType, lxftEMF);
  EXPECT_EQ(p.FileName, dir.File("pic.emf"));
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(io.Params().DpiY(), 300);
  EXPECT_EQ(io.Params().ColorMapCount(), 0);

  // Without alpha: no alpha channel.
  io.LoadMetafile(dir.File("pic.emf"), -1, -1, false);
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST_F(TMetafileLoad, KeyColorInTheDrawingReadsAsTransparent) {
  TEmfBuilder b;
  b.Rec(39, {1, 0, 0x010203, 0}).Rec(37, {1}).Rec(43, {-10, -10, 200, 200});
  io.LoadMetafile(Write("full.emf", b.Finish()), -1, -1, true);
  ASSERT_FALSE(io.Aborting);
  ASSERT_TRUE(image.HasAlphaChannel());
  // The key color drawn by the file itself reads as transparent, as the rule says.
  EXPECT_EQ(image.GetAlpha(50, 50), 0);
}

TEST_F(TMetafileLoad, LoadImageFileReachesTheMetafileLoader) {
  const std::string wmf = Write("pic.wmf", TWmfBuilder(96, 48).Rec(0x041B, {40, 40, 10, 10}).Finish());
  io.LoadImageFile(wmf);
  ASSERT_FALSE(io.Aborting) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, lxftWMF);
  EXPECT_EQ(image.Width(), 96);
  EXPECT_EQ(image.Height(), 48);
  io.LoadImageFileAs(Write("pic.bin", RedSquareEmf()), lxftEMF);
  ASSERT_FALSE(io.Aborting) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, lxftEMF);
  EXPECT_EQ(image.Width(), 200);
}

TEST_F(TMetafileLoad, UnreadableFileFailsWithItsReason) {
  std::string bad = RedSquareEmf();
  TEmfBuilder::SetAt(bad, 92, 0x10000000);
  EXPECT_THROW(io.LoadImageFile(Write("bad.emf", bad)), ELXMetafileError);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.AbortReason.find("does not fit the file"), std::string::npos) << io.AbortReason;
  EXPECT_EQ(image.Width(), 4);
  EXPECT_THROW(io.LoadMetafile(dir.File("missing.wmf"), -1, -1, true), ELXMetafileError);
  EXPECT_TRUE(io.Aborting);
}
