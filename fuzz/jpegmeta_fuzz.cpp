// libFuzzer target for the JPEG metadata blocks: each input is parsed as an
// APP13 (IPTC) payload and as an APP1 (EXIF) payload (the TIFF structure
// behind "Exif", 0, 0, thumbnail included). What an EXIF parse accepts is
// built again and must parse again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/jpeg/jpegmeta.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIOParamsVals iptc;
  JpegParseIptcPayload(data, size, iptc);
  const std::vector<uint8_t> block = JpegBuildIptcPayload(iptc);
  TIOParamsVals again;
  JpegParseIptcPayload(block.data(), block.size(), again);
  if (again.IPTC_Info.Count() > iptc.IPTC_Info.Count()) __builtin_trap();

  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), data, data + size);
  TIOParamsVals params;
  if (!JpegParseExifPayload(exif.data(), exif.size(), params)) return 0;
  if (params.EXIF_Bitmap && int64_t(params.EXIF_Bitmap->Width()) * params.EXIF_Bitmap->Height() > 160000)
    __builtin_trap();  // thumbnails above 400 x 400 are refused
  const std::vector<uint8_t> built = JpegBuildExifPayload(params);
  TIOParamsVals back;
  if (!built.empty() && !JpegParseExifPayload(built.data(), built.size(), back)) __builtin_trap();
  return 0;
}
