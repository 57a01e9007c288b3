// CCITT fax coders: the exact codes of the well-known cases, round trips of
// all-white, all-black, alternating and random rows in every mode and both
// fill orders, damaged data (rows never overrun), write failures, and a
// fax-like page against libtiff in both directions.
#include "imaging/codecs/coders/ccitt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "imaging/model/lxstream.h"
#include "tests/imaging/codecs/coders_tiff_support.h"
#include "tests/support/peer.h"

namespace {

enum TMode { mMH, mG3, mG3_2D, mG4 };
const char* ModeName(TMode m) {
  static const char* names[] = {"MH", "G3 1D", "G3 2D", "G4"};
  return names[m];
}

int RowBytes(int w) { return (w + 7) / 8; }

// Rows given to the encoders: 1 = black.
using TPage = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> Encode(const TPage& rows, int width, TMode mode, int fillOrder, bool* errorOut = nullptr) {
  TLXMemoryStream s;
  bool error = false;
  int bits = 0;
  uint8_t pending = 0;
  std::vector<uint8_t> ref;
  for (const auto& r : rows) {
    switch (mode) {
      case mMH: CcittEncodeMHRow(r.data(), width, s, fillOrder, error); break;
      case mG3: CcittEncodeG3Row(r.data(), width, s, fillOrder, error, bits, pending); break;
      case mG3_2D: CcittEncodeG3_2DRow(r.data(), width, s, fillOrder, error, ref, bits, pending); break;
      case mG4: CcittEncodeG4Row(r.data(), width, s, fillOrder, error, ref, bits, pending); break;
    }
  }
  switch (mode) {
    case mMH: break;
    case mG3: CcittEncodeG3Row(nullptr, width, s, fillOrder, error, bits, pending); break;
    case mG3_2D: CcittEncodeG3_2DRow(nullptr, width, s, fillOrder, error, ref, bits, pending); break;
    case mG4: CcittEncodeG4Row(nullptr, width, s, fillOrder, error, ref, bits, pending); break;
  }
  EXPECT_TRUE(ref.empty());
  if (errorOut != nullptr) *errorOut = error;
  else EXPECT_FALSE(error);
  return s.Data();
}

// Decoded rows (1 = white). Each row gets guard bytes that must stay untouched.
TPage Decode(const std::vector<uint8_t>& data, int width, int rows, TMode mode, int fillOrder,
             int eolFlag = -1) {
  TPage out;
  const int64_t len = static_cast<int64_t>(data.size());
  int64_t pos = 0;
  std::vector<uint8_t> ref;
  const size_t rb = static_cast<size_t>(RowBytes(width));
  for (int y = 0; y < rows; ++y) {
    std::vector<uint8_t> row(rb + 4, 0xA5);
    switch (mode) {
      case mMH: {
        const int64_t used = CcittDecodeMHRow(row.data(), data.data() + pos, len - pos, fillOrder, width);
        EXPECT_GE(used, 0);
        pos = std::min(len, pos + used);
        break;
      }
      case mG3: pos = CcittDecode1DRow(row.data(), data.data(), len, fillOrder, pos, width); break;
      case mG3_2D:
      case mG4:
        pos = CcittDecode2DRow(row.data(), data.data(), len, eolFlag >= 0 ? eolFlag : (mode == mG3_2D ? 1 : 0),
                               fillOrder, pos, ref, width);
        EXPECT_EQ(ref, std::vector<uint8_t>(row.begin(), row.begin() + static_cast<long>(rb)));
        break;
    }
    EXPECT_LE(pos, mode == mMH ? len : len * 8);
    for (size_t i = rb; i < rb + 4; ++i) EXPECT_EQ(row[i], 0xA5) << "row overrun";
    row.resize(rb);
    out.push_back(row);
  }
  return out;
}

bool Pixel(const std::vector<uint8_t>& r, int x) { return (r[x >> 3] >> (7 - (x & 7))) & 1; }

// Decoded (1 = white) against encoder input (1 = black): number of differing pixels.
int64_t Mismatches(const TPage& encoded, const TPage& decoded, int width) {
  int64_t bad = 0;
  for (size_t y = 0; y < encoded.size(); ++y)
    for (int x = 0; x < width; ++x) bad += Pixel(encoded[y], x) == Pixel(decoded[y], x);
  return bad;
}

std::vector<uint8_t> Row(int width, int kind, std::mt19937& rng) {
  std::vector<uint8_t> r(static_cast<size_t>(RowBytes(width)));
  for (auto& b : r) {
    switch (kind) {
      case 0: b = 0x00; break;                          // white
      case 1: b = 0xFF; break;                          // black
      case 2: b = 0xAA; break;                          // alternating
      case 3: b = 0x55; break;                          // alternating, shifted
      case 4: b = static_cast<uint8_t>(rng()); break;  // noise
      default: b = static_cast<uint8_t>((rng() % 16) == 0 ? rng() : 0); break;  // sparse dots
    }
  }
  if (kind == 6) {  // a few long runs
    std::fill(r.begin(), r.end(), 0);
    const int a = static_cast<int>(rng() % width), b = std::min(width, a + static_cast<int>(rng() % 3000));
    for (int x = a; x < b; ++x) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return r;
}

std::string Bits(const std::vector<uint8_t>& data) {
  std::string s;
  for (uint8_t b : data)
    for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  return s;
}

uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  return r;
}

}  // namespace

TEST(Ccitt, KnownCodes) {
  std::mt19937 rng(1);
  // 1728 white: make-up 1728 and terminating 0, padded to a byte.
  EXPECT_EQ(Bits(Encode({Row(1728, 0, rng)}, 1728, mMH, 1)), "010011011" "00110101" "0000000");
  EXPECT_EQ(Encode({Row(1728, 0, rng)}, 1728, mMH, 2), (std::vector<uint8_t>{0xB2, 0x59, 0x01}));
  // 2600 black: white 0, make-up 2560, terminating 40.
  EXPECT_EQ(Bits(Encode({Row(2600, 1, rng)}, 2600, mMH, 1)), "00110101" "000000011111" "000001101100");
  // Group 3 2D: EOL + tag 1 + 1D row, EOL + tag 0 + 2D row (V0), closing EOL.
  EXPECT_EQ(Bits(Encode({Row(8, 0, rng), Row(8, 0, rng)}, 8, mG3_2D, 1)),
            "000000000001" "1" "10011" "000000000001" "0" "1" "000000000001" "0000");
  // Group 4: V0, then EOFB and zero bits to the byte boundary.
  EXPECT_EQ(Bits(Encode({Row(8, 0, rng)}, 8, mG4, 1)), "1" "000000000001" "000000000001" "0000000");
  // Group 3 1D rows carry their EOL; the bit stream runs on across rows.
  EXPECT_EQ(Bits(Encode({Row(8, 1, rng), Row(8, 0, rng)}, 8, mG3, 1)),
            "000000000001" "00110101" "000101" "000000000001" "10011" "00000");
}

TEST(Ccitt, RoundTripsEveryModeAndFillOrder) {
  std::mt19937 rng(2);
  for (int width : {1, 7, 8, 9, 63, 64, 65, 1728, 2600, 5200}) {
    TPage page;
    for (int kind = 0; kind <= 6; ++kind)
      for (int k = 0; k < 3; ++k) page.push_back(Row(width, kind, rng));
    std::shuffle(page.begin() + 7, page.end(), rng);
    for (TMode mode : {mMH, mG3, mG3_2D, mG4}) {
      std::vector<uint8_t> first;
      for (int fill : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " " << ModeName(mode) << " fill " << fill);
        const auto data = Encode(page, width, mode, fill);
        EXPECT_EQ(Mismatches(page, Decode(data, width, static_cast<int>(page.size()), mode, fill), width), 0);
        if (fill == 1) {
          first = data;
        } else {
          // Fill order 2 data are the fill order 1 bytes with their bits reversed.
          ASSERT_EQ(data.size(), first.size());
          for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], Reverse(first[i])) << "byte " << i;
        }
      }
    }
  }
}

TEST(Ccitt, DecodesEolAfterFillZerosAndExtraCodes) {
  // Group 3 1D row preceded by an EOL with fill zeros: "0000" EOL, white 8.
  const std::vector<uint8_t> g3 = {0x00, 0x01, 0x98};  // 0000 0000 0000 0001 | 10011 000
  std::vector<uint8_t> row(1);
  EXPECT_EQ(CcittDecode1DRow(row.data(), g3.data(), 3, 1, 0, 8), 21);
  EXPECT_EQ(row[0], 0xFF);
  // Black 3 pixels after a no-pixel code (000000001) and a white 2 (0111): 0111 000000001 10 + white 3 (1000).
  const std::vector<uint8_t> d = {0x70, 0x0D, 0x00};  // 0111 0000 0000 1 10 1000 ...
  EXPECT_EQ(CcittDecode1DRow(row.data(), d.data(), 3, 1, 0, 8), 19);
  EXPECT_EQ(row[0], 0xC7);  // 11 000 111
  // A Group 3 2D row with fill zeros before its EOL and a 1D tag.
  const std::vector<uint8_t> g32 = {0x00, 0x00, 0x1C, 0xC0};  // 0000000000000000000 1 1 10011 ...
  std::vector<uint8_t> ref;
  EXPECT_EQ(CcittDecode2DRow(row.data(), g32.data(), 4, 1, 1, 0, ref, 8), 26);
  EXPECT_EQ(row[0], 0xFF);
  EXPECT_EQ(ref, row);
}

TEST(Ccitt, DamagedDataNeverOverrunsTheRow) {
  std::mt19937 rng(5);
  // Runs far longer than the row: white 2560 x 3 + terminating 0.
  std::vector<uint8_t> longRuns = Encode({Row(8000, 0, rng)}, 8000, mMH, 1);
  for (TMode mode : {mMH, mG3}) {
    const TPage rows = Decode(longRuns, 13, 2, mode, 1);
    EXPECT_EQ(rows[0][0], 0xFF);
  }
  // Horizontal and vertical modes pointing past the width.
  const auto wide = Encode({Row(3000, 6, rng), Row(3000, 4, rng), Row(3000, 2, rng)}, 3000, mG4, 1);
  Decode(wide, 100, 3, mG4, 1);
  Decode(wide, 100, 3, mG3_2D, 2);
  // Garbage and truncated data in every decoder.
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> junk(1 + rng() % 300);
    for (auto& b : junk) b = static_cast<uint8_t>(i % 3 == 0 ? (rng() % 4 == 0 ? rng() : 0) : rng());
    const int width = 1 + static_cast<int>(rng() % 2000);
    Decode(junk, width, 4, static_cast<TMode>(i % 4), 1 + (i / 4) % 2, (i / 8) % 2);
  }
  const auto page = Encode({Row(1728, 4, rng), Row(1728, 5, rng)}, 1728, mG4, 1);
  for (size_t cut = 0; cut < page.size(); cut += 7) {
    const std::vector<uint8_t> part(page.begin(), page.begin() + static_cast<long>(cut));
    Decode(part, 1728, 3, mG4, 1);
  }
  // An undecodable mode code near the end skips no further than the data.
  const std::vector<uint8_t> tail = {0x02};  // 0000001 0: no such mode code
  std::vector<uint8_t> one(1), noRef;
  EXPECT_EQ(CcittDecode2DRow(one.data(), tail.data(), 1, 0, 1, 0, noRef, 8), 8);
  // Empty data: white rows.
  std::vector<uint8_t> row(2, 0), ref;
  EXPECT_EQ(CcittDecode2DRow(row.data(), nullptr, 0, 0, 1, 0, ref, 16), 0);
  EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xFF}));
}

namespace {

class TFailingStream : public TLXStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return 0; }
  void SetSize(int64_t) override {}
};

}  // namespace

TEST(Ccitt, WriteFailuresSetTheErrorFlag) {
  std::mt19937 rng(6);
  const auto row = Row(100, 4, rng);
  TFailingStream s;
  bool error = false;
  CcittEncodeMHRow(row.data(), 100, s, 1, error);
  EXPECT_TRUE(error);
  error = false;
  int bits = 0;
  uint8_t pending = 0;
  std::vector<uint8_t> ref;
  CcittEncodeG4Row(row.data(), 100, s, 1, error, ref, bits, pending);
  CcittEncodeG4Row(nullptr, 100, s, 1, error, ref, bits, pending);
  EXPECT_TRUE(error);
  EXPECT_TRUE(ref.empty());
}

namespace {

// A fax-like page: text by ImageMagick (1 = black), then rows of dots, noise,
// alternating pixels and long runs.
bool FaxPage(TPage& page, int& width) {
  width = 1728;
  const int textRows = 160;
  const TPeerResult r = RunPeer({"convert", "-size", "1728x160", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                                 "56", "-annotate", "+40+70", "Korvel fax page 0123456789", "-pointsize", "30",
                                 "-annotate", "+60+130", "The quick brown fox jumps over the lazy dog.",
                                 "-threshold", "50%", "-depth", "1", "gray:-"});
  if (r.ExitCode != 0 || r.Output.size() != static_cast<size_t>(textRows * width / 8)) return false;
  for (int y = 0; y < textRows; ++y) {
    std::vector<uint8_t> row(width / 8);
    for (int i = 0; i < width / 8; ++i) row[i] = static_cast<uint8_t>(~r.Output[y * (width / 8) + i]);
    page.push_back(row);
  }
  // No row alternates from a black first pixel: that row has width + 1 runs,
  // one more than libtiff 4.5's one-dimensional decoder has room for (it
  // rejects its own coding of such a row). The round trips cover it.
  std::mt19937 rng(8);
  for (int kind : {5, 5, 4, 3, 3, 6, 6, 1, 0, 5, 4})
    for (int k = 0; k < 4; ++k) page.push_back(Row(width, kind, rng));
  return true;
}

std::string PageBytes(const TPage& page) {
  std::string s;
  for (const auto& r : page) s.append(r.begin(), r.end());
  return s;
}

}  // namespace

TEST(CcittPeer, LibtiffFaxStripsDecode) {
  if (!PeerAvailable("tiffcp") || !PeerAvailable("convert")) GTEST_SKIP() << "peers missing";
  TPage page;
  int width = 0;
  ASSERT_TRUE(FaxPage(page, width));
  TPeerTempDir dir;
  coders_test::TMiniTiff t;
  t.Width = width;
  t.Height = static_cast<int>(page.size());
  t.BitsPerSample = 1;
  t.Photometric = 0;
  t.Strip = PageBytes(page);
  const std::string raw = dir.File("raw.tif");
  ASSERT_TRUE(WriteFileBytes(raw, coders_test::BuildMiniTiff(t)));
  struct TCase {
    const char* compression;
    TMode mode;
  };
  const TCase cases[] = {{"g3", mG3}, {"g3:fill", mG3}, {"g3:2d", mG3_2D}, {"g3:2d:fill", mG3_2D}, {"g4", mG4}};
  for (const TCase& c : cases) {
    for (const char* fill : {"msb2lsb", "lsb2msb"}) {
      SCOPED_TRACE(testing::Message() << c.compression << " " << fill);
      const std::string out = dir.File("fax.tif");
      const TPeerResult r = RunPeer({"tiffcp", "-c", c.compression, "-f", fill, "-r", "100000", raw, out});
      ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      const auto p = coders_test::ParseMiniTiff(ReadFileBytes(out));
      ASSERT_TRUE(p.Ok);
      const int fillOrder = static_cast<int>(p.Tag(266, 1));
      EXPECT_EQ(fillOrder, fill[0] == 'l' ? 2 : 1);
      if (c.mode == mG3_2D) {
        EXPECT_EQ(p.Tag(292, 0) & 1, 1u);
      }
      const std::vector<uint8_t> strip(p.Strip.begin(), p.Strip.end());
      const TPage rows = Decode(strip, width, static_cast<int>(page.size()), c.mode, fillOrder);
      EXPECT_EQ(Mismatches(page, rows, width), 0);
    }
  }
}

TEST(CcittPeer, LibtiffDecodesOurFaxStrips) {
  if (!PeerAvailable("tiff2rgba") || !PeerAvailable("convert")) GTEST_SKIP() << "peers missing";
  TPage page;
  int width = 0;
  ASSERT_TRUE(FaxPage(page, width));
  TPeerTempDir dir;
  for (TMode mode : {mMH, mG3, mG3_2D, mG4}) {
    for (int fill : {1, 2}) {
      SCOPED_TRACE(testing::Message() << ModeName(mode) << " fill " << fill);
      coders_test::TMiniTiff t;
      t.Width = width;
      t.Height = static_cast<int>(page.size());
      t.BitsPerSample = 1;
      t.Photometric = 0;
      t.FillOrder = fill;
      t.Compression = mode == mMH ? 2 : (mode == mG4 ? 4 : 3);
      if (mode == mG3) t.T4Options = 0;
      if (mode == mG3_2D) t.T4Options = 1;
      if (mode == mG4) t.T6Options = 0;
      const auto data = Encode(page, width, mode, fill);
      t.Strip.assign(data.begin(), data.end());
      const std::string file = dir.File("ours.tif"), rgba = dir.File("rgba.tif");
      ASSERT_TRUE(WriteFileBytes(file, coders_test::BuildMiniTiff(t)));
      const TPeerResult check = RunPeer({"tiff2rgba", file, rgba});
      EXPECT_EQ(check.ExitCode, 0);
      EXPECT_EQ(check.Errors, "");
      const TPeerResult r = RunPeer({"convert", file, "-depth", "8", "gray:-"});
      ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      ASSERT_EQ(r.Output.size(), static_cast<size_t>(width) * page.size());
      int64_t bad = 0;
      for (size_t y = 0; y < page.size(); ++y)
        for (int x = 0; x < width; ++x)
          bad += Pixel(page[y], x) != (static_cast<uint8_t>(r.Output[y * width + x]) < 128);
      EXPECT_EQ(bad, 0);
    }
  }
}
