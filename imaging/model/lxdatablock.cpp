/*
 * Copies a caller's buffer into the block; a null pointer or zero length empties it.
 */
#include "imaging/model/lxdatablock.h"

void TLXDataBlock::LoadFromBuffer(const void* data, size_t length) {
  if (data == nullptr || length == 0) {
    data_.clear();
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  data_.assign(p, p + length);
}
