// The output sizes of the resize settings.
#include <gtest/gtest.h>

#include <string>

#include "app/batch/batchrun.h"
#include "app/batch/batchsize.h"

TEST(BatchTargetSize, SizesThatFit) {
  struct TCase {
    int mode;
    std::string w, h;
    double percent;
    bool shrinkOnly;
    int srcW, srcH;
    bool resized;
    int outW, outH;
  };
  const TCase cases[] = {
      {bsmFit, "800", "600", 0, false, 4000, 3000, true, 800, 600},
      {bsmFit, "800", "800", 0, false, 4000, 3000, true, 800, 600},   // landscape in a square
      {bsmFit, "800", "800", 0, false, 3000, 4000, true, 600, 800},   // portrait in a square
      {bsmFit, "100", "1000", 0, false, 300, 200, true, 100, 67},     // width limits, rounded
      {bsmFit, "1000", "1000", 0, false, 300, 200, true, 1000, 667},  // enlarged
      {bsmFit, "1000", "1000", 0, true, 300, 200, false, 0, 0},       // ... unless shrink-only
      {bsmFit, "10", "10", 0, false, 1000, 1, true, 10, 1},           // never below one pixel
      {bsmLongSide, "1024", "0", 0, false, 4000, 3000, true, 1024, 768},
      {bsmLongSide, "1024", "0", 0, false, 3000, 4000, true, 768, 1024},
      {bsmLongSide, "500", "0", 0, true, 400, 300, false, 0, 0},
      {bsmLongSide, "500", "0", 0, false, 400, 300, true, 500, 375},
      {bsmScale, "", "", 50, false, 4000, 3001, true, 2000, 1501},    // 1500.5 rounds up
      {bsmScale, "", "", 200, false, 40, 30, true, 80, 60},
      {bsmScale, "", "", 200, true, 40, 30, false, 0, 0},
      {bsmScale, "", "", 100, false, 40, 30, false, 0, 0},            // same size: nothing to do
      {bsmExact, "50", "0", 0, false, 400, 300, false, 0, 0},         // no keep-aspect: no size
      {bsmExact, "800", "600", 0, true, 400, 300, false, 0, 0},
      {bsmExact, "200", "600", 0, true, 400, 300, false, 0, 0},       // one side would grow
      {bsmExact, "200", "100", 0, true, 400, 300, true, 200, 100},
  };
  for (const TCase& c : cases) {
    TBatchSettings s;
    s.ResizeOutput = true;
    s.SizeMode = c.mode;
    s.Width = c.w;
    s.Height = c.h;
    s.ScalePercent = c.percent;
    s.ShrinkOnly = c.shrinkOnly;
    int w = 0, h = 0;
    const bool resized = BatchTargetSize(s, c.srcW, c.srcH, w, h);
    const std::string what = "mode " + std::to_string(c.mode) + " " + c.w + "x" + c.h + " " +
                             std::to_string(c.percent) + "% of " + std::to_string(c.srcW) + "x" + std::to_string(c.srcH);
    EXPECT_EQ(resized, c.resized) << what;
    if (resized && c.resized) {
      EXPECT_EQ(w, c.outW) << what;
      EXPECT_EQ(h, c.outH) << what;
    }
  }
  // Keep-aspect exact sizes follow the resampler's arithmetic.
  TBatchSettings s;
  s.ResizeOutput = true;
  s.KeepAspect = true;
  s.Width = "100";
  s.Height = "-1";
  int w = 0, h = 0;
  ASSERT_TRUE(BatchTargetSize(s, 300, 200, w, h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 66);
}
