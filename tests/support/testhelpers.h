// Small helpers shared by the tests: little- and big-endian fields of byte
// strings, pixel comparisons, a stream that takes only so many bytes, and the
// temporary-file name check. Reads are bounds-checked, so a test that looks
// past the end of its data fails with std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/model/lxstream.h"

class TLXBitmap;

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian 16- and 32-bit fields at a byte offset.
uint32_t Get16(const std::string& b, size_t at);
uint32_t Get32(const std::string& b, size_t at);
uint32_t Get16(const Bytes& b, size_t at);
uint32_t Get32(const Bytes& b, size_t at);
// Big-endian ones.
uint32_t Get16BE(const std::string& b, size_t at);
uint32_t Get32BE(const std::string& b, size_t at);

// Appends a little-endian field to a string.
void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);
// Writes a little-endian field at an offset, growing the vector when needed.
void Put16(Bytes& b, size_t at, uint32_t v);
void Put32(Bytes& b, size_t at, uint32_t v);

// Pixels whose colors differ once red and blue are masked with keepRB and
// green with keepG (0xFF: exact; 0xF8 compares 5-bit values). -1 when the
// sizes differ.
int CountDiffs(TLXBitmap& a, TLXBitmap& b, uint8_t keepRB = 0xFF, uint8_t keepG = 0xFF);

// The largest channel difference over the first rows (all rows when 0); 999
// when the sizes differ.
int MaxDiff(TLXBitmap& a, TLXBitmap& b, int rows = 0);

// A memory stream that takes only the first limit bytes written to it.
class TShortStream : public TLXMemoryStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  int64_t limit_;
};

// The name of an image buffer's temporary file: "IMG-" + eight upper-case
// hexadecimal digits + ".tmp".
bool IsTempName(const std::string& name);

}  // namespace testsupport
