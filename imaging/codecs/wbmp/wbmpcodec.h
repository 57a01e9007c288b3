// Wireless bitmap codec (module wbmpcodec): type 0 only, a bilevel image
// whose header is four multi-byte integers (type, fixed header, width,
// height) and whose rows hold 1 bit per pixel, 1 = white.
#pragma once

#include "imaging/io/ioformat.h"
#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOCodecCall;

// Largest side the writer keeps; larger images are scaled down first.
constexpr int WbmpMaxSide = 255;

// A multi-byte integer of at most 4 bytes (7 value bits each, 0x80 marks
// another byte). False at the end of the stream or when a fourth byte
// still announces another one.
bool ReadWbmpInteger(TLXStream& stream, uint32_t& value);

// The header at the stream's position (type 0, fixed header 0, sizes of at
// least 1) followed by exactly the bytes of its rows up to the end of the
// stream. The position is restored.
bool IsWbmpStream(TLXStream& stream);

// Reads a type-0 wireless bitmap into lx1g. A bad header, a size above the
// pixel limit or rows the stream cannot hold fail through progress.Abort
// with a reason before anything is allocated; paramsOnly fills the
// parameters only.
void ReadWbmpStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress);

// Writes any image: converted to lx1g (following its BWConversion) and, when
// a side is above WbmpMaxSide, scaled down to fit with its aspect ratio kept.
void WriteWbmpStream(TLXStream& stream, TLXBitmap& bitmap, TProgressRec& progress);

// The I/O component's calls (file type 16).
void IOReadWbmp(TIOCodecCall& call);
void IOWriteWbmp(TIOCodecCall& call);

extern const TLXFormatDescriptor WbmpFormat;
