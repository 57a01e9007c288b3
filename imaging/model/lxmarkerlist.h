// JPEG markers kept from a file so that a save can write them back: an ordered
// list of (marker code, payload) pairs. Codes are 224..239 for APP0..APP15 and
// 254 for COM; a payload excludes the two length bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TLXMarkerList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }

  // Entry accessors raise ELXException for an index out of range.
  uint8_t MarkerType(int index) const;
  const uint8_t* MarkerData(int index) const;  // null for an empty payload
  int MarkerLength(int index) const;

  // Index of the first entry with that code, -1 if none.
  int IndexOf(uint8_t code) const;

  // Appends a copy of the payload; returns the new entry's index.
  int AddMarker(uint8_t code, const void* data, size_t length);
  // Replaces entry index with a copy of the new payload.
  void SetMarker(int index, uint8_t code, size_t length, const void* data);
  void DeleteMarker(int index);
  void Clear() { items_.clear(); }
  // Replaces the content with copies of every entry of source, in order.
  void Assign(const TLXMarkerList& source);

 private:
  struct TItem {
    uint8_t code;
    std::vector<uint8_t> data;
  };
  const TItem& Item(int index) const;
  static std::vector<uint8_t> CopyOf(const void* data, size_t length);

  std::vector<TItem> items_;
};
