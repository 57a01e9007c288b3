// The documented sample loaders, driven directly with a hand-set state:
// every loader must put each sample of a known mosaic at its sensor
// position and color, scaled as its layout says, and fail on short data.
#include "imaging/codecs/raw/rawloaders.h"

#include <gtest/gtest.h>

#include "imaging/codecs/raw/rawljpeg.h"
#include "imaging/model/lxprogress.h"
#include "raw_builder.h"

using namespace lxraw;
using namespace rawtest;

namespace {

// A state with an image of width x height, filters 0 (all values at color 0
// with filters 0) unless set.
TRawState State(int rawWidth, int rawHeight, int width, int height, uint32_t filters = 0x94949494) {
  // Raw and visible sizes are set separately, so loaders that keep columns past Width or rows past
  // Height as masked data can be driven; IWidth and IHeight equal the visible size unless a test
  // overrides them afterwards.
  TRawState s;
  s.RawWidth = rawWidth, s.RawHeight = rawHeight, s.Width = width, s.Height = height;
  s.Filters = filters;
  s.IWidth = width, s.IHeight = height;
  // One four-channel entry per visible pixel, all zero, so any channel a loader does not write
  // reads back as 0.
  s.Image.assign(size_t(width) * height, {0, 0, 0, 0});
  return s;
}

// Prefixes lead filler bytes of 0xAA; tests that pass a lead also set DataOffset to the same
// count, so a loader reading from offset 0 would decode filler instead of samples.
TRawData Data(const Bytes& b, int64_t lead = 0) {
  TRawData d;
  d.Bytes.assign(size_t(lead), 0xAA);
  d.Bytes.insert(d.Bytes.end(), b.begin(), b.end());
  return d;
}

// Reads only the channel that Color picks for the position, which is where a loader puts the
// single mosaic sample at that site.
uint16_t At(const TRawState& s, int row, int col) {
  return s.Image[size_t(row) * s.IWidth + col][s.Color(row, col)];
}

// A 10-bit pattern that changes along rows and columns, so a sample stored at the wrong place
// shows up; for example Value(1, 2) = (37 + 22 + 5) & 0x3FF = 64, and even 1023 * 16 still fits in
// 16 bits.
uint16_t Value(int r, int c) { return uint16_t((r * 37 + c * 11 + 5) & 0x3FF); }

// The loaders tested here report failure by throwing ERawError, so a default record is enough.
TProgressRec NoProgress() { return TProgressRec{}; }

}  // namespace

TEST(RawLoaders, PowerShot600StoresEvenRowsFirstAndTakesBlackFromMaskedColumns) {
  const int h = 5;
  // File row i holds sensor row 0, 2, 4, 1, 3; masked columns 854..895 hold 3.
  std::vector<uint16_t> fileRows;
  for (int i = 0; i < h; ++i) {
    // Maps file row i to sensor row: i = 0, 1, 2 give 0, 2, 4 and i = 3, 4 give 1, 3; for example
    // i = 4 gives 2 * 1 + 1 = 3.
    const int r = i < 3 ? 2 * i : 2 * (i - 3) + 1;
    // Each file row is 896 samples wide; only the first 854 are visible, and the 42 after them
    // hold the masked value 3.
    for (int c = 0; c < 896; ++c) fileRows.push_back(c < 854 ? Value(r, c) : 3);
  }
  // Raw width 896 against visible width 854 leaves columns 854..895 outside the image, so the
  // loader can read them only as masked data.
  TRawState s = State(896, h, 854, h, 0xE1E4E1E4);
  // Seven filler bytes come first, and DataOffset 7 must skip them.
  TRawData d = Data(PackBits(fileRows, 10), 7);
  s.DataOffset = 7;
  TProgressRec pr = NoProgress();
  LoadPowerShot600(s, d, pr);
  for (int r = 0; r < h; ++r)
    for (int c : {0, 1, 500, 853}) EXPECT_EQ(At(s, r, c), Value(r, c) * 16) << r << "," << c;
  // The masked columns all hold 3, so their average is 3, scaled by the same 16 as the samples.
  EXPECT_EQ(s.Black, 3 * 16);
}

TEST(RawLoaders, A5MasksTenBitsAndTakesBlackPastTheWidth) {
  const int rw = 16, h = 3, w = 12;
  // Columns at or past w hold 10 + row, that is 10, 11 and 12 for rows 0..2.
  const auto m = Mosaic(rw, h, [](int r, int c) { return c < w ? Value(r, c) : uint16_t(10 + r); });
  TRawState s = State(rw, h, w, h);
  TRawData d = Data(PackBits(m, 10));
  TProgressRec pr = NoProgress();
  LoadA5(s, d, pr);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(At(s, r, c), Value(r, c) * 16);
  EXPECT_EQ(s.Black, 11 * 16);  // average of 10, 11, 12 times 16
}

TEST(RawLoaders, Packed12SkipsTheRestOfEachRow) {
  const int w = 6, h = 4, rowBytes = 12;  // 9 bytes used, 3 skipped
  Bytes data;
  for (int r = 0; r < h; ++r) {
    std::vector<uint16_t> row;
    // Values from 0xF00 upward keep the high bits set, so a sample that loses bits or shifts into
    // its neighbour changes visibly.
    for (int c = 0; c < w; ++c) row.push_back(uint16_t(0xF00 + r * 16 + c));
    Bytes packed = PackBits(row, 12);
    // Each 9-byte packed row is padded with 0xEE up to 12 bytes; a loader that did not skip to the
    // next row boundary would read the 0xEE bits as samples of the next row.
    packed.resize(rowBytes, 0xEE);
    data.insert(data.end(), packed.begin(), packed.end());
  }
  // The raw width is given as the row length in bytes (12), not in samples (6).
  TRawState s = State(rowBytes, h, w, h);
  TRawData d = Data(data);
  TProgressRec pr = NoProgress();
  LoadPacked12(s, d, pr);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(At(s, r, c), (0xF00 + r * 16 + c) * 4);
}

TEST(RawLoaders, NikonPackedSkipsAByteAfterTenSamplesFor34713) {
  const int w = 10, h = 3;
  Bytes data;
  for (int r = 0; r < h; ++r) {
    std::vector<uint16_t> row;
    for (int c = 0; c < w; ++c) row.push_back(uint16_t(r * 100 + c * 7));
    // Ten 12-bit samples pack into 15 bytes, after which comes the extra byte.
    Bytes packed = PackBits(row, 12);
    packed.push_back(0x5A);  // the byte skipped after every tenth sample
    data.insert(data.end(), packed.begin(), packed.end());
  }
  TRawState s = State(w, h, w, h);
  // The byte skip is expected only with this compression value together with model D100.
  s.TiffCompression = 34713;
  s.Model = "D100";
  TRawData d = Data(data);
  TProgressRec pr = NoProgress();
  LoadNikonPacked(s, d, pr);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(At(s, r, c), (r * 100 + c * 7) * 4);
}

TEST(RawLoaders, NikonPackedSplitsRowsOfEModelsBelow5000) {
  const int w = 4, h = 5;
  std::vector<uint16_t> stream;
  // The stream stores the rows in the order 0, 2, 4, 1, 3.
  for (int r : {0, 2, 4, 1, 3})
    for (int c = 0; c < w; ++c) stream.push_back(uint16_t(r * 10 + c));
  for (const char* model : {"E4500", "E5700"}) {
    TRawState s = State(w, h, w, h);
    s.Model = model;
    TRawData d = Data(PackBits(stream, 12));
    TProgressRec pr = NoProgress();
    LoadNikonPacked(s, d, pr);
    // Only E4500 is expected to move rows back to sensor order; E5700 keeps file order, so its row
    // r holds stream row order[r]. For example its row 1 holds sensor row 2, giving (2 * 10 + 1) *
    // 4 = 84 at column 1.
    const bool split = std::string(model) == "E4500";
    const int order[5] = {0, 2, 4, 1, 3};
    for (int r = 0; r < h; ++r)
      EXPECT_EQ(At(s, r, 1), ((split ? r : order[r]) * 10 + 1) * 4) << model << " row " << r;
  }
}

TEST(RawLoaders, UnpackedVariants) {
  struct {
    bool Little;
    int Shift;
  } cases[] = {{false, 0}, {false, -2}, {false, 2}, {false, 4}, {true, -2}};
  const int w = 5, h = 3;
  // The largest value is 0x0ABC + 2 * 0x101 + 4 = 0x0CC2, which still fits in 16 bits after a
  // shift of 4 (0xCC20).
  const auto m = Mosaic(w, h, [](int r, int c) { return uint16_t(0x0ABC + r * 0x101 + c); });
  for (const auto& k : cases) {
    TRawState s = State(w, h, w, h);
    s.UnpackLittle = k.Little;
    s.UnpackShift = k.Shift;
    // The byte order of the words follows the case's Little flag.
    TRawData d = Data(Words(m, !k.Little));
    TProgressRec pr = NoProgress();
    LoadUnpacked(s, d, pr);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const unsigned v = m[size_t(r) * w + c];
        // A negative shift means a right shift by its size; for example Shift -2 turns 0x0ABC into
        // 0x2AF.
        ASSERT_EQ(At(s, r, c), k.Shift >= 0 ? std::min(v << k.Shift, 0xFFFFu) : v >> -k.Shift)
            << k.Little << " " << k.Shift;
      }
  }
}

TEST(RawLoaders, EightBitShiftsLeftSixAndMarginsDropSamples) {
  const int rw = 6, rh = 4;
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t(r * 40 + c); });
  // Each value narrows to one byte, which is lossless here because the largest is 3 * 40 + 5 =
  // 125.
  Bytes data(m.begin(), m.end());
  TRawState s = State(rw, rh, 4, 2);
  // With these margins, image (r, c) comes from sensor (r + 1, c + 2).
  s.TopMargin = 1, s.LeftMargin = 2;
  TRawData d = Data(data);
  TProgressRec pr = NoProgress();
  LoadEightBit(s, d, pr);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(At(s, r, c), ((r + 1) * 40 + c + 2) << 6);
}

TEST(RawLoaders, HalfSizeStoresEachColorOfATwoByTwoBlock) {
  const int w = 4, h = 4;
  TRawState s = State(w, h, w, h);
  // Shrink 1 halves both sides: each image pixel takes the 2x2 block at twice its position, one
  // color per channel.
  s.Shrink = 1;
  s.IWidth = s.IHeight = 2;
  s.Image.assign(4, {0, 0, 0, 0});
  const auto m = Mosaic(w, h, [](int r, int c) { return uint16_t(100 + r * 10 + c); });
  TRawData d = Data(m.size() ? Bytes(m.begin(), m.end()) : Bytes{});
  TProgressRec pr = NoProgress();
  LoadEightBit(s, d, pr);
  // Filters 0x94949494: row 0 R G, row 1 G B; the second green overwrites the first.
  EXPECT_EQ(s.Image[0][0], 100 << 6);
  // The blue of block (0, 0) is sensor (1, 1) = 111.
  EXPECT_EQ(s.Image[0][2], 111 << 6);
  // Image entry 3 is block (1, 1), whose red is sensor (2, 2) = 122.
  EXPECT_EQ(s.Image[3][0], 122 << 6);
}

TEST(RawLoaders, ShortDataFailsNamingWhatIsMissing) {
  TRawState s = State(8, 4, 8, 4);
  // An 8x4 eight-bit image needs 32 bytes.
  TRawData d = Data(Bytes(30, 0));  // 32 needed
  TProgressRec pr = NoProgress();
  EXPECT_THROW(LoadEightBit(s, d, pr), ERawError);
  EXPECT_THROW(LoadUnpacked(s, d, pr), ERawError);
  EXPECT_THROW(LoadPacked12(s, d, pr), ERawError);  // 12 samples need 12 bytes per row of 8
  // Called once more so the message can be checked.
  try {
    LoadEightBit(s, d, pr);
  } catch (const ERawError& e) {
    EXPECT_NE(std::string(e.what()).find("truncated eight-bit data"), std::string::npos) << e.what();
  }
}

// --- lossless JPEG

TEST(RawLosslessJpeg, TwoInterleavedComponentsDecodeToTheMosaic) {
  const int rw = 8, rh = 5;
  // Odd columns get 1500 added, so the two interleaved components differ and a component swap
  // would show; values stay within 12 bits.
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t((r * 331 + c * 97 + (c & 1) * 1500) & 0xFFF); });
  for (bool longCodes : {false, true}) {  // codes within and beyond the 9-bit lookup
    TRawState s = State(rw, rh, rw, rh);
    // The frame is half the raw width with two components, so each JPEG row carries one full raw
    // row; three filler bytes precede it and DataOffset 3 skips them.
    TRawData d = Data(EncodeLosslessJpeg(m, rw / 2, rh, 2, 12, longCodes), 3);
    s.DataOffset = 3;
    TProgressRec pr = NoProgress();
    LoadLosslessJpeg(s, d, pr);
    for (int r = 0; r < rh; ++r)
      for (int c = 0; c < rw; ++c) ASSERT_EQ(At(s, r, c), m[size_t(r) * rw + c] * 4) << r << "," << c << " " << longCodes;
  }
}

TEST(RawLosslessJpeg, CurveMapsEachValue) {
  const int rw = 4, rh = 2;
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t(r * 4 + c); });
  TRawState s = State(rw, rh, rw, rh);
  // A 16-entry curve maps sample v to 1000 + v * v before scaling; for example sample 5 gives
  // 1025, expected as 4100.
  for (int i = 0; i < 16; ++i) s.Curve.push_back(uint16_t(1000 + i * i));
  TRawData d = Data(EncodeLosslessJpeg(m, rw / 2, rh, 2));
  TProgressRec pr = NoProgress();
  LoadLosslessJpeg(s, d, pr);
  for (int r = 0; r < rh; ++r)
    for (int c = 0; c < rw; ++c) ASSERT_EQ(At(s, r, c), (1000 + (r * 4 + c) * (r * 4 + c)) * 4);
}

TEST(RawLosslessJpeg, ColumnSlicesOfEos1DsMarkII) {
  // The three slice widths add up to the raw width: 1680 + 1680 + 1748 = 5108.
  const int rw = 5108, rh = 2;
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t((c * 3 + r * 1000) & 0xFFF); });
  // The stream holds slice 0 (columns 0..1679 of every row), then 1, then 2.
  std::vector<uint16_t> stream;
  for (auto [base, width] : {std::pair{0, 1680}, std::pair{1680, 1680}, std::pair{3360, 1748}})
    for (int r = 0; r < rh; ++r)
      for (int c = 0; c < width; ++c) stream.push_back(m[size_t(r) * rw + base + c]);
  TRawState s = State(rw, rh, rw, rh);
  // The flag makes the loader place each decoded slice at its column range instead of decoding row
  // by row.
  s.CanonSlices = true;
  TRawData d = Data(EncodeLosslessJpeg(stream, rw / 2, rh, 2));
  TProgressRec pr = NoProgress();
  LoadLosslessJpeg(s, d, pr);
  for (int r = 0; r < rh; ++r)
    for (int c : {0, 1679, 1680, 3359, 3360, 5107}) ASSERT_EQ(At(s, r, c), m[size_t(r) * rw + c] * 4) << r << "," << c;
}

TEST(RawLosslessJpeg, BadStreamsFailWithTheirReason) {
  const int rw = 4, rh = 2;
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t(r + c); });
  const Bytes good = EncodeLosslessJpeg(m, rw / 2, rh, 2);
  // Returns the ERawError text, or "no failure" when the load does not throw; the make defaults to
  // Canon because the size-mismatch message depends on it.
  auto reason = [&](const Bytes& b, const char* make = "Canon") {
    TRawState s = State(rw, rh, rw, rh);
    s.Make = make;
    TRawData d = Data(b);
    TProgressRec pr = NoProgress();
    try {
      LoadLosslessJpeg(s, d, pr);
    } catch (const ERawError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  // A DHT whose 17 codes of length 1 cannot exist.
  Bytes overflow = good;
  overflow.at(7) = 17;  // counts of lengths 1 and 5
  overflow.at(11) = 0;
  EXPECT_EQ(reason(overflow), ": decoder table overflow");
  // A 6x2 mosaic encoded as a 3x2 frame does not match the 4x2 raw size.
  Bytes otherSize = EncodeLosslessJpeg(Mosaic(6, 2, [](int, int) { return uint16_t(1); }), 3, 2, 2);
  // With make KODAK the short fixed message is expected, while the default make gives a message
  // naming the raw size.
  EXPECT_EQ(reason(otherSize, "KODAK"), ": incorrect JPEG dimensions");
  EXPECT_NE(reason(otherSize).find("does not match the raw size"), std::string::npos);
  // Dropping the last four bytes cuts the stream short.
  Bytes truncated(good.begin(), good.end() - 4);
  EXPECT_NE(reason(truncated).find("truncated"), std::string::npos) << reason(truncated);
  Bytes baseline = good;
  // Every FF C3 pair is rewritten to FF C0 so the lossless frame marker reads as a baseline one;
  // the scan covers the whole stream, so an equal pair in the coded data would also change.
  for (size_t i = 0; i + 1 < baseline.size(); ++i)
    if (baseline[i] == 0xFF && baseline[i + 1] == 0xC3) baseline[i + 1] = 0xC0;
  EXPECT_EQ(reason(baseline), "not lossless JPEG data (SOF0)");
}

TEST(RawLoaders, MaskedColumnsOnTheVisibleRowsSetBlack) {
  // Visible samples 1000 + position; masked columns hold masked(row) on the
  // visible rows; rows above and below the visible area hold 777 and are not
  // counted. Black is the average of the masked samples, loader-scaled.
  struct Case {
    const char* Name;
    int RawW, RawH, W, H, Top, Left;
    int Bits;  // 8 eight-bit, 12 Nikon packed, 16 unpacked, 0 lossless JPEG
    int Black;
  } cases[] = {
      {"eight-bit, both sides", 8, 4, 4, 2, 1, 2, 8, (21 + 22) * 64 / 2},
      {"Nikon packed, past the width", 6, 3, 4, 3, 0, 0, 12, 21 * 4},
      {"unpacked, past the width", 7, 3, 5, 2, 1, 0, 16, (21 + 22) / 2},
      {"lossless JPEG, left margin", 8, 4, 6, 3, 1, 2, 0, (21 + 22 + 23) / 3 * 4},
      {"no masked columns: table black kept", 5, 2, 5, 2, 0, 0, 16, 77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const auto m = Mosaic(k.RawW, k.RawH, [&](int r, int c) {
      // Rows outside the visible band hold 77 for eight-bit data so the value fits a byte, 777
      // otherwise; counting them would move black away from the expected value.
      if (r < k.Top || r >= k.Top + k.H) return uint16_t(k.Bits == 8 ? 77 : 777);
      const bool masked = c < k.Left || c >= k.Left + k.W;
      // Eight-bit visible samples start at 100 so they fit a byte; the largest is 100 + 2 * 10 + 7
      // = 127.
      return uint16_t(masked ? 20 + r : (k.Bits == 8 ? 100 : 1000) + r * 10 + c);
    });
    TRawState s = State(k.RawW, k.RawH, k.W, k.H);
    s.TopMargin = k.Top, s.LeftMargin = k.Left;
    // Preset black is expected to stay only when no masked column lies on a visible row.
    s.Black = 77;
    // D100 is set for the Nikon packed case; the other loaders are not expected to depend on the
    // model.
    s.Model = "D100";
    TProgressRec pr = NoProgress();
    switch (k.Bits) {
      case 8: {
        TRawData d = Data(Bytes(m.begin(), m.end()));
        LoadEightBit(s, d, pr);
        break;
      }
      case 12: {
        TRawData d = Data(PackBits(m, 12));
        LoadNikonPacked(s, d, pr);
        break;
      }
      case 16: {
        TRawData d = Data(Words(m, true));
        LoadUnpacked(s, d, pr);
        break;
      }
      default: {
        TRawData d = Data(EncodeLosslessJpeg(m, k.RawW / 2, k.RawH, 2));
        LoadLosslessJpeg(s, d, pr);
        break;
      }
    }
    EXPECT_EQ(s.Black, k.Black);
    // The visible samples are where they were.
    const int scale = k.Bits == 8 ? 64 : k.Bits == 16 ? 1 : 4;
    // Image (0, 0) must hold sensor (Top, Left), whose value is the visible base + Top * 10 +
    // Left.
    EXPECT_EQ(At(s, 0, 0), ((k.Bits == 8 ? 100 : 1000) + k.Top * 10 + k.Left) * scale);
  }
}
