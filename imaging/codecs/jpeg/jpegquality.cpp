#include "imaging/codecs/jpeg/jpegquality.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Annex K tables K.1 (luminance) and K.2 (chrominance), natural order.
constexpr uint16_t kLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint16_t kChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The distance of a file's table from the standard table scaled to quality q
// (percentage 5000/q below 50, 200 - 2q from 50 on, steps rounded and kept
// within 1..limit).
long Distance(const uint16_t* table, const uint16_t* standard, int q, long limit) {
  const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
  long sum = 0;
  for (int i = 0; i < 64; ++i) {
    const long step = std::clamp((standard[i] * scale + 50) / 100, 1L, limit);
    sum += std::labs(step - table[i]);
  }
  return sum;
}

}  // namespace

int JpegEstimateQuality(const uint16_t* luma, const uint16_t* chroma) {
  if (luma == nullptr) return 0;
  // 8-bit tables (every step up to 255) came from an encoder that kept the
  // steps within 255.
  long limit = 255;
  for (const uint16_t* t : {luma, chroma})
    if (t != nullptr && *std::max_element(t, t + 64) > 255) limit = 32767;
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int q = 1; q <= 100; ++q) {
    long d = Distance(luma, kLuma, q, limit);
    if (chroma != nullptr) d += Distance(chroma, kChroma, q, limit);
    if (d < bestDistance) {
      bestDistance = d;
      best = q;
    }
  }
  return best;
}
