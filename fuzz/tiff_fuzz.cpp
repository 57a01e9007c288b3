// libFuzzer target for the TIFF reader. Every input is read as pages 0 and 1
// in true color and in the file's own pixel format, once more with orientation
// adjustment, and counted as pages; the reader must end cleanly (Aborting or
// an image of the size it reports) without crashing, hanging or growing.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstreams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Tiny files can describe huge pages of well-compressed data; keep each
  // image within the fuzzer's memory limit.
  LXMaxPixels = int64_t(1) << 22;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int pass = 0; pass < 4; ++pass) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = pass & 1;
    params.TIFF_ImageIndex = pass >> 1;
    params.TIFF_EnableAdjustOrientation = pass == 3;
    TLXMask* mask = nullptr;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int count = 0;
    ReadTiffStream(&bitmap, stream, count, false, false, true, mask, false, progress, &params);
    if (mask != nullptr && !aborting && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height()))
      __builtin_trap();  // the mask always matches the image
    delete mask;
    if (count < 0) __builtin_trap();
  }
  TLXMemStream stream(data, static_cast<int64_t>(size));
  TiffPageCount(stream);
  return 0;
}
