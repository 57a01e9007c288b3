// The IPTC datasets of an image: record number, dataset number and an owned copy of
// the data, in file order. Changed tells that the list was edited since it was read.
#pragma once

#include <cstdint>
#include <vector>

class TLXIPTCInfoList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Appends a copy of length bytes of data; returns the new item's index.
  int Add(int record, int dataset, const void* data, int length);
  void Clear();
  // Replaces the content with a copy of every dataset of source.
  void Assign(const TLXIPTCInfoList& source);

  // Raise ELXException for an index out of range.
  int RecordOf(int index) const;
  int DatasetOf(int index) const;
  const std::vector<uint8_t>& DataOf(int index) const;

  // Set by every Add, Clear and Assign; the reader clears it after filling the list.
  bool Changed = false;

 private:
  struct TItem {
    int record;
    int dataset;
    std::vector<uint8_t> data;
  };
  const TItem& Item(int index) const;

  std::vector<TItem> items_;
};
