// Targa codec (module tgacodec): reads color-mapped, true-color and gray TGA
// images, uncompressed or run-length coded, in either row order, with the
// TGA 2.0 extension area and footer and the alpha channel into a mask; writes
// 1, 4, 8, 24 or 32 bits, always top-down with an extension area and footer.
#pragma once

#include "imaging/io/ioformat.h"

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOCodecCall;

// Reads the 18-byte header: image type 1, 2, 3, 9, 10 or 11, pixel depth 1,
// 4, 8, 16, 24 or 32, color map type 0 or 1, width and height non-zero.
// The position is restored.
bool IsTgaStream(TLXStream& stream);

// Reads the TGA that starts at the stream's position (its footer is looked
// for at the end of the stream). Images with alpha (32-bit pixels with alpha
// bits, or a 32-bit color map) fill alphaMask unless skipAlpha: a null
// reference gets a new mask, which the caller then owns; a mask without any
// non-zero byte is deleted and the reference cleared. paramsOnly fills params
// only. Bad or truncated data sets progress.Aborting (complete rows stay).
void ReadTgaStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipAlpha, TLXMask*& alphaMask,
                   bool paramsOnly, TProgressRec& progress);

// Writes an lx24RGB or lx1g image (any other format writes nothing) from the
// stream's position. SamplesPerPixel 1 with BitsPerSample 1, 4 or 8 gives that
// depth (palettes from the quantizer); otherwise 32 bits when alphaMask is
// given and not Full, else 24 bits. TGA_Compressed codes 8- and 24-bit rows.
void WriteTgaStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, const TLXMask* alphaMask,
                    TProgressRec& progress);

// The I/O component's calls (file type 11). The writer converts other pixel
// formats to lx24RGB and hands an alpha channel over as a mask.
void IOReadTga(TIOCodecCall& call);
void IOWriteTga(TIOCodecCall& call);

extern const TLXFormatDescriptor TgaFormat;
