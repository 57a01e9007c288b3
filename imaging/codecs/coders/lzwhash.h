// The string table of the LZW compressors (GIF and TIFF): an open-addressing
// hash from (prefix code, next byte) to the code of that string, 5003 slots
// with secondary probing, the scheme of classic Unix compress.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

class TLZWHashTable {
 public:
  TLZWHashTable() {
    keys_.fill(-1);
    codes_.fill(0);
  }

  // The code of the string prefix + byte, or -1; then slot is where it can be added.
  int Find(int prefix, int byte, int& slot) const {
    const int32_t key = Key(prefix, byte);
    int i = (byte << kShift) ^ prefix;
    if (keys_[i] == key) return codes_[i];
    if (keys_[i] >= 0) {
      const int d = i == 0 ? 1 : kSize - i;
      do {
        i -= d;
        if (i < 0) i += kSize;
        if (keys_[i] == key) return codes_[i];
      } while (keys_[i] > 0);
    }
    slot = i;
    return -1;
  }
  void Add(int slot, int prefix, int byte, int code) {
    keys_[slot] = Key(prefix, byte);
    codes_[slot] = static_cast<uint16_t>(code);
  }
  void Clear() { std::fill(keys_.begin(), keys_.end(), -1); }

 private:
  static constexpr int kSize = 5003;
  static constexpr int kShift = 4;
  static int32_t Key(int prefix, int byte) { return (byte << 12) + prefix; }

  // Inside the object, so that a coder's state is one allocation.
  std::array<int32_t, kSize> keys_;
  std::array<uint16_t, kSize> codes_;
};
