// TIFF LZW coders: round trips across the early code-width changes and table
// resets, piecewise decoding, corrupt and truncated strips, and both
// directions against libtiff (tiffcp writes strips we decode; ImageMagick,
// through libtiff, decodes ours).
#include "imaging/codecs/coders/tifflzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/io/iolzwhooks.h"
#include "imaging/model/lxstream.h"
#include "tests/imaging/codecs/coders_tiff_support.h"
#include "tests/support/peer.h"

namespace {

std::vector<uint8_t> Image(int rowBytes, int rows, int pattern, unsigned seed) {
  std::vector<uint8_t> px(static_cast<size_t>(rowBytes) * rows);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < px.size(); ++i) {
    switch (pattern) {
      case 0: px[i] = static_cast<uint8_t>(rng()); break;
      case 1: px[i] = static_cast<uint8_t>((i / 5) * 3 + (i / 997)); break;
      default: px[i] = 0x5A; break;
    }
  }
  return px;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& px, int rowBytes) {
  TLXMemoryStream s;
  TTIFFLZWCompState* state = nullptr;
  for (size_t at = 0; at < px.size(); at += static_cast<size_t>(rowBytes))
    TiffLzwCompress(px.data() + at, rowBytes, s, state);
  TiffLzwCompress(nullptr, 0, s, state);
  EXPECT_EQ(state, nullptr);
  return s.Data();
}

// Decodes total bytes asking for chunk bytes per call; false when a call fails.
bool Decompress(const std::vector<uint8_t>& data, size_t total, int chunk, std::vector<uint8_t>& out) {
  out.clear();
  TTIFFLZWDecompState* state = nullptr;
  bool ok = true;
  while (out.size() < total) {
    const int n = static_cast<int>(std::min<size_t>(chunk, total - out.size()));
    const uint8_t* p = TiffLzwDecompress(data.data(), static_cast<int64_t>(data.size()), n, state);
    if (p == nullptr) {
      ok = false;
      break;
    }
    out.insert(out.end(), p, p + n);
  }
  EXPECT_EQ(TiffLzwDecompress(nullptr, 0, 0, state), nullptr);
  EXPECT_EQ(state, nullptr);
  return ok;
}

// Packs codes most significant bit first.
struct TMsbCodes {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int bits = 0;
  void Put(int code, int width) {
    acc = (acc << width) | static_cast<uint64_t>(code);
    bits += width;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  std::vector<uint8_t> Done() {
    if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    bits = 0;
    return bytes;
  }
};

// Walks a code stream the way a TIFF decoder sizes codes and returns every code.
std::vector<int> Codes(const std::vector<uint8_t>& data) {
  std::vector<int> codes;
  int64_t pos = 0;
  int width = 9, next = 258;
  bool afterClear = true;
  const int64_t bitLen = static_cast<int64_t>(data.size()) * 8;
  while (pos + width <= bitLen) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++pos) code = (code << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
    codes.push_back(code);
    if (code == 257) break;
    if (code == 256) {
      width = 9;
      next = 258;
      afterClear = true;
      continue;
    }
    if (!afterClear) ++next;
    afterClear = false;
    width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
  }
  return codes;
}

}  // namespace

TEST(TiffLzw, HooksAreInstalledAtLibraryStart) {
  EXPECT_EQ(TiffLzwDecompressHook, &TiffLzwDecompress);
  EXPECT_EQ(TiffLzwCompressHook, &TiffLzwCompress);
}

TEST(TiffLzw, RoundTripsRowByRowAndInOtherPieces) {
  struct TCase {
    int rowBytes, rows, pattern;
  };
  const TCase cases[] = {{1, 1, 0},     {1, 700, 1},   {17, 9, 0},   {300, 200, 0},
                         {3000, 40, 1}, {512, 64, 2},  {4099, 5, 0}, {7, 3000, 0}};
  unsigned seed = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rowBytes << " x " << c.rows << " pattern " << c.pattern);
    const auto px = Image(c.rowBytes, c.rows, c.pattern, seed++);
    const auto data = Compress(px, c.rowBytes);
    for (int chunk : {c.rowBytes, 37, static_cast<int>(px.size())}) {
      std::vector<uint8_t> back;
      ASSERT_TRUE(Decompress(data, px.size(), chunk, back)) << "chunk " << chunk;
      EXPECT_EQ(back, px) << "chunk " << chunk;
    }
  }
}

// The end shows only once every decoded byte is out: after the last row the
// end code is still unread; the next piece is zeros. A strip cut short ends
// where its data end.
TEST(TiffLzw, DecoderTellsWhenTheStripHasEnded) {
  const auto px = Image(300, 20, 0, 5);
  const auto data = Compress(px, 300);
  for (size_t cut : {data.size(), data.size() / 2}) {
    SCOPED_TRACE(cut);
    TTIFFLZWDecompState* state = nullptr;
    EXPECT_FALSE(TiffLzwDecompressEnded(state));
    std::vector<uint8_t> out;
    int calls = 0;
    while (!TiffLzwDecompressEnded(state) && calls < 100) {
      const uint8_t* p = TiffLzwDecompress(data.data(), static_cast<int64_t>(cut), 300, state);
      ASSERT_NE(p, nullptr);
      out.insert(out.end(), p, p + 300);
      ++calls;
    }
    if (cut == data.size()) {
      ASSERT_EQ(out.size(), px.size() + 300);
      EXPECT_TRUE(std::equal(px.begin(), px.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.end() - 300, out.end(), [](uint8_t b) { return b == 0; }));
    } else {
      EXPECT_LT(out.size(), px.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end() - 300, px.begin()));
    }
    TiffLzwDecompress(nullptr, 0, 0, state);
  }
}

TEST(TiffLzw, EncoderStaysBelowCode4094AndEndsProperly) {
  // Noise fills the table many times over.
  const auto px = Image(1000, 100, 0, 42);
  const auto codes = Codes(Compress(px, 1000));
  ASSERT_GT(codes.size(), 2u);
  EXPECT_EQ(codes.front(), 256);
  EXPECT_EQ(codes.back(), 257);
  EXPECT_LE(*std::max_element(codes.begin(), codes.end()), 4093);
  EXPECT_GE(std::count(codes.begin(), codes.end(), 256), 10);
  // Empty strip: clear and end only.
  TLXMemoryStream s;
  TTIFFLZWCompState* state = nullptr;
  TiffLzwCompress(px.data(), 0, s, state);
  TiffLzwCompress(nullptr, 0, s, state);
  EXPECT_EQ(Codes(s.Data()), (std::vector<int>{256, 257}));
}

TEST(TiffLzw, DecoderWidensOneCodeEarly) {
  // Literals after a clear: each one after the first adds a string. The code
  // after the one that makes 511 the next code is read with 10 bits, and so on.
  TMsbCodes c;
  std::vector<uint8_t> expect;
  int width = 9, next = 258;
  c.Put(256, width);
  for (int j = 0; j < 2100; ++j) {
    c.Put(j & 0xFF, width);
    expect.push_back(static_cast<uint8_t>(j));
    if (j > 0) {
      ++next;
      if (next == 511 || next == 1023 || next == 2047) ++width;
    }
  }
  c.Put(257, width);
  std::vector<uint8_t> back;
  ASSERT_TRUE(Decompress(c.Done(), expect.size(), 100, back));
  EXPECT_EQ(back, expect);
}

TEST(TiffLzw, CorruptAndUnusualStrips) {
  auto codes = [](std::vector<int> list) {
    TMsbCodes c;
    for (int code : list) c.Put(code, 9);
    return c.Done();
  };
  std::vector<uint8_t> out;
  // Codes beyond the table fail.
  EXPECT_FALSE(Decompress(codes({256, 65, 300, 257}), 3, 3, out));
  EXPECT_FALSE(Decompress(codes({256, 258, 257}), 3, 3, out));
  EXPECT_FALSE(Decompress(codes({256, 65, 259, 257}), 3, 3, out));
  // A strip that does not start with a clear code decodes with a fresh table.
  ASSERT_TRUE(Decompress(codes({65, 66, 258, 257}), 4, 4, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABAB");
  // The string being defined (code == next) is previous + its first byte.
  ASSERT_TRUE(Decompress(codes({256, 65, 258, 257}), 3, 3, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAA");
  // A strip that ends early (end code or data used up) gives zeros for the rest.
  ASSERT_TRUE(Decompress(codes({256, 65, 66, 257}), 5, 5, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{65, 66, 0, 0, 0}));
  const auto px = Image(64, 8, 0, 9);
  auto data = Compress(px, 64);
  data.resize(data.size() / 2);
  ASSERT_TRUE(Decompress(data, px.size(), 64, out));
  EXPECT_EQ(out.size(), px.size());
  EXPECT_TRUE(std::equal(px.begin(), px.begin() + 100, out.begin()));
  EXPECT_EQ(out.back(), 0);
  // Garbage never crashes or reads outside the data.
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk(1 + rng() % 400);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (i & 1) junk[0] = 0x80;  // starts with a clear code
    Decompress(junk, 1 + rng() % 3000, 1 + static_cast<int>(rng() % 200), out);
  }
}

TEST(TiffLzwPeer, LibtiffStripsDecode) {
  if (!PeerAvailable("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  TPeerTempDir dir;
  for (int pattern : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    const int w = 401, h = 123;
    const auto px = Image(w, h, pattern, 77 + pattern);
    coders_test::TMiniTiff t;
    t.Width = w;
    t.Height = h;
    t.Strip.assign(px.begin(), px.end());
    const std::string in = dir.File("raw.tif"), out = dir.File("lzw.tif");
    ASSERT_TRUE(WriteFileBytes(in, coders_test::BuildMiniTiff(t)));
    const TPeerResult r = RunPeer({"tiffcp", "-c", "lzw", "-r", "100000", in, out});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    const auto parsed = coders_test::ParseMiniTiff(ReadFileBytes(out));
    ASSERT_TRUE(parsed.Ok);
    ASSERT_EQ(parsed.Tag(259, 0), 5u);
    const std::vector<uint8_t> strip(parsed.Strip.begin(), parsed.Strip.end());
    std::vector<uint8_t> back;
    ASSERT_TRUE(Decompress(strip, px.size(), w, back));
    EXPECT_EQ(back, px);
  }
}

TEST(TiffLzwPeer, LibtiffDecodesOurStrips) {
  if (!PeerAvailable("convert") || !PeerAvailable("tiff2rgba")) GTEST_SKIP() << "peers missing";
  TPeerTempDir dir;
  for (int pattern : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    const int w = 517, h = 130;
    const auto px = Image(w, h, pattern, 99 + pattern);
    const auto data = Compress(px, w);
    coders_test::TMiniTiff t;
    t.Width = w;
    t.Height = h;
    t.Compression = 5;
    t.Strip.assign(data.begin(), data.end());
    const std::string file = dir.File("ours.tif"), rgba = dir.File("rgba.tif");
    ASSERT_TRUE(WriteFileBytes(file, coders_test::BuildMiniTiff(t)));
    const TPeerResult check = RunPeer({"tiff2rgba", file, rgba});
    ASSERT_EQ(check.ExitCode, 0) << check.Errors;
    EXPECT_EQ(check.Errors, "");
    const TPeerResult r = RunPeer({"convert", file, "-depth", "8", "gray:-"});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    ASSERT_EQ(r.Output.size(), px.size());
    EXPECT_TRUE(std::equal(px.begin(), px.end(), reinterpret_cast<const uint8_t*>(r.Output.data())));
  }
}
