// libFuzzer target for the GIF reader. Every input is loaded as the I/O
// component loads it (frame 0, and the last frame of an animation composited
// on its canvas) in true-color and native palette formats, and read in
// parameters-only mode; a small image that loads is written back and must
// then read again cleanly.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/gif/gifcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Round trips stay small so that the quantizer does not dominate the run.
constexpr int64_t kMaxRoundTripPixels = 4096;

bool Load(const uint8_t* data, size_t size, int index, bool native, bool paramsOnly, TLXBitmap& bitmap,
          TIOParamsVals& params) {
  TLXMemStream stream(data, static_cast<int64_t>(size));
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  params.SetImageIndex(index);
  params.IsNativePixelFormat = native;
  TIOCodecCall call{stream, bitmap, params, progress};
  call.ParamsOnly = paramsOnly;
  // A codec's exception is a failure, as the I/O component's dispatch takes it.
  try {
    IOReadGif(call);
  } catch (const std::exception&) {
    return false;
  }
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TLXBitmap scratch;
    TIOParamsVals params;
    Load(data, size, 0, false, true, scratch, params);
  }
  for (int pass = 0; pass < 3; ++pass) {
    const bool native = pass == 1;
    TLXBitmap bitmap;
    TIOParamsVals params;
    // Pass 2 asks for a frame past any count: the whole animation is composited.
    if (!Load(data, size, pass == 2 ? 1000 : 0, native, false, bitmap, params) || bitmap.IsEmpty()) continue;
    if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) continue;

    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteGifStream(out, bitmap, params, progress);
    if (aborting) __builtin_trap();  // a loaded image must be writable
    TIOParamsVals params2;
    TLXBitmap again;
    if (!Load(out.Data().data(), out.Data().size(), 0, false, false, again, params2) ||
        again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
      __builtin_trap();  // our own output must read back
    }
  }
  return 0;
}
