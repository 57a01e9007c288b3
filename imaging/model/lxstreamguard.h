// Puts a stream back where it was when the guard was made, also when the
// scope is left by an exception. Content tests use it: each one must leave
// the stream where it found it.
#pragma once

#include <cstdint>

#include "imaging/model/lxbytes.h"
#include "imaging/model/lxstream.h"

class TLXStreamPosGuard {
 public:
  explicit TLXStreamPosGuard(TLXStream& stream) : stream_(stream), pos_(stream.Position()) {}
  ~TLXStreamPosGuard() {
    try {
      stream_.SetPosition(pos_);
    } catch (...) {
      // A stream that cannot seek back has nothing left to restore.
    }
  }
  TLXStreamPosGuard(const TLXStreamPosGuard&) = delete;
  TLXStreamPosGuard& operator=(const TLXStreamPosGuard&) = delete;

  int64_t Start() const { return pos_; }

 private:
  TLXStream& stream_;
  int64_t pos_;
};

// Reads up to count bytes at the position and returns how many were read;
// never raises for the end of data.
inline int64_t LXReadUpTo(TLXStream& stream, void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    int64_t n = stream.Read(p + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}
