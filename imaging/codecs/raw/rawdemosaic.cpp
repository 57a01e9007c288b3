#include "imaging/codecs/raw/rawdemosaic.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/codecs/raw/rawpipeline.h"

namespace lxraw {

namespace {

// A 2 x 2 pattern of red, two greens on a diagonal and blue, repeated.
bool IsBayer(const TRawState& s) {
  if (s.Colors != 3 || s.Filters != (s.Filters & 0xFF) * 0x01010101u) return false;
  const int c00 = s.Color(0, 0), c01 = s.Color(0, 1), c10 = s.Color(1, 0), c11 = s.Color(1, 1);
  return (c00 == 1 && c11 == 1 && c01 + c10 == 2 && c01 != 1) || (c01 == 1 && c10 == 1 && c00 + c11 == 2 && c00 != 1);
}

// Hue transit: v2 from v1 and v3 following the run of l1, l2, l3.
int HueTransit(int l1, int l2, int l3, int v1, int v3) {
  if ((l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3))
    return v1 + static_cast<int>(int64_t(v3 - v1) * (l2 - l1) / (l3 - l1));
  return (v1 + v3) / 2 + (l2 * 2 - l1 - l3) / 4;
}

uint16_t Clip(int v, int top) { return static_cast<uint16_t>(std::clamp(v, 0, top)); }

void PatternedPixelGrouping(TRawState& s) {
  const int w = s.IWidth, h = s.IHeight, top = std::max(s.Maximum, 0);
  auto px = [&](int r, int c) -> std::array<uint16_t, 4>& { return s.Image[static_cast<size_t>(r) * w + c]; };
  auto v = [&](int r, int c, int color) { return static_cast<int>(px(r, c)[color]); };
  constexpr int kB = 3;  // pixels nearer the edge keep the bilinear values
  // Green at red and blue pixels, along the direction of least change.
  for (int r = kB; r < h - kB; ++r)
    for (int c = kB; c < w - kB; ++c) {
      const int own = s.Color(r, c);
      if (own == 1) continue;
      const int x = v(r, c, own);
      const int gn = v(r - 1, c, 1), gs = v(r + 1, c, 1), gw = v(r, c - 1, 1), ge = v(r, c + 1, 1);
      const int dn = std::abs(x - v(r - 2, c, own)) * 2 + std::abs(gn - gs);
      const int ds = std::abs(x - v(r + 2, c, own)) * 2 + std::abs(gn - gs);
      const int dw = std::abs(x - v(r, c - 2, own)) * 2 + std::abs(gw - ge);
      const int de = std::abs(x - v(r, c + 2, own)) * 2 + std::abs(gw - ge);
      const int least = std::min({dn, de, dw, ds});
      int g, lo, hi;
      if (least == dn) g = (gn * 3 + gs + x - v(r - 2, c, own)) / 4, lo = std::min(gn, gs), hi = std::max(gn, gs);
      else if (least == de) g = (ge * 3 + gw + x - v(r, c + 2, own)) / 4, lo = std::min(gw, ge), hi = std::max(gw, ge);
      else if (least == dw) g = (gw * 3 + ge + x - v(r, c - 2, own)) / 4, lo = std::min(gw, ge), hi = std::max(gw, ge);
      else g = (gs * 3 + gn + x - v(r + 2, c, own)) / 4, lo = std::min(gn, gs), hi = std::max(gn, gs);
      px(r, c)[1] = static_cast<uint16_t>(std::clamp(g, lo, hi));
    }
  // Red and blue at green pixels: from the row's and the column's neighbours.
  for (int r = kB; r < h - kB; ++r)
    for (int c = kB; c < w - kB; ++c) {
      if (s.Color(r, c) != 1) continue;
      const int g = v(r, c, 1);
      const int across = s.Color(r, c + 1), down = s.Color(r + 1, c);
      px(r, c)[across] = Clip(HueTransit(v(r, c - 1, 1), g, v(r, c + 1, 1), v(r, c - 1, across), v(r, c + 1, across)), top);
      px(r, c)[down] = Clip(HueTransit(v(r - 1, c, 1), g, v(r + 1, c, 1), v(r - 1, c, down), v(r + 1, c, down)), top);
    }
  // Blue at red pixels and red at blue ones, along the smoother diagonal.
  for (int r = kB; r < h - kB; ++r)
    for (int c = kB; c < w - kB; ++c) {
      const int own = s.Color(r, c);
      if (own == 1) continue;
      const int other = 2 - own, x = v(r, c, own), g = v(r, c, 1);
      const int ne = std::abs(v(r - 1, c + 1, other) - v(r + 1, c - 1, other)) + std::abs(v(r - 2, c + 2, own) - x) +
                     std::abs(x - v(r + 2, c - 2, own)) + std::abs(v(r - 1, c + 1, 1) - g) +
                     std::abs(g - v(r + 1, c - 1, 1));
      const int nw = std::abs(v(r - 1, c - 1, other) - v(r + 1, c + 1, other)) + std::abs(v(r - 2, c - 2, own) - x) +
                     std::abs(x - v(r + 2, c + 2, own)) + std::abs(v(r - 1, c - 1, 1) - g) +
                     std::abs(g - v(r + 1, c + 1, 1));
      const int value = ne < nw ? HueTransit(v(r - 1, c + 1, 1), g, v(r + 1, c - 1, 1), v(r - 1, c + 1, other), v(r + 1, c - 1, other))
                                : HueTransit(v(r - 1, c - 1, 1), g, v(r + 1, c + 1, 1), v(r - 1, c - 1, other), v(r + 1, c + 1, other));
      px(r, c)[other] = Clip(value, top);
    }
}

}  // namespace

void Demosaic(TRawState& s, int method) {
  BilinearInterpolate(s);
  if (method == riEdgeDirected && IsBayer(s) && s.IWidth >= 8 && s.IHeight >= 8) PatternedPixelGrouping(s);
}

}  // namespace lxraw
