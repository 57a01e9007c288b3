#include "imaging/codecs/raw/rawfuji.h"

#include <cstdint>
#include <string>

#include "imaging/codecs/raw/rawstate.h"
#include "imaging/model/lxbitmap.h"

namespace lxraw {

namespace {

template <typename T>
void Rotate(TLXBitmap& bitmap) {
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  auto px = [&](int64_t r, int64_t c) { return reinterpret_cast<const T*>(bitmap.Scanline(static_cast<int>(r))) + 3 * c; };
  int64_t first = -1, last = -1;
  for (int64_t c = 0; c < w; ++c) {
    const T* p = px(0, c);
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
    if (first < 0) first = c;
    last = c;
  }
  if (first < 0) throw ERawError("45-degree layout: the first row of the " + std::to_string(w) + " x " + std::to_string(h) + " image is all black");
  const int64_t uw = 2 * last, uh = 2 * w - 2 * first - 4;
  if (uw <= 0 || uh <= 0)
    throw ERawError("45-degree layout: first-row pixels " + std::to_string(first) + ".." + std::to_string(last) + " of a width of " +
                    std::to_string(w) + " give an upright image of " + std::to_string(uw) + " x " + std::to_string(uh));
  if (uw * uh > LXMaxPixels.Get())
    throw ERawError("image of " + std::to_string(uw) + " x " + std::to_string(uh) + " exceeds the pixel limit");

  // The stored pixel at upright (y, x), or nullptr (between positions,
  // outside the stored image).
  auto stored = [&](int64_t y, int64_t x) -> const T* {
    const int64_t r2 = x + y - last + first, c2 = y - x + last + first;
    if (r2 < 0 || c2 < 0 || (r2 & 1) != 0) return nullptr;
    const int64_t r = r2 / 2, c = c2 / 2;
    return r < h && c < w ? px(r, c) : nullptr;
  };
  TLXBitmap upright;
  upright.Allocate(static_cast<int>(uw), static_cast<int>(uh), bitmap.PixelFormat());
  for (int64_t y = 0; y < uh; ++y) {
    T* out = reinterpret_cast<T*>(upright.Scanline(static_cast<int>(y)));
    for (int64_t x = 0; x < uw; ++x, out += 3) {
      if (((x + y - last + first) & 1) == 0) {
        const T* p = stored(y, x);
        for (int ch = 0; ch < 3; ++ch) out[ch] = p ? p[ch] : 0;
        continue;
      }
      const T* n[4] = {stored(y - 1, x), stored(y + 1, x), stored(y, x - 1), stored(y, x + 1)};
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t sum = 0;
        for (const T* p : n)
          if (p) sum += p[ch];
        out[ch] = static_cast<T>(sum >> 2);
      }
    }
  }
  bitmap.Assign(&upright);
}

}  // namespace

void FujiRotate(TLXBitmap& bitmap) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) throw ERawError("45-degree layout: empty image");
  switch (bitmap.PixelFormat()) {
    case lx24RGB: Rotate<uint8_t>(bitmap); break;
    case lxRGB48: Rotate<uint16_t>(bitmap); break;
    default: throw ERawError("45-degree layout: unsupported pixel format " + std::to_string(static_cast<int>(bitmap.PixelFormat())));
  }
}

}  // namespace lxraw
