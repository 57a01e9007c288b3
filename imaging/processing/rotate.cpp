// Rotation engines and TLumivexProc::Rotate.
//
// Numbers: angles in radians, tangents, sines, cosines, centres and the
// progress step are stored as double; every expression built from them
// (positions, sizes before rounding, shifts and fractions) is evaluated in
// long double. Round is half to even (LXRound), Trunc toward zero (LXTrunc).
//
// Shear blending mixes the previous and the current source pixel with
// weights A and B = 4096 - A as (prev * A + cur * B + 2048) div 4096: the
// 2048 is the rounding, applied once (Mix below), so a shift without a
// fraction copies pixels unchanged.
//
// Interpolation is evaluated as a base sample plus weighted differences
// (a + (b - a) * f across, then down; for bicubic p0 + sum w * (p - p0)),
// which leaves a uniform area at exactly its value before truncation.
//
// A rotation reads its source across rows: memory images are read through
// row pointers fetched once per row, images held elsewhere (temporary
// file, platform bitmap) are copied into memory first. Work rasters always
// stay in memory; the result goes back into the image by one assignment.
#include "imaging/processing/rotate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/lumivexproc.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Degrees to radians, stored as double.
double Radians(long double degrees) { return static_cast<double>(degrees * kPi / 180.0L); }

// A size computed in 64 bits, as an int of at least 1.
int SizeOf(int64_t v) {
  if (v > INT_MAX) throw ELXBitmapError("Image too large: a rotated side of " + std::to_string(v) + " pixels");
  return v < 1 ? 1 : static_cast<int>(v);
}

// Trunc of a long double without switching the x87 rounding mode, for the
// per-pixel work (exact for |v| < 2^62): the nearest double, truncated,
// is off by one at most, which one comparison corrects.
inline int64_t TruncFast(long double v) {
  const int64_t k = static_cast<int64_t>(static_cast<double>(v));
  if (v >= 0) return static_cast<long double>(k) > v ? k - 1 : k;
  return static_cast<long double>(k) < v ? k + 1 : k;
}

// v - Floor(v), given i = Trunc(v).
inline long double Fraction(long double v, int64_t i) {
  const int64_t f = (v < 0 && static_cast<long double>(i) != v) ? i - 1 : i;
  return v - static_cast<long double>(f);
}

inline void Report(const TLXRowProgress& progress, long double percent) {
  if (progress) progress(static_cast<int>(LXTrunc(percent)));
}

// --- rasters ------------------------------------------------------------------------

// A buffer's rows reached through pointers fetched once per row; the buffer
// (owned or not) keeps its pixels in memory while the table lives.
struct TRows {
  int W = 0, H = 0;
  std::vector<uint8_t*> Row;
  std::unique_ptr<TLXBitmap> Own;
  uint8_t* operator[](int64_t y) const { return Row[static_cast<size_t>(y)]; }
  void Release() {
    Row.clear();
    Own.reset();
    W = H = 0;
  }
};

void Attach(TRows& t, TLXBitmap& b) {
  t.W = b.Width();
  t.H = b.Height();
  t.Row.resize(static_cast<size_t>(t.H));
  for (int y = 0; y < t.H; ++y) t.Row[static_cast<size_t>(y)] = b.Scanline(y);
}

// A bitmap that stays in memory whatever its size.
std::unique_ptr<TLXBitmap> NewMemoryBitmap() {
  auto b = std::make_unique<TLXBitmap>();
  b->MemoryThreshold = INT64_MAX;
  b->SetLocation(lxMemory);
  return b;
}

// A new zeroed work raster.
TRows NewRaster(int w, int h, TLXPixelFormat format) {
  TRows t;
  t.Own = NewMemoryBitmap();
  t.Own->Allocate(w, h, format);
  Attach(t, *t.Own);
  return t;
}

// The rows to read the image from: its own in memory, else a memory copy.
TRows SourceRows(TLXBitmap& image) {
  TRows t;
  if (image.Location() == lxMemory) {
    Attach(t, image);
    return t;
  }
  t.Own = NewMemoryBitmap();
  t.Own->AssignImage(&image);
  Attach(t, *t.Own);
  return t;
}

// The image takes the result's pixels (its own alpha channel, if any, is kept).
void Store(TLXBitmap& image, TRows& result) {
  if (result.Own) image.AssignImage(result.Own.get());
  result.Release();
}

// The background as C bytes of a pixel: blue, green, red, or the gray level.
template <int C>
void BackgroundBytes(TRGB background, uint8_t* out) {
  if constexpr (C == 3) {
    out[0] = background.b;
    out[1] = background.g;
    out[2] = background.r;
  } else {
    out[0] = static_cast<uint8_t>(LXGrayLevel(background.r, background.g, background.b));
  }
}

template <int C>
void FillRaster(const TRows& t, const uint8_t* bg) {
  for (int y = 0; y < t.H; ++y) {
    uint8_t* row = t[y];
    if constexpr (C == 1) {
      std::memset(row, bg[0], static_cast<size_t>(t.W));
    } else {
      for (int x = 0; x < t.W; ++x) std::memcpy(row + static_cast<size_t>(x) * C, bg, C);
    }
  }
}

// --- quarter turns ---------------------------------------------------------------------

constexpr int kTile = 64;  // quarter turns go tile by tile to stay in cache

// Counterclockwise: output (x, y) = input (W - 1 - y, x).
template <int C>
TRows TurnLeft(const TRows& src, TLXPixelFormat format) {
  TRows out = NewRaster(src.H, src.W, format);
  for (int y0 = 0; y0 < out.H; y0 += kTile)
    for (int x0 = 0; x0 < out.W; x0 += kTile) {
      const int y1 = std::min(y0 + kTile, out.H), x1 = std::min(x0 + kTile, out.W);
      for (int y = y0; y < y1; ++y) {
        uint8_t* d = out[y];
        const size_t sx = static_cast<size_t>(src.W - 1 - y) * C;
        for (int x = x0; x < x1; ++x) std::memcpy(d + static_cast<size_t>(x) * C, src[x] + sx, C);
      }
    }
  return out;
}

// Clockwise: output (x, y) = input (y, H - 1 - x).
template <int C>
TRows TurnRight(const TRows& src, TLXPixelFormat format) {
  TRows out = NewRaster(src.H, src.W, format);
  for (int y0 = 0; y0 < out.H; y0 += kTile)
    for (int x0 = 0; x0 < out.W; x0 += kTile) {
      const int y1 = std::min(y0 + kTile, out.H), x1 = std::min(x0 + kTile, out.W);
      for (int y = y0; y < y1; ++y) {
        uint8_t* d = out[y];
        const size_t sx = static_cast<size_t>(y) * C;
        for (int x = x0; x < x1; ++x) std::memcpy(d + static_cast<size_t>(x) * C, src[src.H - 1 - x] + sx, C);
      }
    }
  return out;
}

// --- shears ------------------------------------------------------------------------------

inline uint8_t Mix(int prev, int cur, int a, int b) { return LXClamp255((prev * a + cur * b + 2048) / 4096); }

// Writes `count` source pixels into a destination line of `len` pixels
// (already filled with the background) starting at position `shift`;
// positions outside the line are dropped. With antialias each pixel is mixed
// with the previous source pixel (the background before the first) by the
// fraction a / 4096, and a positive fraction adds one trailing pixel mixed
// with the background. src(i) and dst(i) give the address of pixel i.
template <int C, typename TSrc, typename TDst>
void ShearLine(TSrc src, int count, TDst dst, int len, int64_t shift, int a, bool antialias, const uint8_t* bg) {
  const int64_t first = std::max<int64_t>(0, -shift);
  const int64_t end = std::min<int64_t>(count, int64_t(len) - shift);
  if (!antialias) {
    for (int64_t i = first; i < end; ++i) std::memcpy(dst(shift + i), src(i), C);
    return;
  }
  const int b = 4096 - a;
  const uint8_t* prev = first > 0 && first - 1 < count ? src(first - 1) : bg;
  for (int64_t i = first; i < end; ++i) {
    const uint8_t* cur = src(i);
    uint8_t* d = dst(shift + i);
    for (int c = 0; c < C; ++c) d[c] = Mix(prev[c], cur[c], a, b);
    prev = cur;
  }
  const int64_t tail = shift + count;
  if (a > 0 && tail >= 0 && tail < len) {
    if (count > 0) prev = src(count - 1);
    uint8_t* d = dst(tail);
    for (int c = 0; c < C; ++c) d[c] = Mix(prev[c], bg[c], a, b);
  }
}

template <int C>
auto RowAt(uint8_t* row) {
  return [row](int64_t i) { return row + i * C; };
}

template <int C>
auto ColumnAt(const TRows& t, int x) {
  const size_t off = static_cast<size_t>(x) * C;
  return [&t, off](int64_t i) { return t[i] + off; };
}

template <int C>
void RotateShear(TLXBitmap& image, double angle, bool antialias, TRGB background, const TLXRowProgress& progress) {
  const TLXPixelFormat format = C == 3 ? lx24RGB : lx8g;
  uint8_t bg[C];
  BackgroundBytes<C>(background, bg);

  double q = LXReduceAngle(angle);
  TRows work = SourceRows(image);
  bool turned = false;
  while (q > 45) {
    work = TurnLeft<C>(work, format);
    q -= 90;
    turned = true;
  }
  while (q < -45) {
    work = TurnRight<C>(work, format);
    q += 90;
    turned = true;
  }
  if (q == 0) {
    if (turned) Store(image, work);
    return;
  }

  const TLXShearGeometry g = LXShearGeometry(work.W, work.H, q);
  const bool positive = g.Theta > 0;
  const long double t = g.T, s = g.S;
  const double per = 100.0 / (static_cast<double>(g.H) + g.W1 + g.H2);

  // Shear 1: row y shifted right by y * t (or (H - y) * t).
  TRows s1 = NewRaster(g.W1, g.H, format);
  FillRaster<C>(s1, bg);
  for (int y = 0; y < g.H; ++y) {
    const long double z = (positive ? y : g.H - y) * t;
    const int64_t n = LXRound(z);
    const int a = antialias ? static_cast<int>(LXTrunc((z - n) * 4096.0L)) : 0;
    ShearLine<C>(RowAt<C>(work[y]), g.W, RowAt<C>(s1[y]), g.W1, n, a, antialias, bg);
    Report(progress, static_cast<long double>(y) * per);
  }
  work.Release();

  // Shear 2: column x shifted down by Round((W1 - x) * s) - E (or Round(x * s) - E).
  TRows s2 = NewRaster(g.W1, g.H2, format);
  FillRaster<C>(s2, bg);
  for (int x = 0; x < g.W1; ++x) {
    const long double z = (positive ? g.W1 - x : x) * s;
    const int64_t rz = LXRound(z);
    const int a = antialias ? static_cast<int>(LXRound((z - rz) * 4096.0L)) : 0;
    ShearLine<C>(ColumnAt<C>(s1, x), g.H, ColumnAt<C>(s2, x), g.H2, rz - g.E, a, antialias, bg);
    Report(progress, static_cast<long double>(g.H + x) * per);
  }
  s1.Release();

  // Shear 3: row y shifted right by Round(y * t) - G (or Round((H2 - y) * t) - G).
  TRows out = NewRaster(g.W3, g.H2, format);
  FillRaster<C>(out, bg);
  for (int y = 0; y < g.H2; ++y) {
    const long double z = (positive ? y : g.H2 - y) * t;
    const int64_t rz = LXRound(z);
    const int a = antialias ? static_cast<int>(LXRound((z - rz) * 4096.0L)) : 0;
    ShearLine<C>(RowAt<C>(s2[y]), g.W1, RowAt<C>(out[y]), g.W3, rz - g.G, a, antialias, bg);
    Report(progress, static_cast<long double>(int64_t(g.H) + g.W1 + y) * per);
  }
  s2.Release();
  Store(image, out);
}

// --- interpolating rotation ------------------------------------------------------------------

// Samples of the source as if it had a 3-pixel background border.
template <int C>
struct TBorderedSource {
  const TRows& Src;
  const uint8_t* Bg;
  const uint8_t* At(int64_t x, int64_t y) const {
    x -= 3;
    y -= 3;
    if (x < 0 || y < 0 || x >= Src.W || y >= Src.H) return Bg;
    return Src[y] + static_cast<size_t>(x) * C;
  }
  // The block of columns x..x + n - 1 and rows y..y + n - 1 lies inside the image.
  bool Inside(int64_t x, int64_t y, int n) const { return x >= 3 && y >= 3 && x + n <= Src.W + 3 && y + n <= Src.H + 3; }
  const uint8_t* AtInside(int64_t x, int64_t y) const { return Src[y - 3] + static_cast<size_t>(x - 3) * C; }
};

// Cubic weights for offsets -1, 0, 1, 2 at fraction u.
inline void CubicWeights(long double u, long double* w) {
  const long double u2 = u * u, u3 = u2 * u;
  w[0] = -u * (1.0L - u) * (1.0L - u);
  w[1] = 1.0L - 2.0L * u2 + u3;
  w[2] = u * (1.0L + u - u2);
  w[3] = u2 * (u - 1.0L);
}

template <int C>
void SampleBilinear(const TBorderedSource<C>& src, long double x, long double y, uint8_t* out) {
  const int64_t ix = TruncFast(x), iy = TruncFast(y);
  const long double fx = Fraction(x, ix), fy = Fraction(y, iy);
  const uint8_t *p00, *p10, *p01, *p11;
  if (src.Inside(ix, iy, 2)) {
    p00 = src.AtInside(ix, iy);
    p10 = p00 + C;
    p01 = src.AtInside(ix, iy + 1);
    p11 = p01 + C;
  } else {
    p00 = src.At(ix, iy);
    p10 = src.At(ix + 1, iy);
    p01 = src.At(ix, iy + 1);
    p11 = src.At(ix + 1, iy + 1);
  }
  for (int c = 0; c < C; ++c) {
    const long double top = p00[c] + (p10[c] - p00[c]) * fx;
    const long double bottom = p01[c] + (p11[c] - p01[c]) * fx;
    out[c] = LXClamp255(TruncFast(top + (bottom - top) * fy));
  }
}

template <int C>
void SampleBicubic(const TBorderedSource<C>& src, long double x, long double y, uint8_t* out) {
  const int64_t ix = TruncFast(x), iy = TruncFast(y);
  long double wx[4], wy[4];
  CubicWeights(Fraction(x, ix), wx);
  CubicWeights(Fraction(y, iy), wy);
  const uint8_t* p[4][4];
  if (src.Inside(ix - 1, iy - 1, 4)) {
    for (int k = 0; k < 4; ++k) {
      const uint8_t* row = src.AtInside(ix - 1, iy + k - 1);
      for (int j = 0; j < 4; ++j) p[k][j] = row + j * C;
    }
  } else {
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) p[k][j] = src.At(ix + j - 1, iy + k - 1);
  }
  for (int c = 0; c < C; ++c) {
    long double row[4];
    for (int k = 0; k < 4; ++k) {
      const int base = p[k][1][c];
      row[k] = base + wx[0] * (p[k][0][c] - base) + wx[2] * (p[k][2][c] - base) + wx[3] * (p[k][3][c] - base);
    }
    const long double v = row[1] + wy[0] * (row[0] - row[1]) + wy[2] * (row[2] - row[1]) + wy[3] * (row[3] - row[1]);
    out[c] = LXClamp255(TruncFast(v));
  }
}

template <int C>
void RotateInterpolated(TLXBitmap& image, double angle, int quality, TRGB background,
                        const TLXRowProgress& progress) {
  const TLXPixelFormat format = C == 3 ? lx24RGB : lx8g;
  uint8_t bg[C];
  BackgroundBytes<C>(background, bg);
  TRows src = SourceRows(image);
  const TBorderedSource<C> bordered{src, bg};

  // Bordered size, destination size and both centres.
  const int64_t w = int64_t(src.W) + 6, h = int64_t(src.H) + 6;
  const double theta = Radians(angle);
  const double cs = std::cos(theta), sn = std::sin(theta);
  const long double acs = std::fabs(static_cast<long double>(cs)), asn = std::fabs(static_cast<long double>(sn));
  const int64_t dw = LXRound(asn * (h - 1) + acs * (w - 1));
  const int64_t dh = LXRound(acs * (h - 1) + asn * (w - 1));
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double dx = (dw - 1) / 2.0, dy = (dh - 1) / 2.0;

  // Only the pixels inside the border are computed: the border is removed afterwards.
  TRows out = NewRaster(SizeOf(dw - 6), SizeOf(dh - 6), format);
  for (int64_t j = 0; j < dh; ++j) {
    if (j >= 3 && j - 3 < out.H) {
      uint8_t* d = out[j - 3];
      const long double vy = static_cast<long double>(j) - dy;
      for (int i = 0; i < out.W; ++i) {
        const long double u = static_cast<long double>(i + 3) - dx;
        const long double x = u * cs - vy * sn + cx;
        const long double y = u * sn + vy * cs + cy;
        if (quality == 1)
          SampleBilinear<C>(bordered, x, y, d + static_cast<size_t>(i) * C);
        else
          SampleBicubic<C>(bordered, x, y, d + static_cast<size_t>(i) * C);
      }
    }
    Report(progress, static_cast<long double>(j) * 100.0L / static_cast<long double>(dh));
  }
  src.Release();
  Store(image, out);
}

// --- nearest-neighbour rotation (lx1g, lx8g) ---------------------------------------------------

template <bool Bits>
inline uint8_t GetSample(const uint8_t* row, int64_t x) {
  if constexpr (Bits)
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
  else
    return row[x];
}

template <bool Bits>
inline void PutSample(uint8_t* row, int64_t x, uint8_t v) {
  if constexpr (Bits) {
    if (v) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else {
    row[x] = v;
  }
}

// Samples are 0/1 for lx1g, bytes for lx8g; work rasters start zeroed (black).
template <bool Bits>
void RotateNearestImpl(TLXBitmap& image, double angle, uint8_t background, const TLXRowProgress& progress) {
  const TLXPixelFormat format = Bits ? lx1g : lx8g;
  const uint8_t bg = Bits ? (background ? 1 : 0) : background;
  TRows src = SourceRows(image);
  const int W = src.W, H = src.H;
  TRows out;
  if (angle == 90) {
    out = NewRaster(H, W, format);
    for (int y = 0; y < out.H; ++y)
      for (int x = 0; x < out.W; ++x) PutSample<Bits>(out[y], x, GetSample<Bits>(src[x], W - 1 - y));
  } else if (angle == -90 || angle == 270) {
    out = NewRaster(H, W, format);
    for (int y = 0; y < out.H; ++y)
      for (int x = 0; x < out.W; ++x) PutSample<Bits>(out[y], x, GetSample<Bits>(src[H - 1 - x], y));
  } else if (angle == 180 || angle == -180) {
    out = NewRaster(W, H, format);
    for (int y = 0; y < H; ++y) {
      const uint8_t* s = src[H - 1 - y];
      for (int x = 0; x < W; ++x) PutSample<Bits>(out[y], x, GetSample<Bits>(s, W - 1 - x));
    }
  } else {
    const long double theta = Radians(angle);
    const double cs = static_cast<double>(LXTrunc(std::cos(-theta) * 10000.0L)) / 10000.0;
    const double sn = static_cast<double>(LXTrunc(std::sin(-theta) * 10000.0L)) / 10000.0;
    const int64_t ow = LXTrunc(std::fabs(W * static_cast<long double>(cs)) + std::fabs(H * static_cast<long double>(sn)));
    const int64_t oh = LXTrunc(std::fabs(-W * static_cast<long double>(sn)) + std::fabs(H * static_cast<long double>(cs)));
    out = NewRaster(SizeOf(ow), SizeOf(oh), format);
    const long double icx = W / 2.0L - 0.5L, icy = H / 2.0L - 0.5L;
    const long double ocx = out.W / 2.0L - 0.5L, ocy = out.H / 2.0L - 0.5L;
    for (int r = 0; r < out.H; ++r) {
      uint8_t* d = out[r];
      const long double v = r - ocy;
      const int64_t col0 = LXTrunc(icx + sn * v), row0 = LXTrunc(icy + cs * v);
      for (int c = 0; c < out.W; ++c) {
        const long double u = c - ocx;
        const int64_t col = col0 + TruncFast(cs * u), row = row0 + TruncFast(-sn * u);
        const uint8_t value = (col >= 0 && row >= 0 && col < W && row < H) ? GetSample<Bits>(src[row], col) : bg;
        PutSample<Bits>(d, c, value);
      }
      Report(progress, static_cast<long double>(r) * 100.0L / static_cast<long double>(out.H));
    }
  }
  src.Release();
  Store(image, out);
}

}  // namespace

// --- public entry points ---------------------------------------------------------------------

bool LXIsMultipleOf90(double angle) {
  return std::isfinite(angle) && std::trunc(angle) == angle && std::fmod(angle, 90.0) == 0;
}

std::string LXAngleText(double angle) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", angle);
  std::string s = buf;
  // Exponents read "E-5" and "E20": no plus sign, no leading zeros.
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
  return mant + "E" + sign + exp;
}

double LXReduceAngle(double angle) {
  const long double m = std::fmod(std::trunc(static_cast<long double>(angle) * 1000.0L), 360000.0L);
  return static_cast<double>(m / 1000.0L);
}

TLXShearGeometry LXShearGeometry(int width, int height, double q) {
  TLXShearGeometry g;
  g.Theta = Radians(q);
  const long double half = static_cast<long double>(g.Theta) / 2.0L;
  g.T = static_cast<double>(std::fabs(std::sin(half) / std::cos(half)));
  g.S = static_cast<double>(std::fabs(std::sin(static_cast<long double>(g.Theta))));
  const long double t = g.T, s = g.S;
  g.W = width;
  g.H = height;
  const int64_t w1 = LXRound(height * t + width + 1);
  const int64_t e = LXRound((w1 - width) * s);
  const int64_t hfull = LXRound(s * w1 + height + 1);
  const int64_t gg = LXRound(t * (hfull - height - e));
  const int64_t h2 = hfull - 2 * e;
  const int64_t w3 = LXRound(t * h2 + w1 + 1 - 2 * gg);
  g.W1 = SizeOf(w1);
  g.E = static_cast<int>(e);
  g.Hfull = SizeOf(hfull);
  g.G = static_cast<int>(gg);
  g.H2 = SizeOf(h2);
  g.W3 = SizeOf(w3);
  return g;
}

void LXRotateShear(TLXBitmap& image, double angle, bool antialias, TRGB background, const TLXRowProgress& progress) {
  if (image.IsEmpty() || !std::isfinite(angle)) return;
  if (image.PixelFormat() == lx24RGB)
    RotateShear<3>(image, angle, antialias, background, progress);
  else if (image.PixelFormat() == lx8g)
    RotateShear<1>(image, angle, antialias, background, progress);
}

void LXRotateInterpolated(TLXBitmap& image, double angle, int quality, TRGB background,
                          const TLXRowProgress& progress) {
  if (image.IsEmpty() || !std::isfinite(angle)) return;
  if (image.PixelFormat() == lx24RGB)
    RotateInterpolated<3>(image, angle, quality, background, progress);
  else if (image.PixelFormat() == lx8g)
    RotateInterpolated<1>(image, angle, quality, background, progress);
}

void LXRotateNearest(TLXBitmap& image, double angle, uint8_t background, const TLXRowProgress& progress) {
  if (image.IsEmpty() || !std::isfinite(angle)) return;
  if (image.PixelFormat() == lx1g)
    RotateNearestImpl<true>(image, angle, background, progress);
  else if (image.PixelFormat() == lx8g)
    RotateNearestImpl<false>(image, angle, background, progress);
}

void LXRotate(TLXBitmap& image, double angle, bool antialias, int quality, TRGB background,
              const TLXRowProgress& progress) {
  if (angle == 0 || !std::isfinite(angle) || image.IsEmpty()) return;
  if (image.PixelFormat() != lx24RGB && image.PixelFormat() != lx1g) image.SetPixelFormat(lx24RGB);

  // The alpha channel goes aside and is turned the same way afterwards.
  std::unique_ptr<TLXBitmap> alpha;
  if (image.HasAlphaChannel()) {
    alpha = NewMemoryBitmap();
    alpha->AssignImage(image.AlphaChannel());
    if (alpha->PixelFormat() != lx8g) alpha->SetPixelFormat(lx8g);
    image.RemoveAlphaChannel();
  }
  const TRGB transparent(0, 0, 0);
  if (antialias && quality != 0 && !LXIsMultipleOf90(angle) && image.PixelFormat() == lx24RGB) {
    LXRotateInterpolated(image, angle, quality, background, progress);
    if (alpha) LXRotateInterpolated(*alpha, angle, quality, transparent);
  } else if (image.PixelFormat() == lx24RGB) {
    LXRotateShear(image, angle, antialias, background, progress);
    if (alpha) LXRotateShear(*alpha, angle, antialias, transparent);
  } else {
    const bool white = background.r != 0 && background.g != 0 && background.b != 0;
    LXRotateNearest(image, angle, white ? 1 : 0, progress);
    if (alpha) LXRotateNearest(*alpha, angle, 0);
  }
  if (alpha) {
    TLXBitmap* a = image.AlphaChannel();
    a->AssignImage(alpha.get());
    a->SyncFull();
  }
}

void TLumivexProc::Rotate(double angle, bool antialias, uint8_t quality, TColor background) {
  if (angle == 0 || !std::isfinite(angle)) return;
  if (!BeginOperation(lxAnyFormat)) return;
  if (AutoUndo) SaveUndo("Rotate " + LXAngleText(angle));
  if (background == static_cast<TColor>(-1)) background = Background();
  TLXRowProgress progress;
  if (OnProgress) progress = [this](int percent) { OnProgress(this, percent); };
  LXRotate(*bitmap_, angle, antialias, quality, TColor2TRGB(background), progress);
  EndOperation();
  FinishWork();
}
