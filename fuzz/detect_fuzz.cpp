// Content detection on arbitrary bytes: must never raise, crash, hang or
// leave the stream anywhere but where it started.
#include <cstdint>
#include <cstdlib>

#include "imaging/io/iodetect.h"
#include "imaging/model/lxstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLXMemStream stream(data, static_cast<int64_t>(size));
  // Also detect from a position inside the data, as for chained images.
  const int64_t start = size > 0 ? data[0] % 8 : 0;
  stream.SetPosition(start <= static_cast<int64_t>(size) ? start : 0);
  const int64_t before = stream.Position();
  const int type = DetectStreamType(stream);
  if (type < 0 || stream.Position() != before) std::abort();
  return 0;
}
