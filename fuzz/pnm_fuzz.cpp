// libFuzzer target for the PNM reader. Every input is read with and without
// native pixel formats; an image the reader accepts is written back in the
// form of the parameters it was read with and must then read again at the
// same size.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/pnm/pnmcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Keeps a header that announces a huge image from costing an allocation of
// that size on every run.
constexpr int64_t kMaxPixels = int64_t(1) << 22;
constexpr int64_t kMaxRoundTripPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LXMaxPixels = kMaxPixels;
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    (void)IsPnmStream(stream);
  }
  for (bool native : {false, true}) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = native;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadPnmStream(stream, bitmap, params, false, progress);
    if (aborting || bitmap.IsEmpty() ||
        static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels)
      continue;
    TLXMemoryStream out;
    TIOCodecCall call{out, bitmap, params, progress};
    IOWritePnm(call);
    if (aborting) __builtin_trap();  // a readable image must be writable
    out.SetPosition(0);
    TLXBitmap again;
    TIOParamsVals params2;
    ReadPnmStream(out, again, params2, false, progress);
    if (aborting || again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
      __builtin_trap();  // our own output must read back
  }
  return 0;
}
