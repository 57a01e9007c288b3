#include "imaging/codecs/raw/rawhistmatch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"

namespace lxraw {

void MatchHistograms(TLXBitmap& image, TLXBitmap& reference) {
  if (reference.IsEmpty() || image.IsEmpty()) return;
  const bool sixteen = image.PixelFormat() == lxRGB48;
  if (!sixteen && image.PixelFormat() != lx24RGB) return;
  const int w = image.Width(), h = image.Height();
  auto sample = [&](uint8_t* line, int x, int c) -> uint16_t {
    return sixteen ? reinterpret_cast<uint16_t*>(line)[3 * x + c] : line[3 * x + 2 - c];
  };
  // The preview may come in any pixel format: compare with its true-color form.
  TLXBitmap ref;
  ref.Assign(&reference);
  if (ref.PixelFormat() != lx24RGB) ref.SetPixelFormat(lx24RGB);
  if (ref.PixelFormat() != lx24RGB || ref.IsEmpty()) return;
  for (int c = 0; c < 3; ++c) {  // red, green, blue
    std::vector<uint64_t> refHist(256);
    for (int y = 0; y < ref.Height(); ++y) {
      const uint8_t* line = ref.Scanline(y);
      for (int x = 0; x < ref.Width(); ++x) ++refHist[line[3 * x + 2 - c]];
    }
    // Levels up to the largest value present.
    int top = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) top = std::max<int>(top, sample(image.Scanline(y), x, c));
    std::vector<uint32_t> hist(static_cast<size_t>(top) + 1);
    for (int y = 0; y < h; ++y) {
      uint8_t* line = image.Scanline(y);
      for (int x = 0; x < w; ++x) ++hist[sample(line, x, c)];
    }
    // Each value goes to the first reference level whose cumulative share
    // reaches the value's own (compared as exact integer products).
    const uint64_t total = static_cast<uint64_t>(w) * h;
    uint64_t refTotal = 0;
    for (uint64_t n : refHist) refTotal += n;
    std::vector<uint16_t> map(hist.size());
    uint64_t run = 0, refRun = refHist[0];
    int r = 0;
    for (size_t v = 0; v < hist.size(); ++v) {
      run += hist[v];
      while (r < 255 && static_cast<unsigned __int128>(refRun) * total < static_cast<unsigned __int128>(run) * refTotal)
        refRun += refHist[++r];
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
