// Variance-based box splitting of the RGB cube (used for fewer than 128
// colors). The pixels are counted in a 32 x 32 x 32 histogram of 5-bit
// cells; the box with the largest error is split along the channel whose
// cut leaves the smallest summed error, until there are enough boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"

class TLXStdQuant {
 public:
  static constexpr int MaxBoxes = 256;

  // Quantizes an lx24RGB image to at most `colors` (1..256) boxes.
  TLXStdQuant(TLXBitmap& source, int colors);

  // Number of boxes (palette entries) produced.
  int ColorCount() const { return static_cast<int>(boxes_.size()); }
  // Writes ColorCount() entries: each box's rounded mean, shifted back to 8 bits.
  void GetPalette(TRGB* palette) const;
  // Box number of the cell holding the color (one table read).
  int Index(uint8_t r, uint8_t g, uint8_t b) const {
    return inverse_[(static_cast<unsigned>(r >> 3) << 10) | (static_cast<unsigned>(g >> 3) << 5) | (b >> 3)];
  }

 private:
  struct TBox {
    double error = 0;
    double mean[3] = {0, 0, 0};  // red, green, blue in cell units
    int64_t count = 0;
    int64_t hist[3][32] = {};     // marginal histograms of the box's pixels
    int lower[3] = {0, 0, 0};     // inclusive
    int upper[3] = {32, 32, 32};  // exclusive
  };

  void ComputeStats(TBox& box) const;
  void Recount(TBox& box) const;
  void Shrink(TBox& box) const;
  // Cuts `box` along one channel; false when that channel cannot be cut.
  bool CutChannel(const TBox& box, int channel, TBox& low, TBox& high) const;
  bool Split(int index);
  void BuildInverse();

  std::vector<uint32_t> hist_;  // cell (r, g, b) at r << 10 | g << 5 | b
  std::vector<uint16_t> used_;  // the cells of hist_ that are not zero
  std::vector<TBox> boxes_;
  std::vector<uint8_t> inverse_;
  int64_t total_ = 0;
};
