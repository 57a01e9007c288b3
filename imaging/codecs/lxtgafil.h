// Targa codec (module lxtgafil). For now: the content test that file type
// recognition uses; the reader and writer join this module later.
#pragma once

class TLXStream;

// Reads the 18-byte header: image type 1, 2, 3, 9, 10 or 11, pixel depth 1,
// 4, 8, 16, 24 or 32, color map type 0 or 1, width and height non-zero.
// The position is restored.
bool IsTgaStream(TLXStream& stream);
