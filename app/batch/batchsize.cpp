/*
 * Computes the output size of an image from a size rule. Scaled rounds half up and keeps every
 * side in 1..INT_MAX, and the result is false whenever nothing would change.
 */
#include "app/batch/batchsize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/batch/conversionjob.h"

namespace {

// Example: Scaled(3, 0.1) is floor(0.8), which is 0 and is clamped to 1.
int Scaled(int v, double factor) {
  const double s = std::floor(v * factor + 0.5);
  return static_cast<int>(std::clamp(s, 1.0, 2147483647.0));
}

}  // namespace

bool BatchTargetSize(const TSizeRule& s, int w, int h, int& outW, int& outH) {
  if (s.Mode == TSizeMode::None || w <= 0 || h <= 0) return false;
  const int bw = s.Width, bh = s.Height;
  switch (s.Mode) {
    case TSizeMode::Exact:
      if (bw > 0 && bh > 0) {
        outW = bw;
        outH = bh;
      } else if (s.KeepAspect && (bw > 0) != (bh > 0) && std::min(bw, bh) >= -1) {
        // As the resampler computes the missing side: truncated, at least 1.
        outW = bw > 0 ? bw : static_cast<int>(std::max<int64_t>(1, int64_t(bh) * w / h));
        outH = bh > 0 ? bh : static_cast<int>(std::max<int64_t>(1, int64_t(bw) * h / w));
      } else {
        return false;
      }
      break;
    case TSizeMode::Fit: {
      if (bw <= 0 || bh <= 0) return false;
      // Example: 4000x3000 in a 1000x1000 box gives f = 0.25 and 1000x750. The min with the box
      // keeps rounding from passing its edge.
      const double f = std::min(static_cast<double>(bw) / w, static_cast<double>(bh) / h);
      outW = std::min(Scaled(w, f), bw);
      outH = std::min(Scaled(h, f), bh);
      break;
    }
    case TSizeMode::LongSide: {
      const int side = s.LongSide;
      if (side <= 0) return false;
      // The long side is taken exactly and the other is scaled: 3000x4000 with side 1000 gives
      // 750x1000.
      const double f = static_cast<double>(side) / std::max(w, h);
      outW = w >= h ? side : Scaled(w, f);
      outH = h >= w ? side : Scaled(h, f);
      break;
    }
    case TSizeMode::Percent:
      if (!(s.Percent > 0)) return false;
      outW = Scaled(w, s.Percent / 100.0);
      outH = Scaled(h, s.Percent / 100.0);
      break;
    default:
      return false;
  }
  if (s.ShrinkOnly && (outW > w || outH > h)) return false;
  // Exact counts as a resize even when it equals the source size; any other mode at an unchanged
  // size returns false.
  return outW != w || outH != h || s.Mode == TSizeMode::Exact;
}
