#include "imaging/codecs/pngfilt.h"

#include <cstdint>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsPngStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[8];
  if (LXReadUpTo(stream, h, 8) != 8) return false;
  return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}
