#include "imaging/codecs/raw/rawhistmatch.h"

#include <cstdint>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"

namespace lxraw {

namespace {

// Cumulative fractions of a histogram.
std::vector<double> Cumulative(const std::vector<uint64_t>& h) {
  std::vector<double> cdf(h.size());
  uint64_t total = 0;
  for (uint64_t n : h) total += n;
  uint64_t run = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    run += h[i];
    cdf[i] = total > 0 ? static_cast<double>(run) / static_cast<double>(total) : 0.0;
  }
  return cdf;
}

}  // namespace

void MatchHistograms(TLXBitmap& image, TLXBitmap& reference) {
  if (reference.IsEmpty() || image.IsEmpty()) return;
  const bool sixteen = image.PixelFormat() == lxRGB48;
  if (!sixteen && image.PixelFormat() != lx24RGB) return;
  const int levels = sixteen ? 65536 : 256;
  const int w = image.Width(), h = image.Height();
  for (int c = 0; c < 3; ++c) {  // red, green, blue
    std::vector<uint64_t> hist(levels), refHist(256);
    for (int y = 0; y < reference.Height(); ++y)
      for (int x = 0; x < reference.Width(); ++x) {
        const TRGB p = reference.GetPixel24(x, y);
        ++refHist[c == 0 ? p.r : c == 1 ? p.g : p.b];
      }
    for (int y = 0; y < h; ++y) {
      const uint8_t* line = image.Scanline(y);
      for (int x = 0; x < w; ++x)
        ++hist[sixteen ? reinterpret_cast<const uint16_t*>(line)[3 * x + c] : line[3 * x + 2 - c]];
    }
    const std::vector<double> cdf = Cumulative(hist), refCdf = Cumulative(refHist);
    std::vector<uint16_t> map(levels);
    int r = 0;
    for (int v = 0; v < levels; ++v) {
      while (r < 255 && refCdf[r] < cdf[v]) ++r;
      map[v] = static_cast<uint16_t>(sixteen ? r * 257 : r);
    }
    for (int y = 0; y < h; ++y) {
      uint8_t* line = image.Scanline(y);
      for (int x = 0; x < w; ++x) {
        if (sixteen) {
          uint16_t& v = reinterpret_cast<uint16_t*>(line)[3 * x + c];
          v = map[v];
        } else {
          uint8_t& v = line[3 * x + 2 - c];
          v = static_cast<uint8_t>(map[v]);
        }
      }
    }
  }
}

}  // namespace lxraw
