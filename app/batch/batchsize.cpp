#include "app/batch/batchsize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/batch/batchrun.h"

namespace {

// The decimal integer of the whole text, else 0.
int IntOf(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  if (v > INT32_MAX) return 0;
  return static_cast<int>(negative ? -v : v);
}

int Scaled(int v, double factor) {
  const double s = std::floor(v * factor + 0.5);
  return static_cast<int>(std::clamp(s, 1.0, 2147483647.0));
}

}  // namespace

bool BatchTargetSize(const TBatchSettings& s, int w, int h, int& outW, int& outH) {
  if (!s.ResizeOutput || w <= 0 || h <= 0) return false;
  const int bw = IntOf(s.Width), bh = IntOf(s.Height);
  switch (s.SizeMode) {
    case bsmExact:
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
    case bsmFit: {
      if (bw <= 0 || bh <= 0) return false;
      const double f = std::min(static_cast<double>(bw) / w, static_cast<double>(bh) / h);
      outW = std::min(Scaled(w, f), bw);
      outH = std::min(Scaled(h, f), bh);
      break;
    }
    case bsmLongSide: {
      if (bw <= 0) return false;
      const double f = static_cast<double>(bw) / std::max(w, h);
      outW = w >= h ? bw : Scaled(w, f);
      outH = h >= w ? bw : Scaled(h, f);
      break;
    }
    case bsmScale:
      if (!(s.ScalePercent > 0)) return false;
      outW = Scaled(w, s.ScalePercent / 100.0);
      outH = Scaled(h, s.ScalePercent / 100.0);
      break;
    default:
      return false;
  }
  if (s.ShrinkOnly && (outW > w || outH > h)) return false;
  return outW != w || outH != h || s.SizeMode == bsmExact;
}
