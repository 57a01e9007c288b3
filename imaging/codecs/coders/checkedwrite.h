// The checked write every codec uses: all bytes reach the stream, or the
// call fails with a reason.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/model/lxprogress.h"
#include "imaging/model/lxstream.h"

// Writes count bytes; a short write (disk full, closed pipe) reports
// "short write: N of M bytes" through the progress record and gives false.
inline bool LXWriteChecked(TLXStream& stream, const void* data, int64_t count, TProgressRec& progress) {
  if (count <= 0) return true;
  const int64_t done = stream.Write(data, count);
  if (done == count) return true;
  progress.Abort("short write: " + std::to_string(done < 0 ? 0 : done) + " of " + std::to_string(count) + " bytes");
  return false;
}
