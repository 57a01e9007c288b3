// libFuzzer target for the JPEG 2000 reader, JP2 files and code streams alike.
// Every input is read parameters-only and whole; an image the reader accepts
// must have the size the header gave, and a small one is written back in
// both forms and must read again at the same size.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/codecs/jp2/jp2codec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int64_t kMaxRoundTripPixels = 1024;

// Reads as the I/O dispatch does: an exception is a failed read.
bool Read(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly) {
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    ReadJ2000Stream(stream, bitmap, params, paramsOnly, progress);
  } catch (const std::exception&) {
    return false;
  }
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A few bytes of code stream can describe a huge, flat image.
  LXMaxPixels = int64_t(1) << 18;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIOParamsVals header;
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    if (!Read(stream, bitmap, header, true)) return 0;
    if (!bitmap.IsEmpty()) __builtin_trap();  // parameters only must not touch the image
  }
  TLXMemStream stream(data, static_cast<int64_t>(size));
  TLXBitmap bitmap;
  TIOParamsVals params;
  if (!Read(stream, bitmap, params, false)) return 0;
  if (bitmap.Width() != header.Width || bitmap.Height() != header.Height) __builtin_trap();
  if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxRoundTripPixels) return 0;
  for (int form : {0, 1}) {
    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals wp;
    wp.BitsPerSample = params.BitsPerSample;
    wp.J2000_ColorSpace = params.SamplesPerPixel >= 3 ? 1 : 0;
    WriteJ2000Stream(out, bitmap, wp, form, progress);
    if (aborting) __builtin_trap();  // a readable image must be writable
    out.SetPosition(0);
    TLXBitmap again;
    TIOParamsVals rp;
    if (!Read(out, again, rp, false) || again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
      __builtin_trap();  // our own output must read back
  }
  return 0;
}
