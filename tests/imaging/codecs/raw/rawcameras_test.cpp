// The camera table's color set-up: complementary-color coefficients and the
// telling rows' values as identification leaves them.
#include "imaging/codecs/raw/rawcameras.h"

#include <gtest/gtest.h>

using namespace lxraw;

TEST(RawCameras, ComplementaryCoefficientsUndoTheColorResponses) {
  // The response of the four colors to pure red, green and blue are the
  // columns of the table; the coefficients turn each back into that
  // primary alone, with every coefficient row summing to 1.
  static constexpr double kTable[4][3] = {{0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  TRawState s;
  ComplementaryCoefficients(s);
  ASSERT_TRUE(s.UseCoeff);
  for (int r = 0; r < 3; ++r) {
    double sum = 0;
    for (int c = 0; c < 4; ++c) sum += s.Coeff[r][c];
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  for (int primary = 0; primary < 3; ++primary)
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int c = 0; c < 4; ++c) v += s.Coeff[r][c] * kTable[c][primary];
      if (r == primary) EXPECT_GT(v, 0.0) << primary;
      else EXPECT_NEAR(v, 0.0, 1e-9) << primary << " " << r;
    }
}

TEST(RawCameras, TellingRows) {
  struct {
    const char* Make;
    const char* Model;
    int RawWidth, RawHeight;
    int Height, Width, Top, Left;
    uint32_t Filters;
    double Red, Blue;
    int Repeat, Maximum;
  } rows[] = {
      {"Canon", "PowerShot 600", 0, 0, 613, 854, 0, 0, 0xE1E4E1E4, 1.137, 1.0, 1, 0x4000},
      {"Canon", "EOS 20D", 0, 0, 2348, 3522, 12, 74, 0x94949494, 1.95, 1.36, 1, 0x4000},
      {"Canon", "EOS-1D Mark II", 0, 0, 2348, 3522, 12, 74, 0x94949494, 1.95, 1.36, 1, 0x4000},
      {"NIKON", "D1X", 4028, 1324, 1324, 4024, 0, 0, 0x16161616, 1.91, 1.22, 2, 0x4000},
      {"FUJIFILM", "FinePixS2Pro", 0, 0, 3584, 3583, 0, 0, 0x61616161, 1.424, 1.718, 1, 0x4000},
      {"SIGMA", "SD9", 2304, 1531, 1514, 2271, 7, 17, 0, 1.179, 0.713, 1, 5600},
      {"SIGMA", "SD10", 1152, 763, 756, 1136, 2, 8, 0, 1.179 * 2.07, 0.713 * 2.3, 1, 5600},
      {"Phase One", "", 0, 2060, 2048, 3080, 5, 22, 0x94949494, 1.0, 1.0, 1, 0xFFFF},
  };
  for (const auto& k : rows) {
    TRawState s;
    s.Make = k.Make, s.Model = k.Model, s.RawWidth = k.RawWidth, s.RawHeight = k.RawHeight;
    s.Height = k.RawHeight, s.Width = k.RawWidth, s.Filters = 0x94949494;
    ApplyCameraTable(s);
    SCOPED_TRACE(std::string(k.Make) + " " + k.Model);
    EXPECT_EQ(s.Height, k.Height);
    EXPECT_EQ(s.Width, k.Width);
    EXPECT_EQ(s.TopMargin, k.Top);
    EXPECT_EQ(s.LeftMargin, k.Left);
    EXPECT_EQ(s.Filters, k.Filters);
    EXPECT_DOUBLE_EQ(s.Multiplier[0], k.Red);
    EXPECT_DOUBLE_EQ(s.Multiplier[2], k.Blue);
    EXPECT_EQ(s.RowRepeat, k.Repeat);
    EXPECT_EQ(s.Maximum, k.Maximum);
  }
}
