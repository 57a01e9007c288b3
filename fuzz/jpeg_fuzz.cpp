// libFuzzer target for the JPEG reader. Every input is read as the I/O
// component reads it (true color, then the native pixel formats, then scaled
// by half), its parameters alone, and its stream length; an image the reader
// accepts is written back in the color space it was read in and must read
// again cleanly.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Keeps decoded images (and libjpeg's buffers, which follow the same limit)
// small enough for a fuzzing run.
constexpr int64_t kMaxPixels = int64_t(1) << 22;
constexpr int64_t kMaxRoundTripPixels = 1 << 16;

bool Read(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly) {
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadJpegStream(stream, nullptr, bitmap, false, true, false, paramsOnly, progress, params);
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LXMaxPixels = kMaxPixels;
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    if (JpegStreamLength(stream) > static_cast<int64_t>(size)) __builtin_trap();
    TLXBitmap bitmap;
    TIOParamsVals params;
    Read(stream, bitmap, params, true);
    if (!bitmap.IsEmpty()) __builtin_trap();  // parameters only
  }
  for (int pass = 0; pass < 3; ++pass) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = pass == 1;
    if (pass == 2) params.JPEG_Scale = 2;
    if (!Read(stream, bitmap, params, false) || bitmap.IsEmpty()) continue;
    if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) continue;

    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteJpegStream(out, bitmap, params, progress);
    if (aborting) __builtin_trap();  // a readable image must be writable
    out.SetPosition(0);
    TLXBitmap again;
    TIOParamsVals params2;
    if (!Read(out, again, params2, false) || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
      __builtin_trap();  // our own output must read back
    }
  }
  return 0;
}
