// Writing TIFF directories: the values of rational entries.
#include "imaging/metadata/tiffdirwriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The expected pairs show the denominator dropping from 1000000 to 100000 once the scaled value
// grows too large (2147.0 keeps 2147000000 / 1000000, 3000.25 gets 300025000 / 100000), and 1e12
// ending at 4294967295 / 1; a negative value keeps its sign in the numerator.
TEST(TiffDirWriter, DoubleToRational) {
  struct TCase {
    double v;
    int64_t num;
    uint32_t den;
  };
  for (const TCase& c : std::vector<TCase>{{0.5, 500000, 1000000},
                                          {2147.0, 2147000000, 1000000},
                                          {3000.25, 300025000, 100000},
                                          {1e12, 4294967295LL, 1},
                                          {-1.25, -1250000, 1000000}}) {
    int64_t num;
    uint32_t den;
    TiffDoubleToRational(c.v, num, den);
    EXPECT_EQ(num, c.num) << c.v;
    EXPECT_EQ(den, c.den) << c.v;
  }
}

}  // namespace
