// NeuQuant: a one-dimensional self-organising map of `colors` neurons,
// trained on a sample of the image's pixels (every f-th pixel along a prime
// step through the image), used for 128 colors and more.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"

// Sampling factor f (1..30): from a quality 0..100 as Trunc((100 - q) / 100 * 29) + 1;
// any other quality (-1) picks it from the pixel count: 1 below 2000 pixels, else
// Round((N - 2000) * 13 / 148000 + 2) clamped to 1..30.
int NeuQuantSamplingFactor(int quality, int64_t pixels);

class TLXNeuQuant {
 public:
  // Trains a network of `colors` (>= 1) neurons on an lx24RGB image.
  TLXNeuQuant(TLXBitmap& source, int colors, int samplingFactor);

  int ColorCount() const { return n_; }
  // Writes ColorCount() entries in neuron order.
  void GetPalette(TRGB* palette) const;
  // Palette index of the neuron nearest to the color (Manhattan distance):
  // the same answer as Search, found through per-cell candidate lists.
  int Index(uint8_t r, uint8_t g, uint8_t b);
  // The published search: walks the green-sorted network outwards from the
  // green index, keeping the first neuron met at the smallest distance.
  int Search(int b, int g, int r) const;

 private:
  // blue, green, red (1/16 level while training, then 0..255), index before sorting
  using TNeuron = std::array<int32_t, 4>;

  void Learn(TLXBitmap& source);
  // Pixels of `count` samples from `pos` on, read row by row.
  static constexpr int64_t GatherChunk = int64_t{1} << 20;
  void GatherSamples(TLXBitmap& source, int64_t pos, int64_t step, int64_t count, std::vector<TRGB>& out) const;
  int Contest(int b, int g, int r);
  void AlterSingle(int alpha, int i, int b, int g, int r);
  void AlterNeighbours(int rad, int i, int b, int g, int r);
  void SetRadPower(int rad, int alpha);
  void BuildIndex();
  void BuildCell(int cell);

  int n_;
  int samplingFactor_;
  int width_, height_;
  std::vector<TNeuron> network_;
  std::vector<int32_t> freq_, bias_, radPower_;
  std::vector<TRGB> palette_;
  std::array<int, 256> netIndex_{};

  // Candidates per 8 x 8 x 8 cell of the color cube, built on first use: the
  // sorted positions of the neurons that can be nearest to some color of the
  // cell (their distance to the cell is not above the smallest distance
  // within which some neuron covers the whole cell).
  static constexpr int CellBits = 5;
  static constexpr int CellColors = 1 << (3 * (8 - CellBits));
  struct TCell {
    int32_t start = -1;  // offset into candidates_, -1 until built
    int32_t count = 0;
    int32_t block = 0;  // offset into memo_
  };
  std::vector<TCell> cells_;
  std::vector<TNeuron> candidates_;  // blue, green, red, sorted position
  // Answers already found, CellColors per built cell: index + 1, 0 while
  // unknown (kept only while indexes fit 16 bits).
  bool memoize_;
  std::vector<uint16_t> memo_;
};
