// A growable byte block that reallocates in steps of 8192 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/lxstream.h"

class TLXByteArray {
 public:
  static constexpr int64_t GrowthStep = 8192;

  TLXByteArray();

  // Growing beyond the capacity, or shrinking below capacity - 8192, reallocates
  // to n + 8192 bytes keeping the content; otherwise only the count changes.
  void SetSize(int64_t n);
  int64_t Size() const { return count_; }
  int64_t Capacity() const { return static_cast<int64_t>(block_.size()); }

  void AppendByte(uint8_t b);
  // Reads up to n bytes from the stream onto the end; returns how many were read.
  int64_t AppendFromStream(TLXStream& stream, int64_t n);

  uint8_t* Data() { return block_.data(); }
  const uint8_t* Data() const { return block_.data(); }

 private:
  void Reallocate(int64_t capacity);

  int64_t count_ = 0;
  std::vector<uint8_t> block_;
};
