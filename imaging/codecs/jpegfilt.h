// JPEG codec (module jpegfilt). For now: the start search that file type
// recognition uses; the reader and writer join this module later.
#pragma once

#include <cstdint>

class TLXStream;

// Looks for FF D8 FF starting at each of the 100 positions from the current
// one and returns the absolute position of the first match, or -1.
// The position is restored.
int64_t FindJpegStart(TLXStream& stream);
