/*
 * Tests the numeric helpers. LXRound rounds halves to the even neighbour for long double and
 * double input, and LXTrunc drops the fraction toward zero. LXClamp255 pins an int to 0..255, and
 * LXGrayLevel weights red, green and blue by 21, 71 and 8 hundredths. The last test covers bit and
 * channel counts and the byte order between TColor and TRGB.
 */
#include "imaging/model/numerics.h"

#include <gtest/gtest.h>

#include "imaging/model/lxtypes.h"

TEST(Numerics, RoundIsHalfToEvenAndTruncTowardZero) {
  struct Case { long double v; int64_t round, trunc; };
  // {2.5, 2, 2} shows a half going to the even 2 rather than 3; {-2.7, -3, -2} shows truncation
  // moving to -2, not down to -3.
  const Case cases[] = {{0.5L, 0, 0},   {1.5L, 2, 1},   {2.5L, 2, 2},  {-0.5L, 0, 0},
                        {-1.5L, -2, -1}, {-2.7L, -3, -2}, {2.49L, 2, 2}, {127.5L, 128, 127}};
  for (const Case& c : cases) {
    EXPECT_EQ(LXRound(c.v), c.round) << static_cast<double>(c.v);
    EXPECT_EQ(LXRound(static_cast<double>(c.v)), c.round) << static_cast<double>(c.v);
    EXPECT_EQ(LXTrunc(c.v), c.trunc) << static_cast<double>(c.v);
  }
}

TEST(Numerics, ClampAndGrayWeights) {
  EXPECT_EQ(LXClamp255(-4), 0);
  EXPECT_EQ(LXClamp255(300), 255);
  EXPECT_EQ(LXClamp255(17), 17);
  EXPECT_EQ(LXGrayLevel(255, 255, 255), 255);
  EXPECT_EQ(LXGrayLevel(100, 0, 0), 21);
  EXPECT_EQ(LXGrayLevel(0, 100, 0), 71);
  EXPECT_EQ(LXGrayLevel(0, 0, 100), 8);
  // 255 * 21 + 128 * 71 = 14443, and integer division by 100 gives 144.
  EXPECT_EQ(LXGrayLevel(255, 128, 0), (255 * 21 + 128 * 71) / 100);
}

TEST(Numerics, ColorRecordsAndPlatformColors) {
  EXPECT_EQ(LXBitsOf(lxRGB48), 48);
  EXPECT_EQ(LXChannelsOf(lxCMYK), 4);
  TRGB c = TColor2TRGB(0x00332211);  // red in the low byte
  EXPECT_EQ(c.r, 0x11);
  EXPECT_EQ(c.g, 0x22);
  EXPECT_EQ(c.b, 0x33);
  EXPECT_EQ(TRGB2TColor(c), 0x00332211u);
}
