#include "imaging/processing/orientation.h"

#include <gtest/gtest.h>

#include <functional>

#include "imaging/model/lxbitmap.h"

namespace {

// A 3 x 2 image whose pixels all differ, so every mapping is visible.
uint8_t Code(int x, int y) { return static_cast<uint8_t>(10 * y + x + 1); }

void Fill(TLXBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t c = Code(x, y);
      if (b.PixelFormat() == lx24RGB)
        b.SetPixel24(x, y, TRGB{c, static_cast<uint8_t>(c + 100), static_cast<uint8_t>(c + 50)});
      else
        b.SetPixel8(x, y, c);
    }
}

uint8_t At(TLXBitmap& b, int x, int y) {
  return b.PixelFormat() == lx24RGB ? b.GetPixel24(x, y).b : b.GetPixel8(x, y);
}

struct TCase {
  int orientation;
  bool swapsSides;
  // Source pixel shown at (x, y) of the upright image, for a W x H source.
  std::function<std::pair<int, int>(int x, int y, int W, int H)> source;
};

// The EXIF meaning of each value, written from the standard's row/column wording.
const TCase kCases[] = {
    {1, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
    {2, false, [](int x, int y, int W, int) { return std::pair{W - 1 - x, y}; }},
    {3, false, [](int x, int y, int W, int H) { return std::pair{W - 1 - x, H - 1 - y}; }},
    {4, false, [](int x, int y, int, int H) { return std::pair{x, H - 1 - y}; }},
    {5, true, [](int x, int y, int, int) { return std::pair{y, x}; }},
    {6, true, [](int x, int y, int, int H) { return std::pair{y, H - 1 - x}; }},
    {7, true, [](int x, int y, int W, int H) { return std::pair{W - 1 - y, H - 1 - x}; }},
    {8, true, [](int x, int y, int W, int) { return std::pair{W - 1 - y, x}; }},
    {0, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
    {9, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
};

}  // namespace

TEST(Orientation, EveryValueTurnsTheImageUpright) {
  for (TLXPixelFormat format : {lx24RGB, lx8g}) {
    for (const TCase& c : kCases) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " format " + std::to_string(format));
      const int W = 3, H = 2;
      TLXBitmap img(W, H, format);
      Fill(img);
      img.AlphaChannel()->SetPixel8(0, 0, 7);  // alpha follows the pixels
      LXAdjustOrientation(img, c.orientation);
      ASSERT_EQ(img.Width(), c.swapsSides ? H : W);
      ASSERT_EQ(img.Height(), c.swapsSides ? W : H);
      for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
          auto [sx, sy] = c.source(x, y, W, H);
          EXPECT_EQ(At(img, x, y), Code(sx, sy)) << "at " << x << "," << y;
          ASSERT_TRUE(img.HasAlphaChannel());
          EXPECT_EQ(img.GetAlpha(x, y), (sx == 0 && sy == 0) ? 7 : 255) << "alpha at " << x << "," << y;
        }
    }
  }
}

TEST(Orientation, FlipsKeepOneBitAndSixteenBitPixels) {
  // A 1-bit width that does not fill the last byte, and 2-byte pixels.
  for (TLXPixelFormat format : {lx1g, lx16g}) {
    SCOPED_TRACE(format);
    const int W = 11, H = 3;
    TLXBitmap img(W, H, format);
    auto value = [&](int x, int y) { return format == lx1g ? int((x * 3 + y) % 4 == 0) : 1000 * y + 7 * x; };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (format == lx1g)
          img.SetPixel1(x, y, value(x, y) != 0);
        else
          img.SetPixel16(x, y, static_cast<uint16_t>(value(x, y)));
      }
    LXFlipHorizontal(img);
    LXFlipVertical(img);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int got = format == lx1g ? int(img.GetPixel1(x, y)) : int(img.GetPixel16(x, y));
        EXPECT_EQ(got, value(W - 1 - x, H - 1 - y)) << x << "," << y;
      }
  }
}
