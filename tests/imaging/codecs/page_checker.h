// The page image of the PostScript and PDF writer tests: a checkerboard of
// 3 x 2 cells, white and colored (red = x, blue = y, green as given), or white
// and black in lx1g.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/model/lxbitmap.h"

inline std::unique_ptr<TLXBitmap> PageChecker(int w, int h, TLXPixelFormat f, uint8_t green) {
  auto holder = std::make_unique<TLXBitmap>(w, h, f);
  TLXBitmap& b = *holder;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool white = ((x / 3) + (y / 2)) % 2 == 0;
      if (f == lx1g)
        b.SetPixel1(x, y, white);
      else
        b.SetPixel24(x, y, white ? TRGB(255, 255, 255) : TRGB(static_cast<uint8_t>(x), green, static_cast<uint8_t>(y)));
    }
  return holder;
}
