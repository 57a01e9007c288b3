// Small hand-built metafiles for the player's tests: an EMF of 96 x 96
// pixels (frame 0..2540 in 0.01 mm, a 96-per-inch reference device, so one
// logical unit is one pixel in MM_TEXT) and a placeable WMF whose bounds
// are given in units of 1/96 inch.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TEmfBuilder {
 public:
  explicit TEmfBuilder(int32_t frameRight = 2540, int32_t frameBottom = 2540, uint16_t handles = 16) {
    for (int32_t v : {1, 88, 0, 0, 95, 95, 0, 0, frameRight, frameBottom, 0x464D4520, 0x10000, 0, 0}) Put(v);
    Put16(handles);
    Put16(0);
    for (int32_t v : {0, 0, 0, 960, 960, 254, 254}) Put(v);
  }
  // A record of 32-bit values after type and size.
  TEmfBuilder& Rec(uint32_t type, std::initializer_list<int32_t> values) {
    Put(static_cast<int32_t>(type));
    Put(static_cast<int32_t>(8 + 4 * values.size()));
    for (int32_t v : values) Put(v);
    ++records_;
    return *this;
  }
  // A record with raw payload bytes (padded to 4).
  TEmfBuilder& Raw(uint32_t type, const std::string& payload) {
    std::string p = payload;
    while (p.size() % 4) p += '\0';
    Put(static_cast<int32_t>(type));
    Put(static_cast<int32_t>(8 + p.size()));
    data_ += p;
    ++records_;
    return *this;
  }
  std::string Finish() {
    Rec(14, {0, 16, 20});
    std::string d = data_;
    SetAt(d, 48, static_cast<uint32_t>(d.size()));
    SetAt(d, 52, records_ + 1);
    return d;
  }
  static void SetAt(std::string& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
  }

 private:
  void Put(int32_t v) {
    for (int i = 0; i < 4; ++i) data_ += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  void Put16(uint16_t v) {
    data_ += static_cast<char>(v);
    data_ += static_cast<char>(v >> 8);
  }
  std::string data_;
  uint32_t records_ = 0;
};

class TWmfBuilder {
 public:
  // Placeable with bounds (0, 0, w, h) in units of 1/unitsPerInch inch.
  TWmfBuilder(int16_t w, int16_t h, uint16_t unitsPerInch = 96, uint16_t objects = 16, bool placeable = true) {
    if (placeable) {
      for (int v : {0xCDD7, 0x9AC6, 0, 0, 0, int(w), int(h), int(unitsPerInch), 0, 0, 0})
        Put16(static_cast<uint16_t>(v));
    }
    start_ = data_.size();
    for (int v : {1, 9, 0x300, 0, 0, int(objects), 0, 0, 0}) Put16(static_cast<uint16_t>(v));
  }
  // A record of 16-bit parameters (in file order).
  TWmfBuilder& Rec(uint16_t function, std::initializer_list<int> params) {
    const uint32_t words = 3 + static_cast<uint32_t>(params.size());
    Put16(static_cast<uint16_t>(words));
    Put16(static_cast<uint16_t>(words >> 16));
    Put16(function);
    for (int v : params) Put16(static_cast<uint16_t>(v));
    return *this;
  }
  // A record with raw parameter bytes (padded to a word).
  TWmfBuilder& Raw(uint16_t function, const std::string& payload) {
    std::string p = payload;
    if (p.size() % 2) p += '\0';
    const uint32_t words = 3 + static_cast<uint32_t>(p.size() / 2);
    Put16(static_cast<uint16_t>(words));
    Put16(static_cast<uint16_t>(words >> 16));
    Put16(function);
    data_ += p;
    return *this;
  }
  std::string Finish() {
    Rec(0, {});
    std::string d = data_;
    const uint32_t words = static_cast<uint32_t>((d.size() - start_) / 2);
    d[start_ + 6] = static_cast<char>(words);
    d[start_ + 7] = static_cast<char>(words >> 8);
    d[start_ + 8] = static_cast<char>(words >> 16);
    d[start_ + 9] = static_cast<char>(words >> 24);
    return d;
  }

 private:
  void Put16(uint16_t v) {
    data_ += static_cast<char>(v);
    data_ += static_cast<char>(v >> 8);
  }
  std::string data_;
  size_t start_ = 0;
};

// Little-endian byte helpers for payloads.
inline std::string Le16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
  }
  return s;
}
inline std::string Le32(std::initializer_list<int64_t> values) {
  std::string s;
  for (int64_t v : values)
    for (int i = 0; i < 4; ++i) s += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}
