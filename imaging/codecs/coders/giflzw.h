// GIF LZW coder pair (module giflzw): least-significant-bit-first codes in GIF
// data sub-blocks, one whole frame per call. Installed in the library-wide
// hooks of lzwhooks.h; the GIF codec calls them only through those hooks.
#pragma once

#include <cstdint>

#include "imaging/io/iolzwhooks.h"

// Decodes one frame (see TGIFLZWDecompFunc). The stream is positioned at the
// minimum code size byte; pixels (width * height bytes) receives the indexes,
// row by row, de-interlaced when interlaced is set. On success the stream ends
// after the block terminator; on failure it is put back where the call started.
void GifLzwDecompress(TLXStream& stream, int height, int width, uint8_t* pixels, bool interlaced);

// Codes one frame of width * height indexes: writes the minimum code size
// (bitsPerPixel, at least 2), the data sub-blocks of up to 254 bytes and the
// zero terminator. interlaced: pixels are taken in GIF interlace row order.
// Index bits above bitsPerPixel are ignored. A short write raises EWriteError.
void GifLzwCompress(TLXStream& stream, int height, int width, int bitsPerPixel, const uint8_t* pixels,
                    bool interlaced);
