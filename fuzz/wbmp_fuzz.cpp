// libFuzzer target for the wireless bitmap reader and its content test. An
// image the reader accepts is written back and must read again; when it fits
// the writer's size limit, with the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/codecs/wbmp/wbmpcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LXMaxPixels = kMaxPixels;
  TLXMemStream stream(data, static_cast<int64_t>(size));
  const bool detected = IsWbmpStream(stream);
  if (stream.Position() != 0) __builtin_trap();  // the test puts the position back
  TLXBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadWbmpStream(stream, bitmap, params, false, progress);
  if (detected && aborting) __builtin_trap();  // what the test accepts must read
  if (aborting || bitmap.IsEmpty()) return 0;
  TLXMemoryStream out;
  WriteWbmpStream(out, bitmap, progress);
  if (aborting) __builtin_trap();
  out.SetPosition(0);
  if (!IsWbmpStream(out)) __builtin_trap();
  TLXBitmap again;
  TIOParamsVals params2;
  ReadWbmpStream(out, again, params2, false, progress);
  if (aborting) __builtin_trap();
  if (bitmap.Width() <= WbmpMaxSide && bitmap.Height() <= WbmpMaxSide) {
    if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) __builtin_trap();
    const size_t full = static_cast<size_t>(bitmap.Width()) / 8;
    for (int y = 0; y < bitmap.Height(); ++y)
      if (std::memcmp(again.Scanline(y), bitmap.Scanline(y), full) != 0) __builtin_trap();
  }
  return 0;
}
