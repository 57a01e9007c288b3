#include "imaging/codecs/icofilt.h"

#include <cstdint>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

namespace {

bool IsIconDirectory(TLXStream& stream, uint16_t wantedType) {
  TLXStreamPosGuard guard(stream);
  if (stream.Size() - guard.Start() < 23) return false;
  uint8_t h[6];
  if (LXReadUpTo(stream, h, 6) != 6) return false;
  const uint16_t count = LXGetWordLE(h + 4);
  if (LXGetWordLE(h) != 0 || LXGetWordLE(h + 2) != wantedType || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[16];
    if (LXReadUpTo(stream, e, 16) != 16) return false;
    const uint32_t entryEnd = 6 + 16 * (i + 1);
    if (e[3] != 0 || LXGetDWordLE(e + 8) == 0 || LXGetDWordLE(e + 12) < entryEnd) return false;
  }
  return true;
}

}  // namespace

bool IsIcoStream(TLXStream& stream) { return IsIconDirectory(stream, 1); }
bool IsCurStream(TLXStream& stream) { return IsIconDirectory(stream, 2); }
