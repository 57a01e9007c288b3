// libFuzzer target for the CCITT fax decoders. The first four bytes pick the
// mode (modified Huffman, Group 3 1D, Group 3 2D, Group 4), fill order, EOL
// flag and row width; the rest is strip data, decoded row by row. Rows must
// never be written past their end, and the decoded page coded again in the
// same mode must decode to the same rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/codecs/coders/ccitt.h"
#include "imaging/model/lxstream.h"

namespace {

constexpr int kRows = 24;

std::vector<std::vector<uint8_t>> DecodeAll(const uint8_t* data, int64_t len, int mode, int fill, int eol,
                                            int width) {
  const size_t rb = static_cast<size_t>((width + 7) / 8);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> ref;
  int64_t pos = 0;
  for (int y = 0; y < kRows; ++y) {
    std::vector<uint8_t> row(rb);
    switch (mode) {
      case 0: pos = std::min(len, pos + CcittDecodeMHRow(row.data(), data + pos, len - pos, fill, width)); break;
      case 1: pos = CcittDecode1DRow(row.data(), data, len, fill, pos, width); break;
      default: pos = CcittDecode2DRow(row.data(), data, len, mode == 2 ? 1 : eol, fill, pos, ref, width); break;
    }
    if (pos < 0 || (mode == 0 ? pos > len : pos > len * 8)) __builtin_trap();
    // Bits past the width carry no meaning.
    if (width % 8 != 0) row[rb - 1] |= static_cast<uint8_t>(0xFF >> (width % 8));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int mode = data[0] & 3;
  const int fill = (data[0] & 4) ? 2 : 1;
  const int eol = (data[0] & 8) ? 1 : 0;
  const int width = 1 + ((data[1] | (data[2] << 8)) % 3000);
  (void)data[3];
  const std::vector<uint8_t> strip(data + 4, data + size);  // exact size: overreads show
  const auto rows = DecodeAll(strip.data(), static_cast<int64_t>(strip.size()), mode, fill, eol, width);

  // Code the page again (encoders take 1 = black) and decode it.
  TLXMemoryStream out;
  bool error = false;
  int bits = 0;
  uint8_t pending = 0;
  std::vector<uint8_t> ref;
  for (const auto& r : rows) {
    std::vector<uint8_t> inv(r.size());
    for (size_t i = 0; i < r.size(); ++i) inv[i] = static_cast<uint8_t>(~r[i]);
    switch (mode) {
      case 0: CcittEncodeMHRow(inv.data(), width, out, fill, error); break;
      case 1: CcittEncodeG3Row(inv.data(), width, out, fill, error, bits, pending); break;
      case 2: CcittEncodeG3_2DRow(inv.data(), width, out, fill, error, ref, bits, pending); break;
      default: CcittEncodeG4Row(inv.data(), width, out, fill, error, ref, bits, pending); break;
    }
  }
  switch (mode) {
    case 1: CcittEncodeG3Row(nullptr, width, out, fill, error, bits, pending); break;
    case 2: CcittEncodeG3_2DRow(nullptr, width, out, fill, error, ref, bits, pending); break;
    case 3: CcittEncodeG4Row(nullptr, width, out, fill, error, ref, bits, pending); break;
    default: break;
  }
  if (error) __builtin_trap();
  const std::vector<uint8_t> coded(out.Data());
  const auto again = DecodeAll(coded.data(), static_cast<int64_t>(coded.size()), mode, fill, 0, width);
  if (again != rows) __builtin_trap();
  return 0;
}
