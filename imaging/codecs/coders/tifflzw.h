// TIFF LZW coder pair (module tifflzw): most-significant-bit-first codes with
// the TIFF "early change" (the code width grows one code early), coded piece
// by piece across the rows of a strip. Installed in the library-wide hooks of
// lzwhooks.h; the TIFF codec calls them only through those hooks.
#pragma once

#include <cstdint>

#include "imaging/io/iolzwhooks.h"

// Decodes a strip piece by piece (see TTIFFLZWDecompFunc). The first call
// (state null) starts on data/dataSize and returns a buffer whose first n bytes
// are the first n decoded bytes; later calls with state set continue the strip.
// The returned buffer belongs to the state and stays valid until the next call.
// Returns null when the data are corrupt (the state stays set: release it).
// When the strip ends (end code or end of data) before n bytes are decoded,
// the missing bytes are zeros. data null releases the state (set to null)
// and returns null. data must stay valid until the state is released.
uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataSize, int n, TTIFFLZWDecompState*& state);

// True when the strip of state has ended (end code or end of data) and every
// decoded byte has been returned: later calls return only zeros.
bool TiffLzwDecompressEnded(const TTIFFLZWDecompState* state);

// Codes a strip row by row (see TTIFFLZWCompFunc): the first call (state null)
// starts the strip with a clear code; later calls continue the same code
// stream; row null writes the pending code and the end code, pads the last byte
// with zero bits and releases the state (set to null). Output goes straight to
// the stream, without length bytes. A short write raises EWriteError.
void TiffLzwCompress(const uint8_t* row, int count, TLXStream& stream, TTIFFLZWCompState*& state);
