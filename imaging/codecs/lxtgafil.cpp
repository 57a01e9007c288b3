#include "imaging/codecs/lxtgafil.h"

#include <cstdint>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsTgaStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[18];
  if (LXReadUpTo(stream, h, 18) != 18) return false;
  const uint8_t cmapType = h[1], imageType = h[2], depth = h[16];
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                      imageType == 10 || imageType == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && cmapType <= 1 && LXGetWordLE(h + 12) != 0 && LXGetWordLE(h + 14) != 0;
}
