/*
 * Implements an in-memory bitmap with pixel rows padded to 4 bytes and stored bottom-up, a
 * 256-entry color table, and a format whose storage width comes from StorageBits. PixelColor and
 * SetPixelColor are the decode and encode points for every format, with NearestIndex picking table
 * indices. SetPixelFormat and the non-raw path of Draw convert by reading each pixel through
 * PixelColor and writing it through SetPixelColor, so the target's table must be set before
 * encoding.
 */
#include "imaging/model/lxplatformbitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The 15- and 16-bit formats both take two bytes per pixel, and the device format is stored as
// 24-bit.
int StorageBits(TLXPlatformPixelFormat f) {
  switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf32bit: return 32;
    case pfDevice:
    case pf24bit: return 24;
  }
  return 24;
}

// For width 3 at 24 bits, (72 + 31) / 32 * 4 = 12 bytes: 9 of pixels and 3 of padding.
int64_t RowBytes(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// The 16 colors of the classic VGA table.
constexpr TLXColorTableEntry kVga16[16] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},   {0, 0, 128, 0},   {128, 0, 128, 0},
    {0, 128, 128, 0},   {192, 192, 192, 0}, {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};

}  // namespace

TLXPlatformBitmap::TLXPlatformBitmap() { SetDefaultTable(); }

TLXPlatformBitmap::TLXPlatformBitmap(int width, int height, TLXPlatformPixelFormat format) : format_(format) {
  SetDefaultTable();
  SetSize(width, height);
}

int TLXPlatformBitmap::BitsPerPixel() const { return StorageBits(format_); }

void TLXPlatformBitmap::SetDefaultTable() {
  std::fill(std::begin(table_), std::end(table_), TLXColorTableEntry{});
  // monochrome_ makes 1-bit pixels read and write as plain black and white, bypassing the table.
  monochrome_ = format_ == pf1bit;
  switch (format_) {
    case pf1bit:
      table_[1] = {255, 255, 255, 0};
      break;
    case pf4bit:
      std::copy(std::begin(kVga16), std::end(kVga16), table_);
      break;
    case pf8bit: {
      // A 6x6x6 color cube followed by a 40-step gray ramp.
      int i = 0;
      // The index is r * 36 + g * 6 + b, with components 0, 51, ..., 255, filling entries 0..215.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b)
            table_[i++] = {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 0};
      // The remaining 40 entries, 216..255, hold grays k * 255 / 39 for k = 0..39.
      for (int k = 0; i < 256; ++i, ++k) {
        auto v = static_cast<uint8_t>(k * 255 / 39);
        table_[i] = {v, v, v, 0};
      }
      break;
    }
    default: break;
  }
}

void TLXPlatformBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  int64_t newRow = RowBytes(width, BitsPerPixel());
  // The check runs before any field changes, so a row that is too long leaves the bitmap as it
  // was.
  if (newRow > INT32_MAX) throw std::length_error("bitmap row too long");
  std::vector<uint8_t> nb(static_cast<size_t>(newRow) * static_cast<size_t>(height), 0);
  // Keep the top-left overlap; rows are stored bottom-up.
  int rows = std::min(height, height_);
  int bytes = static_cast<int>(std::min<int64_t>(newRow, rowLength_));
  // Row y from the top sits at stored index height - 1 - y in both blocks. Growing from 2 to 3
  // rows therefore moves old row 0 from stored 1 to stored 2 and leaves the new bottom row zeroed.
  for (int y = 0; y < rows; ++y)
    std::memcpy(nb.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(newRow),
                bits_.data() + static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(rowLength_), bytes);
  bits_.swap(nb);
  width_ = width;
  height_ = height;
  rowLength_ = static_cast<int>(newRow);
}

uint8_t* TLXPlatformBitmap::Scanline(int row) {
  return bits_.data() + static_cast<size_t>(height_ - 1 - row) * static_cast<size_t>(rowLength_);
}

const uint8_t* TLXPlatformBitmap::Scanline(int row) const {
  return bits_.data() + static_cast<size_t>(height_ - 1 - row) * static_cast<size_t>(rowLength_);
}

int TLXPlatformBitmap::ColorTableSize() const {
  switch (format_) {
    case pf1bit: return 2;
    case pf4bit: return 16;
    case pf8bit: return 256;
    default: return 0;
  }
}

bool TLXPlatformBitmap::IsGrayRamp() const {
  for (int i = 0; i < 256; ++i)
    if (table_[i].red != i || table_[i].green != i || table_[i].blue != i) return false;
  return true;
}

TRGB TLXPlatformBitmap::PixelColor(int x, int y) const {
  const uint8_t* row = Scanline(y);
  auto entry = [&](int i) {
    const TLXColorTableEntry& e = table_[i & 255];
    return TRGB(e.blue, e.green, e.red);
  };
  switch (format_) {
    case pf1bit: {
      bool bit = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      if (monochrome_) return bit ? TRGB(255, 255, 255) : TRGB(0, 0, 0);
      return entry(bit ? 1 : 0);
    }
    // Even x is the high nibble, so pixel 0 is bits 7..4 of byte 0.
    case pf4bit: return entry((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
    case pf8bit: return entry(row[x]);
    case pf15bit: {
      // Five bits per field, the low five going to the first TRGB argument; each is shifted left
      // 3, so 31 reads as 248.
      unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
      return TRGB(static_cast<uint8_t>((v & 31) << 3), static_cast<uint8_t>(((v >> 5) & 31) << 3),
                  static_cast<uint8_t>(((v >> 10) & 31) << 3));
    }
    case pf16bit: {
      unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
      return TRGB(static_cast<uint8_t>((v & 31) << 3), static_cast<uint8_t>(((v >> 5) & 63) << 2),
                  static_cast<uint8_t>((v >> 11) << 3));
    }
    case pf32bit: return TRGB(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
    case pfDevice:
    case pf24bit: return TRGB(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
  }
  return TRGB();
}

int TLXPlatformBitmap::NearestIndex(TRGB c) const {
  int n = ColorTableSize();
  // Luminance weights of 21, 71 and 8 percent: R 200, G 100, B 50 gives (4200 + 7100 + 400) / 100
  // = 117, below 128, so 0.
  if (format_ == pf1bit && monochrome_) return (c.r * 21 + c.g * 71 + c.b * 8) / 100 >= 128 ? 1 : 0;
  // Squared RGB distance keeps the lowest index on a tie and stops at an exact match. Non-indexed
  // formats have a table size of 0 and get 0.
  int best = 0;
  int bestDist = INT32_MAX;
  for (int i = 0; i < n; ++i) {
    int dr = table_[i].red - c.r, dg = table_[i].green - c.g, db = table_[i].blue - c.b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

void TLXPlatformBitmap::SetPixelColor(int x, int y, TRGB c) {
  uint8_t* row = Scanline(y);
  switch (format_) {
    case pf1bit: {
      uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      if (NearestIndex(c))
        row[x >> 3] |= m;
      else
        row[x >> 3] &= static_cast<uint8_t>(~m);
      break;
    }
    case pf4bit: {
      int i = NearestIndex(c);
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | i) : static_cast<uint8_t>((b & 0x0F) | (i << 4));
      break;
    }
    case pf8bit: row[x] = static_cast<uint8_t>(NearestIndex(c)); break;
    case pf15bit: {
      unsigned v = (c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10);
      row[x * 2] = static_cast<uint8_t>(v);
      row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case pf16bit: {
      unsigned v = (c.b >> 3) | ((c.g >> 2) << 5) | ((c.r >> 3) << 11);
      row[x * 2] = static_cast<uint8_t>(v);
      row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case pf32bit:
      row[x * 4] = c.b;
      row[x * 4 + 1] = c.g;
      row[x * 4 + 2] = c.r;
      row[x * 4 + 3] = 0;
      break;
    case pfDevice:
    case pf24bit:
      row[x * 3] = c.b;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.r;
      break;
  }
}

void TLXPlatformBitmap::SetPixelFormat(TLXPlatformPixelFormat format) {
  if (format == format_) return;
  if ((format == pfDevice || format == pf24bit) && (format_ == pfDevice || format_ == pf24bit)) {
    format_ = format;  // the device format is 24-bit: same storage
    return;
  }
  if (width_ == 0 || height_ == 0) {
    format_ = format;
    rowLength_ = static_cast<int>(RowBytes(width_, BitsPerPixel()));
    bits_.assign(static_cast<size_t>(rowLength_) * static_cast<size_t>(height_), 0);
    SetDefaultTable();
    return;
  }
  // The copy keeps the old format, table and bits for reading. The table is reset first so that
  // NearestIndex matches against the new format's default, for example 24-bit colors mapped to the
  // nearest cube or gray entry.
  TLXPlatformBitmap old(*this);
  format_ = format;
  SetDefaultTable();
  int64_t newRow = RowBytes(width_, BitsPerPixel());
  if (newRow > INT32_MAX) throw std::length_error("bitmap row too long");
  rowLength_ = static_cast<int>(newRow);
  bits_.assign(static_cast<size_t>(rowLength_) * static_cast<size_t>(height_), 0);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) SetPixelColor(x, y, old.PixelColor(x, y));
}

void TLXPlatformBitmap::Draw(const TLXPlatformBitmap& source, int x, int y) {
  // For x = -2, a 5-pixel source and a 10-pixel destination, sx0 = 2 and w = min(5, 12) = 5, so
  // source pixels 2..4 land on 0..2.
  int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
  int w = std::min(source.width_, width_ - x), h = std::min(source.height_, height_ - y);
  // Raw copying needs equal storage widths and excludes both 16-bit layouts, which share a width
  // but pack differently. Raw copies move indices as they are, without looking at either color
  // table.
  bool raw = StorageBits(source.format_) == StorageBits(format_) && source.format_ != pf15bit &&
             format_ != pf15bit && source.format_ != pf16bit && format_ != pf16bit;
  int bits = BitsPerPixel();
  for (int sy = sy0; sy < h; ++sy) {
    const uint8_t* srow = source.Scanline(sy);
    uint8_t* drow = Scanline(sy + y);
    for (int sx = sx0; sx < w; ++sx) {
      int dx = sx + x;
      if (!raw) {
        SetPixelColor(dx, sy + y, source.PixelColor(sx, sy));
      } else if (bits == 1) {
        uint8_t m = static_cast<uint8_t>(0x80 >> (dx & 7));
        if (srow[sx >> 3] & (0x80 >> (sx & 7)))
          drow[dx >> 3] |= m;
        else
          drow[dx >> 3] &= static_cast<uint8_t>(~m);
      } else if (bits == 4) {
        int i = (sx & 1) ? (srow[sx >> 1] & 15) : (srow[sx >> 1] >> 4);
        uint8_t& b = drow[dx >> 1];
        b = (dx & 1) ? static_cast<uint8_t>((b & 0xF0) | i) : static_cast<uint8_t>((b & 0x0F) | (i << 4));
      } else {
        int n = bits / 8;
        std::memcpy(drow + dx * n, srow + sx * n, n);
      }
    }
  }
}
