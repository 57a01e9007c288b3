// DNG raw images: the raw directory of a TIFF with a DNG version (main
// directory or a sub-directory with NewSubFileType 0 and CFA or LinearRaw
// photometric), its levels, color pattern, crop, white balance and color
// matrices, and the loader of its strips or tiles (uncompressed or lossless
// JPEG).
#pragma once

#include <string>

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// True when the TIFF at the start of the file carries a DNG version (the
// data's byte order must already be the header's).
bool IsDngFile(const TRawData& d);

// Sets the whole decoder state for a DNG file (make, model, geometry,
// filters, levels, multipliers, coefficients, orientation, loader). Returns
// an empty string, or the reason the file cannot be decoded.
std::string IdentifyDng(TRawState& s, const TRawData& d);

}  // namespace lxraw
