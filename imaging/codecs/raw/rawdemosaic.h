// Interpolation of the missing colors of a color-filter mosaic: the
// bilinear one, or an edge-directed one (patterned pixel grouping: green
// along the smoother of four directions, red and blue by hue transit along
// rows, columns and the smoother diagonal).
#pragma once

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

enum TRawInterpolation { riBilinear = 0, riEdgeDirected = 1 };

// Fills the missing colors of every pixel of rows and columns 1 .. size - 2.
// The edge-directed method needs a three-color 2 x 2 Bayer pattern and an
// image of at least 8 x 8; otherwise, and near the edges, bilinear is used.
void Demosaic(TRawState& s, int method);

}  // namespace lxraw
