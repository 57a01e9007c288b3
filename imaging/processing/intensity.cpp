// Intensity and contrast of TLumivexProc: per-channel lookup tables applied
// to the lx24RGB pixels of the work rectangle.
//
// Table arithmetic is 64-bit: offsets and contrast factors come from 32-bit
// arguments of any size, and a level plus an offset, or a distance times a
// factor, must clamp to 0..255 rather than wrap.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/model/numerics.h"
#include "imaging/processing/lumivexproc.h"

namespace {

using TLevelTable = std::array<uint8_t, 256>;

// table[i] = clamp(i + offset).
TLevelTable OffsetTable(int offset) {
  TLevelTable t{};
  for (int i = 0; i < 256; ++i) t[i] = LXClamp255(int64_t(i) + offset);
  return t;
}

// Average color of an lx24RGB image: the mean of the row means, both
// divisions integer.
void AverageColor(TLXBitmap& image, int& red, int& green, int& blue) {
  red = green = blue = 0;
  const int w = image.Width(), h = image.Height();
  if (image.IsEmpty() || image.PixelFormat() != lx24RGB || w <= 0 || h <= 0) return;
  const TLXAccess saved = image.Access;
  image.Access = lxaRead;
  int64_t sumR = 0, sumG = 0, sumB = 0;
  for (int y = 0; y < h; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(image.Scanline(y));
    if (row == nullptr) continue;
    int64_t r = 0, g = 0, b = 0;
    for (int x = 0; x < w; ++x) {
      r += row[x].r;
      g += row[x].g;
      b += row[x].b;
    }
    sumR += r / w;
    sumG += g / w;
    sumB += b / w;
  }
  image.FlushRows();
  image.Access = saved;
  red = static_cast<int>(sumR / h);
  green = static_cast<int>(sumG / h);
  blue = static_cast<int>(sumB / h);
}

// Contrast factor in units of 1/65536: Trunc((a / 10 + 1) * 65536) for
// a >= 0, Trunc((1 - sqrt(-a) / 10) * 65536) below (negative under -100).
int64_t ContrastFactor(int amount) {
  const long double a = amount;
  const long double f = amount >= 0 ? a / 10.0L + 1.0L : 1.0L - std::sqrt(-a) / 10.0L;
  return LXTrunc(f * 65536.0L);
}

// table[i] = clamp(m + ((i - m) * k) / 65536), the division truncating toward zero.
TLevelTable ContrastTable(int m, int64_t k) {
  TLevelTable t{};
  for (int i = 0; i < 256; ++i) t[i] = LXClamp255(m + (int64_t(i - m) * k) / 65536);
  return t;
}

// Every pixel of the rectangle goes through the three tables.
void ApplyTables(TLXBitmap& image, const TLXWorkRect& r, const TLevelTable& red, const TLevelTable& green,
                 const TLevelTable& blue, const TLXProcProgress& progress) {
  if (image.IsEmpty() || image.PixelFormat() != lx24RGB) return;
  for (int y = r.Y1; y <= r.Y2; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(image.Scanline(y));
    if (row != nullptr) {
      for (int x = r.X1; x <= r.X2; ++x) {
        TRGB& p = row[x];
        p.r = red[p.r];
        p.g = green[p.g];
        p.b = blue[p.b];
      }
    }
    progress.RectRow(y, r);
  }
  image.FlushRows();
}

}  // namespace

void TLumivexProc::IntensityRGBall(int red, int green, int blue) {
  TLXOperation op{"IntensityRGBall " + std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue),
                  LXFormats({lx24RGB}), true};
  RunOperation(op, [=](TLXBitmap& image, const TLXWorkRect& r, const TLXProcProgress& progress) {
    ApplyTables(image, r, OffsetTable(red), OffsetTable(green), OffsetTable(blue), progress);
  });
}

void TLumivexProc::Contrast(int amount) {
  TLXOperation op{"Contrast " + std::to_string(amount), LXFormats({lx24RGB}), true};
  RunOperation(op, [this, amount](TLXBitmap& image, const TLXWorkRect& r, const TLXProcProgress& progress) {
    // The average is the whole image's, even when the worker gets a selection's copy.
    int avgR = 0, avgG = 0, avgB = 0;
    AverageColor(*bitmap_, avgR, avgG, avgB);
    const int64_t k = ContrastFactor(amount);
    ApplyTables(image, r, ContrastTable(avgR, k), ContrastTable(avgG, k), ContrastTable(avgB, k), progress);
  });
}
