// GIF LZW coders: round trips over code-width growth and table resets, the
// byte-exact minimal frame, malformed code streams (the stream goes back to
// where the call started), and both directions against ImageMagick.
#include "imaging/codecs/coders/giflzw.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/io/iolzwhooks.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"

namespace {

std::vector<uint8_t> Encode(int w, int h, int bpp, const std::vector<uint8_t>& px, bool interlaced) {
  TLXMemoryStream s;
  GifLzwCompress(s, h, w, bpp, px.data(), interlaced);
  return s.Data();
}

// Decodes; returns the end position (or -1 when the call failed: position back at 0).
int64_t Decode(const std::vector<uint8_t>& data, int w, int h, std::vector<uint8_t>& px, bool interlaced) {
  px.assign(static_cast<size_t>(w) * h, 0xEE);
  TLXMemStream s(data.data(), static_cast<int64_t>(data.size()));
  GifLzwDecompress(s, h, w, px.data(), interlaced);
  return s.Position() == 0 ? -1 : s.Position();
}

std::vector<uint8_t> Pixels(int w, int h, int bpp, int pattern, unsigned seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  const int mask = (1 << bpp) - 1;
  for (size_t i = 0; i < px.size(); ++i) {
    switch (pattern) {
      case 0: px[i] = static_cast<uint8_t>(rng() & mask); break;               // noise: many codes, resets
      case 1: px[i] = static_cast<uint8_t>((i / 7 + i / 301) & mask); break;  // runs: long strings
      default: px[i] = static_cast<uint8_t>(mask); break;                      // constant
    }
  }
  return px;
}

// Packs codes least significant bit first into sub-blocks, as a GIF frame.
struct TLsbCodes {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  void Put(int code, int width) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  std::vector<uint8_t> Frame(int minCodeSize) {
    if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc));
    bits = 0;
    std::vector<uint8_t> out{static_cast<uint8_t>(minCodeSize)};
    for (size_t i = 0; i < bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - i);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
  }
};

}  // namespace

TEST(GifLzw, HooksAreInstalledAtLibraryStart) {
  EXPECT_EQ(GifLzwDecompressHook, &GifLzwDecompress);
  EXPECT_EQ(GifLzwCompressHook, &GifLzwCompress);
}

TEST(GifLzw, MinimalFrameIsTheClassicByteSequence) {
  // One pixel at 1 bit per pixel: minimum code size 2, codes clear, 0, end.
  const std::vector<uint8_t> px{0};
  EXPECT_EQ(Encode(1, 1, 1, px, false), (std::vector<uint8_t>{0x02, 0x02, 0x44, 0x01, 0x00}));
  EXPECT_EQ(Encode(1, 1, 0, px, false)[0], 2);
  std::vector<uint8_t> back;
  EXPECT_EQ(Decode({0x02, 0x02, 0x44, 0x01, 0x00, 0x3B}, 1, 1, back, false), 5);
  EXPECT_EQ(back, px);
}

TEST(GifLzw, RoundTrips) {
  struct TCase {
    int w, h, bpp, pattern;
    bool interlaced;
  };
  const TCase cases[] = {
      {1, 1, 1, 0, false},    {7, 5, 1, 0, true},     {64, 64, 4, 1, false},  {300, 200, 8, 0, false},
      {1000, 50, 8, 2, false}, {13, 29, 8, 0, true},  {211, 97, 2, 1, true},  {640, 480, 8, 1, false},
      {255, 255, 3, 0, false}, {1, 9, 8, 0, true},    {5, 2, 8, 0, true},     {4096, 3, 8, 0, false},
  };
  unsigned seed = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bpp << " pattern " << c.pattern
                                    << (c.interlaced ? " interlaced" : ""));
    const auto px = Pixels(c.w, c.h, c.bpp, c.pattern, seed++);
    auto data = Encode(c.w, c.h, c.bpp, px, c.interlaced);
    ASSERT_EQ(data[0], std::max(c.bpp, 2));
    // Sub-blocks of at most 254 bytes, terminated.
    size_t at = 1;
    while (at < data.size() && data[at] != 0) {
      EXPECT_LE(data[at], 254);
      at += 1 + data[at];
    }
    ASSERT_EQ(at, data.size() - 1);
    const int64_t size = static_cast<int64_t>(data.size());
    data.push_back(0x3B);  // whatever follows the frame stays unread
    std::vector<uint8_t> back;
    EXPECT_EQ(Decode(data, c.w, c.h, back, c.interlaced), size);
    EXPECT_EQ(back, px);
  }
}

TEST(GifLzw, InterlacedFramesStoreRowsInPassOrder) {
  // Row r holds value r; coded interlaced, the code stream carries the rows as
  // 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 - which a non-interlaced decode shows.
  const int w = 3, h = 10;
  std::vector<uint8_t> px(w * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) px[r * w + x] = static_cast<uint8_t>(r);
  std::vector<uint8_t> flat;
  ASSERT_GT(Decode(Encode(w, h, 8, px, true), w, h, flat, false), 0);
  const int order[h] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < h; ++i) EXPECT_EQ(flat[i * w], order[i]) << "stored row " << i;
}

TEST(GifLzw, DecodesStreamsOtherEncodersMayWrite) {
  {
    // No leading clear code: the initial table applies.
    TLsbCodes c;
    c.Put(1, 3);
    c.Put(0, 3);
    c.Put(6, 3);  // "1 0"
    c.Put(5, 4);  // end code (width grew after adding 6 and 7)
    std::vector<uint8_t> px;
    EXPECT_GT(Decode(c.Frame(2), 4, 1, px, false), 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 0, 1, 0}));
  }
  {
    // A full table without a clear code (deferred clear): the encoder keeps
    // sending 12-bit codes against the frozen table.
    TLsbCodes c;
    std::vector<uint8_t> expect;
    int width = 9, next = 258;
    c.Put(256, width);
    for (int j = 0; next < 4096 || j < 4200; ++j) {
      c.Put(j & 0xFF, width);
      expect.push_back(static_cast<uint8_t>(j));
      if (j > 0 && next < 4096) {
        ++next;
        if (next >= (1 << width) && width < 12) ++width;
      }
    }
    c.Put(258, 12);  // the first added string: bytes 0, 1
    expect.push_back(0);
    expect.push_back(1);
    c.Put(257, 12);
    std::vector<uint8_t> px;
    EXPECT_GT(Decode(c.Frame(8), static_cast<int>(expect.size()), 1, px, false), 0);
    EXPECT_EQ(px, expect);
  }
}

TEST(GifLzw, MalformedFramesPutTheStreamBack) {
  auto frame = [](int minCodeSize, std::vector<std::pair<int, int>> codes) {
    TLsbCodes c;
    for (auto [code, width] : codes) c.Put(code, width);
    return c.Frame(minCodeSize);
  };
  struct TCase {
    const char* what;
    std::vector<uint8_t> data;
  };
  const TCase cases[] = {
      {"minimum code size 1", {0x01, 0x01, 0x00, 0x00}},
      {"minimum code size 10", {0x0A, 0x01, 0x00, 0x00}},
      {"empty stream", {}},
      {"code beyond the table", frame(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}})},
      {"code equal to next without a previous string", frame(2, {{6, 3}, {5, 3}})},
      {"end code right after clear with data left", frame(2, {{4, 3}, {5, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> px;
    EXPECT_EQ(Decode(c.data, 4, 4, px, false), -1);
  }
  // Truncated data (no end code, no terminator) is a short but valid frame.
  std::vector<uint8_t> px;
  auto data = Encode(8, 8, 8, Pixels(8, 8, 8, 0, 3), false);
  data.resize(data.size() - 4);
  EXPECT_EQ(Decode(data, 8, 8, px, false), static_cast<int64_t>(data.size()));
  // Random garbage never crashes and never writes outside the frame.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk(1 + rng() % 600);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    junk[0] = static_cast<uint8_t>(2 + rng() % 8);
    Decode(junk, 5 + i % 7, 3 + i % 5, px, (i & 1) != 0);
  }
}

namespace {

// A GIF with a 256-entry gray global palette around one frame of our data.
std::string GrayGif(int w, int h, bool interlaced, const std::vector<uint8_t>& lzw) {
  std::string g = "GIF89a";
  auto put16 = [&](int v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>(v >> 8);
  };
  put16(w);
  put16(h);
  g += static_cast<char>(0xF7);
  g += '\0';
  g += '\0';
  for (int i = 0; i < 256; ++i) g += std::string(3, static_cast<char>(i));
  g += ',';
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  g += static_cast<char>(interlaced ? 0x40 : 0x00);
  g.append(lzw.begin(), lzw.end());
  g += ';';
  return g;
}

// Finds the first frame of a GIF: its palette (global or local) and the offset
// of its LZW data. False when the structure is not as expected.
bool FindFrame(const std::string& g, std::vector<uint8_t>& palette, size_t& lzwAt, bool& interlaced) {
  auto u8 = [&](size_t at) { return at < g.size() ? static_cast<uint8_t>(g[at]) : 0; };
  if (g.size() < 13) return false;
  size_t at = 13;
  if (u8(10) & 0x80) {
    const size_t n = 3u << ((u8(10) & 7) + 1);
    palette.assign(g.begin() + 13, g.begin() + static_cast<long>(13 + n));
    at += n;
  }
  while (at < g.size()) {
    if (u8(at) == 0x21) {
      at += 2;
      while (at < g.size() && u8(at) != 0) at += 1 + u8(at);
      ++at;
    } else if (u8(at) == 0x2C) {
      const uint8_t flags = u8(at + 9);
      interlaced = (flags & 0x40) != 0;
      at += 10;
      if (flags & 0x80) {
        const size_t n = 3u << ((flags & 7) + 1);
        palette.assign(g.begin() + static_cast<long>(at), g.begin() + static_cast<long>(at + n));
        at += n;
      }
      lzwAt = at;
      return !palette.empty();
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

TEST(GifLzwPeer, ImageMagickDecodesOurFrames) {
  if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  TPeerTempDir dir;
  struct TCase {
    int w, h, bpp, pattern;
    bool interlaced;
  };
  const TCase cases[] = {{300, 200, 8, 0, false}, {157, 83, 8, 0, true}, {640, 100, 4, 1, false},
                         {33, 17, 1, 0, true},    {900, 40, 8, 2, false}};
  unsigned seed = 11;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bpp);
    const auto px = Pixels(c.w, c.h, c.bpp, c.pattern, seed++);
    const std::string file = dir.File("ours.gif");
    ASSERT_TRUE(WriteFileBytes(file, GrayGif(c.w, c.h, c.interlaced, Encode(c.w, c.h, c.bpp, px, c.interlaced))));
    const TPeerResult r = RunPeer({"convert", file, "-depth", "8", "gray:-"});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    ASSERT_EQ(r.Output.size(), px.size());
    EXPECT_TRUE(std::equal(px.begin(), px.end(), reinterpret_cast<const uint8_t*>(r.Output.data())));
  }
}

TEST(GifLzwPeer, WeDecodeImageMagickFrames) {
  if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  TPeerTempDir dir;
  for (bool interlaced : {false, true}) {
    for (int pattern : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << (interlaced ? " interlaced" : ""));
      const int w = 160, h = 101;
      const auto gray = Pixels(w, h, 8, pattern, 5 + pattern);
      const std::string raw = dir.File("in.gray"), gif = dir.File("peer.gif");
      ASSERT_TRUE(WriteFileBytes(raw, std::string(gray.begin(), gray.end())));
      const TPeerResult r = RunPeer({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "-depth",
                                     "8", "gray:" + raw, "-interlace", interlaced ? "GIF" : "None", gif});
      ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      const std::string g = ReadFileBytes(gif);
      std::vector<uint8_t> palette;
      size_t at = 0;
      bool fileInterlaced = false;
      ASSERT_TRUE(FindFrame(g, palette, at, fileInterlaced));
      ASSERT_EQ(fileInterlaced, interlaced);
      std::vector<uint8_t> data(g.begin() + static_cast<long>(at), g.end());
      std::vector<uint8_t> idx;
      ASSERT_GT(Decode(data, w, h, idx, interlaced), 0);
      // ImageMagick may requantize: compare with its own reading of the file.
      const TPeerResult back = RunPeer({"convert", gif, "-depth", "8", "gray:-"});
      ASSERT_EQ(back.ExitCode, 0) << back.Errors;
      ASSERT_EQ(back.Output.size(), gray.size());
      size_t bad = 0;
      for (size_t i = 0; i < gray.size(); ++i) {
        const size_t p = static_cast<size_t>(idx[i]) * 3;
        if (p >= palette.size() || palette[p] != static_cast<uint8_t>(back.Output[i])) ++bad;
      }
      EXPECT_EQ(bad, 0u);
    }
  }
}
