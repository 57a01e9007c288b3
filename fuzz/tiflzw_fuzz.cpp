// libFuzzer target for the TIFF LZW decoder. The first byte picks the piece
// size asked for per call; the rest is strip data, decoded until a call fails
// or 64 KB came out. The decoded bytes are coded again row by row and must
// decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/tiflzw.h"
#include "imaging/model/lxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = 1 + data[0] * 7;
  const std::vector<uint8_t> strip(data + 1, data + size);  // exact size: overreads show
  std::vector<uint8_t> decoded;
  TTIFFLZWDecompState* state = nullptr;
  while (decoded.size() < 65536) {
    const uint8_t* p = TiffLzwDecompress(strip.data(), static_cast<int64_t>(strip.size()), n, state);
    if (p == nullptr) break;
    decoded.insert(decoded.end(), p, p + n);
  }
  TiffLzwDecompress(nullptr, 0, 0, state);
  if (state != nullptr) __builtin_trap();

  TLXMemoryStream out;
  TTIFFLZWCompState* comp = nullptr;
  for (size_t at = 0; at < decoded.size(); at += static_cast<size_t>(n))
    TiffLzwCompress(decoded.data() + at, n, out, comp);
  TiffLzwCompress(nullptr, 0, out, comp);
  std::vector<uint8_t> again;
  while (again.size() < decoded.size()) {
    const uint8_t* p = TiffLzwDecompress(out.Memory(), out.Size(), n, state);
    if (p == nullptr) __builtin_trap();
    again.insert(again.end(), p, p + n);
  }
  TiffLzwDecompress(nullptr, 0, 0, state);
  if (again != decoded) __builtin_trap();
  return 0;
}
