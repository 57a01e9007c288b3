// Histogram matching: each channel's values go to the reference level whose
// cumulative share first reaches their own.
#include "imaging/codecs/raw/rawhistmatch.h"

#include <gtest/gtest.h>

#include "imaging/model/lxbitmap.h"

TEST(RawHistMatch, ValuesTakeTheLevelsOfTheReferenceByCumulativeShare) {
  for (bool sixteen : {false, true}) {
    TLXBitmap image, reference;
    image.Allocate(4, 1, sixteen ? lxRGB48 : lx24RGB);
    reference.Allocate(4, 1, lx24RGB);
    const uint8_t values[4] = {10, 20, 30, 40}, refs[4] = {0, 0, 200, 200};
    for (int x = 0; x < 4; ++x) {
      if (sixteen) image.SetPixel48(x, 0, TRGB48{uint16_t(values[x] * 100), uint16_t(values[x] * 100), 5});
      else image.SetPixel24(x, 0, TRGB(5, values[x], values[x]));
      reference.SetPixel24(x, 0, TRGB(refs[x] / 2, 90, refs[x]));  // blue 0/100, green flat 90
    }
    lxraw::MatchHistograms(image, reference);
    const int scale = sixteen ? 257 : 1;
    for (int x = 0; x < 4; ++x) {
      const int red = sixteen ? image.GetPixel48(x, 0).r : image.GetPixel24(x, 0).r;
      const int green = sixteen ? image.GetPixel48(x, 0).g : image.GetPixel24(x, 0).g;
      const int blue = sixteen ? image.GetPixel48(x, 0).b : image.GetPixel24(x, 0).b;
      EXPECT_EQ(red, (x < 2 ? 0 : 200) * scale) << sixteen << " " << x;
      EXPECT_EQ(green, 90 * scale) << sixteen << " " << x;
      EXPECT_EQ(blue, 100 * scale) << sixteen << " " << x;  // one value: the level where the reference reaches 100%
    }
  }
}

TEST(RawHistMatch, ReferenceInAnyPixelFormat) {
  // A black-and-white preview, half white: the darker half of a gradient
  // goes to 0, the brighter to 255 in every channel.
  TLXBitmap image, reference;
  image.Allocate(4, 1, lx24RGB);
  for (int x = 0; x < 4; ++x) image.SetPixel24(x, 0, TRGB(uint8_t(10 * x), uint8_t(10 * x), uint8_t(10 * x)));
  reference.Allocate(8, 1, lx1g);
  for (int x = 0; x < 8; ++x) reference.SetPixel1(x, 0, x >= 4);
  lxraw::MatchHistograms(image, reference);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(image.GetPixel24(x, 0), x < 2 ? TRGB(0, 0, 0) : TRGB(255, 255, 255)) << x;
}
