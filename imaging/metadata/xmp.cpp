#include "imaging/metadata/xmp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/model/lxmarkerlist.h"

namespace {
const char kXmpName[] = "http://ns.adobe.com/xap/1.0/";
}  // namespace

std::string XmpPacket(const TLXMarkerList& list) {
  const size_t name = sizeof kXmpName;  // with its zero
  for (int i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xE1) continue;
    const uint8_t* d = list.MarkerData(i);
    const size_t n = static_cast<size_t>(list.MarkerLength(i));
    if (d == nullptr || n <= name || std::memcmp(d, kXmpName, name) != 0) continue;
    return std::string(reinterpret_cast<const char*>(d) + name, n - name);
  }
  return {};
}
