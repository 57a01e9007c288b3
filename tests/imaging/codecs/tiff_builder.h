// Small TIFF files assembled entry by entry, in either byte order, so that
// reader tests can describe exactly the file they need (odd tags, broken
// offsets, looping chains).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tifftest {

using Bytes = std::vector<uint8_t>;

class TiffBuilder {
 public:
  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    Bytes data;  // the values in file order
  };

  explicit TiffBuilder(bool bigEndian = false) : be_(bigEndian) { NewPage(); }

  // Starts the next IFD of the chain (the builder starts with one).
  void NewPage() { pages_.emplace_back(); }

  Bytes W16(uint32_t v) const {
    return be_ ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
  }
  Bytes W32(uint32_t v) const {
    return be_ ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
               : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }

  // Adds an entry, replacing one of the same tag.
  void Raw(uint16_t tag, uint16_t type, uint32_t count, const Bytes& data) {
    auto& es = Page().entries;
    es.erase(std::remove_if(es.begin(), es.end(), [&](const Entry& e) { return e.tag == tag; }), es.end());
    es.push_back({tag, type, count, data});
  }
  void Short(uint16_t tag, const std::vector<uint32_t>& v) {
    Bytes d;
    for (uint32_t x : v) Append(d, W16(x));
    Raw(tag, 3, uint32_t(v.size()), d);
  }
  void Long(uint16_t tag, const std::vector<uint32_t>& v) {
    Bytes d;
    for (uint32_t x : v) Append(d, W32(x));
    Raw(tag, 4, uint32_t(v.size()), d);
  }
  void Rational(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& v) {
    Bytes d;
    for (auto [n, den] : v) {
      Append(d, W32(n));
      Append(d, W32(den));
    }
    Raw(tag, 5, uint32_t(v.size()), d);
  }
  void Ascii(uint16_t tag, const std::string& s) {
    Bytes d(s.begin(), s.end());
    d.push_back(0);
    Raw(tag, 2, uint32_t(d.size()), d);
  }
  // The basic tags of an image.
  void Image(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric,
             uint32_t compression = 1) {
    Long(256, {width});
    Long(257, {height});
    std::vector<uint32_t> b(samples, bits);
    Short(258, b);
    Short(259, {compression});
    Short(262, {photometric});
    Short(277, {samples});
  }
  // Pixel data as strips: adds StripOffsets (273) and, unless told otherwise,
  // StripByteCounts (279).
  void Strips(const std::vector<Bytes>& strips, bool withCounts = true) {
    Page().strips = strips;
    Page().stripCounts = withCounts;
    Page().tiles = false;
  }
  // The same as tiles (324/325).
  void Tiles(const std::vector<Bytes>& tiles) {
    Page().strips = tiles;
    Page().stripCounts = true;
    Page().tiles = true;
  }
  // An EXIF sub-directory (34665) holding these entries.
  void Exif(const std::vector<Entry>& entries) { Page().exif = entries; }
  // Makes the next-IFD field of the last page point at page `to` (a loop).
  void LoopTo(int to) { loopTo_ = to; }
  // Overrides an out-of-line data offset: strips start here instead.
  void StripOffsetOverride(uint32_t offset) { Page().stripOffsetOverride = offset; }

  std::string Build() {
    Bytes out = be_ ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    Append(out, W32(0));
    std::vector<size_t> ifdAt, nextField;
    for (PageData& p : pages_) {
      std::vector<Entry> entries = p.entries;
      if (!p.strips.empty()) {
        std::vector<uint32_t> offs, counts;
        for (const Bytes& s : p.strips) {
          offs.push_back(uint32_t(out.size()));
          counts.push_back(uint32_t(s.size()));
          Append(out, s);
          if (out.size() & 1) out.push_back(0);
        }
        if (p.stripOffsetOverride) offs.assign(offs.size(), *p.stripOffsetOverride);
        Bytes od, cd;
        for (uint32_t o : offs) Append(od, W32(o));
        for (uint32_t c : counts) Append(cd, W32(c));
        entries.push_back({uint16_t(p.tiles ? 324 : 273), 4, uint32_t(offs.size()), od});
        if (p.stripCounts) entries.push_back({uint16_t(p.tiles ? 325 : 279), 4, uint32_t(counts.size()), cd});
      }
      if (!p.exif.empty()) {
        const uint32_t at = WriteIfd(out, p.exif, nullptr);
        entries.push_back({34665, 4, 1, W32(at)});
      }
      size_t next = 0;
      ifdAt.push_back(WriteIfd(out, entries, &next));
      nextField.push_back(next);
    }
    Put32(out, 4, uint32_t(ifdAt[0]));
    for (size_t i = 0; i + 1 < pages_.size(); ++i) Put32(out, nextField[i], uint32_t(ifdAt[i + 1]));
    if (loopTo_ >= 0) Put32(out, nextField.back(), uint32_t(ifdAt[size_t(loopTo_)]));
    return std::string(out.begin(), out.end());
  }

 private:
  struct PageData {
    std::vector<Entry> entries;
    std::vector<Bytes> strips;
    bool stripCounts = true;
    bool tiles = false;
    std::vector<Entry> exif;
    std::optional<uint32_t> stripOffsetOverride;
  };

  static void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
  void Put32(Bytes& out, size_t at, uint32_t v) const {
    const Bytes b = W32(v);
    std::copy(b.begin(), b.end(), out.begin() + long(at));
  }
  PageData& Page() { return pages_.back(); }

  // Writes the entries' long data, then the IFD (sorted by tag); returns its
  // offset and where its next-IFD field is.
  uint32_t WriteIfd(Bytes& out, std::vector<Entry> entries, size_t* nextField) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<Bytes> values;
    for (const Entry& e : entries) {
      if (e.data.size() <= 4) {
        Bytes v = e.data;
        v.resize(4, 0);
        values.push_back(v);
      } else {
        if (out.size() & 1) out.push_back(0);
        values.push_back(W32(uint32_t(out.size())));
        Append(out, e.data);
      }
    }
    if (out.size() & 1) out.push_back(0);
    const uint32_t at = uint32_t(out.size());
    Append(out, W16(uint32_t(entries.size())));
    for (size_t i = 0; i < entries.size(); ++i) {
      Append(out, W16(entries[i].tag));
      Append(out, W16(entries[i].type));
      Append(out, W32(entries[i].count));
      Append(out, values[i]);
    }
    if (nextField) *nextField = out.size();
    Append(out, W32(0));
    return at;
  }

  bool be_;
  std::vector<PageData> pages_;
  int loopTo_ = -1;
};

}  // namespace tifftest
