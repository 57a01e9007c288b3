// Icons against ImageMagick: icons it writes (32-bit entries with alpha and a
// 256-pixel PNG entry) load through the I/O component with the pixels it
// decodes, and the icons we write at every bit count are read back by it at
// the sizes asked for and with the pixels we read ourselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/support/peer.h"

namespace {

// Differences between our image and the peer's decode: every pixel's alpha,
// and the color of the pixels the peer shows opaque.
int CountDiffs(TLXBitmap& ours, TLXBitmap& peer) {
  if (ours.Width() != peer.Width() || ours.Height() != peer.Height()) return -1;
  int diffs = 0;
  for (int y = 0; y < ours.Height(); ++y)
    for (int x = 0; x < ours.Width(); ++x) {
      const int alpha = peer.HasAlphaChannel() ? peer.GetAlpha(x, y) : 255;
      const int ourAlpha = ours.HasAlphaChannel() ? ours.GetAlpha(x, y) : 255;
      if (alpha != ourAlpha) ++diffs;
      if (alpha != 255) continue;
      const TRGB a = ours.PixelAsRGB(x, y), b = peer.PixelAsRGB(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) ++diffs;
    }
  return diffs;
}

}  // namespace

TEST(IcoPeer, ImageMagickIconsLoadAsItDecodesThem) {
  if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  TPeerTempDir dir;
  const std::string file = dir.File("x.ico");
  // Transparent left columns, a PNG-coded 256 entry and three 32-bit entries.
  TPeerResult made = RunPeer({"convert", "rose:", "-alpha", "set", "-channel", "A", "-fx", "i<10?0:1", "+channel",
                              "-define", "icon:auto-resize=256,48,32,16", file});
  ASSERT_EQ(made.ExitCode, 0) << made.Errors;
  const int sizes[] = {256, 48, 32, 16};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    TLumivexIO io;
    io.Params().ICO_ImageIndex = i;
    io.LoadImageFile(file);
    ASSERT_FALSE(io.Aborting);
    TLXBitmap& ours = *io.Bitmap();
    EXPECT_EQ(ours.Width(), sizes[i]);
    EXPECT_EQ(io.Params().ICO_Sizes[0].Width, 0);  // 256 is stored as 0
    EXPECT_EQ(io.Params().ICO_Sizes[1].Width, 48);
    TLXBitmap peer;
    ASSERT_TRUE(PeerDecode({"convert", file + "[" + std::to_string(i) + "]", "-depth", "8", "pam:-"}, peer));
    EXPECT_EQ(CountDiffs(ours, peer), 0);
  }
}

TEST(IcoPeer, OurIconsReadBackInImageMagick) {
  if (!PeerAvailable("convert") || !PeerAvailable("identify")) GTEST_SKIP() << "ImageMagick missing";
  TPeerTempDir dir;
  const std::string source = dir.File("src.pam");
  ASSERT_EQ(RunPeer({"convert", "rose:", "-resize", "64x64!", "-alpha", "set", "-channel", "A", "-fx",
                     "j<8?0:1", "+channel", source})
                .ExitCode,
            0);
  TLumivexIO io;
  TLXBitmap image;
  ASSERT_TRUE(PeerDecode({"convert", source, "pam:-"}, image));
  io.SetAttachedBitmap(&image);
  TIOParamsVals& p = io.Params();
  const int bits[] = {1, 4, 8, 24, 32};
  const int sizes[] = {48, 32, 24, 16, 40};
  for (int k = 0; k < 5; ++k) {
    p.ICO_Sizes[static_cast<size_t>(k)] = TIOICOSize{sizes[k], sizes[k]};
    p.ICO_BitCount[static_cast<size_t>(k)] = bits[k];
  }
  const std::string file = dir.File("ours.ico");
  io.SaveImageFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(RunPeer({"identify", "-format", "%w ", file}).Output, "48 32 24 16 40 ");
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(bits[k]);
    TLumivexIO back;
    back.Params().ICO_ImageIndex = k;
    back.LoadImageFile(file);
    ASSERT_FALSE(back.Aborting);
    EXPECT_EQ(back.Params().ICO_BitCount[static_cast<size_t>(k)], bits[k]);
    TLXBitmap peer;
    ASSERT_TRUE(PeerDecode({"convert", file + "[" + std::to_string(k) + "]", "-depth", "8", "pam:-"}, peer));
    EXPECT_EQ(CountDiffs(*back.Bitmap(), peer), 0);
    // The top rows are transparent except in the 24-bit entry, which has no mask.
    EXPECT_EQ(peer.HasAlphaChannel() ? peer.GetAlpha(sizes[k] / 2, 0) : 255, bits[k] == 24 ? 255 : 0);
  }
}
