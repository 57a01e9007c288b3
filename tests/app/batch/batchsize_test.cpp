// The output sizes of the size rules.
#include <gtest/gtest.h>

#include <string>

#include "app/batch/batchsize.h"
#include "app/batch/conversionjob.h"
#include "tests/app/batch/batch_support.h"

TEST(BatchTargetSize, SizesThatFit) {
  struct TCase {
    TSizeRule rule;
    bool shrinkOnly;
    int srcW, srcH;
    bool resized;
    int outW, outH;
  };
  const TCase cases[] = {
      {SizeFit(800, 600), false, 4000, 3000, true, 800, 600},
      {SizeFit(800, 800), false, 4000, 3000, true, 800, 600},   // landscape in a square
      {SizeFit(800, 800), false, 3000, 4000, true, 600, 800},   // portrait in a square
      {SizeFit(100, 1000), false, 300, 200, true, 100, 67},     // width limits, rounded
      {SizeFit(1000, 1000), false, 300, 200, true, 1000, 667},  // enlarged
      {SizeFit(1000, 1000), true, 300, 200, false, 0, 0},       // ... unless shrink-only
      {SizeFit(10, 10), false, 1000, 1, true, 10, 1},           // never below one pixel
      {SizeLongSide(1024), false, 4000, 3000, true, 1024, 768},
      {SizeLongSide(1024), false, 3000, 4000, true, 768, 1024},
      {SizeLongSide(500), true, 400, 300, false, 0, 0},
      {SizeLongSide(500), false, 400, 300, true, 500, 375},
      {SizePercent(50), false, 4000, 3001, true, 2000, 1501},    // 1500.5 rounds up
      {SizePercent(200), false, 40, 30, true, 80, 60},
      {SizePercent(200), true, 40, 30, false, 0, 0},
      {SizePercent(100), false, 40, 30, false, 0, 0},            // same size: nothing to do
      {SizeExact(50, 0), false, 400, 300, false, 0, 0},          // no keep-aspect: no size
      {SizeExact(800, 600), true, 400, 300, false, 0, 0},
      {SizeExact(200, 600), true, 400, 300, false, 0, 0},        // one side would grow
      {SizeExact(200, 100), true, 400, 300, true, 200, 100},
  };
  for (const TCase& c : cases) {
    TSizeRule s = c.rule;
    s.ShrinkOnly = c.shrinkOnly;
    int w = 0, h = 0;
    const bool resized = BatchTargetSize(s, c.srcW, c.srcH, w, h);
    SCOPED_TRACE(testing::Message() << s << " of " << c.srcW << "x" << c.srcH);
    EXPECT_EQ(resized, c.resized);
    if (resized && c.resized) {
      EXPECT_EQ(w, c.outW);
      EXPECT_EQ(h, c.outH);
    }
  }
  // Keep-aspect exact sizes follow the resampler's arithmetic.
  int w = 0, h = 0;
  ASSERT_TRUE(BatchTargetSize(SizeExact(100, -1, true), 300, 200, w, h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 66);
}
