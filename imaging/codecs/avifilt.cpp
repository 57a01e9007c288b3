#include "imaging/codecs/avifilt.h"

namespace {
bool IsAviSignature(TLXStream&, const TLXDetectHead& h) {
  return h.Avail >= 12 && h.StartsWith("RIFF") && std::string_view(reinterpret_cast<const char*>(h.Bytes) + 8, 4) == "AVI ";
}
}  // namespace

const TLXFormatDescriptor AviFormat = {
    .Code = lxftAVI,
    .FileOnly = true,
    .Tests = {{17, &IsAviSignature}},
};
