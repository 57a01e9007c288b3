/*
 * Decodes device-independent bitmaps held in metafile records into 0x00RRGGBB pixels. ReadInfo
 * parses either a 12-byte core header or a header of 40 or more bytes into TInfo. InfoSize and
 * TableEntries work out how many bytes the header, any trailing bit-field masks and the color
 * table take; MFDibInfoSize returns that count so a caller knows where the pixel bits start.
 * MFDecodeDib reads the header again, refuses unsupported formats and oversized images, builds a
 * color table, then unpacks each row so the output is top row first.
 */
#include "imaging/platform/mfdib.h"

#include "imaging/model/lxbytes.h"

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

struct TInfo {
  uint32_t HeaderSize = 0;
  int64_t Width = 0, Height = 0;
  int Bits = 0;
  uint32_t Compression = 0;
  uint32_t ColorsUsed = 0;
  bool Core = false;  // 12-byte header, 3-byte table entries
};

// Core headers give unsigned 16-bit width and height and have no compression or color count.
// Larger headers give signed 32-bit values, where a negative height means top-down rows. A core
// header needs only 12 bytes; any other header must fit inside size.
bool ReadInfo(const uint8_t* p, size_t size, TInfo& info) {
  if (size < 12) return false;
  info.HeaderSize = LXGetDWordLE(p);
  if (info.HeaderSize == 12) {
    info.Core = true;
    info.Width = LXGetWordLE(p + 4);
    info.Height = LXGetWordLE(p + 6);
    info.Bits = LXGetWordLE(p + 10);
    return true;
  }
  // Header sizes from 13 to 39 are refused.
  if (info.HeaderSize < 40 || info.HeaderSize > size) return false;
  info.Width = static_cast<int32_t>(LXGetDWordLE(p + 4));
  info.Height = static_cast<int32_t>(LXGetDWordLE(p + 8));
  info.Bits = LXGetWordLE(p + 14);
  info.Compression = LXGetDWordLE(p + 16);
  info.ColorsUsed = LXGetDWordLE(p + 32);
  return true;
}

// Entries in the color table.
uint32_t TableEntries(const TInfo& info) {
  // Above 8 bits a table is optional: a core header has none, and other headers use ColorsUsed up
  // to 256. At 8 bits or fewer, a zero, oversized or core count means the full table. For example,
  // 4 bits with ColorsUsed 5 gives 5 entries, and with ColorsUsed 0 gives 16.
  if (info.Bits > 8) return info.Core ? 0 : (info.ColorsUsed > 256 ? 0 : info.ColorsUsed);
  const uint32_t full = 1u << info.Bits;
  return (info.ColorsUsed == 0 || info.ColorsUsed > full || info.Core) ? full : info.ColorsUsed;
}

size_t InfoSize(const TInfo& info, bool paletteIndexes) {
  // Palette-index tables use 2-byte entries, core tables use 3-byte triples and other tables use
  // 4-byte quads.
  const size_t entry = paletteIndexes ? 2 : (info.Core ? 3 : 4);
  size_t masks = 0;
  // Only a 40-byte header with bit fields is followed by three separate 4-byte masks.
  if (info.Compression == kBiBitFields && info.HeaderSize == 40) masks = 12;
  return info.HeaderSize + masks + TableEntries(info) * entry;
}

// Counts trailing zero bits, and gives 0 for an empty mask; for example, 0x03E0 gives 5.
int Shift(uint32_t mask) {
  int s = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// A masked channel scaled to 8 bits.
uint32_t Channel(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  const int s = Shift(mask);
  const uint32_t m = mask >> s;
  // Rescales the field to 0..255 with rounding. With mask 0x7C00, m is 31, so a field value of 16
  // gives (16*255+15)/31 = 132.
  return static_cast<uint32_t>((static_cast<uint64_t>((v & mask) >> s) * 255 + m / 2) / m);
}

}  // namespace

size_t MFDibInfoSize(const uint8_t* data, size_t size, bool paletteIndexes) {
  TInfo info;
  if (!ReadInfo(data, size, info)) return 0;
  const size_t n = InfoSize(info, paletteIndexes);
  // A result that would run past size also gives 0, so a nonzero result is an offset inside the
  // data.
  return n <= size ? n : 0;
}

bool MFDecodeDib(const uint8_t* p, size_t size, const uint8_t* bits, size_t bitsSize, bool paletteIndexes,
                 const std::vector<uint32_t>* palette, int64_t maxPixels, TMFDib& dib) {
  TInfo info;
  if (!ReadInfo(p, size, info)) return false;
  // Compressed DIBs are refused, and bit fields are accepted only at 16 or 32 bits.
  if (info.Compression != kBiRgb && info.Compression != kBiBitFields) return false;
  if (info.Bits != 1 && info.Bits != 4 && info.Bits != 8 && info.Bits != 16 && info.Bits != 24 && info.Bits != 32)
    return false;
  if (info.Compression == kBiBitFields && info.Bits != 16 && info.Bits != 32) return false;
  const bool topDown = info.Height < 0;
  const int64_t w = info.Width, h = topDown ? -info.Height : info.Height;
  // The 65535 cap keeps w*h far from overflow and lets the later int casts hold; maxPixels bounds
  // the allocation.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || w * h > maxPixels) return false;
  if (InfoSize(info, paletteIndexes) > size) return false;

  // Colors of the table.
  std::vector<uint32_t> table;
  // The table starts after the header, and after the 12 mask bytes for a 40-byte bit-field header,
  // matching InfoSize.
  const uint8_t* t = p + info.HeaderSize + (info.Compression == kBiBitFields && info.HeaderSize == 40 ? 12 : 0);
  const uint32_t entries = info.Bits <= 8 ? TableEntries(info) : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (paletteIndexes) {
      const uint16_t index = LXGetWordLE(t + 2 * i);
      // An index past the palette's end, or a null palette, gives black.
      table.push_back(palette != nullptr && index < palette->size() ? (*palette)[index] : 0);
    } else {
      const uint8_t* e = t + i * (info.Core ? 3 : 4);
      // Stored entries are blue, green, red in that order.
      table.push_back((uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
    }
  }
  // Padding the table to 1<<Bits entries means any index read from the bits below falls inside it,
  // even when the header lists fewer colors.
  table.resize(info.Bits <= 8 ? (1u << info.Bits) : 0, 0);

  // Without bit fields, 16-bit pixels are read as 5-5-5 and 32-bit pixels as 8-8-8, with the top
  // byte ignored.
  uint32_t rMask = 0x7C00, gMask = 0x03E0, bMask = 0x001F;
  if (info.Bits == 32) rMask = 0xFF0000, gMask = 0xFF00, bMask = 0xFF;
  if (info.Compression == kBiBitFields) {
    // The masks at byte 40 must lie in the data: either inside a header of at least 52 bytes or in
    // the 12 bytes after a shorter one.
    if (info.HeaderSize < 52 && info.HeaderSize + 12 > size) return false;
    const uint8_t* m = p + 40;
    rMask = LXGetDWordLE(m), gMask = LXGetDWordLE(m + 4), bMask = LXGetDWordLE(m + 8);
  }

  // Rows are padded to 4 bytes. A 10-pixel 24-bit row holds 30 bytes and has a stride of
  // (240+31)/32*4 = 32.
  const uint64_t stride = ((static_cast<uint64_t>(w) * info.Bits + 31) / 32) * 4;
  // All rows must fit in the bits, which keeps every per-pixel read below in bounds.
  if (stride * static_cast<uint64_t>(h) > bitsSize) return false;

  dib.Width = static_cast<int>(w);
  dib.Height = static_cast<int>(h);
  dib.BottomUp = !topDown;
  dib.Pixels.assign(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < h; ++y) {
    // A bottom-up DIB stores the last output row first.
    const uint8_t* row = bits + stride * static_cast<uint64_t>(topDown ? y : h - 1 - y);
    uint32_t* out = dib.Pixels.data() + y * w;
    for (int64_t x = 0; x < w; ++x) {
      switch (info.Bits) {
        // At 1 bit the most significant bit is the leftmost pixel; at 4 bits the high nibble comes
        // first.
        case 1: out[x] = table[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: out[x] = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
        case 8: out[x] = table[row[x]]; break;
        case 16: {
          const uint32_t v = LXGetWordLE(row + 2 * x);
          out[x] = (Channel(v, rMask) << 16) | (Channel(v, gMask) << 8) | Channel(v, bMask);
          break;
        }
        case 24: out[x] = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x]; break;
        default: {
          const uint32_t v = LXGetDWordLE(row + 4 * x);
          out[x] = (Channel(v, rMask) << 16) | (Channel(v, gMask) << 8) | Channel(v, bMask);
          break;
        }
      }
    }
  }
  return true;
}
