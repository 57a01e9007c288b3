// Puts a stream back where it was when the guard was made, also when the
// scope is left by an exception. Content tests use it: each one must leave
// the stream where it found it.
#pragma once

#include <cstdint>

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

inline uint16_t LXGetWordLE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LXGetDWordLE(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t LXGetWordBE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LXGetDWordBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
