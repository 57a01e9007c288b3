// TLXQuantizer: chooses a palette of at most a requested number of colors for
// an image buffer and maps colors to indexes of that palette.
//
// Strategy, decided by the image: an lx8p image keeps its palette; a gray
// image gets a uniform gray ramp; a true-color image with no more distinct
// colors than requested keeps them exactly (in order of first appearance);
// any other true-color image is quantized by box splitting below 128 colors
// and by NeuQuant from 128 colors on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"

class TLXStdQuant;
class TLXNeuQuant;

class TLXQuantizer {
 public:
  // Builds the palette into `palette` (room for `colors` entries; entries
  // past the colors actually produced are left as they were). `method` and
  // `reserved` have no effect: the color count picks the method. `quality`
  // -1 selects the automatic NeuQuant sampling factor, 0..100 a fixed one.
  // The source must stay alive while indexes are requested.
  TLXQuantizer(TLXBitmap& source, int method, int quality, int colors, int reserved, TRGB* palette);
  ~TLXQuantizer();
  TLXQuantizer(const TLXQuantizer&) = delete;
  TLXQuantizer& operator=(const TLXQuantizer&) = delete;

  // Palette index of a color given as R << 16 | G << 8 | B.
  int RGBIndex(uint32_t rgb);
  // Inline so that the three-byte record never goes through memory on the way.
  int RGBIndex(TRGB color) { return RGBIndex(uint32_t(color.r) << 16 | uint32_t(color.g) << 8 | color.b); }
  // Whether the source was gray (IsGrayscale at construction).
  bool IsGray() const;

 private:
  // Distinct colors in order of first appearance with a small open-addressing
  // hash from color to position.
  class TExactTable {
   public:
    TExactTable(int limit, int64_t pixels);
    // Position of the color, or -1.
    int Find(uint32_t rgb) const;
    // Adds a color not yet present; false when the table is full.
    bool Add(uint32_t rgb);
    const std::vector<uint32_t>& Colors() const { return colors_; }

   private:
    // Multiplicative hash: the high bits of the product mix all three channels.
    uint32_t Slot(uint32_t rgb) const { return (rgb * 2654435761u) >> shift_; }

    int limit_;
    int shift_;
    uint32_t mask_;
    std::vector<uint32_t> keys_;  // rgb | 0x80000000 marks a used slot
    std::vector<int> values_;
    std::vector<uint32_t> colors_;
  };

  bool CollectExactColors();
  int PaletteSearch(uint8_t r, uint8_t g, uint8_t b);

  TLXBitmap& source_;
  int colors_;
  bool gray_ = false;
  std::unique_ptr<TExactTable> exact_;
  std::unique_ptr<TLXStdQuant> boxes_;
  std::unique_ptr<TLXNeuQuant> neural_;
};
