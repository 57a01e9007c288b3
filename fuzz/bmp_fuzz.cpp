// libFuzzer target for the BMP reader. Every input is read twice (true color
// and native palette formats); a file the reader accepts is written back with
// the depth and header form it was read with and must then read again cleanly.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "imaging/codecs/bmp/bmpcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Round trips stay small so that the quantizer does not dominate the run.
constexpr int64_t kMaxRoundTripPixels = 4096;

bool Read(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params) {
  std::unique_ptr<TLXMask> mask;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadBmpStream(stream, bitmap, 0, false, TMaskSlot(mask), false, progress, params);
  if (mask != nullptr && !aborting) bitmap.AlphaFromMask(mask.get());
  return !aborting;
}

// The fuzzed input: an exception fails the read, as in the I/O dispatch.
bool ReadInput(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params) {
  try {
    return Read(stream, bitmap, params);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool native : {false, true}) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = native;
    if (!ReadInput(stream, bitmap, params) || bitmap.IsEmpty()) continue;
    if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) continue;

    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteBmpStream(out, bitmap, params, progress);
    if (aborting) __builtin_trap();  // a readable image must be writable
    out.SetPosition(0);
    TLXBitmap again;
    TIOParamsVals params2;
    if (!Read(out, again, params2) || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
      __builtin_trap();  // our own output must read back
    }
  }
  return 0;
}
