// The library-wide LZW hooks, defined with the coders
// (imaging/codecs/coders/lzwhooks.cpp). The GIF and TIFF codecs never call an
// LZW coder directly: they call the hook held in their parameter record, which a reset
// copies from these variables. They are constant-initialised with the
// library's own coders (giflzw, tifflzw), so they are set before any code runs;
// an application may replace them or set them to null to switch LZW off (the
// codecs then refuse LZW data: see the GIF and TIFF codecs).
#pragma once

#include <cstdint>

#include "imaging/model/lxsetting.h"

class TLXStream;

// Per-strip coder state of the TIFF LZW pair; defined by the coders.
struct TTIFFLZWDecompState;
struct TTIFFLZWCompState;

// Decodes one GIF frame. The stream is positioned at the LZW minimum code size
// byte; pixels receives width * height color indexes, top row first. On success
// the stream ends after the block terminator; on failure it is put back where
// the call started.
using TGIFLZWDecompFunc = void (*)(TLXStream& stream, int height, int width, uint8_t* pixels,
                                   bool interlaced);

// Codes one GIF frame of width * height indexes: writes the minimum code size
// byte, the data sub-blocks and the zero terminator.
using TGIFLZWCompFunc = void (*)(TLXStream& stream, int height, int width, int bitsPerPixel,
                                 const uint8_t* pixels, bool interlaced);

// Decodes a TIFF LZW strip piece by piece. The first call (state null) starts on
// data; each call returns a buffer whose first n bytes are the next n decoded
// bytes (owned by the state, valid until the next call), or null when the data
// are corrupt. The data must stay valid until the strip ends. A call with data
// null releases the state and returns null.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* data, int64_t dataSize, int n,
                                        TTIFFLZWDecompState*& state);

// Codes a TIFF LZW strip row by row straight into the stream. The first call
// (state null) starts the strip; a call with row null writes the end code,
// flushes the last byte and releases the state.
using TTIFFLZWCompFunc = void (*)(const uint8_t* row, int count, TLXStream& stream,
                                  TTIFFLZWCompState*& state);

// Set at start-up; atomic, so that a test may swap one for a while.
extern TLXSetting<TGIFLZWDecompFunc> GifLzwDecompressHook;
extern TLXSetting<TGIFLZWCompFunc> GifLzwCompressHook;
extern TLXSetting<TTIFFLZWDecompFunc> TiffLzwDecompressHook;
extern TLXSetting<TTIFFLZWCompFunc> TiffLzwCompressHook;
