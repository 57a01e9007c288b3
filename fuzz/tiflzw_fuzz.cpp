// libFuzzer target for the TIFF LZW decoder. The first byte picks the piece
// size asked for per call; the rest is strip data, decoded until a call fails,
// one piece of the zeros that follow the end of the strip came out, or 64 KB.
// The strip cannot hold more than k(k+1)/2 bytes for k codes of 9 bits or
// more (the k-th code after a clear stands for at most k bytes). The decoded
// bytes are coded again row by row and must decode to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/coders/tifflzw.h"
#include "imaging/model/lxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = 1 + data[0] * 7;
  const std::vector<uint8_t> strip(data + 1, data + size);  // exact size: overreads show
  const size_t codes = strip.size() * 8 / 9;
  const size_t limit = std::min<size_t>(65536, codes * (codes + 1) / 2 + static_cast<size_t>(n));
  std::vector<uint8_t> decoded;
  decoded.reserve(limit + static_cast<size_t>(n));
  TTIFFLZWDecompState* state = nullptr;
  bool ended = false;
  while (decoded.size() < limit) {
    const uint8_t* p = TiffLzwDecompress(strip.data(), static_cast<int64_t>(strip.size()), n, state);
    if (p == nullptr) break;
    decoded.insert(decoded.end(), p, p + n);
    if (ended) {
      for (int i = 0; i < n; ++i)
        if (p[i] != 0) __builtin_trap();
      break;
    }
    ended = TiffLzwDecompressEnded(state);
  }
  TiffLzwDecompress(nullptr, 0, 0, state);
  if (state != nullptr) __builtin_trap();

  TLXMemoryStream out;
  TTIFFLZWCompState* comp = nullptr;
  for (size_t at = 0; at < decoded.size(); at += static_cast<size_t>(n))
    TiffLzwCompress(decoded.data() + at, n, out, comp);
  TiffLzwCompress(nullptr, 0, out, comp);
  std::vector<uint8_t> again;
  again.reserve(decoded.size() + static_cast<size_t>(n));
  while (again.size() < decoded.size()) {
    const uint8_t* p = TiffLzwDecompress(out.Memory(), out.Size(), n, state);
    if (p == nullptr) __builtin_trap();
    again.insert(again.end(), p, p + n);
  }
  TiffLzwDecompress(nullptr, 0, 0, state);
  if (again != decoded) __builtin_trap();
  return 0;
}
