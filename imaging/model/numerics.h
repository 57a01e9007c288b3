// Shared numeric conventions of the imaging library: rounding, truncation,
// clamping and the library-wide gray weights. Every module uses these
// instead of writing its own.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

// Gray weights in percent (red, green, blue).
constexpr int LXGrayRed = 21;
constexpr int LXGrayGreen = 71;
constexpr int LXGrayBlue = 8;

// Round to nearest, halves to even (banker's rounding), as a 64-bit integer.
inline int64_t LXRound(long double v) {
  long double r = std::nearbyintl(v);  // default rounding mode: to nearest, ties to even
  return static_cast<int64_t>(r);
}
inline int64_t LXRound(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Truncate toward zero.
inline int64_t LXTrunc(long double v) { return static_cast<int64_t>(v); }
inline int64_t LXTrunc(double v) { return static_cast<int64_t>(v); }

// Clamp to 0..255 (or another range).
template <typename T>
inline uint8_t LXClamp255(T v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
template <typename T>
inline T LXClamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Gray level of a color with the library-wide weights: (R*21 + G*71 + B*8) div 100.
inline int LXGrayLevel(int r, int g, int b) {
  return (r * LXGrayRed + g * LXGrayGreen + b * LXGrayBlue) / 100;
}
