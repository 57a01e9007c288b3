#include "imaging/codecs/tiffilt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsTiffStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  int64_t size = stream.Size();
  if (size <= 8) return false;
  uint8_t h[9] = {};
  if (LXReadUpTo(stream, h, 9) < 8) return false;
  if (h[0] == 'I' && h[1] == 'I') return LXGetDWordLE(h + 4) < static_cast<uint64_t>(size);
  if (h[0] == 'M' && h[1] == 'M')
    return LXGetDWordBE(h + 4) < static_cast<uint64_t>(size) && !(h[8] == 0xBA);
  return false;
}

namespace {

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

struct TRawEntry {
  uint16_t tag, type;
  uint32_t count;
  uint8_t value[4];  // the value field in file order
};

// A count-1 SHORT or LONG value held in the value field.
uint32_t EntryValue(const TRawEntry& e, bool bigEndian) {
  if (e.type == kTypeShort) return bigEndian ? LXGetWordBE(e.value) : LXGetWordLE(e.value);
  if (e.type == kTypeLong) return bigEndian ? LXGetDWordBE(e.value) : LXGetDWordLE(e.value);
  return e.value[0];
}

}  // namespace

bool IsCameraRawTiff(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  const int64_t base = guard.Start();
  const int64_t size = stream.Size();
  uint8_t h[8];
  if (LXReadUpTo(stream, h, 8) != 8) return false;
  bool be;
  if (h[0] == 'I' && h[1] == 'I')
    be = false;
  else if (h[0] == 'M' && h[1] == 'M')
    be = true;
  else
    return false;
  uint32_t ifd = be ? LXGetDWordBE(h + 4) : LXGetDWordLE(h + 4);
  if (base + int64_t(ifd) + 2 > size) return false;
  stream.SetPosition(base + ifd);
  uint8_t c[2];
  if (LXReadUpTo(stream, c, 2) != 2) return false;
  const uint32_t count = be ? LXGetWordBE(c) : LXGetWordLE(c);
  // Only the entries the stream really holds are read.
  const int64_t avail = (size - (base + ifd + 2)) / 12;
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, avail));
  std::vector<uint8_t> dir(size_t(n) * 12);
  if (n > 0 && LXReadUpTo(stream, dir.data(), int64_t(dir.size())) != int64_t(dir.size())) return false;

  bool hasSubIfds = false, hasEpId = false;
  uint32_t width = 0, length = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = dir.data() + size_t(i) * 12;
    TRawEntry e;
    e.tag = be ? LXGetWordBE(p) : LXGetWordLE(p);
    e.type = be ? LXGetWordBE(p + 2) : LXGetWordLE(p + 2);
    e.count = be ? LXGetDWordBE(p + 4) : LXGetDWordLE(p + 4);
    for (int k = 0; k < 4; ++k) e.value[k] = p[8 + k];
    switch (e.tag) {
      case 50706:  // DNGVersion
        if (e.type == kTypeByte && e.count == 4) return true;
        break;
      case 262:  // PhotometricInterpretation
        if (e.type == kTypeShort && e.count == 1) {
          uint32_t v = EntryValue(e, be);
          if (v == 32803 || v == 34892) return true;
        }
        break;
      case 256:
        width = EntryValue(e, be);
        break;
      case 257:
        length = EntryValue(e, be);
        break;
      case 330:
        hasSubIfds = true;
        break;
      case 37398:
        hasEpId = true;
        break;
      default:
        break;
    }
  }
  return hasSubIfds && hasEpId && width < 200 && length < 200;
}
