// Placeholder until the EXIF and IPTC block coders land: no block is parsed
// and nothing is built, so markers are kept as they were read.
#include "imaging/codecs/jpegmeta.h"

bool JpegParseExifPayload(const uint8_t*, size_t, TIOParamsVals&) { return false; }
std::vector<uint8_t> JpegBuildExifPayload(TIOParamsVals&) { return {}; }
void JpegParseIptcPayload(const uint8_t*, size_t, TIOParamsVals&) {}
std::vector<uint8_t> JpegBuildIptcPayload(TIOParamsVals&) { return {}; }
