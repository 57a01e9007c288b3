// BMP codec: reads Windows and OS/2 device-independent bitmaps (1, 4, 8, 16,
// 24 and 32 bits; RLE4, RLE8, bit fields, top-down rows, the fourth byte of
// 32-bit pixels as transparency) and writes them at the depth the I/O
// parameters ask for, with palettes from the quantizer and optional RLE.
#pragma once

#include "imaging/io/ioformat.h"

#include <cstdint>

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;

// Reads one BMP starting at the stream's position into bitmap and fills params.
// 1-bit files load as lx1g when their palette is black and white (either
// order), otherwise with their two colors like 4-bit files (lx8p when
// params.IsNativePixelFormat, else lx24RGB).
// size: bytes from the start of the BMP to the end of its data (0 = unknown;
// the file header's size is used then). paramsOnly: headers and palette only,
// the bitmap is left untouched. alphaMask (in/out): for 32-bit files, unless
// skipAlpha, the fourth byte of each pixel is returned in a mask; the reader
// allocates it with new when alphaMask is null, and deletes it (setting null)
// when every value was 255 or every value was 0. A mask passed in must come
// from new; the caller owns and deletes a mask that is returned.
// Failure (not a BMP, sizes or offsets that the data cannot hold, truncated
// data) sets progress.Aborting; no exception leaves for bad data.
void ReadBmpStream(TLXStream& stream, TLXBitmap& bitmap, int64_t size, bool skipAlpha, TLXMask*& alphaMask,
                   bool paramsOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes bitmap as a BMP from the stream's position. Depth: BitsPerSample 1 or
// 4, else 8 when SamplesPerPixel is 1, else 32 when the image has an alpha
// channel, else 24. BMP_Version picks the header form (2 OS/2 core, 0/1 40-byte,
// 3 64-byte); BMP_Compression 1 asks for RLE of 4- and 8-bit rows. Palettes go
// into params' color map. A short write or an empty image sets progress.Aborting.
void WriteBmpStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

extern const TLXFormatDescriptor BmpFormat;
