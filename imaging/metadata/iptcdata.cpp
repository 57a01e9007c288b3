#include "imaging/metadata/iptcdata.h"

#include "imaging/model/lxbytes.h"
#include "imaging/model/lxiptc.h"

namespace {

// "Photoshop 3.0" with its zero, the resource signature, the IPTC resource
// number and an empty (padded) name.
const uint8_t kPhotoshopHeader[22] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                                      '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};

}  // namespace

std::vector<uint8_t> IptcEncodeDatasets(const TLXIPTCInfoList& list) {
  std::vector<uint8_t> out;
  for (int i = 0; i < list.Count(); ++i) {
    const std::vector<uint8_t>& d = list.DataOf(i);
    const int record = list.RecordOf(i), dataset = list.DatasetOf(i);
    if (d.empty() || (record == 2 && dataset == 0)) continue;
    out.push_back(0x1C);
    out.push_back(static_cast<uint8_t>(record));
    out.push_back(static_cast<uint8_t>(dataset));
    const uint32_t n = static_cast<uint32_t>(d.size());
    if (n < 0x8000) {
      uint8_t len[2];
      LXPutWordBE(len, n);
      out.insert(out.end(), len, len + 2);
    } else {
      uint8_t ext[6] = {0x80, 0x04};
      LXPutDWordBE(ext + 2, n);
      out.insert(out.end(), ext, ext + 6);
    }
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

void IptcDecodeDatasets(const uint8_t* data, size_t size, TLXIPTCInfoList& list) {
  list.Clear();
  size_t p = 0;
  while (p < size && data[p] != 0x1C) ++p;
  while (p + 5 <= size && data[p] == 0x1C) {
    const int record = data[p + 1], dataset = data[p + 2];
    int64_t length;
    size_t header;
    if (data[p + 3] & 0x80) {
      header = 9;
      if (p + header > size) break;
      const int32_t v = static_cast<int32_t>(LXGetDWordBE(data + p + 5));
      length = v < 0 ? -int64_t(v) : int64_t(v);
    } else {
      header = 5;
      length = LXGetWordBE(data + p + 3);
    }
    if (length > int64_t(size - p - header)) break;
    list.Add(record, dataset, data + p + header, static_cast<int>(length));
    p += header + static_cast<size_t>(length);
  }
  list.Changed = false;
}

void IptcParseApp13Payload(const uint8_t* data, size_t size, TLXIPTCInfoList& list) {
  if (data == nullptr) size = 0;
  IptcDecodeDatasets(data, size, list);
}

std::vector<uint8_t> IptcBuildApp13Payload(const TLXIPTCInfoList& list) {
  const std::vector<uint8_t> sets = IptcEncodeDatasets(list);
  if (sets.empty()) return {};
  std::vector<uint8_t> out(kPhotoshopHeader, kPhotoshopHeader + sizeof kPhotoshopHeader);
  uint8_t len[4];
  LXPutDWordBE(len, static_cast<uint32_t>(sets.size()));
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), sets.begin(), sets.end());
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}
