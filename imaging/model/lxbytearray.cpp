/*
 * Keeps a byte block whose capacity runs up to GrowthStep ahead of the count, so repeated appends
 * reallocate about once per step. SetSize is the only resizer, and both append methods go through
 * it.
 */
#include "imaging/model/lxbytearray.h"

#include <algorithm>
#include <cstring>

TLXByteArray::TLXByteArray() : block_(static_cast<size_t>(GrowthStep)) {}

void TLXByteArray::Reallocate(int64_t capacity) {
  std::vector<uint8_t> block(static_cast<size_t>(capacity));
  std::memcpy(block.data(), block_.data(), static_cast<size_t>(std::min(count_, capacity)));
  block_.swap(block);
}

void TLXByteArray::SetSize(int64_t n) {
  if (n < 0) n = 0;
  // Example: capacity 8192 and n 8193 grows to 16385; capacity 16385 and n 100 (below 8193)
  // shrinks to 8292.
  if (n > Capacity() || n < Capacity() - GrowthStep) Reallocate(n + GrowthStep);
  count_ = n;
}

void TLXByteArray::AppendByte(uint8_t b) {
  SetSize(count_ + 1);
  block_[static_cast<size_t>(count_ - 1)] = b;
}

int64_t TLXByteArray::AppendFromStream(TLXStream& stream, int64_t n) {
  if (n <= 0) return 0;
  // A large count (from a damaged file, say) grows the block no further than the data left.
  if (n > GrowthStep) n = std::min(n, stream.Remaining());
  int64_t start = count_;
  SetSize(start + n);
  int64_t got = std::clamp<int64_t>(stream.Read(block_.data() + start, n), 0, n);
  SetSize(start + got);
  return got;
}
