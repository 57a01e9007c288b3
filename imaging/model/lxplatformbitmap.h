// A small bitmap object with addressable rows and a color table: what the
// lxTBitmap location of TLXBitmap keeps its pixels in, and what the GUI turns
// into a QImage to paint. Rows are stored bottom-up and padded to 32 bits,
// like a device-independent bitmap; Scanline(0) is the top row.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/lxtypes.h"

enum TLXPlatformPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// One color table entry: red, green, blue, flags.
struct TLXColorTableEntry {
  uint8_t red = 0, green = 0, blue = 0, flags = 0;
  friend constexpr bool operator==(const TLXColorTableEntry&, const TLXColorTableEntry&) = default;
};

class TLXPlatformBitmap {
 public:
  TLXPlatformBitmap();
  TLXPlatformBitmap(int width, int height, TLXPlatformPixelFormat format);
  // Copies are full copies (pixels and color table).
  TLXPlatformBitmap(const TLXPlatformBitmap&) = default;
  TLXPlatformBitmap& operator=(const TLXPlatformBitmap&) = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Resizing keeps the overlapping top-left part; new pixels are 0.
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);

  // pfDevice reads back as the device format (pf24bit). Changing the format
  // converts the pixels (indexed targets take the nearest table color).
  TLXPlatformPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TLXPlatformPixelFormat format);
  // Bits per pixel of the storage (15-bit pixels take 16).
  int BitsPerPixel() const;
  // A 1-bit object drawn as black (0) and white (1) whatever its table.
  bool Monochrome() const { return monochrome_; }
  void SetMonochrome(bool value) { monochrome_ = value; }

  int RowLength() const { return rowLength_; }
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const;
  uint8_t* Bits() { return bits_.data(); }

  // 256 entries; 2, 16 or 256 of them are used by 1-, 4- and 8-bit objects.
  TLXColorTableEntry* ColorTable() { return table_; }
  const TLXColorTableEntry* ColorTable() const { return table_; }
  // Entries used by the current format (0 for direct-color formats).
  int ColorTableSize() const;
  bool IsGrayRamp() const;

  // Color of one pixel and writing one pixel by color.
  TRGB PixelColor(int x, int y) const;
  void SetPixelColor(int x, int y, TRGB color);

  // Draws source with its top-left corner at (x, y), clipped to this object.
  // Same formats copy pixel values; others go through the colors.
  void Draw(const TLXPlatformBitmap& source, int x, int y);

 private:
  int width_ = 0, height_ = 0, rowLength_ = 0;
  TLXPlatformPixelFormat format_ = pfDevice;
  bool monochrome_ = false;
  std::vector<uint8_t> bits_;
  TLXColorTableEntry table_[256];

  void SetDefaultTable();
  int NearestIndex(TRGB c) const;
};
