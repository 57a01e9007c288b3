#include "imaging/codecs/raw/rawciff.h"

namespace lxraw {

namespace {

constexpr int kMaxDepth = 8;
constexpr int kMaxRecords = 256;

std::vector<uint16_t> Words(const TRawData& d, int64_t at, int64_t size) {
  std::vector<uint16_t> w(static_cast<size_t>(size / 2));
  for (size_t i = 0; i < w.size(); ++i) w[i] = d.Get2(at + 2 * static_cast<int64_t>(i));
  return w;
}

}  // namespace

void ParseCiffHeap(const TRawData& d, int64_t start, int64_t end, TCiffInfo& info, int depth) {
  if (depth > kMaxDepth || info.Heaps >= kMaxCiffHeaps || end - start < 6 || !d.Has(start, end - start)) return;
  ++info.Heaps;
  const int64_t dir = start + d.Get4(end - 4);
  if (dir < start || dir + 2 > end) return;
  const int count = d.Get2(dir) < kMaxRecords ? d.Get2(dir) : kMaxRecords;
  for (int i = 0; i < count; ++i) {
    const int64_t rec = dir + 2 + 10 * static_cast<int64_t>(i);
    if (rec + 10 > end) break;
    const int tag = d.Get2(rec);
    const int64_t size = d.Get4(rec + 2), off = d.Get4(rec + 6);
    int64_t at = rec + 2, len = 8;  // data kept in the record
    if (tag < 0x4000) {
      at = start + off;
      len = size;
      if (at < start || len < 0 || at > end || len > end - at) continue;
    }
    switch (tag & 0x3FFF) {
      case 0x0805: info.Description = d.Text(at, len); break;
      case 0x080A:
        info.Make = d.Text(at, len);
        if (static_cast<int64_t>(info.Make.size()) + 1 < len)
          info.Model = d.Text(at + info.Make.size() + 1, len - static_cast<int64_t>(info.Make.size()) - 1);
        break;
      case 0x080B: info.Software = d.Text(at, len); break;
      case 0x1810:
        if (len >= 8) {
          info.ImageWidth = static_cast<int32_t>(d.Get4(at));
          info.ImageHeight = static_cast<int32_t>(d.Get4(at + 4));
        }
        break;
      case 0x2007:
      case 0x2008: info.Jpegs.emplace_back(at, len); break;
      case 0x102A: info.MakerNote4 = Words(d, at, len); break;
      case 0x102D: info.MakerNote1 = Words(d, at, len); break;
      case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
        if (tag < 0x4000) ParseCiffHeap(d, at, at + len, info, depth + 1);
        break;
      default: break;
    }
  }
}

std::vector<uint8_t> CiffMakerNote(const TCiffInfo& info) {
  std::vector<std::pair<int, const std::vector<uint16_t>*>> tags;
  if (!info.MakerNote1.empty()) tags.emplace_back(1, &info.MakerNote1);
  if (!info.MakerNote4.empty()) tags.emplace_back(4, &info.MakerNote4);
  std::vector<uint8_t> out;
  if (tags.empty()) return out;
  auto put16 = [&out](size_t at, uint32_t v) { out[at] = v & 0xFF; out[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  out.resize(2 + 12 * tags.size());
  put16(0, static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const auto& words = *tags[i].second;
    const size_t e = 2 + 12 * i;
    put16(e, tags[i].first);
    put16(e + 2, 3);  // SHORT
    put32(e + 4, static_cast<uint32_t>(words.size()));
    if (words.size() <= 2) {
      for (size_t k = 0; k < words.size(); ++k) put16(e + 8 + 2 * k, words[k]);
    } else {
      put32(e + 8, static_cast<uint32_t>(out.size()));
      const size_t at = out.size();
      out.resize(at + 2 * words.size());
      for (size_t k = 0; k < words.size(); ++k) put16(at + 2 * k, words[k]);
    }
  }
  return out;
}

}  // namespace lxraw
