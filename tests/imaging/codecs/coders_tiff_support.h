// Test helpers for the LZW and CCITT coder tests: a minimal one-strip TIFF
// writer (so peers can decode what our coders produce) and a minimal reader of
// the first IFD of a TIFF a peer wrote (to pull out its strip data).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace coders_test {

struct TMiniTiff {
  int Width = 0;
  int Height = 0;
  int BitsPerSample = 8;
  int Compression = 1;
  int Photometric = 1;  // 0 WhiteIsZero, 1 BlackIsZero
  int FillOrder = 1;
  int T4Options = -1;  // written when >= 0
  int T6Options = -1;  // written when >= 0
  std::string Strip;   // the one strip's bytes
};

// Little-endian TIFF: header, strip, IFD.
inline std::string BuildMiniTiff(const TMiniTiff& t) {
  std::string out;
  auto put16 = [&](uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  out = "II";
  put16(42);
  const uint32_t stripOffset = 8;
  uint32_t ifd = stripOffset + static_cast<uint32_t>(t.Strip.size());
  ifd += ifd & 1;
  put32(ifd);
  out += t.Strip;
  if (out.size() & 1) out += '\0';
  std::vector<std::pair<int, uint32_t>> tags = {
      {256, static_cast<uint32_t>(t.Width)},   {257, static_cast<uint32_t>(t.Height)},
      {258, static_cast<uint32_t>(t.BitsPerSample)}, {259, static_cast<uint32_t>(t.Compression)},
      {262, static_cast<uint32_t>(t.Photometric)}, {266, static_cast<uint32_t>(t.FillOrder)},
      {273, stripOffset},                        {277, 1},
      {278, static_cast<uint32_t>(t.Height)},  {279, static_cast<uint32_t>(t.Strip.size())},
  };
  if (t.T4Options >= 0) tags.push_back({292, static_cast<uint32_t>(t.T4Options)});
  if (t.T6Options >= 0) tags.push_back({293, static_cast<uint32_t>(t.T6Options)});
  put16(static_cast<uint32_t>(tags.size()));
  for (const auto& [tag, value] : tags) {
    const bool isLong = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279 || tag == 292 ||
                        tag == 293;
    put16(static_cast<uint32_t>(tag));
    put16(isLong ? 4 : 3);
    put32(1);
    if (isLong) {
      put32(value);
    } else {
      put16(value);
      put16(0);
    }
  }
  put32(0);
  return out;
}

// First-IFD tags with a single value, and the single strip. Either byte order.
struct TParsedTiff {
  bool Ok = false;
  std::map<int, uint32_t> Tags;
  std::string Strip;
  uint32_t Tag(int tag, uint32_t def) const {
    auto it = Tags.find(tag);
    return it == Tags.end() ? def : it->second;
  }
};

inline TParsedTiff ParseMiniTiff(const std::string& f) {
  TParsedTiff r;
  if (f.size() < 8) return r;
  const bool be = f[0] == 'M';
  auto u8 = [&](size_t at) -> uint32_t { return at < f.size() ? static_cast<uint8_t>(f[at]) : 0; };
  auto u16 = [&](size_t at) -> uint32_t { return be ? (u8(at) << 8) | u8(at + 1) : u8(at) | (u8(at + 1) << 8); };
  auto u32 = [&](size_t at) -> uint32_t {
    return be ? (u16(at) << 16) | u16(at + 2) : u16(at) | (u16(at + 2) << 16);
  };
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + i * 12;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    if (count != 1) continue;
    r.Tags[static_cast<int>(tag)] = type == 3 ? u16(e + 8) : (type == 4 ? u32(e + 8) : u8(e + 8));
  }
  const uint32_t off = r.Tag(273, 0), len = r.Tag(279, 0);
  if (off == 0 || static_cast<size_t>(off) + len > f.size()) return r;
  r.Strip = f.substr(off, len);
  r.Ok = true;
  return r;
}

}  // namespace coders_test
