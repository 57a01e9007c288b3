// Pixel format conversion of TLXBitmap: the conversion table between the ten
// formats, the two black-and-white conversions and the PixelFormat setter.
// Whole rows are converted at a time; in lxFile only the latest Scanline of a
// buffer is valid, so every loop reads one row of the source buffer and
// writes one row of a different destination buffer.
#include "imaging/model/lxconvert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/quantizer.h"

const uint8_t LXBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

int LXFloatLevel(float v, int scale) {
  long double t = static_cast<long double>(v) * scale;
  if (!(t > 0)) return 0;  // also NaN
  if (t >= scale) return scale;
  return static_cast<int>(LXTrunc(t));
}

float LXRGBToGray32f(TRGB c) {
  return static_cast<float>((c.r * 0.2126L + c.g * 0.7152L + c.b * 0.0722L) / 255.0L);
}

namespace {

// Little-endian element access inside a row (rows are only byte-aligned in
// general, so go through bytes).
inline uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline float RdF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void WrF(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }
inline bool Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline TRGB48 Rd48(const uint8_t* p) {
  TRGB48 w;
  w.r = Rd16(p);
  w.g = Rd16(p + 2);
  w.b = Rd16(p + 4);
  return w;
}
inline void Wr48(uint8_t* p, TRGB48 w) {
  Wr16(p, w.r);
  Wr16(p + 2, w.g);
  Wr16(p + 4, w.b);
}
inline void Wr48Gray(uint8_t* p, uint16_t v) { Wr48(p, TRGB48{v, v, v}); }

const TRGB kBlack(0, 0, 0);

// The L*a*b* formulas cost several powers per pixel; images repeat colors a
// lot, so a direct-mapped cache of recent results (per thread: buffers may be
// converted on different threads) saves most of them.
template <typename TIn, typename TOut, TOut (*Convert)(TIn)>
TOut Cached(TIn c) {
  struct TEntry {
    uint32_t key = 0xFFFFFFFFu;  // no 3-byte key has the top byte set
    TOut value{};
  };
  constexpr int kBits = 16;
  thread_local std::unique_ptr<TEntry[]> cache;
  if (!cache) cache = std::make_unique<TEntry[]>(size_t(1) << kBits);
  uint8_t bytes[3];
  std::memcpy(bytes, &c, 3);
  const uint32_t key = static_cast<uint32_t>(bytes[0]) | (bytes[1] << 8) | (bytes[2] << 16);
  TEntry& e = cache[(key * 2654435761u) >> (32 - kBits)];
  if (e.key != key) {
    e.key = key;
    e.value = Convert(c);
  }
  return e.value;
}
inline TCIELab CachedRGBToLab(TRGB c) { return Cached<TRGB, TCIELab, LXRGB2CIELab>(c); }
inline TRGB CachedLabToRGB(TCIELab c) { return Cached<TCIELab, TRGB, LXCIELab2RGB>(c); }
const TRGB kWhite(255, 255, 255);

// Sets the access mode of a buffer for the duration of a loop (read-only
// sources, write-only destinations: an lxFile row is then neither read
// before being overwritten nor written back after being read).
void Progress(const TLXRowProgress& progress, int y, int height) {
  if (progress) progress(static_cast<int>(LXTrunc((y + 1) * 100 / (height + 0.5L))));
}

// Allocates dest as lx1g of the source's size unless it already is.
void PrepareBW(TLXBitmap& source, TLXBitmap& dest) {
  if (dest.PixelFormat() != lx1g || dest.Width() != source.Width() || dest.Height() != source.Height() ||
      dest.IsEmpty())
    dest.Allocate(source.Width(), source.Height(), lx1g);
}

// The palette of an lx8p source (nullptr for other formats).
const TRGB* SourcePalette(TLXBitmap& source) { return source.PixelFormat() == lx8p ? source.Palette() : nullptr; }

void SetGrayRamp(TLXBitmap& dest) {
  TRGB* pal = dest.Palette();
  if (pal == nullptr) return;
  for (int i = 0; i < 256; ++i) pal[i] = TRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
}

// Same format: rows and palette copied as they are.
void CopyRows(TLXBitmap& source, TLXBitmap& dest) {
  const int h = source.Height();
  const size_t len = static_cast<size_t>(std::min(source.RowLength(), dest.RowLength()));
  for (int y = 0; y < h; ++y) std::memcpy(dest.Scanline(y), source.Scanline(y), len);
  if (source.PixelFormat() == lx8p && source.Palette() != nullptr && dest.Palette() != nullptr)
    std::memcpy(dest.Palette(), source.Palette(), 256 * sizeof(TRGB));
}

// One row into any destination format except lx1g and the quantized lx8p.
void ConvertRow(const uint8_t* s, TLXPixelFormat sf, const TRGB* spal, uint8_t* d, TLXPixelFormat df, int w,
                TRGB* rgb) {
  switch (df) {
    case lx8p:  // only from the gray sources with a direct rule
      switch (sf) {
        case lx1g:
          for (int x = 0; x < w; ++x) d[x] = Bit(s, x) ? 1 : 0;
          return;
        case lx8g:
          std::memcpy(d, s, static_cast<size_t>(w));
          return;
        case lx16g:
          for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Rd16(s + 2 * x) >> 8);
          return;
        case lx32f:
          for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(LXFloatLevel(RdF(s + 4 * x), 255));
          return;
        default:
          return;
      }
    case lx8g:
      LXRowToGray8(s, sf, spal, d, w);
      return;
    case lx16g:
      switch (sf) {
        case lx1g:
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, Bit(s, x) ? 65535 : 0);
          return;
        case lx8g:
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, static_cast<uint16_t>(s[x] * 257));
          return;
        case lx32f:
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, static_cast<uint16_t>(LXFloatLevel(RdF(s + 4 * x), 65535)));
          return;
        case lxRGB48:
          for (int x = 0; x < w; ++x) {
            TRGB48 p = Rd48(s + 6 * x);
            Wr16(d + 2 * x, static_cast<uint16_t>((p.r * 212 + p.g * 713 + p.b * 75) / 1000));
          }
          return;
        default:
          LXRowToRGB(s, sf, spal, rgb, w);
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, LXRGBToGray16(rgb[x]));
          return;
      }
    case lx24RGB:
      LXRowToRGB(s, sf, spal, rgb, w);
      std::memcpy(d, rgb, static_cast<size_t>(w) * sizeof(TRGB));
      return;
    case lx32f:
      switch (sf) {
        case lx1g:
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, Bit(s, x) ? 1.0f : 0.0f);
          return;
        case lx8g:
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, static_cast<float>(s[x] / 255.0L));
          return;
        case lx16g:
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, static_cast<float>(Rd16(s + 2 * x) / 65535.0L));
          return;
        case lxRGB48:
          for (int x = 0; x < w; ++x) {
            TRGB48 p = Rd48(s + 6 * x);
            WrF(d + 4 * x,
                static_cast<float>((p.r * 0.2126L / 256 + p.g * 0.7152L / 256 + p.b * 0.0722L / 256) / 255));
          }
          return;
        default:
          LXRowToRGB(s, sf, spal, rgb, w);
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, LXRGBToGray32f(rgb[x]));
          return;
      }
    case lxCMYK:
      LXRowToRGB(s, sf, spal, rgb, w);
      for (int x = 0; x < w; ++x) {
        TCMYK c = LXRGB2CMYK(rgb[x]);
        std::memcpy(d + 4 * x, &c, sizeof c);
      }
      return;
    case lxRGB48:
      switch (sf) {
        case lx1g:
          for (int x = 0; x < w; ++x) Wr48Gray(d + 6 * x, Bit(s, x) ? 65535 : 0);
          return;
        case lx8g:
          for (int x = 0; x < w; ++x) Wr48Gray(d + 6 * x, static_cast<uint16_t>(s[x] * 257));
          return;
        case lx16g:
          for (int x = 0; x < w; ++x) Wr48Gray(d + 6 * x, Rd16(s + 2 * x));
          return;
        case lx32f:
          for (int x = 0; x < w; ++x) Wr48Gray(d + 6 * x, static_cast<uint16_t>(LXFloatLevel(RdF(s + 4 * x), 65535)));
          return;
        default:
          LXRowToRGB(s, sf, spal, rgb, w);
          for (int x = 0; x < w; ++x) Wr48(d + 6 * x, LXRGBToRGB48(rgb[x]));
          return;
      }
    case lxCIELab:
      LXRowToRGB(s, sf, spal, rgb, w);
      for (int x = 0; x < w; ++x) {
        TCIELab lab = CachedRGBToLab(rgb[x]);
        std::memcpy(d + 3 * x, &lab, sizeof lab);
      }
      return;
    default:
      return;
  }
}

// Ordered dithering with the rule of the conversion table: the 8-bit gray of
// each pixel shr 2 against the matrix.
void OrderedByTable(TLXBitmap& source, TLXBitmap& dest) {
  const int w = source.Width(), h = source.Height();
  const TLXPixelFormat sf = source.PixelFormat();
  const TRGB* spal = SourcePalette(source);
  std::vector<uint8_t> gray(static_cast<size_t>(w));
  const size_t len = static_cast<size_t>(dest.RowLength());
  for (int y = 0; y < h; ++y) {
    LXRowToGray8(source.Scanline(y), sf, spal, gray.data(), w);
    uint8_t* d = dest.Scanline(y);
    std::memset(d, 0, len);
    for (int x = 0; x < w; ++x)
      if (LXBayerWhite(gray[x] >> 2, x, y)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

// lx8p through the color quantizer, built on an lx24RGB image: the source
// itself or an lx24RGB copy of it.
void Quantize(TLXBitmap& source, TLXBitmap& dest) {
  const int w = source.Width(), h = source.Height();
  TLXBitmap* rgbImage = &source;
  std::unique_ptr<TLXBitmap> copy;
  if (source.PixelFormat() != lx24RGB) {
    copy = std::make_unique<TLXBitmap>();
    copy->MemoryThreshold = dest.MemoryThreshold;
    copy->Allocate(w, h, lx24RGB);
    LXConvertPixels(source, *copy);
    rgbImage = copy.get();
  }
  TLXAccessScope sa(*rgbImage, lxaRead);
  const int colors = std::clamp(dest.PaletteColors, 1, 256);
  TRGB palette[256] = {};
  TLXQuantizer quantizer(*rgbImage, 0, -1, colors, 255, palette);
  std::memcpy(dest.Palette(), palette, sizeof palette);
  for (int y = 0; y < h; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(rgbImage->Scanline(y));
    uint8_t* d = dest.Scanline(y);
    for (int x = 0; x < w; ++x) {
      int index = quantizer.RGBIndex(s[x]);
      d[x] = static_cast<uint8_t>(index < 0 ? 0 : (index > 255 ? 255 : index));
    }
  }
}

// A buffer in lxTBitmap holds only lx1g, lx8p, lx8g and lx24RGB. The raster
// goes through a copy in the other locations and comes back by AssignImage,
// which leaves the alpha channel where it is.
void ConvertPlatform(TLXBitmap& bmp, TLXPixelFormat format) {
  if (format == lx16g) format = lx8g;  // the platform object has no 16-bit gray
  if (format == bmp.PixelFormat()) return;
  switch (format) {
    case lx32f:
    case lxCMYK:
    case lxRGB48:
    case lxCIELab:
      // Refused before anything is touched: the image stays as it is.
      throw ELXBitmapError(std::string(LXPixelFormatName(format)) + " pixel format not allowed when Location=lxTBitmap");
    default:
      break;
  }
  if (bmp.IsEmpty() || format == lxNone) {
    bmp.Allocate(bmp.Width(), bmp.Height(), format);
    return;
  }
  const TLXPixelFormat old = bmp.PixelFormat();
  TLXBitmap work;
  work.MemoryThreshold = bmp.MemoryThreshold;
  work.AssignImage(&bmp);
  TLXBitmap bw;
  TLXBitmap* result = &work;
  if (format == lx1g && old == lx24RGB && bmp.BWConversion == 0) {
    bw.MemoryThreshold = bmp.MemoryThreshold;
    LXConvertToBWOrdered(work, bw);
    result = &bw;
  } else {
    work.SetPixelFormat(format);
  }
  const bool full = bmp.Full;
  bmp.AssignImage(result);
  bmp.Full = full;
}

}  // namespace

// --- pixels and rows -------------------------------------------------------------

TRGB LXPixelToRGB(const uint8_t* row, int x, TLXPixelFormat format, const TRGB* palette) {
  switch (format) {
    case lx1g:
      return Bit(row, x) ? kWhite : kBlack;
    case lx8p:
      return palette != nullptr ? palette[row[x]] : kBlack;
    case lx8g:
      return TRGB(row[x], row[x], row[x]);
    case lx16g: {
      uint8_t v = static_cast<uint8_t>(Rd16(row + 2 * x) >> 8);
      return TRGB(v, v, v);
    }
    case lx24RGB: {
      TRGB c;
      std::memcpy(&c, row + 3 * x, sizeof c);
      return c;
    }
    case lx32f: {
      uint8_t v = static_cast<uint8_t>(LXFloatLevel(RdF(row + 4 * x), 255));
      return TRGB(v, v, v);
    }
    case lxCMYK: {
      TCMYK c;
      std::memcpy(&c, row + 4 * x, sizeof c);
      return LXCMYK2RGB(c);
    }
    case lxRGB48:
      return LXRGB48ToRGB(Rd48(row + 6 * x));
    case lxCIELab: {
      TCIELab c;
      std::memcpy(&c, row + 3 * x, sizeof c);
      return LXCIELab2RGB(c);
    }
    default:
      return kBlack;
  }
}

void LXRowToRGB(const uint8_t* row, TLXPixelFormat format, const TRGB* palette, TRGB* out, int width) {
  switch (format) {
    case lx24RGB:
      std::memcpy(out, row, static_cast<size_t>(width) * sizeof(TRGB));
      return;
    case lxCIELab:
      for (int x = 0; x < width; ++x) {
        TCIELab c;
        std::memcpy(&c, row + 3 * x, sizeof c);
        out[x] = CachedLabToRGB(c);
      }
      return;
    default:
      for (int x = 0; x < width; ++x) out[x] = LXPixelToRGB(row, x, format, palette);
      return;
  }
}

void LXRowToGray8(const uint8_t* row, TLXPixelFormat format, const TRGB* palette, uint8_t* out, int width) {
  switch (format) {
    case lx1g:
      for (int x = 0; x < width; ++x) out[x] = Bit(row, x) ? 255 : 0;
      return;
    case lx8g:
      std::memcpy(out, row, static_cast<size_t>(width));
      return;
    case lx16g:
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(Rd16(row + 2 * x) >> 8);
      return;
    case lx32f:
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(LXFloatLevel(RdF(row + 4 * x), 255));
      return;
    case lx8p:
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(palette != nullptr ? LXGray(palette[row[x]]) : 0);
      return;
    default: {
      std::vector<TRGB> rgb(static_cast<size_t>(width));
      LXRowToRGB(row, format, palette, rgb.data(), width);
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(LXGray(rgb[x]));
      return;
    }
  }
}

// --- whole buffers ---------------------------------------------------------------

bool LXConvertPixels(TLXBitmap& source, TLXBitmap& dest) {
  if (&source == &dest || source.IsEmpty() || dest.IsEmpty()) return false;
  if (source.Width() != dest.Width() || source.Height() != dest.Height()) return false;
  if (dest.Location() == lxTBitmap) return false;
  const TLXPixelFormat sf = source.PixelFormat(), df = dest.PixelFormat();
  const int w = source.Width(), h = source.Height();

  TLXAccessScope sa(source, lxaRead);
  TLXAccessScope da(dest, lxaWrite);
  if (sf == df) {
    CopyRows(source, dest);
  } else if (df == lx1g) {
    if (dest.BWConversion == 0)
      OrderedByTable(source, dest);
    else
      LXConvertToBWThreshold(source, dest);
  } else if (df == lx8p && sf != lx1g && sf != lx8g && sf != lx16g && sf != lx32f) {
    Quantize(source, dest);
  } else {
    if (df == lx8p) {
      if (sf == lx1g) {
        TRGB* pal = dest.Palette();
        std::fill(pal, pal + 256, kBlack);
        pal[1] = kWhite;
      } else {
        SetGrayRamp(dest);
      }
    }
    const TRGB* spal = SourcePalette(source);
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) ConvertRow(source.Scanline(y), sf, spal, dest.Scanline(y), df, w, rgb.data());
  }
  dest.FlushRows();
  return true;
}

int LXAverageGrayThreshold(TLXBitmap& source) {
  const int w = source.Width(), h = source.Height();
  if (source.IsEmpty() || w <= 0 || h <= 0) return 0;
  const TLXPixelFormat sf = source.PixelFormat();
  const TRGB* spal = SourcePalette(source);
  TLXAccessScope sa(source, lxaRead);
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  int64_t sumR = 0, sumG = 0, sumB = 0;  // sums of the row averages
  for (int y = 0; y < h; ++y) {
    LXRowToRGB(source.Scanline(y), sf, spal, rgb.data(), w);
    int64_t r = 0, g = 0, b = 0;
    for (int x = 0; x < w; ++x) {
      r += rgb[x].r;
      g += rgb[x].g;
      b += rgb[x].b;
    }
    sumR += r / w;
    sumG += g / w;
    sumB += b / w;
  }
  return LXGrayLevel(static_cast<int>(sumR / h), static_cast<int>(sumG / h), static_cast<int>(sumB / h));
}

void LXConvertToBWThreshold(TLXBitmap& source, TLXBitmap& dest, const TLXRowProgress& progress) {
  if (&source == &dest || source.IsEmpty()) return;
  PrepareBW(source, dest);
  const int w = source.Width(), h = source.Height();
  const TLXPixelFormat sf = source.PixelFormat();
  const int threshold = sf == lx1g ? 0 : LXAverageGrayThreshold(source);
  const TRGB* spal = SourcePalette(source);
  TLXAccessScope sa(source, lxaRead);
  TLXAccessScope da(dest, lxaWrite);
  const size_t len = static_cast<size_t>(dest.RowLength());
  std::vector<uint8_t> gray(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = source.Scanline(y);
    uint8_t* d = dest.Scanline(y);
    if (sf == lx1g) {
      std::memcpy(d, s, len);
    } else {
      LXRowToGray8(s, sf, spal, gray.data(), w);
      std::memset(d, 0, len);
      for (int x = 0; x < w; ++x)
        if (gray[x] >= threshold) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    Progress(progress, y, h);
  }
  dest.FlushRows();
}

bool LXConvertToBWOrdered(TLXBitmap& source, TLXBitmap& dest, const TLXRowProgress& progress) {
  if (&source == &dest || source.IsEmpty() || source.PixelFormat() != lx24RGB) return false;
  PrepareBW(source, dest);
  const int w = source.Width(), h = source.Height();
  TLXAccessScope sa(source, lxaRead);
  TLXAccessScope da(dest, lxaWrite);
  const size_t len = static_cast<size_t>(dest.RowLength());
  for (int y = 0; y < h; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(source.Scanline(y));
    uint8_t* d = dest.Scanline(y);
    std::memset(d, 0, len);
    for (int x = 0; x < w; ++x) {
      const TRGB c = s[x];
      // Near-white pixels stay white whatever the matrix cell holds.
      const int level = (c.r >= 251 && c.g >= 251 && c.b >= 251) ? 64 : LXGray(c) >> 2;
      if (LXBayerWhite(level, x, y)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    Progress(progress, y, h);
  }
  dest.FlushRows();
  return true;
}

// --- the PixelFormat setter ------------------------------------------------------

void TLXBitmap::SetPixelFormat(TLXPixelFormat f) {
  if (f >= LXPixelFormatCount || f == PixelFormat()) return;
  if (Location() == lxTBitmap) {
    ConvertPlatform(*this, f);
    return;
  }
  // The raster (with alpha channel, palette and settings) moves into a
  // temporary buffer and this one is reallocated in the new format.
  TLXBitmap old;
  MoveTo(old);  // this keeps its location and settings
  try {
    Allocate(old.Width(), old.Height(), f);
    if (old.PixelFormat() != lxNone && !IsEmpty()) LXConvertPixels(old, *this);
    if (old.HasAlphaChannel() && !IsEmpty()) old.AlphaChannel()->MoveTo(*AlphaChannel());
    Full = old.Full;
  } catch (...) {
    // Nothing lost: the old raster comes back as it was.
    Free();
    old.MoveTo(*this);
    throw;
  }
}
