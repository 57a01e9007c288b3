// Camera RAW codec (module rawfilt): identification by content, the reader
// (full decode, parameters only, embedded preview) and the format
// descriptor. The decoder's parts live in imaging/codecs/raw/.
#pragma once

#include "imaging/io/ioformat.h"
#include "imaging/io/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;

// True when the stream from its position holds a camera file this decoder
// identifies (camera known, with a loader and a size). The position is restored.
bool IsRawStream(TLXStream& stream);

// Reads the camera file at the stream's position into bitmap (lx24RGB, or
// lxRGB48 with IsNativePixelFormat), or with paramsOnly only the parameters.
// Failure sets progress.Aborting with a reason; does not throw.
void ReadRawStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

struct TIOCodecCall;
void IOReadRaw(TIOCodecCall& call);

extern const TLXFormatDescriptor RawFormat;
