// Little- and big-endian integers in byte buffers: the one set of byte
// helpers every codec uses.
#pragma once

#include <cstdint>
#include <vector>

// Reads go byte by byte, so p needs no alignment and the result does not depend on the host byte
// order; p must have two (or four) readable bytes.
inline uint16_t LXGetWordLE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LXGetDWordLE(const uint8_t* p) {
  // Casting to uint32_t before shifting keeps p[3] << 24 out of signed int overflow.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t LXGetWordBE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LXGetDWordBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Only the low 16 bits of v are stored, e.g. 0x12345 writes 0x45 then 0x23.
inline void LXPutWordLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void LXPutDWordLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void LXPutWordBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void LXPutDWordBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Appends to a growing byte block.
inline void LXAppendWordLE(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void LXAppendDWordLE(std::vector<uint8_t>& b, uint32_t v) {
  // Low word first gives little-endian order: 0x11223344 appends 44 33 22 11.
  LXAppendWordLE(b, v & 0xFFFF);
  LXAppendWordLE(b, v >> 16);
}
