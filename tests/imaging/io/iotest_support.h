// Small helpers shared by the I/O component tests.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"

// An lx24RGB image whose pixels all differ (seed varies the pattern).
inline void FillPattern(TLXBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel24(x, y, TRGB(uint8_t(x * 37 + seed * 11), uint8_t(y * 53 + seed), uint8_t(x * y + seed * 7 + 1)));
}

inline bool SamePixels(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.PixelAsRGB(x, y) == b.PixelAsRGB(x, y))) return false;
  return true;
}

// The image as our BMP writer writes it with default parameters; with
// withAlpha, a copy with a partly transparent alpha channel (a 32-bit file).
inline std::string EncodeBmp(TLXBitmap& image, bool withAlpha = false, int dpiX = 300, int dpiY = 300) {
  TLXBitmap copy;
  copy.Assign(&image);
  if (withAlpha) {
    for (int y = 0; y < copy.Height(); ++y)
      for (int x = 0; x < copy.Width(); ++x) copy.SetAlpha(x, y, uint8_t((x + y) % 2 ? 255 : 40));
  }
  TLumivexIO io;
  io.SetAttachedBitmap(&copy);
  io.Params().SetDpiX(dpiX);
  io.Params().SetDpiY(dpiY);
  TLXMemoryStream out;
  io.SaveImageStream(out, lxftBMP);
  return std::string(out.Data().begin(), out.Data().end());
}
