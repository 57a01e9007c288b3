// libFuzzer target for the PNG reader. Every input is read three times
// (parameters only, true color, native palette/gray formats); a file the
// reader accepts is written back with the color type it was read with (its
// alpha channel as the mask) and must then read again cleanly.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/png/pngread.h"
#include "imaging/codecs/png/pngwrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Round trips stay small so that the quantizer does not dominate the run.
constexpr int64_t kMaxRoundTripPixels = 4096;

bool Read(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly) {
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadPngStream(stream, bitmap, params, progress, paramsOnly);
  return !aborting;
}

// The fuzzed input: an exception fails the read, as in the I/O dispatch.
bool ReadInput(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly) {
  try {
    return Read(stream, bitmap, params, paramsOnly);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    ReadInput(stream, bitmap, params, true);
    if (!bitmap.IsEmpty()) __builtin_trap();  // parameters only must not touch the image
  }
  for (bool native : {false, true}) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = native;
    if (!ReadInput(stream, bitmap, params, false) || bitmap.IsEmpty()) continue;
    if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) continue;

    TLXMask mask;
    const TLXMask* alpha = nullptr;
    if (bitmap.HasAlphaChannel() && bitmap.AlphaChannel()->AlphaToMask(mask)) {
      mask.SyncFull();
      alpha = &mask;
    }
    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    try {
      WritePngStream(out, bitmap, params, alpha, progress);
    } catch (const EInvalidGraphic&) {
      // libpng refuses some keywords it reads (e.g. a lone space); nothing else.
      if (params.PNG_TextKeys.empty()) __builtin_trap();
      continue;
    }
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
