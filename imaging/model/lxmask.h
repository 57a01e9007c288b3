// Selection and transparency mask: 1 or 8 bits per pixel, rows padded to 32 bits
// and stored bottom-up like the image buffer, with the bounding box of its set pixels.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

class TLXMask {
 public:
  TLXMask() = default;
  TLXMask(const TLXMask&) = default;
  TLXMask& operator=(const TLXMask&) = default;
  TLXMask(TLXMask&&) = default;
  TLXMask& operator=(TLXMask&&) = default;

  // Frees the previous block and allocates a zeroed one (bits is 1 or 8);
  // empties the bounding box and clears Full.
  void Allocate(int width, int height, int bits);
  // Releases the block and zeroes the dimensions.
  void Free();

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_; }
  // Bytes per row: ((width * bits + 31) / 32) * 4.
  int RowLength() const { return rowLength_; }
  // Address of row `row` (0 = top); rows are stored bottom-up. nullptr when out of range.
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const;
  // The whole block (height * RowLength bytes), bottom row first.
  uint8_t* Bits() { return data_.empty() ? nullptr : data_.data(); }
  const uint8_t* Bits() const { return data_.empty() ? nullptr : data_.data(); }

  // 0 outside the mask; otherwise the bit (non-zero when set) or the byte.
  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
  // Ignored outside the mask; a non-zero value extends the bounding box.
  void SetPixel(int x, int y, int value);
  // Sets pixels x1..x2 of row y (clamped); the bounding box is not updated.
  void SetSpan(int x1, int x2, int y, int value);
  // Fills every byte of the block with value.
  void Fill(int value);
  // Fill(0) and an empty bounding box.
  void Clear();
  bool IsEmpty() const { return X1 == INT_MAX; }
  // Recomputes the bounding box from the pixels.
  void SyncRect();
  // Recomputes Full: true exactly when every pixel is set.
  void SyncFull();
  // Keeps the top-left part; new area is zero; the bounding box is clamped.
  void Resize(int newWidth, int newHeight);

  // Every pixel is known to be fully set.
  bool Full = false;
  // Bounding box of the set pixels (inclusive); empty: X1 = Y1 = INT_MAX, X2 = Y2 = 0.
  int X1 = INT_MAX;
  int Y1 = INT_MAX;
  int X2 = 0;
  int Y2 = 0;

 private:
  void EmptyRect();

  int width_ = 0;
  int height_ = 0;
  int bits_ = 1;
  int rowLength_ = 0;
  std::vector<uint8_t> data_;
};
