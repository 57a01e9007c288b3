/*
 * Builds a palette by training a one-dimensional self-organising map, then maps colors to palette
 * indexes. The constructor seeds the neurons along the gray diagonal and trains them in Learn on a
 * prime-stepped sample of pixels. For each sample, Contest picks a winner, and AlterSingle and
 * AlterNeighbours pull it and its neighbours toward the sample; the learning rate and radius
 * shrink every delta samples. The neurons are then scaled to 0..255 and keep their original index
 * in element 3, and BuildIndex sorts the network by green. Search and Index answer queries only
 * after that sort; Index builds per-cell candidate lists lazily and memoizes its answers.
 */
#include "imaging/model/neurquant.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/model/numerics.h"

namespace {
// Constants of the published algorithm.
constexpr int NetBiasShift = 4;              // colors are kept in 1/16 level
constexpr int IntBiasShift = 16;             // frequencies and biases
constexpr int IntBias = 1 << IntBiasShift;
constexpr int GammaShift = 10;
constexpr int BetaShift = 10;
constexpr int Beta = IntBias >> BetaShift;                     // 64
constexpr int BetaGamma = IntBias << (GammaShift - BetaShift);  // 65536
constexpr int Cycles = 100;
constexpr int RadiusBiasShift = 6;
constexpr int RadiusDec = 30;
constexpr int InitAlpha = 1 << 10;
constexpr int RadBias = 1 << 8;
constexpr int AlphaRadBias = 1 << 18;
constexpr int Prime1 = 499, Prime2 = 491, Prime3 = 487, Prime4 = 503;
}  // namespace

// Example: quality 50 gives Trunc(14.5) + 1 = 15, quality 100 gives 1 and quality 0 gives 30.
int NeuQuantSamplingFactor(int quality, int64_t pixels) {
  if (quality >= 0 && quality <= 100) {
    const long double f = static_cast<long double>(100 - quality) / 100.0L * 29.0L;
    return static_cast<int>(LXTrunc(f)) + 1;
  }
  if (pixels < 2000) return 1;
  // Example: 150000 pixels give 148000 * 13 / 148000 + 2 = 15, and exactly 2000 pixels give 2.
  const long double f = static_cast<long double>(pixels - 2000) * 13.0L / 148000.0L + 2.0L;
  return static_cast<int>(LXClamp<int64_t>(LXRound(f), 1, 30));
}

// Training, unbiasing and sorting all run here, so the object is ready for Search and Index as
// soon as it is built. A colors value below 1 still yields one neuron.
TLXNeuQuant::TLXNeuQuant(TLXBitmap& source, int colors, int samplingFactor)
    : n_(std::max(colors, 1)),
      samplingFactor_(std::clamp(samplingFactor, 1, 30)),
      width_(source.Width()),
      height_(source.Height()),
      network_(n_),
      freq_(n_),
      bias_(n_, 0),
      palette_(n_),
      cells_(size_t{1} << (3 * CellBits)),
      memoize_(n_ < 65535) {
  for (int i = 0; i < n_; ++i) {
    // Spreads the neurons evenly over 0..4095 (1/16 levels). Example: with 256 neurons, neuron 128
    // starts at 128 * 4096 / 256 = 2048, which is level 128.
    const int32_t v = static_cast<int32_t>((static_cast<int64_t>(i) << (NetBiasShift + 8)) / n_);
    network_[i] = {v, v, v, 0};
    freq_[i] = IntBias / n_;
  }
  Learn(source);

  // Drops the 1/16 fraction. Element 3 takes the neuron's position before BuildIndex reorders
  // network_, so palette_ and every returned index stay in this unsorted order.
  for (int i = 0; i < n_; ++i) {
    TNeuron& p = network_[i];
    for (int c = 0; c < 3; ++c) p[c] /= 1 << NetBiasShift;
    p[3] = i;
    palette_[i] = TRGB(static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2]));
  }
  BuildIndex();
}

void TLXNeuQuant::GetPalette(TRGB* palette) const { std::copy(palette_.begin(), palette_.end(), palette); }

// Neighbour weight falls off with the square of the distance. Example: with rad 4 and alpha 1024,
// k = 2 gives 1024 * ((16 - 4) * 256 / 16) = 196608, which is 3/4 of AlphaRadBias.
void TLXNeuQuant::SetRadPower(int rad, int alpha) {
  radPower_.assign(rad, 0);
  const int64_t rad2 = int64_t{rad} * rad;
  for (int k = 0; k < rad; ++k)
    radPower_[k] = alpha * static_cast<int32_t>(((rad2 - int64_t{k} * k) * RadBias) / rad2);
}

void TLXNeuQuant::Learn(TLXBitmap& source) {
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  if (pixels <= 0) return;
  // Larger sampling factors decay the rate more slowly. Example: f = 10 gives 30 + 3 = 33, so
  // alpha loses 1/33 at each decay step.
  const int alphaDec = 30 + (samplingFactor_ - 1) / 3;
  const int64_t samples = pixels / samplingFactor_;
  const int64_t delta = std::max<int64_t>(samples / Cycles, 1);
  int alpha = InitAlpha;
  // Example: 256 neurons give radius 32 << 6 = 2048, so rad is 32. Fewer than 16 neurons give rad
  // 0, and then no neighbour is moved.
  int radius = (n_ / 8) << RadiusBiasShift;
  int rad = radius >= (2 << RadiusBiasShift) ? radius >> RadiusBiasShift : 0;
  SetRadPower(rad, alpha);

  const int64_t bytes = pixels * 3;
  int64_t step;
  // Picks the first prime that does not divide the byte count, so stepping by it does not fall
  // into a short cycle through the image.
  if (bytes % Prime1 != 0)
    step = Prime1;
  else if (bytes % Prime2 != 0)
    step = Prime2;
  else if (bytes % Prime3 != 0)
    step = Prime3;
  else
    step = Prime4;
  // Once step is below pixels, a single subtraction keeps pos in range after each advance.
  step %= pixels;  // a step longer than the image wraps around it

  // A file-backed image keeps one row in memory at a time: its samples are
  // fetched a chunk at a time in row order, each row mapped once per chunk.
  const bool gather = source.Location() == lxFile;
  std::vector<TRGB> chunk;
  int64_t pos = 0;
  for (int64_t done = 0; done < samples;) {
    // Outside the file-backed case, all samples form one chunk and are read straight from the
    // scanlines.
    const int64_t count = std::min<int64_t>(samples - done, gather ? GatherChunk : samples - done);
    if (gather) GatherSamples(source, pos, step, count, chunk);
    for (int64_t c = 0; c < count; ++c) {
      TRGB color;
      if (gather) {
        color = chunk[c];
      } else {
        const uint8_t* px = source.Scanline(static_cast<int>(pos / width_)) + (pos % width_) * 3;
        color = TRGB(px[0], px[1], px[2]);
      }
      const int b = color.b << NetBiasShift, g = color.g << NetBiasShift, r = color.r << NetBiasShift;
      const int winner = Contest(b, g, r);
      AlterSingle(alpha, winner, b, g, r);
      // With rad 0, radPower_ is empty, so AlterNeighbours must not run.
      if (rad > 0) AlterNeighbours(rad, winner, b, g, r);

      // pos advances here for both paths, so the next gathered chunk starts exactly where this one
      // stopped.
      pos += step;
      if (pos >= pixels) pos -= pixels;

      // Decay runs on global sample counts. Example: 1,000,000 samples give delta 10000, so alpha
      // and radius shrink after every 10000th sample, about 100 times in all.
      if ((done + c + 1) % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / RadiusDec;
        rad = radius >= (2 << RadiusBiasShift) ? radius >> RadiusBiasShift : 0;
        SetRadPower(rad, alpha);
      }
    }
    done += count;
  }
}

// Sorting the keys by position makes rows come in ascending order, so each row is fetched at most
// once per chunk. The low bits put every pixel back into its sample slot, so Learn sees the same
// sequence as the direct path.
void TLXNeuQuant::GatherSamples(TLXBitmap& source, int64_t pos, int64_t step, int64_t count,
                                std::vector<TRGB>& out) const {
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  // Position in the high bits, sample number (below GatherChunk) in the low ones.
  std::vector<uint64_t> keys(count);
  for (int64_t c = 0; c < count; ++c) {
    // count is at most GatherChunk (2^20), so the sample number fits below bit 24, and ties on
    // position still sort distinctly.
    keys[c] = static_cast<uint64_t>(pos) << 24 | static_cast<uint64_t>(c);
    pos += step;
    if (pos >= pixels) pos -= pixels;
  }
  std::sort(keys.begin(), keys.end());
  out.resize(count);
  int64_t mapped = -1;
  const uint8_t* row = nullptr;
  for (uint64_t key : keys) {
    const int64_t p = static_cast<int64_t>(key >> 24);
    if (p / width_ != mapped) {
      mapped = p / width_;
      row = source.Scanline(static_cast<int>(mapped));
    }
    const uint8_t* px = row + (p % width_) * 3;
    out[key & 0xFFFFFF] = TRGB(px[0], px[1], px[2]);
  }
}

// Returns the biased winner, but rewards only the plain nearest neuron (bestPos). Every neuron's
// frequency decays by 1/1024, and the same amount, shifted by 10, is added back to its bias.
int TLXNeuQuant::Contest(int b, int g, int r) {
  int bestDist = INT32_MAX, bestBiasDist = INT32_MAX;
  int bestPos = 0, bestBiasPos = 0;
  for (int i = 0; i < n_; ++i) {
    const TNeuron& p = network_[i];
    const int dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    if (dist < bestDist) {
      bestDist = dist;
      bestPos = i;
    }
    // The bias is negative for neurons that win often; the shift is arithmetic.
    const int biasDist = dist - (bias_[i] >> (IntBiasShift - NetBiasShift));
    if (biasDist < bestBiasDist) {
      bestBiasDist = biasDist;
      bestBiasPos = i;
    }
    const int betaFreq = freq_[i] >> BetaShift;
    freq_[i] -= betaFreq;
    bias_[i] += betaFreq << GammaShift;
  }
  // Example: a win lowers the bias by 65536, which shifts down by 12 to 16. That adds one whole
  // level (16 sixteenths) to this neuron's biased distance in later contests.
  freq_[bestPos] += Beta;
  bias_[bestPos] -= BetaGamma;
  return bestBiasPos;
}

void TLXNeuQuant::AlterSingle(int alpha, int i, int b, int g, int r) {
  TNeuron& p = network_[i];
  // alpha / 1024 is the fraction moved toward the sample. At alpha 1024 the neuron lands on the
  // sample, and at 512 it moves halfway.
  p[0] -= alpha * (p[0] - b) / InitAlpha;
  p[1] -= alpha * (p[1] - g) / InitAlpha;
  p[2] -= alpha * (p[2] - r) / InitAlpha;
}

void TLXNeuQuant::AlterNeighbours(int rad, int i, int b, int g, int r) {
  // Updates neurons at distance 1..rad-1 on each side, clipped to the array. m never reaches rad,
  // so radPower_ is not read past its end.
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, n_);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int64_t a = radPower_[m++];
    if (j < hi) {
      TNeuron& p = network_[j++];
      p[0] -= static_cast<int32_t>(a * (p[0] - b) / AlphaRadBias);
      p[1] -= static_cast<int32_t>(a * (p[1] - g) / AlphaRadBias);
      p[2] -= static_cast<int32_t>(a * (p[2] - r) / AlphaRadBias);
    }
    if (k > lo) {
      TNeuron& p = network_[k--];
      p[0] -= static_cast<int32_t>(a * (p[0] - b) / AlphaRadBias);
      p[1] -= static_cast<int32_t>(a * (p[1] - g) / AlphaRadBias);
      p[2] -= static_cast<int32_t>(a * (p[2] - r) / AlphaRadBias);
    }
  }
}

// Example: greens 3, 3, 7 give netIndex_ 0 for greens 0..2, 1 for green 3, 2 for greens 4..6, and
// 2 for green 7 and above.
void TLXNeuQuant::BuildIndex() {
  // Selection sort on green, then the green index: for each green level the
  // middle of the run of neurons with that green (or the next one up).
  int previous = 0, startPos = 0;
  const int maxPos = n_ - 1;
  for (int i = 0; i < n_; ++i) {
    int smallPos = i;
    int smallVal = network_[i][1];
    for (int j = i + 1; j < n_; ++j) {
      if (network_[j][1] < smallVal) {
        smallPos = j;
        smallVal = network_[j][1];
      }
    }
    if (smallPos != i) std::swap(network_[i], network_[smallPos]);
    if (smallVal != previous) {
      netIndex_[previous] = (startPos + i) >> 1;
      for (int j = previous + 1; j < smallVal; ++j) netIndex_[j] = i;
      previous = smallVal;
      startPos = i;
    }
  }
  netIndex_[previous] = (startPos + maxPos) >> 1;
  for (int j = previous + 1; j < 256; ++j) netIndex_[j] = maxPos;
}

int TLXNeuQuant::Search(int b, int g, int r) const {
  // 1000 is above the largest possible distance of 3 * 255, so the first neuron examined always
  // becomes the best.
  int bestD = 1000;
  int best = -1;
  int i = netIndex_[g];
  int j = i - 1;
  while (i < n_ || j >= 0) {
    if (i < n_) {
      const TNeuron& p = network_[i];
      int dist = p[1] - g;
      // The network is sorted by green, so once the green difference alone reaches bestD, no
      // further neuron in this direction can be strictly closer. The direction then stops; ties
      // keep the neuron met first.
      if (dist >= bestD) {
        i = n_;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestD) {
          dist += std::abs(p[2] - r);
          if (dist < bestD) {
            bestD = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const TNeuron& p = network_[j];
      int dist = g - p[1];
      if (dist >= bestD) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestD) {
          dist += std::abs(p[2] - r);
          if (dist < bestD) {
            bestD = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best;
}

// The cell's low five bits are the blue level, the middle five green, and the high five red, each
// covering eight levels. Candidates keep their sorted position s in element 3, and Index decodes
// that position.
void TLXNeuQuant::BuildCell(int cell) {
  constexpr int Shift = 8 - CellBits;
  constexpr int Side = (1 << Shift) - 1;
  const int lo[3] = {(cell & ((1 << CellBits) - 1)) << Shift, ((cell >> CellBits) & ((1 << CellBits) - 1)) << Shift,
                     (cell >> (2 * CellBits)) << Shift};  // blue, green, red
  // Smallest and largest distance from any color of the cell to a neuron.
  auto range = [&](const TNeuron& p, int& nearest, int& farthest) {
    nearest = farthest = 0;
    for (int c = 0; c < 3; ++c) {
      const int a = lo[c], z = lo[c] + Side;
      // Nearest is the L1 distance from the neuron to the box (0 inside it). Farthest is its L1
      // distance to the farthest corner.
      nearest += p[c] < a ? a - p[c] : p[c] > z ? p[c] - z : 0;
      farthest += std::max(std::abs(p[c] - a), std::abs(p[c] - z));
    }
  };
  // bound is the smallest farthest distance over all neurons. Some neuron lies within bound of
  // every color in the cell, so a neuron whose nearest distance exceeds bound can never be
  // nearest.
  int bound = INT32_MAX;
  for (const TNeuron& p : network_) {
    int nearest, farthest;
    range(p, nearest, farthest);
    bound = std::min(bound, farthest);
  }
  TCell& entry = cells_[cell];
  entry.start = static_cast<int32_t>(candidates_.size());
  for (int s = 0; s < n_; ++s) {
    int nearest, farthest;
    range(network_[s], nearest, farthest);
    // Uses <= rather than <, so neurons that could tie for the minimum stay and Index can apply
    // the walk-order tie rule.
    if (nearest <= bound) candidates_.push_back({network_[s][0], network_[s][1], network_[s][2], s});
  }
  entry.count = static_cast<int32_t>(candidates_.size()) - entry.start;
  if (memoize_) {
    entry.block = static_cast<int32_t>(memo_.size());
    // Reserves 8 * 8 * 8 zeroed answer slots for this cell, one for each color inside it.
    memo_.resize(memo_.size() + CellColors, 0);
  }
}

int TLXNeuQuant::Index(uint8_t r, uint8_t g, uint8_t b) {
  constexpr int Shift = 8 - CellBits;
  constexpr int Low = (1 << Shift) - 1;
  // This must match BuildCell's layout: red in the high five bits, blue in the low five.
  const int cell = (r >> Shift) << (2 * CellBits) | (g >> Shift) << CellBits | (b >> Shift);
  if (cells_[cell].start < 0) BuildCell(cell);
  const TCell& entry = cells_[cell];
  uint16_t* known = nullptr;
  if (memoize_) {
    // The low three bits of each channel select one of the cell's 512 slots. A stored value is
    // index + 1, so 0 means not yet known.
    known = &memo_[entry.block + ((r & Low) << (2 * Shift) | (g & Low) << Shift | (b & Low))];
    if (*known) return *known - 1;
  }

  // Among the candidates: the smallest distance, and on a tie the neuron the
  // published walk meets first (it alternates up and down from the green
  // index). Both go into one key so that the minimum is found without branches.
  const int64_t start = netIndex_[g];
  const TNeuron* c = &candidates_[entry.start];
  int64_t bestKey = INT64_MAX;
  for (int k = 0; k < entry.count; ++k) {
    const TNeuron& p = c[k];
    const int64_t dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    const int64_t s = p[3];
    // The order follows Search's walk: start, start-1, start+1, start-2, and so on. Example: with
    // start 10, position 12 gets order 4 and position 8 gets order 3, so on equal distance 8 wins,
    // as in Search.
    const int64_t order = s >= start ? 2 * (s - start) : 2 * (start - s) - 1;
    bestKey = std::min(bestKey, dist << 32 | order);
  }
  const int64_t order = bestKey & 0xFFFFFFFF;
  // Inverts the order encoding back to a sorted position. Element 3 of that neuron is the palette
  // index.
  const int64_t s = order % 2 == 0 ? start + order / 2 : start - (order + 1) / 2;
  const int best = network_[s][3];
  if (known) *known = static_cast<uint16_t>(best + 1);
  return best;
}
