// Histogram matching of a decoded camera image to its embedded preview.
#pragma once

class TLXBitmap;

namespace lxraw {

// Maps each color channel of image (lx24RGB or lxRGB48) so that its
// cumulative histogram follows the same channel of reference (any pixel
// format; compared in its true-color form). An empty reference leaves image
// alone.
void MatchHistograms(TLXBitmap& image, TLXBitmap& reference);

}  // namespace lxraw
