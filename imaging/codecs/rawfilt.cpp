#include "imaging/codecs/rawfilt.h"

namespace {
// Tried last, after every other format. Camera files are identified by
// content together with their decoder; until then TIFF-structured camera
// files are recognised by their extension (DetectFileType).
bool IsCameraRawSignature(TLXStream&, const TLXDetectHead&) { return false; }
}  // namespace

const TLXFormatDescriptor RawFormat = {
    .Code = lxftRAW,
    .Name = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR",
    .ParamsOnlyRead = true,
    .Tests = {{22, &IsCameraRawSignature}},
};
