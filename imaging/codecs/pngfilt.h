// PNG codec (module pngfilt). For now: the content test that file type
// recognition uses; the reader joins this module later.
#pragma once

class TLXStream;

// The first 4 of 8 bytes are the PNG signature start 0x89 "PNG".
// The position is restored.
bool IsPngStream(TLXStream& stream);
