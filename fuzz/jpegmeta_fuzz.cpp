// libFuzzer target for the JPEG metadata blocks (imaging/metadata): each
// input is parsed as an APP13 (IPTC) payload and as an APP1 (EXIF) payload
// (the TIFF structure behind "Exif", 0, 0, thumbnail included). What an EXIF
// parse accepts is built again and must parse again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/metadata/iptcdata.h"
#include "imaging/model/lxbitmap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The thumbnail coders the codecs install when they are linked in; named
  // here so that they are.
  ExifThumbnailPageDecoder = &TiffDecodeExifThumbnail;
  ExifThumbnailDecoder = &JpegDecodeExifThumbnail;
  ExifThumbnailEncoder = &JpegEncodeExifThumbnail;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIOParamsVals iptc;
  IptcParseApp13Payload(data, size, iptc.IPTC_Info);
  const std::vector<uint8_t> block = IptcBuildApp13Payload(iptc.IPTC_Info);
  TIOParamsVals again;
  IptcParseApp13Payload(block.data(), block.size(), again.IPTC_Info);
  if (again.IPTC_Info.Count() > iptc.IPTC_Info.Count()) __builtin_trap();

  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), data, data + size);
  TIOParamsVals params;
  if (!ExifParsePayload(exif.data(), exif.size(), params)) return 0;
  if (params.EXIF_Bitmap && int64_t(params.EXIF_Bitmap->Width()) * params.EXIF_Bitmap->Height() > 160000)
    __builtin_trap();  // thumbnails above 400 x 400 are refused
  const std::vector<uint8_t> built = ExifBuildPayload(params);
  TIOParamsVals back;
  if (!built.empty() && !ExifParsePayload(built.data(), built.size(), back)) __builtin_trap();
  return 0;
}
