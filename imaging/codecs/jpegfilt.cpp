#include "imaging/codecs/jpegfilt.h"

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

int64_t FindJpegStart(TLXStream& stream) {
  constexpr int kStarts = 100;
  TLXStreamPosGuard guard(stream);
  uint8_t buf[kStarts + 2];
  const int64_t n = LXReadUpTo(stream, buf, sizeof buf);
  for (int64_t i = 0; i + 2 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return guard.Start() + i;
  return -1;
}
