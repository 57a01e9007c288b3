// libFuzzer target for the icon and cursor readers. Every input is read as an
// icon (each of its first images) and as a cursor; an icon image the reader
// accepts is written back at 8 and 32 bits and must read again at its size.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/ico/icocodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int64_t kMaxRoundTripPixels = 4096;

bool Read(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool cursor) {
  TLXMask* mask = nullptr;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // A codec's exception is a failure, as the I/O component's dispatch takes it.
  try {
    if (cursor)
      ReadCurStream(stream, bitmap, params, false, mask, progress, false);
    else
      ReadIcoStream(stream, bitmap, params, false, mask, progress, false);
  } catch (const std::exception&) {
    aborting = true;
  }
  if (mask != nullptr && !aborting && mask->Width() == bitmap.Width() && mask->Height() == bitmap.Height())
    bitmap.AlphaFromMask(mask);
  delete mask;
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int index = 0; index < 3; ++index) {
    for (bool cursor : {false, true}) {
      TLXMemStream stream(data, static_cast<int64_t>(size));
      TLXBitmap bitmap;
      TIOParamsVals params;
      params.ICO_ImageIndex = index;
      params.CUR_ImageIndex = index;
      if (!Read(stream, bitmap, params, cursor) || bitmap.IsEmpty() || cursor) continue;
      if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) continue;
      if (bitmap.PixelFormat() != lx24RGB && bitmap.PixelFormat() != lx1g) bitmap.SetPixelFormat(lx24RGB);

      const TIOICOSize sizes[] = {{bitmap.Width(), bitmap.Height()}, {8, 8}};
      const int32_t bits[] = {8, 32};
      TLXMemoryStream out;
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      WriteIcoStream(out, bitmap, params, bits, sizes, 2, progress);
      if (aborting) __builtin_trap();  // a readable image must be writable
      out.SetPosition(0);
      TLXBitmap again;
      TIOParamsVals params2;
      if (!Read(out, again, params2, false) || again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
        __builtin_trap();  // our own output must read back
    }
  }
  return 0;
}
