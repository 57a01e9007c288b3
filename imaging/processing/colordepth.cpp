// Color depth operations of TLumivexProc: gray, color reduction through the
// quantizer, black and white (ordered or threshold) and expansion of 1-bit
// images to 24-bit.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/lxconvert.h"
#include "imaging/model/quantizer.h"
#include "imaging/processing/lumivexproc.h"

namespace {

// 1-bit expansion table: entry v holds the eight TRGB pixels of the bits of
// v, most significant bit first, white for a set bit and black for a clear one.
using TExpansionTable = std::array<std::array<uint8_t, 24>, 256>;

constexpr TExpansionTable BuildExpansionTable() {
  TExpansionTable t{};
  for (int v = 0; v < 256; ++v)
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t c = (v & (0x80 >> bit)) ? 255 : 0;
      for (int k = 0; k < 3; ++k) t[v][bit * 3 + k] = c;
    }
  return t;
}

constexpr TExpansionTable kExpansion = BuildExpansionTable();

// Restricts a buffer's access mode for the duration of a scope.
TLXRowProgress RowProgressOf(const TLXProcProgress& progress) {
  if (!progress.Assigned()) return {};
  return [&progress](int percent) { progress.Report(percent); };
}

// n < 3: black and white; 3..1024: the quantizer's n colors; above: nothing.
void ReduceColors(TLXBitmap& image, int n, TRGB* palette, bool threshold, const TLXProcProgress& progress) {
  if (image.IsEmpty() || image.PixelFormat() != lx24RGB) return;
  if (n < 3) {
    // The new raster is made aside; AssignImage keeps the image's alpha channel.
    TLXBitmap bw;
    bool done = true;
    if (threshold)
      LXConvertToBWThreshold(image, bw, RowProgressOf(progress));
    else
      done = LXConvertToBWOrdered(image, bw, RowProgressOf(progress));
    if (done) image.AssignImage(&bw);
    return;
  }
  if (n > 1024) return;
  std::vector<TRGB> own;
  if (palette == nullptr) {
    own.assign(static_cast<size_t>(n), TRGB());
    palette = own.data();
  }
  TLXQuantizer quantizer(image, 0, -1, n, 255, palette);
  const int w = image.Width(), h = image.Height();
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(image.Scanline(y));
    uint32_t lastColor = 0xFFFFFFFF;
    int lastIndex = -1;
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = (uint32_t(row[x].r) << 16) | (uint32_t(row[x].g) << 8) | row[x].b;
      if (rgb != lastColor) {
        lastColor = rgb;
        lastIndex = quantizer.RGBIndex(rgb);
      }
      if (lastIndex >= 0 && lastIndex < n) row[x] = palette[lastIndex];
    }
    progress.Row(y, h);
  }
}

}  // namespace

void TLumivexProc::ConvertToGray() {
  TLXOperation op{"ConvertToGray", lxAnyFormat, true};
  RunOperation(op, [](TLXBitmap& image, const TLXWorkRect& r, const TLXProcProgress& progress) {
    if (image.IsEmpty() || image.PixelFormat() != lx24RGB) return;
    const int wr = LXGrayRed, wg = LXGrayGreen, wb = LXGrayBlue;
    for (int y = r.Y1; y <= r.Y2; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(image.Scanline(y));
      for (int x = r.X1; x <= r.X2; ++x) {
        uint8_t g = static_cast<uint8_t>((row[x].r * wr + row[x].g * wg + row[x].b * wb) / 100);
        row[x] = TRGB(g, g, g);
      }
      progress.RectRow(y, r);
    }
  });
}

void TLumivexProc::ColorReduce(const std::string& caption, int n, TRGB* palette, bool threshold) {
  TLXOperation op{caption, LXFormats({lx24RGB}), false};
  RunOperation(op, [&](TLXBitmap& image, const TLXWorkRect&, const TLXProcProgress& progress) {
    ReduceColors(image, n, palette, threshold, progress);
    // Two-color results name their colors: black, then white.
    if (palette != nullptr && n < 3) {
      if (n > 0) palette[0] = TRGB(0, 0, 0);
      if (n > 1) palette[1] = TRGB(255, 255, 255);
    }
  });
}

void TLumivexProc::ConvertTo(int n, bool threshold) {
  ColorReduce("ConvertTo " + std::to_string(n), n, nullptr, threshold);
}

void TLumivexProc::ConvertToPalette(int n, TRGB* palette, bool threshold) {
  if (n == 0) return;
  if (palette == nullptr) {
    // Same work and caption without a caller's array.
    std::vector<TRGB> scratch(static_cast<size_t>(n > 2 ? n : 2));
    ColorReduce("ConvertToPalette", n, scratch.data(), threshold);
    return;
  }
  ColorReduce("ConvertToPalette", n, palette, threshold);
}

void TLumivexProc::ConvertToBWOrdered() {
  TLXOperation op{"ConvertToBWOrdered", LXFormats({lx24RGB}), false};
  RunOperation(op, [](TLXBitmap& image, const TLXWorkRect&, const TLXProcProgress& progress) {
    if (image.IsEmpty()) return;
    TLXBitmap bw;
    if (LXConvertToBWOrdered(image, bw, RowProgressOf(progress))) image.AssignImage(&bw);
  });
}

void TLumivexProc::ConvertTo24Bit() {
  TLXOperation op{"ConvertTo24Bit", lxAnyFormat, false};
  RunOperation(op, [](TLXBitmap& image, const TLXWorkRect&, const TLXProcProgress& progress) {
    if (image.IsEmpty()) return;
    if (image.PixelFormat() != lx1g) {
      if (image.PixelFormat() != lx24RGB) image.SetPixelFormat(lx24RGB);
      return;
    }
    // The image is reallocated, which drops its alpha channel.
    TLXBitmap source;
    source.AssignImage(&image);
    const int w = image.Width(), h = image.Height();
    image.Allocate(w, h, lx24RGB);
    const int full = w / 8, rest = w % 8;
    // Rows are only read from the copy and only written to the image, so a
    // file-backed raster skips the other half of each row's I/O.
    TLXAccessScope readOnly(source, lxaRead), writeOnly(image, lxaWrite);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = source.Scanline(y);
      uint8_t* d = image.Scanline(y);
      for (int i = 0; i < full; ++i) std::memcpy(d + i * 24, kExpansion[s[i]].data(), 24);
      if (rest > 0) std::memcpy(d + full * 24, kExpansion[s[full]].data(), static_cast<size_t>(rest) * 3);
      progress.Row(y, h);
    }
    image.FlushRows();  // the last row goes out while the image is write-only
  });
}
