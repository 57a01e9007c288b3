// Identification of a camera raw file: make and model from the file's
// structure, signatures or size, normalised, then the defaults, the camera
// table and the color set-up.
#pragma once

#include <string>

#include "imaging/codecs/raw/rawciff.h"
#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// Fills the state from the file. Returns an empty string on success, or the
// reason the file is not a usable camera file. ciff receives the CIFF heap
// when there is one.
std::string IdentifyCamera(TRawState& s, TRawData& d, TCiffInfo& ciff);

// The make and model the file's size alone names (empty make: none).
void CameraBySize(int64_t size, std::string& make, std::string& model);

}  // namespace lxraw
