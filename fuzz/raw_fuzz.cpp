// libFuzzer target for the camera raw reader: identification, parameters
// only, and full decodes in 8 and 16 bits, at half size and with the
// preview options. The reader must end cleanly (Aborting, or an image of
// the size it reports) without crashing, hanging or growing.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LXMaxPixels = int64_t(1) << 22;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    (void)IsRawStream(stream);
    if (stream.Position() != 0) __builtin_trap();  // the test puts the position back
  }
  for (int pass = 0; pass < 4; ++pass) {
    TLXMemStream stream(data, static_cast<int64_t>(size));
    TLXBitmap bitmap;
    TIOParamsVals params;
    params.IsNativePixelFormat = pass & 1;
    params.RAW_HalfSize = pass == 2;
    params.RAW_UseAutoWB = pass == 1;
    params.RAW_FourColorRGB = pass == 3;
    params.RAW_Interpolation = pass & 1;
    params.RAW_ExifThumbnailOption = pass == 3;
    params.RAW_GetExifThumbnail = pass == 2;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadRawStream(stream, bitmap, params, pass == 0 && (size & 1), progress);
    if (!aborting && !bitmap.IsEmpty() && !params.RAW_GetExifThumbnail &&
        (bitmap.Width() != params.Width || bitmap.Height() != params.Height))
      __builtin_trap();  // the image is the size the parameters report
  }
  return 0;
}
