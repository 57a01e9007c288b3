// TIFF writer (module tiffwrite): WriteTiffStream (declared in tiffread.h) and
// the I/O component's glue for saving TIFF.
#pragma once

#include <cstdint>
#include <vector>

struct TIOCodecCall;

// The I/O component's TIFF save: one new page at the stream's position.
void IOWriteTiff(TIOCodecCall& call);

// PackBits coding of one row (runs of 4 or more equal bytes as repeats,
// everything else as literals of up to 128 bytes), appended to out.
void TiffPackBitsRow(const uint8_t* row, int count, std::vector<uint8_t>& out);
