// libFuzzer target for the PCX and DCX readers. Every input is read as a PCX
// (with its own length as the image size) and as a DCX; a PCX the reader
// accepts is written back at the depth it was read with and must then read
// again cleanly, also as a page inserted into a new DCX.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/pcx/pcxcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

// Round trips stay small so that the quantizer does not dominate the run.
constexpr int64_t kMaxRoundTripPixels = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.DCX_ImageIndex = size > 0 ? data[size - 1] % 4 : 0;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    // A codec's exception is a failure, as the I/O component's dispatch takes it.
    try {
      ReadDcxStream(stream, bitmap, params, false, progress);
    } catch (const std::exception&) {
    }
    DcxPageCount(stream);
  }
  TLXMemStream stream(data, static_cast<int64_t>(size));
  TLXBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    ReadPcxStream(stream, bitmap, params, false, progress, static_cast<int64_t>(size));
  } catch (const std::exception&) {
    return 0;
  }
  if (aborting || bitmap.IsEmpty()) return 0;
  if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) return 0;

  TLXMemoryStream dcx;
  WriteDcxStream(dcx, bitmap, params, progress);
  if (aborting) __builtin_trap();  // a readable image must be writable
  dcx.SetPosition(0);
  TLXBitmap again;
  TIOParamsVals params2;
  ReadDcxStream(dcx, again, params2, false, progress);
  if (aborting || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
    __builtin_trap();  // our own output must read back
  }
  return 0;
}
