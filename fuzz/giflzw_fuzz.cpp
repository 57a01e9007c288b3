// libFuzzer target for the GIF LZW decoder. The first two bytes pick the frame
// size and interlacing, the rest is the frame's data from the minimum code size
// byte on. A frame that decodes is coded again and must decode to the same
// indexes; the decoder must never read or write outside what it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/coders/giflzw.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = 1 + (data[0] & 0x3F);
  const int height = 1 + (data[1] & 0x3F);
  const bool interlaced = (data[0] & 0x80) != 0;
  TLXMemStream in(data + 2, static_cast<int64_t>(size - 2));
  std::vector<uint8_t> px(static_cast<size_t>(width) * height, 0);
  GifLzwDecompress(in, height, width, px.data(), interlaced);
  if (in.Position() == 0) return 0;  // failed frame

  TLXMemoryStream out;
  GifLzwCompress(out, height, width, 8, px.data(), interlaced);
  out.SetPosition(0);
  std::vector<uint8_t> again(px.size(), 0xEE);
  GifLzwDecompress(out, height, width, again.data(), interlaced);
  if (out.Position() != out.Size() || again != px) __builtin_trap();
  return 0;
}
