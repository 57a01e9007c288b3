/*
 * Keeps IPTC datasets as owned byte copies in the order they were added. Add, Clear and Assign all
 * set Changed, and each per-index accessor goes through Item, which throws ELXException for a bad
 * index.
 */
#include "imaging/model/lxiptc.h"

#include <string>

#include "imaging/model/lxtypes.h"

int TLXIPTCInfoList::Add(int record, int dataset, const void* data, int length) {
  TItem item{record, dataset, {}};
  // A null pointer or a length of 0 or less still appends an item, with empty data.
  if (data && length > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    item.data.assign(p, p + length);
  }
  items_.push_back(std::move(item));
  Changed = true;
  return Count() - 1;
}

void TLXIPTCInfoList::Clear() {
  items_.clear();
  Changed = true;
}

void TLXIPTCInfoList::Assign(const TLXIPTCInfoList& source) {
  if (&source != this) items_ = source.items_;
  Changed = true;
}

const TLXIPTCInfoList::TItem& TLXIPTCInfoList::Item(int index) const {
  if (index < 0 || index >= Count())
    throw ELXException("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

int TLXIPTCInfoList::RecordOf(int index) const { return Item(index).record; }
int TLXIPTCInfoList::DatasetOf(int index) const { return Item(index).dataset; }
const std::vector<uint8_t>& TLXIPTCInfoList::DataOf(int index) const { return Item(index).data; }
