#include "imaging/codecs/pcxfilter.h"

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsDcxStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  const int64_t size = stream.Size();
  uint8_t b[4];
  if (LXReadUpTo(stream, b, 4) != 4 || LXGetDWordLE(b) != DcxMagic) return false;
  for (int i = 0; i < DcxMaxPages; ++i) {
    if (LXReadUpTo(stream, b, 4) != 4) break;
    const uint32_t offset = LXGetDWordLE(b);
    if (offset == 0) break;
    if (offset >= static_cast<uint64_t>(size)) return false;
  }
  return true;
}
