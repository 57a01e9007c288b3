/*
 * Converts single pixels between TRGB and the inverted CMYK and CIE L*a*b* byte forms. The Lab
 * path linearizes sRGB, goes through XYZ normalized to the D65 white point and stores the results
 * in bytes. The inverse undoes each stage in reverse order.
 */
#include "imaging/model/lxpixelconv.h"

#include <algorithm>
#include <cmath>

#include "imaging/model/numerics.h"

TCMYK LXRGB2CMYK(TRGB c) {
  // Each channel is at most k, so the quotient stays in 0..255; black gives k = 1 and all three
  // channels 0.
  int k = std::max({c.r, c.g, c.b});
  if (k == 0) k = 1;
  TCMYK out;
  out.c = static_cast<uint8_t>(c.r * 255 / k);
  out.m = static_cast<uint8_t>(c.g * 255 / k);
  out.y = static_cast<uint8_t>(c.b * 255 / k);
  out.k = static_cast<uint8_t>(k);
  return out;
}

TRGB LXCMYK2RGB(TCMYK c) {
  // TRGB is built in blue, green, red argument order, so C' comes back as red. For example (R 100,
  // G 50, B 0) became C' 255, M' 127, Y' 0, K' 100 and returns as R 100, G 49, B 0.
  return TRGB(static_cast<uint8_t>(c.y * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
              static_cast<uint8_t>(c.c * c.k / 255));
}

namespace {

long double Linear(uint8_t value) {
  long double v = value / 255.0L;
  return v <= 0.03928L ? v / 12.92L : std::pow((v + 0.055L) / 1.055L, 2.4L);
}

long double LabF(long double t) { return t > 0.008856L ? std::pow(t, 1.0L / 3.0L) : 7.787L * t + 16.0L / 116.0L; }

// Low byte of a truncated value (the stored byte wraps like an untyped store).
uint8_t TruncByte(long double v) {
  // NaN and huge values give 0. Otherwise -5.7 truncates to -5 and is stored as 251, which reads
  // back as -5 through int8_t.
  if (!(v > -1e9L && v < 1e9L)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(LXTrunc(v)) & 0xFF);
}

uint8_t Gamma(long double v) {
  v = v <= 0.0031308L ? v * 12.92L : 1.055L * std::pow(v, 1.0L / 2.4L) - 0.055L;
  long double s = v * 255.0L;
  if (!(s > 0)) return 0;
  if (s > 255) return 255;
  return static_cast<uint8_t>(LXRound(s));
}

}  // namespace

TCIELab LXRGB2CIELab(TRGB c) {
  long double r = Linear(c.r), g = Linear(c.g), b = Linear(c.b);
  long double x = (0.412453L * r + 0.35758L * g + 0.180423L * b) / 0.95047L;
  long double y = 0.212671L * r + 0.71516L * g + 0.072169L * b;
  long double z = (0.019334L * r + 0.119193L * g + 0.950227L * b) / 1.088883L;
  long double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  long double l = y > 0.008856L ? 116.0L * fy - 16.0L : 903.3L * y;
  TCIELab out;
  // An L of 100 is stored as 250.
  out.l = TruncByte(l * 2.5L);
  out.a = static_cast<int8_t>(TruncByte(500.0L * (fx - fy)));
  out.b = static_cast<int8_t>(TruncByte(200.0L * (fy - fz)));
  return out;
}

TRGB LXCIELab2RGB(TCIELab c) {
  long double fy = (c.l * 0.39215686275L + 16.0L) / 116.0L;
  long double fx = fy + c.a / 500.0L;
  long double fz = fy - c.b / 200.0L;
  auto t = [](long double f) {
    long double f3 = f * f * f;
    // 0.13793103448 is 16/116, the offset that LabF adds below its threshold.
    return f3 > 0.008856L ? f3 : (f - 0.13793103448L) / 7.787L;
  };
  long double x = t(fx) * 0.95047L, y = t(fy), z = t(fz) * 1.08883L;
  long double r = 3.2406L * x - 1.5372L * y - 0.4986L * z;
  long double g = -0.9689L * x + 1.8758L * y + 0.0415L * z;
  long double b = 0.0557L * x - 0.204L * y + 1.057L * z;
  return TRGB(Gamma(b), Gamma(g), Gamma(r));
}
