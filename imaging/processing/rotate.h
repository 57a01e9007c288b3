// Rotation engines: they turn one image buffer in place and need no
// processing component; TLumivexProc::Rotate wraps LXRotate in the operation
// frame.
//
// Angles are in degrees, positive = counterclockwise. Engines:
//   LXRotateShear         exact quarter turns, then three shears for the rest
//                         (lx24RGB or lx8g), optionally blending
//   LXRotateInterpolated  inverse mapping with bilinear or bicubic sampling
//                         (lx24RGB or lx8g)
//   LXRotateNearest       nearest-neighbour rotation of lx1g or lx8g buffers,
//                         with exact quarter and half turns
// LXRotate picks the engine, converts formats the engines do not take to
// lx24RGB first, and rotates the alpha channel alongside.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/model/lxconvert.h"
#include "imaging/model/lxtypes.h"

class TLXBitmap;

// True when the angle has no fractional part and is divisible by 90.
bool LXIsMultipleOf90(double angle);

// The angle as the undo caption shows it: general format, up to 15
// significant digits (90 gives "90", 22.5 gives "22.5").
std::string LXAngleText(double angle);

// Sizes of the three-shear rotation of a width x height buffer by q degrees
// (|q| <= 45, q != 0): the first shear fills W1 x H, the second W1 x H2 (the
// full height Hfull less E rows at top and bottom), the result is W3 x H2.
struct TLXShearGeometry {
  double Theta = 0;  // q in radians
  double T = 0;      // |tan(theta / 2)|
  double S = 0;      // |sin(theta)|
  int W = 0, H = 0;
  int W1 = 0, E = 0, Hfull = 0, G = 0, H2 = 0, W3 = 0;
};
// Raises ELXBitmapError when a size does not fit an int.
TLXShearGeometry LXShearGeometry(int width, int height, double q);

// The remainder of the angle left to the shears: Trunc(angle * 1000) mod
// 360000, divided by 1000 (it keeps the sign of the angle).
double LXReduceAngle(double angle);

// Rotates an lx24RGB or lx8g buffer by quarter turns and three shears;
// uncovered pixels take the background (lx8g: its gray level). antialias
// blends neighbouring pixels at sub-pixel shifts.
void LXRotateShear(TLXBitmap& image, double angle, bool antialias, TRGB background,
                   const TLXRowProgress& progress = {});

// Rotates an lx24RGB or lx8g buffer by inverse mapping: quality 1 bilinear,
// 2 (or more) bicubic; pixels mapped outside the source take the background.
void LXRotateInterpolated(TLXBitmap& image, double angle, int quality, TRGB background,
                          const TLXRowProgress& progress = {});

// Rotates an lx1g or lx8g buffer by nearest neighbour (exactly for 90, -90,
// 270, 180 and -180 degrees). Outside samples take `background`: for lx1g
// non-zero is white; for lx8g the byte value.
void LXRotateNearest(TLXBitmap& image, double angle, uint8_t background, const TLXRowProgress& progress = {});

// The whole rotation of an image of any format (nothing for an angle of 0,
// an angle that is not finite, or an empty image):
// - antialias with quality != 0 on an angle that is not a multiple of 90:
//   LXRotateInterpolated;
// - otherwise lx24RGB: LXRotateShear; lx1g: LXRotateNearest, the background
//   counting as white when all three of its channels are non-zero.
// Images in other formats are converted to lx24RGB first. The alpha
// channel, when present, is rotated the same way with background 0 (the
// uncovered area becomes transparent).
void LXRotate(TLXBitmap& image, double angle, bool antialias, int quality, TRGB background,
              const TLXRowProgress& progress = {});
