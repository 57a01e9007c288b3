#include "imaging/metadata/tiffdir.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "imaging/model/lxbytes.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

int TiffTypeSize(uint16_t type) {
  static const int kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

uint16_t TTIFFDir::Word(const uint8_t* p) const { return be_ ? LXGetWordBE(p) : LXGetWordLE(p); }
uint32_t TTIFFDir::DWord(const uint8_t* p) const { return be_ ? LXGetDWordBE(p) : LXGetDWordLE(p); }

bool TTIFFDir::ReadAt(int64_t offset, void* buf, int64_t size) const {
  if (offset < 0 || size < 0) return false;
  const int64_t pos = base_ + offset;
  if (pos < 0 || size > stream_.Size() - pos) return false;
  if (size == 0) return true;
  stream_.SetPosition(pos);
  return LXReadUpTo(stream_, buf, size) == size;
}

bool TTIFFDir::Load(int64_t offset) {
  entries_.clear();
  uint8_t c[2];
  if (!ReadAt(offset, c, 2)) return false;
  const uint32_t count = Word(c);
  // Only the entries the stream really holds.
  const int64_t avail = std::max<int64_t>(0, (stream_.Size() - (base_ + offset + 2)) / 12);
  const int64_t n = std::min<int64_t>(count, avail);
  std::vector<uint8_t> raw(size_t(n) * 12);
  if (n > 0 && !ReadAt(offset + 2, raw.data(), int64_t(raw.size()))) return false;
  entries_.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + i * 12;
    TTIFFEntry& e = entries_[size_t(i)];
    e.Tag = Word(p);
    e.Type = Word(p + 2);
    e.Count = DWord(p + 4);
    e.Value = DWord(p + 8);
    std::memcpy(e.Raw, p + 8, 4);
  }
  return true;
}

const TTIFFEntry* TTIFFDir::Find(uint16_t tag) const {
  for (const TTIFFEntry& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

uint32_t TTIFFDir::Count(uint16_t tag) const {
  const TTIFFEntry* e = Find(tag);
  return e ? e->Count : 0;
}

int64_t TTIFFDir::DataOffset(const TTIFFEntry& e) const {
  const int size = TiffTypeSize(e.Type);
  if (size == 0 || uint64_t(e.Count) * size <= 4) return -1;
  return e.Value;
}

int64_t TTIFFDir::Integer(const TTIFFEntry& e, uint32_t index, int64_t def) const {
  if (index >= e.Count) return def;
  const int size = TiffTypeSize(e.Type);
  if (size == 0) return def;
  uint8_t b[8];
  const bool inl = uint64_t(e.Count) * size <= 4;
  if (inl) {
    std::memcpy(b, e.Raw + size_t(index) * size, size_t(size));
  } else if (!ReadAt(int64_t(e.Value) + int64_t(index) * size, b, size)) {
    return def;
  }
  switch (e.Type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffUndefined:
      return b[0];
    case kTiffSByte:
      return int8_t(b[0]);
    case kTiffShort:
      return Word(b);
    case kTiffSShort:
      return int16_t(Word(b));
    case kTiffLong:
      return DWord(b);
    case kTiffSLong:
      return int32_t(DWord(b));
    case kTiffRational: {
      const uint32_t num = DWord(b), den = DWord(b + 4);
      return num / (den == 0 ? 1 : den);
    }
    case kTiffSRational: {
      const int32_t num = int32_t(DWord(b)), den = int32_t(DWord(b + 4));
      return num / (den == 0 ? 1 : den);
    }
    default:
      return def;
  }
}

int64_t TTIFFDir::Integer(uint16_t tag, uint32_t index, int64_t def) const {
  const TTIFFEntry* e = Find(tag);
  return e ? Integer(*e, index, def) : def;
}

double TTIFFDir::Rational(uint16_t tag, uint32_t index, double def) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || index >= e->Count) return def;
  uint8_t b[8];
  switch (e->Type) {
    case kTiffRational:
    case kTiffSRational: {
      if (!ReadAt(int64_t(e->Value) + int64_t(index) * 8, b, 8)) return def;
      if (e->Type == kTiffRational) {
        const uint32_t num = DWord(b), den = DWord(b + 4);
        return double(num) / double(den == 0 ? 1 : den);
      }
      const int32_t num = int32_t(DWord(b)), den = int32_t(DWord(b + 4));
      return double(num) / double(den == 0 ? 1 : den);
    }
    case kTiffFloat: {
      if (e->Count == 1) {
        std::memcpy(b, e->Raw, 4);
      } else if (!ReadAt(int64_t(e->Value) + int64_t(index) * 4, b, 4)) {
        return def;
      }
      const uint32_t bits = DWord(b);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case kTiffDouble: {
      if (!ReadAt(int64_t(e->Value) + int64_t(index) * 8, b, 8)) return def;
      uint64_t bits = be_ ? (uint64_t(LXGetDWordBE(b)) << 32) | LXGetDWordBE(b + 4)
                          : (uint64_t(LXGetDWordLE(b + 4)) << 32) | LXGetDWordLE(b);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return double(Integer(*e, index, int64_t(def)));
  }
}

std::vector<uint32_t> TTIFFDir::Integers(uint16_t tag, uint32_t maxCount) const {
  std::vector<uint32_t> out;
  const TTIFFEntry* e = Find(tag);
  if (!e) return out;
  const int size = TiffTypeSize(e->Type);
  if (size == 0) return out;
  int64_t n = std::min<int64_t>(e->Count, maxCount);
  if (uint64_t(e->Count) * size <= 4) {
    for (int64_t i = 0; i < n; ++i) out.push_back(uint32_t(Integer(*e, uint32_t(i))));
    return out;
  }
  // Values running past the end of the stream make the whole array unusable.
  const int64_t start = base_ + int64_t(e->Value);
  if (n <= 0 || n > (stream_.Size() - start) / size) return out;
  std::vector<uint8_t> raw(size_t(n) * size);
  if (!ReadAt(e->Value, raw.data(), int64_t(raw.size()))) return out;
  out.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + i * size;
    uint32_t v;
    switch (e->Type) {
      case kTiffShort:
      case kTiffSShort:
        v = Word(p);
        break;
      case kTiffLong:
      case kTiffSLong:
        v = DWord(p);
        break;
      case kTiffRational:
      case kTiffSRational: {
        const uint32_t den = DWord(p + 4);
        v = DWord(p) / (den == 0 ? 1 : den);
        break;
      }
      default:
        v = p[0];
        break;
    }
    out[size_t(i)] = v;
  }
  return out;
}

bool TTIFFDir::String(uint16_t tag, std::string& out) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || e->Count > 0xFFFFF) return false;
  if (e->Count <= 4) {
    std::string s(reinterpret_cast<const char*>(e->Raw), e->Count);
    if (e->Type == kTiffAscii && !s.empty() && s.back() == '\0') s.pop_back();
    out = s;
    return true;
  }
  std::string s(e->Count, '\0');
  if (!ReadAt(e->Value, s.data(), e->Count)) return false;
  if (s.back() == '\0') s.pop_back();
  out = s;
  return true;
}

bool TTIFFDir::WideString(uint16_t tag, std::u16string& out) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || e->Count > 0xFFFFF) return false;
  std::vector<uint8_t> b(e->Count);
  if (e->Count <= 4) {
    if (e->Count > 0) std::memcpy(b.data(), e->Raw, e->Count);
  } else if (!ReadAt(e->Value, b.data(), e->Count)) {
    return false;
  }
  std::u16string s(e->Count / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(LXGetWordLE(b.data() + 2 * i));
  if (!s.empty() && s.back() == u'\0') s.pop_back();
  out = s;
  return true;
}

std::vector<uint8_t> TTIFFDir::Blob(uint16_t tag) const {
  std::vector<uint8_t> out;
  const TTIFFEntry* e = Find(tag);
  if (!e) return out;
  const uint64_t n = uint64_t(e->Count) * uint64_t(std::max(1, TiffTypeSize(e->Type)));
  if (n <= 4) {
    out.assign(e->Raw, e->Raw + n);
    return out;
  }
  if (int64_t(n) > stream_.Size()) return out;
  out.resize(size_t(n));
  if (!ReadAt(e->Value, out.data(), int64_t(n))) out.clear();
  return out;
}

TTIFFChainInfo TiffWalkChain(TLXStream& stream, int64_t base, const std::function<bool(int, int64_t)>& visit) {
  TTIFFChainInfo info;
  const int64_t size = stream.Size();
  uint8_t h[8];
  if (base < 0 || base + 8 > size) return info;
  stream.SetPosition(base);
  if (LXReadUpTo(stream, h, 8) != 8) return info;
  if (h[0] == 'I' && h[1] == 'I')
    info.BigEndian = false;
  else if (h[0] == 'M' && h[1] == 'M')
    info.BigEndian = true;
  else
    return info;
  info.Valid = true;
  TTIFFDir dir(stream, base, info.BigEndian);
  int64_t offset = dir.DWord(h + 4);
  info.FirstIFD = offset;
  std::set<int64_t> seen;
  while (offset >= 8 && base + offset < size) {
    uint8_t c[2];
    if (!dir.ReadAt(offset, c, 2)) break;
    const uint32_t count = dir.Word(c);
    if (count == 0) break;
    seen.insert(offset);
    const int index = info.Count++;
    info.LastIFD = offset;
    info.LastNextPos = offset + 2 + int64_t(count) * 12;
    if (visit && !visit(index, offset)) break;
    uint8_t n[4];
    if (base + info.LastNextPos >= size || !dir.ReadAt(info.LastNextPos, n, 4)) break;
    const int64_t next = dir.DWord(n);
    if (next == 0 || next == offset || seen.count(next) != 0) break;
    offset = next;
  }
  return info;
}
