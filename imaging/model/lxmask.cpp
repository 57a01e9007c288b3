/*
 * Implements a packed 1- or 8-bit mask whose rows are padded to 4 bytes and stored bottom-up, with
 * Scanline turning a top-based row number into an address in the block. Beside the pixels it keeps
 * the bounding box and the Full flag. SetPixel grows the box, SetSpan and Fill leave it alone, and
 * SetPixel and SetSpan can only clear Full, so callers run SyncRect and SyncFull after bulk edits.
 */
#include "imaging/model/lxmask.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Bits of a 1-bit row byte that belong to pixels first..7 of that byte (first in 0..7).
inline uint8_t BitsFrom(int first) { return static_cast<uint8_t>(0xFF >> first); }
// Bits of a 1-bit row byte that belong to pixels 0..last of that byte (last in 0..7).
inline uint8_t BitsUpTo(int last) { return static_cast<uint8_t>(0xFF << (7 - last)); }

}  // namespace

void TLXMask::EmptyRect() {
  X1 = INT_MAX;
  Y1 = INT_MAX;
  X2 = 0;
  Y2 = 0;
}

// Any bits value other than 8 gives a 1-bit mask. Width 10 needs (10 + 31) / 32 * 4 = 4 bytes per
// row at 1 bit and (80 + 31) / 32 * 4 = 12 at 8 bits; the product is formed in 64 bits.
void TLXMask::Allocate(int width, int height, int bits) {
  Free();
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  bits_ = bits == 8 ? 8 : 1;
  int64_t rowLength = (static_cast<int64_t>(width) * bits_ + 31) / 32 * 4;
  if (rowLength > INT_MAX) throw std::bad_alloc();
  data_.assign(static_cast<size_t>(rowLength) * static_cast<size_t>(height), 0);
  width_ = width;
  height_ = height;
  rowLength_ = static_cast<int>(rowLength);
}

void TLXMask::Free() {
  std::vector<uint8_t>().swap(data_);
  width_ = 0;
  height_ = 0;
  rowLength_ = 0;
  Full = false;
  EmptyRect();
}

uint8_t* TLXMask::Scanline(int row) {
  if (row < 0 || row >= height_ || data_.empty()) return nullptr;
  // Row 0 is the last row of the block: with height 4 it starts at 3 * rowLength.
  return data_.data() + static_cast<size_t>(height_ - row - 1) * static_cast<size_t>(rowLength_);
}

const uint8_t* TLXMask::Scanline(int row) const {
  return const_cast<TLXMask*>(this)->Scanline(row);
}

int TLXMask::GetPixel(int x, int y) const {
  if (x < 0 || x >= width_) return 0;
  const uint8_t* row = Scanline(y);
  if (!row) return 0;
  if (bits_ == 8) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
}

void TLXMask::SetPixel(int x, int y, int value) {
  if (x < 0 || x >= width_) return;
  uint8_t* row = Scanline(y);
  if (!row) return;
  bool set;
  if (bits_ == 8) {
    uint8_t b = static_cast<uint8_t>(value);
    row[x] = b;
    set = b != 0;
    if (b != 255) Full = false;
  } else {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    set = value != 0;
    if (set) {
      row[x >> 3] |= bit;
    } else {
      row[x >> 3] &= static_cast<uint8_t>(~bit);
      Full = false;
    }
  }
  if (set) {
    X1 = std::min(X1, x);
    Y1 = std::min(Y1, y);
    X2 = std::min(std::max(X2, x), width_ - 1);
    Y2 = std::min(std::max(Y2, y), height_ - 1);
  }
}

void TLXMask::SetSpan(int x1, int x2, int y, int value) {
  if (data_.empty()) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width_ - 1);
  y = std::min(y, height_ - 1);
  // y is only clamped down to the last row, so a row past the bottom writes the last row; a
  // negative y or an empty range does nothing.
  if (y < 0 || x1 > x2) return;
  uint8_t* row = Scanline(y);
  if (bits_ == 8) {
    uint8_t b = static_cast<uint8_t>(value);
    std::memset(row + x1, b, static_cast<size_t>(x2 - x1 + 1));
    if (b != 255) Full = false;
    return;
  }
  // 1 bit: whole bytes in the middle, partial bytes at both ends.
  bool set = value != 0;
  if (!set) Full = false;
  int b1 = x1 >> 3, b2 = x2 >> 3;
  auto apply = [&](int index, uint8_t bits) {
    if (set)
      row[index] |= bits;
    else
      row[index] &= static_cast<uint8_t>(~bits);
  };
  if (b1 == b2) {
    apply(b1, BitsFrom(x1 & 7) & BitsUpTo(x2 & 7));
    return;
  }
  // For x1 = 3, x2 = 12 the first byte takes 0x1F (pixels 3..7), no middle byte is filled, and the
  // last byte takes BitsUpTo(4) = 0xF8 (pixels 8..12).
  apply(b1, BitsFrom(x1 & 7));
  if (b2 - b1 > 1) std::memset(row + b1 + 1, set ? 0xFF : 0x00, static_cast<size_t>(b2 - b1 - 1));
  apply(b2, BitsUpTo(x2 & 7));
}

void TLXMask::Fill(int value) {
  // The bounding box is left as it was; SyncRect rebuilds it after a fill.
  if (!data_.empty()) std::memset(data_.data(), static_cast<uint8_t>(value), data_.size());
  // A 1-bit block of 0xFF has every pixel set too.
  Full = !data_.empty() && static_cast<uint8_t>(value) == 255;
}

void TLXMask::Clear() {
  Fill(0);
  EmptyRect();
}

void TLXMask::SyncRect() {
  EmptyRect();
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = Scanline(y);
    int first = -1, last = -1;
    if (bits_ == 8) {
      for (int x = 0; x < width_; ++x)
        if (row[x]) {
          if (first < 0) first = x;
          last = x;
        }
    } else {
      int bytes = (width_ + 7) / 8;
      for (int i = 0; i < bytes; ++i) {
        uint8_t b = row[i];
        // For width 10 the last byte holds pixels 8 and 9, so it is masked with BitsUpTo(1) = 0xC0
        // and padding bits never widen the box.
        if (i == bytes - 1 && (width_ & 7)) b &= BitsUpTo((width_ & 7) - 1);  // drop padding bits
        if (!b) continue;
        // b is non-zero here, as __builtin_clz and __builtin_ctz require. For b = 0x20, clz is 26,
        // so lo = i * 8 + 2, and ctz is 5, so hi = i * 8 + 2.
        int lo = i * 8 + __builtin_clz(static_cast<unsigned>(b)) - 24;
        int hi = i * 8 + 7 - __builtin_ctz(static_cast<unsigned>(b));
        if (first < 0) first = lo;
        last = hi;
      }
    }
    if (first < 0) continue;
    X1 = std::min(X1, first);
    X2 = std::max(X2, last);
    if (Y1 == INT_MAX) Y1 = y;
    Y2 = y;
  }
}

void TLXMask::SyncFull() {
  Full = false;
  if (data_.empty() || width_ == 0 || height_ == 0) return;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = Scanline(y);
    if (bits_ == 8) {
      for (int x = 0; x < width_; ++x)
        if (row[x] != 255) return;
    } else {
      int whole = width_ / 8, rest = width_ % 8;
      for (int i = 0; i < whole; ++i)
        if (row[i] != 0xFF) return;
      if (rest) {
        uint8_t need = BitsUpTo(rest - 1);
        if ((row[whole] & need) != need) return;
      }
    }
  }
  Full = true;
}

void TLXMask::Resize(int newWidth, int newHeight) {
  TLXMask out;
  out.Allocate(newWidth, newHeight, bits_);
  int keepW = std::min(width_, out.width_);
  int keepH = std::min(height_, out.height_);
  // Rows are copied at their common byte length by top-based row number, so the top-left corner
  // stays in place whichever way the size changes.
  int copyLen = std::min(rowLength_, out.rowLength_);
  for (int y = 0; y < keepH && copyLen > 0; ++y) {
    uint8_t* dst = out.Scanline(y);
    std::memcpy(dst, Scanline(y), static_cast<size_t>(copyLen));
    // Whatever lay beyond the kept width (padding or old pixels) must read as unset.
    if (bits_ == 8) {
      std::memset(dst + keepW, 0, static_cast<size_t>(out.rowLength_ - keepW));
    } else {
      int b = keepW >> 3;
      if (keepW & 7) dst[b++] &= BitsUpTo((keepW & 7) - 1);
      std::memset(dst + b, 0, static_cast<size_t>(out.rowLength_ - b));
    }
  }
  out.Full = Full && out.width_ <= width_ && out.height_ <= height_ && !out.data_.empty();
  // An empty box (X1 = INT_MAX) or one starting outside the new size leaves out's box empty, as
  // Allocate set it; otherwise its far edges are clamped to the new size.
  if (X1 < out.width_ && Y1 < out.height_) {
    out.X1 = X1;
    out.Y1 = Y1;
    out.X2 = std::min(X2, out.width_ - 1);
    out.Y2 = std::min(Y2, out.height_ - 1);
  }
  *this = std::move(out);
}
