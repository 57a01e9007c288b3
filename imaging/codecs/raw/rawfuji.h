// The 45-degree sensor layout of some Fujifilm cameras: the decoded output
// image holds the sensor turned by 45 degrees inside black corners; this
// turns it upright.
#pragma once

class TLXBitmap;

namespace lxraw {

// Replaces bitmap (lx24RGB or lxRGB48, W x H) by its upright form, in the
// same pixel format. In the first row, F is the first and L the last pixel
// that is not black (all three channels 0). The upright image is 2L wide and
// 2W - 2F - 4 high. A stored pixel (r, c) goes to column L + r - c, row
// r + c - F: one stored row runs along a rising diagonal, one stored column
// along a falling one, so stored pixels take every second position. Each
// position between takes (sum shr 2) of its four neighbours above, below,
// left and right, per channel; neighbours outside the stored image count as
// black, as do stored positions outside it.
// Raises ERawError with the reason when there is nothing to turn (no
// pixel in the first row, sizes that give no image, another pixel format).
void FujiRotate(TLXBitmap& bitmap);

}  // namespace lxraw
