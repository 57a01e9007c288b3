// Camera RAW codec (module rawcodec): identification by content, the reader
// (full decode, parameters only, embedded preview) and the format
// descriptor. The decoder's parts live in imaging/codecs/raw/.
#pragma once

#include <cstdint>

#include "imaging/io/ioformat.h"
#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;

// True when the stream from its position holds a camera file this decoder
// identifies (camera known, with a loader and a size). The position is restored.
// Only the ranges identification looks at are read, at most
// kRawDetectReadLimit bytes whatever the file's size; a file that would need
// more is not taken for a camera file.
bool IsRawStream(TLXStream& stream);
constexpr int64_t kRawDetectReadLimit = int64_t(4) << 20;

// Reads the camera file at the stream's position into bitmap (lx24RGB, or
// lxRGB48 with IsNativePixelFormat), or with paramsOnly only the parameters.
// Failure sets progress.Aborting with a reason; does not throw.
void ReadRawStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

struct TIOCodecCall;
void IOReadRaw(TIOCodecCall& call);

extern const TLXFormatDescriptor RawFormat;
