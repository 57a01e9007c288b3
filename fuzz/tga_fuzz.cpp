// libFuzzer target for the TGA reader. Every input is read with and without
// its alpha; an image the reader accepts is written back at the depth it was
// read with (alpha included) and must then read again cleanly.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/tga/tgacodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Round trips stay small so that the quantizer does not dominate the run.
constexpr int64_t kMaxRoundTripPixels = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool skipAlpha : {false, true}) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    TLXMask* mask = nullptr;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    // A codec's exception is a failure, as the I/O component's dispatch takes it.
    try {
      ReadTgaStream(stream, bitmap, params, skipAlpha, mask, false, progress);
    } catch (const std::exception&) {
      aborting = true;
    }
    if (aborting || bitmap.IsEmpty() ||
        static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) {
      delete mask;
      continue;
    }
    TLXMemoryStream out;
    WriteTgaStream(out, bitmap, params, mask, progress);
    delete mask;
    if (aborting) __builtin_trap();  // a readable image must be writable
    out.SetPosition(0);
    TLXBitmap again;
    TIOParamsVals params2;
    TLXMask* mask2 = nullptr;
    ReadTgaStream(out, again, params2, false, mask2, false, progress);
    delete mask2;
    if (aborting || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
      __builtin_trap();  // our own output must read back
    }
  }
  return 0;
}
