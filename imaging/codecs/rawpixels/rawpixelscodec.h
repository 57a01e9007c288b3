// Raw pixel data reader (module rawpixelscodec): headerless rows of a known
// width, height and pixel format, laid out as the RAWPX_ parameter fields
// say. Read only when the caller names the type (file type 21): the data
// cannot be recognised.
#pragma once

#include <cstdint>

#include "imaging/io/ioformat.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxtypes.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOCodecCall;

// Bytes of one file row of width samples of bitsPerPixel bits aligned to
// rowAlign bits (a positive multiple of 8).
int64_t RawPixelRowBytes(int64_t width, int bitsPerPixel, int rowAlign);

// Fills the already allocated bitmap from the stream: RAWPX_HeaderSize bytes
// skipped, then interleaved rows (every format but lxCIELab) or, with
// RAWPX_Planes 1, one plane per channel (lx24RGB and lxCMYK 8-bit, lxRGB48
// 16-bit samples; one-channel formats are the same either way). 16-bit and
// float samples are in the machine's byte order. RAWPX_ChannelOrder 0
// exchanges the first and third channel of lx24RGB and lxRGB48 pixels (file
// bytes red, green, blue for lx24RGB). A stream that ends early leaves the
// rows it did not reach as they were and fails with "truncated ...".
void ReadRawPixelStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The I/O component's call (file type 21).
void IOReadRawPixels(TIOCodecCall& call);

extern const TLXFormatDescriptor RawPixelsFormat;
