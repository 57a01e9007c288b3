/*
 * Quantizes a true-color image by splitting boxes in a color cube of 32 levels per channel. The
 * constructor fills a 3-D histogram of 5-bit cells plus the first box's per-channel histograms. It
 * then keeps splitting the box with the largest error: Split tries a cut on each channel through
 * CutChannel, which recounts, shrinks and rescores both halves, and keeps the channel whose halves
 * have the lowest summed error. BuildInverse then maps each cell to its box, and GetPalette turns
 * each box's channel means into a color.
 */
#include "imaging/model/stdquant.h"

#include <algorithm>

#include "imaging/model/numerics.h"

namespace {
// Score of a channel that cannot be cut; above any real summed error
// (at most 3 * 31^2 per pixel).
constexpr double FailedScore = 17523.6;

// The 15-bit index fits the uint16_t entries of used_. Channel 0 is red, 1 green, 2 blue.
inline int Cell(int r, int g, int b) { return (r << 10) | (g << 5) | b; }
}  // namespace

TLXStdQuant::TLXStdQuant(TLXBitmap& source, int colors) : hist_(32 * 32 * 32, 0), inverse_(32 * 32 * 32, 0) {
  colors = std::clamp(colors, 1, MaxBoxes);
  boxes_.reserve(colors);
  boxes_.emplace_back();
  TBox& whole = boxes_[0];

  const int width = source.Width();
  const int height = source.Height();
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = source.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const int r = p[2] >> 3, g = p[1] >> 3, b = p[0] >> 3;
      // used_ lists every occupied cell once, the first time its count leaves 0.
      if (hist_[Cell(r, g, b)]++ == 0) used_.push_back(static_cast<uint16_t>(Cell(r, g, b)));
      ++whole.hist[0][r];
      ++whole.hist[1][g];
      ++whole.hist[2][b];
    }
  }
  total_ = static_cast<int64_t>(width) * height;
  whole.count = total_;
  ComputeStats(whole);

  // A box whose split fails gets error 0, so it is never picked again. The loop can therefore end
  // with fewer boxes than requested.
  while (static_cast<int>(boxes_.size()) < colors) {
    int best = -1;
    double bestError = 0;
    for (int k = 0; k < static_cast<int>(boxes_.size()); ++k) {
      if (boxes_[k].error > bestError) {
        bestError = boxes_[k].error;
        best = k;
      }
    }
    if (best < 0) break;
    if (!Split(best)) boxes_[best].error = 0;
  }
  BuildInverse();
}

void TLXStdQuant::ComputeStats(TBox& box) const {
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    int64_t sum = 0, sumSq = 0;
    for (int j = box.lower[c]; j < box.upper[c]; ++j) {
      sum += j * box.hist[c][j];
      sumSq += static_cast<int64_t>(j) * j * box.hist[c][j];
    }
    box.mean[c] = box.count > 0 ? static_cast<double>(sum) / static_cast<double>(box.count) : 0.0;
    // Adds the sum of squared deviations per channel. Example: two pixels at levels 0 and 2 give
    // mean 1 and 4 - 2 * 1 = 2. The total is divided by the whole image's pixel count, not the
    // box's.
    error += static_cast<double>(sumSq) - static_cast<double>(box.count) * box.mean[c] * box.mean[c];
  }
  box.error = total_ > 0 ? error / static_cast<double>(total_) : 0.0;
}

void TLXStdQuant::Recount(TBox& box) const {
  for (auto& h : box.hist) std::fill(std::begin(h), std::end(h), 0);
  const int64_t volume = int64_t(box.upper[0] - box.lower[0]) * (box.upper[1] - box.lower[1]) *
                         (box.upper[2] - box.lower[2]);
  // Iterates whichever is smaller: the list of occupied cells or the box's cells.
  if (int64_t(used_.size()) < volume) {
    // Few colors in a large box (small images): visit only the cells in use.
    for (const uint16_t cell : used_) {
      const int r = cell >> 10, g = (cell >> 5) & 31, b = cell & 31;
      if (r < box.lower[0] || r >= box.upper[0] || g < box.lower[1] || g >= box.upper[1] || b < box.lower[2] ||
          b >= box.upper[2])
        continue;
      const uint32_t h = hist_[cell];
      box.hist[0][r] += h;
      box.hist[1][g] += h;
      box.hist[2][b] += h;
    }
    return;
  }
  for (int r = box.lower[0]; r < box.upper[0]; ++r) {
    for (int g = box.lower[1]; g < box.upper[1]; ++g) {
      const uint32_t* cell = &hist_[Cell(r, g, 0)];
      for (int b = box.lower[2]; b < box.upper[2]; ++b) {
        const uint32_t h = cell[b];
        if (h == 0) continue;
        box.hist[0][r] += h;
        box.hist[1][g] += h;
        box.hist[2][b] += h;
      }
    }
  }
}

void TLXStdQuant::Shrink(TBox& box) const {
  for (int c = 0; c < 3; ++c) {
    int lo = box.lower[c], hi = box.upper[c];
    while (lo < hi && box.hist[c][lo] == 0) ++lo;
    while (hi > lo && box.hist[c][hi - 1] == 0) --hi;
    // An empty channel keeps its old bounds instead of collapsing to an empty range.
    if (lo < hi) {
      box.lower[c] = lo;
      box.upper[c] = hi;
    }
  }
}

bool TLXStdQuant::CutChannel(const TBox& box, int channel, TBox& low, TBox& high) const {
  const int lower = box.lower[channel], upper = box.upper[channel];
  if (upper - lower <= 1) return false;
  const double mean = box.mean[channel];
  const int64_t* h = box.hist[channel];
  // The cut is sought between the midpoints of lower..mean and mean..upper, using halves-to-even
  // rounding. Example: lower 0 and mean 5 give start Round(2.5) = 2.
  const int start = static_cast<int>(LXRound((lower + mean) * 0.5));
  const int end = std::min(static_cast<int>(LXRound((mean + upper) * 0.5)), 31);

  int64_t s = 0;
  for (int j = lower; j < start; ++j) s += h[j];
  double t = 0;
  double bestScore = -1;
  int cut = start;
  int64_t lowCount = box.count;
  for (int e = start; e <= end; ++e) {
    s += h[e];
    // Stops once every pixel lies at or below e, since a cut there would leave the high part
    // empty.
    if (s == box.count) break;
    t += static_cast<double>(h[e] * e) / static_cast<double>(box.count);
    const double d = mean - t;
    // The score grows with the share of pixels below the cut and with the squared gap d; the
    // highest score wins.
    const double score = static_cast<double>(s) / static_cast<double>(box.count - s) * d * d;
    if (score > bestScore) {
      bestScore = score;
      cut = e;
      lowCount = s;
    }
  }

  low = box;
  high = box;
  // Bounds are half-open, so the cut level e stays in the low part.
  low.upper[channel] = cut + 1;
  low.count = lowCount;
  high.lower[channel] = cut + 1;
  high.count = box.count - lowCount;
  if (low.count == 0 || high.count == 0) return false;
  for (TBox* part : {&low, &high}) {
    Recount(*part);
    Shrink(*part);
    ComputeStats(*part);
  }
  return true;
}

bool TLXStdQuant::Split(int index) {
  const TBox& box = boxes_[index];
  if (box.error == 0 || box.count == 0) return false;

  TBox low[3], high[3];
  double score[3];
  for (int c = 0; c < 3; ++c)
    score[c] = CutChannel(box, c, low[c], high[c]) ? low[c].error + high[c].error : FailedScore;

  int chosen = -1;
  // Picks the channel with the lowest summed error; ties go to the lower channel (red, then
  // green). Failed channels score FailedScore and are skipped.
  if (score[0] < FailedScore && score[0] <= score[1] && score[0] <= score[2])
    chosen = 0;
  else if (score[1] < FailedScore && score[1] <= score[0] && score[1] <= score[2])
    chosen = 1;
  else if (score[2] < FailedScore)
    chosen = 2;
  if (chosen < 0) return false;

  // The low part replaces the box in place, and the high part is appended.
  boxes_[index] = low[chosen];
  boxes_.push_back(high[chosen]);
  return true;
}

void TLXStdQuant::BuildInverse() {
  // Later boxes overwrite earlier ones where they overlap, and cells outside every box keep index
  // 0.
  for (int k = 0; k < static_cast<int>(boxes_.size()); ++k) {
    const TBox& box = boxes_[k];
    for (int r = box.lower[0]; r < box.upper[0]; ++r)
      for (int g = box.lower[1]; g < box.upper[1]; ++g)
        for (int b = box.lower[2]; b < box.upper[2]; ++b) inverse_[Cell(r, g, b)] = static_cast<uint8_t>(k);
  }
}

void TLXStdQuant::GetPalette(TRGB* palette) const {
  for (int k = 0; k < static_cast<int>(boxes_.size()); ++k) {
    const TBox& box = boxes_[k];
    // Each channel is its rounded 5-bit mean times 8. Example: mean 10.5 rounds to even 10, giving
    // 80.
    palette[k] = TRGB(static_cast<uint8_t>(LXRound(box.mean[2]) << 3), static_cast<uint8_t>(LXRound(box.mean[1]) << 3),
                      static_cast<uint8_t>(LXRound(box.mean[0]) << 3));
  }
}
