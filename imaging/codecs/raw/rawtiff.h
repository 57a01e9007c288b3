// The TIFF directories of a camera file as identification reads them: make,
// model and the fields of the sensor data (size, compression, offset).
#pragma once

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// Reads the TIFF structure whose header is at base (offsets count from base;
// the byte order is taken from there unless forceOrder). Sets make, model,
// raw size, data offset and the TIFF fields of the largest image that has
// strip data. Returns false when there is no TIFF header at base.
bool ParseRawTiff(TRawState& s, TRawData& d, int64_t base, bool forceBigEndian = false);

}  // namespace lxraw
