// Pixel format conversion: the per-pixel rules between the ten formats of
// TLXBitmap (gray weights, inverted CMYK, sRGB <-> CIE L*a*b*, 16-bit and
// float gray), the 8x8 ordered dithering matrix and the two black-and-white
// conversions. TLXBitmap::SetPixelFormat, TLXBitmap::PixelAsRGB, the image
// view's row rendering and the processing component all use these, so a
// pixel converts the same way everywhere.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/model/lxpixelconv.h"
#include "imaging/model/lxtypes.h"
#include "imaging/model/numerics.h"

class TLXBitmap;

// 8x8 ordered dithering (Bayer index) matrix; first index is x mod 8,
// second y mod 8. Values 0..63.
extern const uint8_t LXBayer8[8][8];

// Ordered decision: a level scaled to 0..63 (64 = always white) is white
// when it is greater than the matrix cell of (x, y).
inline bool LXBayerWhite(int level64, int x, int y) { return level64 > LXBayer8[x & 7][y & 7]; }

// Float gray (0.0 black .. 1.0 white) scaled to 0..scale and truncated.
// Values outside 0..1 (and NaN) are clamped, so an out-of-range float never
// wraps around into the opposite level.
int LXFloatLevel(float v, int scale);

// --- single colors ------------------------------------------------------------
// 8-bit gray of a color with the library-wide weights.
inline int LXGray(TRGB c) { return LXGrayLevel(c.r, c.g, c.b); }
// 16-bit gray: per-mille weights 212, 713, 75 applied to the bytes times 257.
inline uint16_t LXRGBToGray16(TRGB c) {
  return static_cast<uint16_t>((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000);
}
// Float gray: weights 0.2126, 0.7152, 0.0722, divided by 255.
float LXRGBToGray32f(TRGB c);
inline TRGB48 LXRGBToRGB48(TRGB c) {
  TRGB48 w;
  w.r = static_cast<uint16_t>(c.r * 257);
  w.g = static_cast<uint16_t>(c.g * 257);
  w.b = static_cast<uint16_t>(c.b * 257);
  return w;
}
inline TRGB LXRGB48ToRGB(TRGB48 w) {
  return TRGB(static_cast<uint8_t>(w.b >> 8), static_cast<uint8_t>(w.g >> 8), static_cast<uint8_t>(w.r >> 8));
}
// Inverted CMYK and sRGB <-> CIE L*a*b* of single colors: LXRGB2CMYK,
// LXCMYK2RGB, LXRGB2CIELab, LXCIELab2RGB in lxpixelconv.h.

// --- pixels and rows of any format ------------------------------------------
// Pixel x of a row in `format` as TRGB: the rules of the conversion to
// lx24RGB (lx32f: Trunc(v * 255); lxNone and unknown formats: black).
// `palette` is used for lx8p only (256 entries; black when null).
TRGB LXPixelToRGB(const uint8_t* row, int x, TLXPixelFormat format, const TRGB* palette);
// A whole row of `width` pixels converted to TRGB.
void LXRowToRGB(const uint8_t* row, TLXPixelFormat format, const TRGB* palette, TRGB* out, int width);
// A whole row as the 8-bit gray the black-and-white conversions compare:
// lx1g 0/255, lx8g the level, lx16g level shr 8, lx32f Trunc(v * 255),
// the other formats the gray of their TRGB.
void LXRowToGray8(const uint8_t* row, TLXPixelFormat format, const TRGB* palette, uint8_t* out, int width);

// --- whole buffers -------------------------------------------------------------
// Receives the percentage done after each row: Trunc((y + 1) * 100 / (H + 0.5)).
using TLXRowProgress = std::function<void(int percent)>;

// Converts every pixel of `source` into `dest`, which must already be
// allocated in the target format with the same width and height, with the
// rules of the conversion table (pairs without a rule of their own go through
// lx24RGB). Conversion to lx8p sets dest's palette (gray ramp, black/white, or
// the color quantizer with dest.PaletteColors colors); conversion to lx1g
// uses dest.BWConversion (0 ordered, 1 threshold). Returns false and does
// nothing when the sizes differ, either buffer is empty, the two are the same
// object, or dest lives in lxTBitmap.
bool LXConvertPixels(TLXBitmap& source, TLXBitmap& dest);

// Threshold conversion to black and white: the threshold is the gray of the
// image's average color (average of the row averages); a pixel whose gray is
// below it becomes black, otherwise white. Any source format; an lx1g source
// is copied unchanged. `dest` (a different buffer) is (re)allocated as lx1g
// of the source's size unless it already is.
void LXConvertToBWThreshold(TLXBitmap& source, TLXBitmap& dest, const TLXRowProgress& progress = {});
// The threshold the conversion above uses for `source`.
int LXAverageGrayThreshold(TLXBitmap& source);

// Ordered dithering of an lx24RGB source to black and white with the 8x8
// matrix: level = gray shr 2, except that pixels whose three bytes are all at
// least 251 stay white. `dest` as above. Returns false (nothing done) for
// other source formats.
bool LXConvertToBWOrdered(TLXBitmap& source, TLXBitmap& dest, const TLXRowProgress& progress = {});
