/*
 * Holds (code, payload) entries in a vector in insertion order. Each entry owns its payload
 * through CopyOf, so callers may free their buffers after a call. Every index-taking method first
 * runs Item's range check, which throws ELXException before anything is changed.
 */
#include "imaging/model/lxmarkerlist.h"

#include <string>

#include "imaging/model/lxtypes.h"

const TLXMarkerList::TItem& TLXMarkerList::Item(int index) const {
  if (index < 0 || index >= Count())
    throw ELXException("Marker list index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

std::vector<uint8_t> TLXMarkerList::CopyOf(const void* data, size_t length) {
  // A null pointer or a zero length both give an empty payload, which MarkerData then reports as
  // nullptr.
  if (data == nullptr || length == 0) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + length);
}

uint8_t TLXMarkerList::MarkerType(int index) const { return Item(index).code; }

const uint8_t* TLXMarkerList::MarkerData(int index) const {
  const TItem& item = Item(index);
  return item.data.empty() ? nullptr : item.data.data();
}

int TLXMarkerList::MarkerLength(int index) const {
  return static_cast<int>(Item(index).data.size());
}

// Linear scan from the front, so when codes repeat only the earliest entry is found.
int TLXMarkerList::IndexOf(uint8_t code) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].code == code) return static_cast<int>(i);
  return -1;
}

int TLXMarkerList::AddMarker(uint8_t code, const void* data, size_t length) {
  items_.push_back(TItem{code, CopyOf(data, length)});
  return Count() - 1;
}

void TLXMarkerList::SetMarker(int index, uint8_t code, size_t length, const void* data) {
  Item(index);  // range check
  // Copy first: data may point into the entry being replaced.
  std::vector<uint8_t> copy = CopyOf(data, length);
  TItem& item = items_[static_cast<size_t>(index)];
  item.code = code;
  item.data = std::move(copy);
}

void TLXMarkerList::DeleteMarker(int index) {
  Item(index);  // range check
  items_.erase(items_.begin() + index);
}

void TLXMarkerList::Assign(const TLXMarkerList& source) {
  // Assigning a list to itself leaves it unchanged.
  if (&source == this) return;
  items_ = source.items_;
}
