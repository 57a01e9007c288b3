// The peer helpers themselves: PNM/PAM decoding (what every peer comparison
// rests on) and running a program without a shell.
#include "tests/support/peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"

namespace {

std::string Bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(PeerSupport, DecodesEveryPnmKind) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<TRGB> want;  // 2 x 1 pixels
    int alpha1 = -1;         // alpha of the second pixel, -1: no alpha channel
  };
  const TRGB black(0, 0, 0), white(255, 255, 255);
  const std::vector<Case> cases = {
      {"P1", "P1\n# comment\n2 1\n1 0\n", {black, white}},
      {"P4", "P4 2 1\n" + Bin({0x80}), {black, white}},
      {"P2", "P2 2 1 15\n0 15\n", {black, white}},
      {"P5 16-bit", "P5 2 1 65535\n" + Bin({0x12, 0x34, 0xFF, 0xFF}), {TRGB(0x12, 0x12, 0x12), white}},
      {"P3", "P3\n2 1\n255\n10 20 30  40 50 60\n", {TRGB(30, 20, 10), TRGB(60, 50, 40)}},
      {"P6", "P6\n2 1\n255\n" + Bin({1, 2, 3, 4, 5, 6}), {TRGB(3, 2, 1), TRGB(6, 5, 4)}},
      {"P7 RGB_ALPHA",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + Bin({1, 2, 3, 255, 4, 5, 6, 77}),
       {TRGB(3, 2, 1), TRGB(6, 5, 4)},
       77},
      {"P7 GRAYSCALE", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + Bin({9, 200}),
       {TRGB(9, 9, 9), TRGB(200, 200, 200)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLXBitmap b;
    ASSERT_TRUE(DecodePNM(c.data, b));
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 1);
    EXPECT_EQ(b.GetPixel24(0, 0), c.want[0]);
    EXPECT_EQ(b.GetPixel24(1, 0), c.want[1]);
    EXPECT_EQ(b.HasAlphaChannel(), c.alpha1 >= 0);
    if (c.alpha1 >= 0) {
      EXPECT_EQ(b.GetAlpha(1, 0), c.alpha1);
    }
  }
  TLXBitmap b;
  EXPECT_FALSE(DecodePNM("P6\n2 1\n255\n" + Bin({1, 2, 3}), b));  // short data
  EXPECT_FALSE(DecodePNM("GIF89a", b));
}

TEST(PeerSupport, EncodedImagesDecodeBack) {
  TLXBitmap src;
  src.Allocate(3, 2, lx24RGB);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      src.SetPixel24(x, y, TRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200));
      src.SetAlpha(x, y, static_cast<uint8_t>(x * 10 + y));
    }
  }
  TLXBitmap ppm, pam;
  ASSERT_TRUE(DecodePNM(EncodePPM(src), ppm));
  ASSERT_TRUE(DecodePNM(EncodePAM(src), pam));
  EXPECT_EQ(ppm.GetPixel24(2, 1), TRGB(2, 1, 200));
  EXPECT_FALSE(ppm.HasAlphaChannel());
  EXPECT_EQ(pam.GetPixel24(2, 1), TRGB(2, 1, 200));
  EXPECT_EQ(pam.GetAlpha(2, 1), 21);
}

TEST(PeerSupport, RunsProgramsWithoutAShell) {
  if (!PeerAvailable("cat")) GTEST_SKIP() << "no cat";
  EXPECT_FALSE(PeerAvailable("no-such-peer-program"));
  // Arguments are passed as they are: no globbing, no substitution.
  TPeerResult echo = RunPeer({"echo", "$HOME", "*"});
  EXPECT_EQ(echo.ExitCode, 0);
  EXPECT_EQ(echo.Output, "$HOME *\n");
  // Large input and output through pipes without a deadlock.
  const std::string big(1 << 20, 'x');
  TPeerResult cat = RunPeer({"cat"}, big);
  EXPECT_EQ(cat.ExitCode, 0);
  EXPECT_EQ(cat.Output, big);
  EXPECT_EQ(RunPeer({"no-such-peer-program"}).ExitCode, -1);
  EXPECT_NE(RunPeer({"false"}).ExitCode, 0);
  // A peer that hangs is killed at the timeout.
  if (PeerAvailable("sleep")) {
    EXPECT_EQ(RunPeer({"sleep", "30"}, {}, 1).ExitCode, -1);
  }

  TPeerTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  ASSERT_TRUE(WriteFileBytes(dir.File("a.bin"), "abc"));
  EXPECT_EQ(ReadFileBytes(dir.File("a.bin")), "abc");
}

}  // namespace
