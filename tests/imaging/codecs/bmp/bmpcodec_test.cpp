// BMP reader and writer: header forms, every depth and compression, RLE
// edge cases, bad input, and what the writer puts in each field.
#include "imaging/codecs/bmp/bmpcodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::Get16;
using testsupport::Get32;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::TShortStream;

using Bytes = std::vector<uint8_t>;

// A BMP assembled field by field, so that tests can describe odd files.
struct BmpSpec {
  // 12 selects the core form in BuildBmp, with 16-bit width and height and no compression, size,
  // resolution or colour-count fields. Any other value writes the 32-bit fields. From 52 up, the
  // masks go inside the header.
  uint32_t headerSize = 40;
  // Signed, so that a negative height can describe top-down storage. EightBit and the true-colour
  // tests pass -2 when rows are given top row first.
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  // Because 0 stands for the pixel length, BuildBmp cannot write a zero image-size field. It can
  // write a small non-zero one, as the RLE file-size test does.
  uint32_t imageSize = 0;  // 0: the pixel data's length
  int32_t xppm = 0;
  int32_t yppm = 0;
  uint32_t colorsUsed = 0;
  std::vector<TRGB> palette;    // 3 bytes each after a 12-byte header, else 4
  std::vector<uint32_t> masks;  // inside headers of 52 bytes or more, else after the header
  Bytes pixels;
  int64_t fileSize = -1;  // -1: the real size
  int64_t offset = -1;    // -1: where the pixels start
};

// Starts from a zeroed 14-byte file header plus headerSize bytes, so any header byte not written
// below stays 0, including the colours-important field at 50. It then appends masks (short headers
// only), the palette and the pixels. The file size and offset are patched last because they depend
// on the final length. For EightBit: 14 + 40 = 54, plus 4 × 4 palette bytes gives 70 (the offset),
// plus 8 pixel bytes gives 78 (the file size).
Bytes BuildBmp(const BmpSpec& s) {
  Bytes b(14 + s.headerSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 14, s.headerSize);
  // Core-form layout: width at 18, height at 20, planes at 22, bit count at 24, each 16 bits.
  if (s.headerSize == 12) {
    Put16(b, 18, static_cast<uint32_t>(s.width));
    Put16(b, 20, static_cast<uint32_t>(s.height));
    Put16(b, 22, 1);
    Put16(b, 24, s.bitCount);
  } else {
    // Long-form layout: 32-bit width and height, then planes (always 1), bit count, compression,
    // image size, the two resolutions and colours used.
    Put32(b, 18, static_cast<uint32_t>(s.width));
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bitCount);
    Put32(b, 30, s.compression);
    Put32(b, 34, s.imageSize ? s.imageSize : static_cast<uint32_t>(s.pixels.size()));
    Put32(b, 38, static_cast<uint32_t>(s.xppm));
    Put32(b, 42, static_cast<uint32_t>(s.yppm));
    Put32(b, 46, s.colorsUsed);
    // Offset 54 is byte 40 of the info header, so masks fill the slots that follow the 40-byte
    // fields. Only as many slots as there are masks are written; the rest stay 0.
    if (s.headerSize >= 52) {
      for (size_t i = 0; i < s.masks.size(); ++i) Put32(b, 54 + 4 * i, s.masks[i]);
    }
  }
  // Headers shorter than 52 bytes, the 12-byte core form included, get their masks appended right
  // after the header and before any palette.
  if (s.headerSize < 52) {
    for (uint32_t m : s.masks) {
      b.resize(b.size() + 4);
      Put32(b, b.size() - 4, m);
    }
  }
  // Entries go out blue, green, red. The fourth, reserved byte is added for every form but the
  // core one, which matches the 3-versus-4 byte sizes used in the offset checks.
  for (const TRGB& c : s.palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    if (s.headerSize != 12) b.push_back(0);
  }
  // Taken before the pixels go in, so the default offset points at the first pixel byte whatever
  // masks or palette came before.
  const size_t pixelStart = b.size();
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  // A negative fileSize or offset means "use the real value"; a non-negative one is written as
  // given, even when it is wrong, so tests can describe inconsistent files.
  Put32(b, 2, static_cast<uint32_t>(s.fileSize >= 0 ? s.fileSize : static_cast<int64_t>(b.size())));
  Put32(b, 10, static_cast<uint32_t>(s.offset >= 0 ? s.offset : static_cast<int64_t>(pixelStart)));
  return b;
}

// Joins rows (given top row first) bottom-up, or top-down when asked.
Bytes Rows(std::vector<Bytes> topFirst, bool topDown = false) {
  // Rows does no padding: callers give each row already padded to a multiple of 4 bytes, for
  // example 3 palette indices plus one zero.
  Bytes out;
  // Reversing puts the bottom row first, which is the storage order of a file with positive
  // height.
  if (!topDown) std::reverse(topFirst.begin(), topFirst.end());
  for (const Bytes& r : topFirst) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Collects everything a read produces. mask is an owning raw pointer that ReadBmpStream may set.
// percents records every value passed to the progress handler, in call order.
struct Loaded {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  std::vector<int> percents;
  // Frees whatever mask the reader left behind; deleting a null pointer does nothing.
  ~Loaded() { delete mask; }
};

struct LoadOptions {
  bool paramsOnly = false;
  bool skipAlpha = false;
  bool native = false;
  int64_t size = 0;
  // -1 never cancels, since percents are compared with >= only when this is 0 or more.
  int abortAtPercent = -1;  // the progress handler cancels at this percent
};

// The Loaded is heap-allocated and returned through a unique_ptr, so the raw pointer the handler
// captures keeps pointing at the same object the caller receives.
std::unique_ptr<Loaded> Load(const Bytes& data, const LoadOptions& o = {}) {
  auto l = std::make_unique<Loaded>();
  l->params.IsNativePixelFormat = o.native;
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &l->aborting;
  Loaded* raw = l.get();
  progress.Handler = [raw, o](void*, int percent) {
    raw->percents.push_back(percent);
    // Setting aborting from inside the handler is how a cancel is requested. The cancel test shows
    // the reader makes no further progress calls after this point.
    if (o.abortAtPercent >= 0 && percent >= o.abortAtPercent) raw->aborting = true;
  };
  ReadBmpStream(stream, l->bmp, o.size, o.skipAlpha, l->mask, o.paramsOnly, progress, l->params);
  return l;
}

// Pixels of a bitmap as TRGB rows, top row first.
std::vector<std::vector<TRGB>> Pixels(TLXBitmap& b) {
  // Converting every pixel through PixelAsRGB lets lx8p, lx1g and lx24RGB results be compared
  // against the same TRGB rows.
  std::vector<std::vector<TRGB>> out(b.Height(), std::vector<TRGB>(b.Width()));
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) out[y][x] = b.PixelAsRGB(x, y);
  }
  return out;
}

// TRGB takes blue, green, red in that order. The RLE4 test reads back .b for a palette built as
// TRGB(i, 0, 0), and file bytes 1 2 3 read back as TRGB(1, 2, 3).
const TRGB kBlack(0, 0, 0), kWhite(255, 255, 255);
const TRGB kRed(0, 0, 200), kGreen(0, 180, 0), kBlue(170, 0, 0), kGray(90, 90, 90);
const std::vector<TRGB> kPal4 = {kRed, kGreen, kBlue, kGray};

// 3 x 2, 8 bits, palette kPal4: top row 0 1 2, bottom row 3 2 1.
BmpSpec EightBit(bool topDown = false) {
  BmpSpec s;
  s.width = 3;
  s.height = topDown ? -2 : 2;
  s.bitCount = 8;
  s.colorsUsed = 4;
  s.palette = kPal4;
  s.pixels = Rows({{0, 1, 2, 0}, {3, 2, 1, 0}}, topDown);
  return s;
}
// kEightBitPixels is the expected result of mapping the indices above through kPal4: 0 is red, 1
// green, 2 blue, 3 gray.
const std::vector<std::vector<TRGB>> kEightBitPixels = {{kRed, kGreen, kBlue}, {kGray, kBlue, kGreen}};

// 6 x 3 RLE8 with runs, a padded absolute run, a delta that changes rows
// mid-row, and pixels the codes never reach.
BmpSpec Rle8() {
  BmpSpec s;
  s.width = 6;
  s.height = 3;
  s.bitCount = 8;
  s.compression = 1;
  s.colorsUsed = 4;
  s.palette = kPal4;
  s.pixels = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,  // bottom: run 1 1 1, absolute 2 3 1 + pad, end of line
              1, 2, 0, 2, 3, 1,              // middle: 2 at x 0; delta (+3, +1)
              1, 3, 0, 1};                   // top: 3 at x 4; end of bitmap
  return s;
}

// ---------------------------------------------------------------------------
// Reading

TEST(BmpRead, HeaderFormsGiveVersionPaletteAndPixels) {
  struct Case {
    uint32_t headerSize;
    int version;
  };
  // Each header size is paired with the BMP_Version the reader is expected to report; both the
  // 108- and 124-byte forms report 0.
  for (Case c : {Case{12, 2}, Case{40, 1}, Case{64, 3}, Case{108, 0}, Case{124, 0}}) {
    SCOPED_TRACE(c.headerSize);
    BmpSpec s = EightBit();
    s.headerSize = c.headerSize;
    // Resized to 256 entries because the reader is expected to take 2^8 three-byte entries after a
    // core header. The other forms stop at colorsUsed, 4, as the ColorMapCount check below
    // expects.
    if (c.headerSize == 12) s.palette.resize(256, kWhite);  // the core form always holds 2^bits entries
    auto l = Load(BuildBmp(s));
    ASSERT_FALSE(l->aborting);
    EXPECT_EQ(l->params.BMP_Version, c.version);
    EXPECT_EQ(l->params.ColorMapCount(), c.headerSize == 12 ? 256 : 4);
    EXPECT_EQ(l->params.ColorMap()[2], kBlue);
    EXPECT_EQ(l->params.Width, 3);
    EXPECT_EQ(l->params.Height, 2);
    EXPECT_EQ(l->params.BitsPerSample, 8);
    EXPECT_EQ(l->params.SamplesPerPixel, 1);
    // Without the native option, a palette file loads as lx24RGB.
    EXPECT_EQ(l->bmp.PixelFormat(), lx24RGB);
    EXPECT_EQ(Pixels(l->bmp), kEightBitPixels);
  }
}

TEST(BmpRead, ResolutionFromPixelsPerMetre) {
  struct Case {
    int32_t ppm;
    int dpi;
  };
  // The dots per inch are the pixels per metre divided by 39.37, rounded to nearest. 2835 gives
  // 72.0, 3780 gives 96.01, 11811 gives 299.99 and becomes 300. A value of 0 falls back to 300.
  for (Case c : {Case{0, 300}, Case{2835, 72}, Case{3780, 96}, Case{11811, 300}, Case{3937, 100}}) {
    BmpSpec s = EightBit();
    s.xppm = c.ppm;
    s.yppm = 2835;
    auto l = Load(BuildBmp(s));
    EXPECT_EQ(l->params.DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(l->params.DpiY(), 72);
  }
  BmpSpec core = EightBit();
  core.headerSize = 12;
  core.palette.resize(256);
  // The core form has no resolution fields, so both axes get the 300 fallback.
  auto l = Load(BuildBmp(core));
  EXPECT_EQ(l->params.DpiX(), 300);
  EXPECT_EQ(l->params.DpiY(), 300);
}

TEST(BmpRead, TopDownAndBottomUpGiveTheSameImage) {
  auto up = Load(BuildBmp(EightBit(false)));
  auto down = Load(BuildBmp(EightBit(true)));
  ASSERT_FALSE(up->aborting);
  ASSERT_FALSE(down->aborting);
  EXPECT_EQ(Pixels(up->bmp), kEightBitPixels);
  EXPECT_EQ(Pixels(down->bmp), kEightBitPixels);
  // A height of -2 in the file is reported as 2.
  EXPECT_EQ(down->params.Height, 2);
}

TEST(BmpRead, TrueColorDepths) {
  // 24 bits, 3 x 2, both row orders.
  for (bool topDown : {false, true}) {
    BmpSpec s;
    s.width = 3;
    s.height = topDown ? -2 : 2;
    s.bitCount = 24;
    // 3 pixels of 3 bytes make 9 bytes, padded with three zeros to a 12-byte row.
    s.pixels = Rows({{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}}, topDown);
    auto l = Load(BuildBmp(s));
    ASSERT_FALSE(l->aborting);
    EXPECT_EQ(l->params.BitsPerSample, 8);
    EXPECT_EQ(l->params.SamplesPerPixel, 3);
    EXPECT_EQ(Pixels(l->bmp), (std::vector<std::vector<TRGB>>{{TRGB(1, 2, 3), TRGB(4, 5, 6), TRGB(7, 8, 9)},
                                                              {TRGB(10, 11, 12), TRGB(13, 14, 15), TRGB(16, 17, 18)}}));
  }
}

// Without replication, each field is shifted up to 8 bits and the low bits stay zero. In 5-5-5,
// 0x7FFF has three fields of 31, and 31 << 3 = 248 (not 255). 0x4210 has fields of 16, giving 128.
// With 5-6-5 masks, green is 63 << 2 = 252.
TEST(BmpRead, SixteenBitFieldsWithoutReplicatingLowBits) {
  // Default 5-5-5, then 5-6-5 masks after a 40-byte header, then inside a 124-byte header.
  struct Case {
    uint32_t headerSize;
    std::vector<uint32_t> masks;
    std::vector<uint16_t> px;  // top row of 4 pixels
    std::vector<TRGB> want;
  };
  const std::vector<Case> cases = {
      {40, {}, {0x7FFF, 0x7C00, 0x03E0, 0x4210}, {TRGB(248, 248, 248), TRGB(0, 0, 248), TRGB(0, 248, 0), TRGB(128, 128, 128)}},
      {40, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0xF800, 0x07E0, 0x001F}, {TRGB(248, 252, 248), TRGB(0, 0, 248), TRGB(0, 252, 0), TRGB(248, 0, 0)}},
      {124, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0xF800, 0x07E0, 0x001F}, {TRGB(248, 252, 248), TRGB(0, 0, 248), TRGB(0, 252, 0), TRGB(248, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks.size());
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.width = 4;
    s.height = 1;
    s.bitCount = 16;
    // Compression 3 (bit fields) is set only when masks are given; without masks the default 5-5-5
    // layout applies.
    s.compression = c.masks.empty() ? 0 : 3;
    s.masks = c.masks;
    // The long headers carry a fourth mask slot, written here as 0, so that the three colour masks
    // stay at offsets 54, 58 and 62.
    if (c.headerSize > 52) s.masks.push_back(0);  // alpha mask slot of the long headers
    for (uint16_t p : c.px) {
      // Each 16-bit pixel is stored low byte first.
      s.pixels.push_back(static_cast<uint8_t>(p));
      s.pixels.push_back(static_cast<uint8_t>(p >> 8));
    }
    auto l = Load(BuildBmp(s));
    ASSERT_FALSE(l->aborting);
    // Both layouts report BitsPerSample 5, even though 5-6-5 has a 6-bit green.
    EXPECT_EQ(l->params.BitsPerSample, 5);
    EXPECT_EQ(l->params.SamplesPerPixel, 3);
    EXPECT_EQ(Pixels(l->bmp)[0], c.want);
  }
}

// With no masks, the fourth byte of each 32-bit pixel is expected to become an 8-bit mask
// addressed as (x, y) like the bitmap. Height -2 makes the first 8 bytes the top row.
TEST(BmpRead, ThirtyTwoBitAlphaMask) {
  // 2 x 2 top-down; the fourth bytes 10 20 / 30 40 (top row first).
  BmpSpec s;
  s.width = 2;
  s.height = -2;
  s.bitCount = 32;
  s.pixels = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 11, 12, 13, 40};
  auto l = Load(BuildBmp(s));
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(l->params.SamplesPerPixel, 4);
  EXPECT_EQ(l->bmp.GetPixel24(0, 0), TRGB(1, 2, 3));
  EXPECT_EQ(l->bmp.GetPixel24(1, 1), TRGB(11, 12, 13));
  ASSERT_NE(l->mask, nullptr);
  EXPECT_EQ(l->mask->BitsPerPixel(), 8);
  EXPECT_EQ(l->mask->GetPixel(0, 0), 10);
  EXPECT_EQ(l->mask->GetPixel(1, 0), 20);
  EXPECT_EQ(l->mask->GetPixel(0, 1), 30);
  EXPECT_EQ(l->mask->GetPixel(1, 1), 40);

  // Skip-alpha: no mask at all.
  EXPECT_EQ(Load(BuildBmp(s), {.skipAlpha = true})->mask, nullptr);

  // All 0 or all 255: no mask, also when the caller passed one in.
  for (uint8_t a : {0, 255}) {
    BmpSpec flat = s;
    for (size_t i = 3; i < flat.pixels.size(); i += 4) flat.pixels[i] = a;
    auto f = Load(BuildBmp(flat));
    EXPECT_FALSE(f->aborting);
    EXPECT_EQ(f->mask, nullptr) << int(a);

    // Repeats the load with a mask already allocated by the caller, and expects the pointer to
    // come back null. The delete after the check frees whatever the pointer holds if that
    // expectation fails.
    Bytes data = BuildBmp(flat);
    TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
    TLXBitmap bmp;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TLXMask* mask = new TLXMask();
    ReadBmpStream(stream, bmp, 0, false, mask, false, progress, params);
    EXPECT_EQ(mask, nullptr);
    delete mask;
  }
}

// 10 x 2, 1 bit: top row 1010000011, bottom row 0101111100.
BmpSpec OneBit(const std::vector<TRGB>& palette) {
  BmpSpec s;
  s.width = 10;
  s.height = 2;
  s.bitCount = 1;
  s.colorsUsed = static_cast<uint32_t>(palette.size());
  s.palette = palette;
  s.pixels = Rows({{0xA0, 0xC0, 0, 0}, {0x5F, 0x00, 0, 0}});
  return s;
}
const char* const kOneBitRows[2] = {"1010000011", "0101111100"};

TEST(BmpRead, OneBitInvertsOnlyForWhiteThenBlack) {
  struct Case {
    std::vector<TRGB> palette;
    bool inverted;
  };
  // With either order, GetPixel1 is expected to be true exactly where the pixel's palette colour
  // is white. For white then black, that flips every stored bit.
  for (const Case& c : {Case{{kWhite, kBlack}, true}, Case{{kBlack, kWhite}, false}}) {
    auto l = Load(BuildBmp(OneBit(c.palette)));
    ASSERT_FALSE(l->aborting);
    EXPECT_EQ(l->bmp.PixelFormat(), lx1g);
    EXPECT_EQ(l->params.ColorMapCount(), 2);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(l->bmp.GetPixel1(x, 0), (kOneBitRows[0][x] == '1') != c.inverted) << x;
      EXPECT_EQ(l->bmp.GetPixel1(x, 1), (kOneBitRows[1][x] == '1') != c.inverted) << x;
    }
  }
}

// Two colors other than black and white keep their colors, loaded as 4-bit
// files are: lx24RGB, or lx8p with the two-entry palette in the native format.
TEST(BmpRead, OneBitOfTwoColorsLoadsWithItsColors) {
  // BitsPerSample stays 1 even though the RGB load gives lx24RGB.
  const Bytes file = BuildBmp(OneBit({kRed, kBlue}));
  auto rgb = Load(file);
  ASSERT_FALSE(rgb->aborting);
  EXPECT_EQ(rgb->bmp.PixelFormat(), lx24RGB);
  EXPECT_EQ(rgb->params.BitsPerSample, 1);
  auto native = Load(file, {.native = true});
  ASSERT_FALSE(native->aborting);
  ASSERT_EQ(native->bmp.PixelFormat(), lx8p);
  EXPECT_EQ(native->bmp.PaletteColors, 2);
  EXPECT_EQ(native->bmp.GetPaletteColor(0), kRed);
  EXPECT_EQ(native->bmp.GetPaletteColor(1), kBlue);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool set = kOneBitRows[y][x] == '1';
      EXPECT_EQ(rgb->bmp.PixelAsRGB(x, y), set ? kBlue : kRed) << x;
      EXPECT_EQ(native->bmp.GetPixel8(x, y), set ? 1 : 0) << x;
    }
  }
  // A one-entry palette cannot give the set bits a color.
  auto one = Load(BuildBmp(OneBit({kRed})));
  EXPECT_TRUE(one->aborting);
}

TEST(BmpRead, FourBitAndNativePalettes) {
  std::vector<TRGB> pal16(16);
  // Blue holds i × 16 and green holds i, so every entry is distinct and traceable back to its
  // index.
  for (int i = 0; i < 16; ++i) pal16[i] = TRGB(static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i), 7);
  BmpSpec s;
  s.width = 3;
  s.height = 1;
  s.bitCount = 4;
  s.palette = pal16;  // colors used 0: 16 entries
  // High nibble first: 0x1F 0x20 gives 1, 15, 2. The last nibble is beyond width 3, and the row is
  // padded to 4 bytes.
  s.pixels = {0x1F, 0x20, 0, 0};
  auto rgb = Load(BuildBmp(s));
  ASSERT_FALSE(rgb->aborting);
  EXPECT_EQ(rgb->params.BitsPerSample, 4);
  EXPECT_EQ(Pixels(rgb->bmp)[0], (std::vector<TRGB>{pal16[1], pal16[15], pal16[2]}));

  auto native = Load(BuildBmp(s), {.native = true});
  ASSERT_FALSE(native->aborting);
  EXPECT_EQ(native->bmp.PixelFormat(), lx8p);
  // The 4-bit native palette has 16 colours, while the 8-bit one below is expected to have 256
  // even though colorsUsed is 4.
  EXPECT_EQ(native->bmp.PaletteColors, 16);
  EXPECT_EQ(native->bmp.GetPixel8(1, 0), 15);
  EXPECT_EQ(native->bmp.GetPaletteColor(15), pal16[15]);

  auto native8 = Load(BuildBmp(EightBit()), {.native = true});
  ASSERT_FALSE(native8->aborting);
  EXPECT_EQ(native8->bmp.PixelFormat(), lx8p);
  EXPECT_EQ(native8->bmp.PaletteColors, 256);
  EXPECT_EQ(native8->bmp.GetPixel8(0, 1), 3);
  EXPECT_EQ(native8->bmp.GetPaletteColor(3), kGray);
  EXPECT_EQ(Pixels(native8->bmp), kEightBitPixels);
}

TEST(BmpRead, ColorsUsedAbove256ReadsNoPalette) {
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bitCount = 24;
  s.colorsUsed = 300;
  // The offset field is 0, yet the pixel is expected to be read from byte 54, right after the
  // header. Since colorsUsed is 300, which is above 256, no palette is read.
  s.offset = 0;  // pixels follow the header directly
  s.pixels = {9, 8, 7, 0};
  auto l = Load(BuildBmp(s));
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(l->params.ColorMapCount(), 0);
  EXPECT_EQ(l->bmp.GetPixel24(0, 0), TRGB(9, 8, 7));
}

TEST(BmpRead, Rle8RunsDeltasAndUnreachedPixels) {
  // The expected rows follow the trace written above Rle8; native loading keeps index 0 at
  // unreached x 5 of the top row.
  auto l = Load(BuildBmp(Rle8()));
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(l->params.BMP_Compression, 1);
  const TRGB r = kRed, g = kGreen, b = kBlue, k = kGray;
  EXPECT_EQ(Pixels(l->bmp), (std::vector<std::vector<TRGB>>{{r, r, r, r, k, r},  // unreached: entry 0
                                                            {b, r, r, r, r, r},
                                                            {g, g, g, b, k, g}}));
  auto native = Load(BuildBmp(Rle8()), {.native = true});
  ASSERT_FALSE(native->aborting);
  EXPECT_EQ(native->bmp.GetPixel8(4, 0), 3);
  EXPECT_EQ(native->bmp.GetPixel8(5, 0), 0);
}

// With height 2: 8,2 paints 8 blue pixels into a 6-wide bottom row, keeping 6. 1,3 is the "one
// more", also past the width, and 0,0 ends the line. In the top row, 2,1 paints two greens. The
// delta 0,2,0,5 then moves 5 rows up, out of the image, so the final 3,3 is never applied.
TEST(BmpRead, RleRunsPastTheRowAndTheImage) {
  // RLE8: pixels past the width (a run of 8 in a row of 6, then one more)
  // are dropped; a delta below the image ends decoding.
  BmpSpec s = Rle8();
  s.height = 2;
  s.pixels = {8, 2, 1, 3, 0, 0, 2, 1, 0, 2, 0, 5, 3, 3};
  auto l = Load(BuildBmp(s));
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(Pixels(l->bmp)[1], (std::vector<TRGB>{kBlue, kBlue, kBlue, kBlue, kBlue, kBlue}));
  EXPECT_EQ(Pixels(l->bmp)[0], (std::vector<TRGB>{kGreen, kGreen, kRed, kRed, kRed, kRed}));

  // RLE4: pixels past the width are dropped; odd absolute runs end with a
  // high nibble and a pad byte keeps records on 16-bit boundaries.
  std::vector<TRGB> pal16(16);
  for (int i = 0; i < 16; ++i) pal16[i] = TRGB(static_cast<uint8_t>(i), 0, 0);
  BmpSpec f;
  f.width = 5;
  f.height = 2;
  f.bitCount = 4;
  f.compression = 2;
  f.palette = pal16;
  // 7,0x12 is a run of 7 alternating nibbles, 1 2 1 2 1 2 1, of which the first 5 fit. 0,5 is an
  // absolute run of five nibbles spread over 3 bytes (0x70's low nibble is unused); one pad byte
  // makes the record even. 0,1 ends the bitmap.
  f.pixels = {7, 0x12, 0, 0,                 // bottom: 1 2 1 2 1, two more dropped
              0, 5, 0x34, 0x56, 0x70, 0,     // top: absolute 3 4 5 6 7, padded
              0, 1};
  auto r4 = Load(BuildBmp(f));
  ASSERT_FALSE(r4->aborting);
  auto px = Pixels(r4->bmp);
  std::vector<int> top, bottom;
  // Blue carries the palette index, because each entry was built as TRGB(i, 0, 0).
  for (const TRGB& c : px[0]) top.push_back(c.b);
  for (const TRGB& c : px[1]) bottom.push_back(c.b);
  EXPECT_EQ(bottom, (std::vector<int>{1, 2, 1, 2, 1}));
  EXPECT_EQ(top, (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST(BmpRead, RleDataLengthComesFromTheFileSize) {
  // The header's image size (2) would cut the data short; the file size does not.
  BmpSpec s = Rle8();
  // 2 bytes would cover only the first code, 3,1. The gray at (4, 0) comes from the codes near the
  // end, so seeing it proves the file size bounded the data.
  s.imageSize = 2;
  auto l = Load(BuildBmp(s));
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(l->bmp.PixelAsRGB(4, 0), kGray);
}

TEST(BmpRead, ParamsOnlyLeavesTheImageAlone) {
  // The 5 × 4 lx8g allocation is a marker: a read that only fills the parameters must leave it as
  // it was.
  auto l = std::make_unique<Loaded>();
  l->bmp.Allocate(5, 4, lx8g);
  Bytes data = BuildBmp(EightBit());
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &l->aborting;
  // The size argument is the stream length here, and both the skip-alpha and params-only flags are
  // true.
  ReadBmpStream(stream, l->bmp, stream.Size(), true, l->mask, true, progress, l->params);
  EXPECT_FALSE(l->aborting);
  EXPECT_EQ(l->bmp.Width(), 5);
  EXPECT_EQ(l->bmp.PixelFormat(), lx8g);
  EXPECT_EQ(l->params.Width, 3);
  EXPECT_EQ(l->params.ColorMapCount(), 4);
}

// One progress call is expected per row, before it is decoded, at row × 100 / 4: 0, 25, 50 and 75.
TEST(BmpRead, ProgressAndCancelling) {
  BmpSpec s;
  s.width = 1;
  s.height = 4;
  s.bitCount = 24;
  s.pixels = Rows({{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}});
  auto all = Load(BuildBmp(s));
  EXPECT_EQ(all->percents, (std::vector<int>{0, 25, 50, 75}));

  // The handler sets aborting on the third call, at 50, so no 75 is recorded.
  auto cut = Load(BuildBmp(s), {.abortAtPercent = 50});
  EXPECT_TRUE(cut->aborting);
  EXPECT_EQ(cut->percents, (std::vector<int>{0, 25, 50}));
  // The bottom two rows (first in the file) were decoded before the cancel.
  EXPECT_EQ(cut->bmp.GetPixel24(0, 3), TRGB(4, 4, 4));
  EXPECT_EQ(cut->bmp.GetPixel24(0, 2), TRGB(3, 3, 3));
}

// Every cut of a valid file short of its last row's padding is refused.
TEST(BmpRead, TruncatedFilesAbort) {
  std::vector<std::pair<BmpSpec, size_t>> files;  // layout, bytes that may be missing
  files.push_back({EightBit(), 1});
  BmpSpec t24;
  t24.width = 3;
  t24.height = 2;
  // 3 pixels × 3 bytes plus 3 pad bytes make 12 per row; 24 bytes is two rows.
  t24.pixels = Bytes(24, 5);
  files.push_back({t24, 3});
  BmpSpec t32;
  t32.width = 2;
  t32.height = 2;
  t32.bitCount = 32;
  t32.pixels = Bytes(16, 100);
  files.push_back({t32, 0});
  BmpSpec core = EightBit();
  core.headerSize = 12;
  core.palette.resize(256);
  files.push_back({core, 1});
  // Every RLE byte up to the end-of-bitmap code is required, so nothing may be missing.
  files.push_back({Rle8(), 0});
  for (auto& [layout, optional] : files) {
    const Bytes full = BuildBmp(layout);
    ASSERT_FALSE(Load(full)->aborting);
    for (size_t n = 0; n + optional < full.size(); ++n) {
      Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      auto l = Load(cut);
      EXPECT_TRUE(l->aborting) << "bits " << layout.bitCount << " cut at " << n;
    }
  }
}

TEST(BmpRead, BadInputAbortsBeforeAllocating) {
  struct Case {
    const char* what;
    BmpSpec layout;
  };
  std::vector<Case> cases;
  // Each case starts from the valid EightBit file and changes only the fields named in its label.
  auto add = [&](const char* what, auto change) {
    BmpSpec s = EightBit();
    change(s);
    cases.push_back({what, s});
  };
  add("absurd size", [](BmpSpec& s) { s.width = 100000; s.height = 100000; });
  add("width past the pixel limit", [](BmpSpec& s) { s.width = 0x7FFFFFFF; s.height = 1; });
  add("negative width", [](BmpSpec& s) { s.width = -3; });
  add("height INT_MIN", [](BmpSpec& s) { s.height = INT32_MIN; });
  add("offset past the end", [](BmpSpec& s) { s.offset = 5000; });
  // 14 + 40 + 16 + 8 = 78 is exactly the file size, so the offset leaves no pixel bytes.
  add("offset at the end", [](BmpSpec& s) { s.offset = 14 + 40 + 16 + 8; });
  add("unsupported bit count", [](BmpSpec& s) { s.bitCount = 2; });
  add("RLE4 code on 8 bits", [](BmpSpec& s) { s.compression = 2; });
  add("JPEG inside", [](BmpSpec& s) { s.compression = 4; });
  // Two bytes of codes (one end-of-bitmap) are expected to be refused for a 30000 × 30000 raster
  // before anything is allocated.
  add("tiny RLE claiming a huge raster", [](BmpSpec& s) {
    s.compression = 1;
    s.width = 30000;
    s.height = 30000;
    s.pixels = {0, 1};
  });
  add("RLE with no data", [](BmpSpec& s) {
    s.compression = 1;
    s.pixels.clear();
  });
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = BuildBmp(c.layout);
    auto l = std::make_unique<Loaded>();
    // The 1 × 1 lx8g allocation lets the checks below see whether the reader reallocated before
    // refusing.
    l->bmp.Allocate(1, 1, lx8g);
    TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
    TProgressRec progress;
    progress.Aborting = &l->aborting;
    ReadBmpStream(stream, l->bmp, 0, false, l->mask, false, progress, l->params);
    EXPECT_TRUE(l->aborting);
    EXPECT_EQ(l->bmp.Width(), 1);  // nothing was allocated
    EXPECT_EQ(l->bmp.PixelFormat(), lx8g);
    // A parameter read refuses the same files.
    bool paramsAborting = false;
    progress.Aborting = &paramsAborting;
    // The first read moved the stream position, so it is rewound before the params-only read of
    // the same bytes.
    stream.SetPosition(0);
    ReadBmpStream(stream, l->bmp, stream.Size(), true, l->mask, true, progress, l->params);
    EXPECT_TRUE(paramsAborting);
  }

  Bytes longHeader = BuildBmp(EightBit());
  // The header size field at 14 claims far more bytes than the file holds.
  Put32(longHeader, 14, 0x7FFFFFF0);
  EXPECT_TRUE(Load(longHeader)->aborting);

  Bytes notBmp = BuildBmp(EightBit());
  notBmp[1] = 'A';
  EXPECT_TRUE(Load(notBmp)->aborting);
  EXPECT_TRUE(Load(Bytes{})->aborting);
}

TEST(BmpRead, PaletteIndexPastThePaletteAborts) {
  BmpSpec s = EightBit();
  // pixels[1] is x 1 of the bottom row, since Rows put that row first; the palette has only 4
  // entries.
  s.pixels[1] = 7;  // 4 entries
  EXPECT_TRUE(Load(BuildBmp(s))->aborting);
  EXPECT_TRUE(Load(BuildBmp(s), {.native = true})->aborting);

  BmpSpec four;
  four.width = 2;
  four.height = 1;
  four.bitCount = 4;
  // colorsUsed 3 limits the palette to indices 0 to 2. 0x23 holds a 3 in its low nibble (x 1),
  // while 0x21 holds only 2 and 1.
  four.colorsUsed = 3;
  four.palette = {kRed, kGreen, kBlue};
  four.pixels = {0x23, 0, 0, 0};
  EXPECT_TRUE(Load(BuildBmp(four))->aborting);
  four.pixels = {0x21, 0, 0, 0};
  EXPECT_FALSE(Load(BuildBmp(four))->aborting);

  BmpSpec rle = Rle8();
  // Byte 1 is the colour of the first run, 3,1, so the run now paints index 9.
  rle.pixels[1] = 9;
  EXPECT_TRUE(Load(BuildBmp(rle))->aborting);
}

// A height of 0 with no pixel data is expected to fill the parameters without aborting and without
// touching the 2 × 2 bitmap.
TEST(BmpRead, ZeroSizedImageIsAParameterRead) {
  BmpSpec s = EightBit();
  s.height = 0;
  s.pixels.clear();
  auto l = std::make_unique<Loaded>();
  l->bmp.Allocate(2, 2, lx8g);
  Bytes data = BuildBmp(s);
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &l->aborting;
  ReadBmpStream(stream, l->bmp, 0, false, l->mask, false, progress, l->params);
  EXPECT_FALSE(l->aborting);
  EXPECT_EQ(l->bmp.Width(), 2);
  EXPECT_EQ(l->params.Width, 3);
  EXPECT_EQ(l->params.Height, 0);
}

// ---------------------------------------------------------------------------
// Writing

struct Written {
  Bytes data;
  bool aborting = false;
};

// Writes into a growable memory stream and copies its contents out, so a test sees exactly the
// bytes the writer produced.
Written Write(TLXBitmap& bmp, TIOParamsVals& params) {
  TLXMemoryStream stream;
  Written w;
  TProgressRec progress;
  progress.Aborting = &w.aborting;
  WriteBmpStream(stream, bmp, params, progress);
  w.data.assign(stream.Data().begin(), stream.Data().end());
  return w;
}

// 7 x 5 lx24RGB image of 12 distinct colors.
void TwelveColors(TLXBitmap& b) {
  b.Allocate(7, 5, lx24RGB);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const int k = (x + 2 * y) % 12;
      b.SetPixel24(x, y, TRGB(static_cast<uint8_t>(k * 20), static_cast<uint8_t>(255 - k * 7), static_cast<uint8_t>(k * 3 + 1)));
    }
  }
}

TEST(BmpWrite, EveryDepthAndHeaderFormRoundTrips) {
  struct Case {
    // The first five fields are what the writer is asked for; the rest are what its header must
    // hold.
    int bitsPerSample, samplesPerPixel, version, compression;
    bool alpha;
    int bitCount, fileCompression, colorsUsed, colorsImportant, headerSize;
  };
  const std::vector<Case> cases = {
      {8, 3, 1, 0, false, 24, 0, 0, 16777216, 40}, {8, 3, 0, 0, false, 24, 0, 0, 16777216, 40},
      {8, 3, 3, 0, false, 24, 0, 0, 16777216, 64}, {8, 3, 2, 0, false, 24, 0, 0, 0, 12},
      {8, 4, 1, 0, true, 32, 0, 0, 1, 40},         {8, 3, 1, 0, true, 32, 0, 0, 1, 40},
      {8, 1, 1, 0, false, 8, 0, 256, 256, 40},     {8, 1, 1, 1, false, 8, 1, 256, 256, 40},
      {8, 1, 2, 1, false, 8, 0, 0, 0, 12},         {8, 1, 3, 1, false, 8, 1, 256, 256, 64},
      {4, 1, 1, 0, false, 4, 0, 16, 16, 40},       {4, 3, 1, 1, false, 4, 2, 16, 16, 40},
      {4, 1, 2, 0, false, 4, 0, 0, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bitCount << " version " << c.version << " rle " << c.compression);
    TLXBitmap src;
    TwelveColors(src);
    // Alpha at (x, y) is x × 30 + y; at (3, 2) that gives the 92 checked after reading back.
    if (c.alpha) {
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) src.SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
      }
    }
    TIOParamsVals params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BMP_Version = static_cast<uint8_t>(c.version);
    params.BMP_Compression = static_cast<uint8_t>(c.compression);
    params.SetDpiX(72);
    params.SetDpiY(300);
    Written w = Write(src, params);
    ASSERT_FALSE(w.aborting);
    const Bytes& d = w.data;
    ASSERT_GT(d.size(), 54u);
    EXPECT_EQ(d[0], 'B');
    EXPECT_EQ(Get32(d, 2), d.size());
    EXPECT_EQ(Get32(d, 14), static_cast<uint32_t>(c.headerSize));
    const uint32_t offset = Get32(d, 10);
    if (c.headerSize == 12) {
      EXPECT_EQ(Get16(d, 24), static_cast<uint32_t>(c.bitCount));
      // The core form uses 3-byte entries: for 8 bits, the offset is 14 + 12 + 3 × 256 = 794.
      EXPECT_EQ(offset, 14u + 12 + (c.bitCount <= 8 ? 3u << c.bitCount : 0));
    } else {
      EXPECT_EQ(Get16(d, 28), static_cast<uint32_t>(c.bitCount));
      EXPECT_EQ(Get32(d, 30), static_cast<uint32_t>(c.fileCompression));
      EXPECT_EQ(Get32(d, 34), d.size() - offset);
      // 72 dpi × 39.37 = 2834.6, rounded to 2835; 300 dpi gives 11811.
      EXPECT_EQ(Get32(d, 38), 2835u);
      EXPECT_EQ(Get32(d, 42), 11811u);
      EXPECT_EQ(Get32(d, 46), static_cast<uint32_t>(c.colorsUsed));
      EXPECT_EQ(Get32(d, 50), static_cast<uint32_t>(c.colorsImportant));
      // Long forms use 4-byte entries: 14 + 40 + 4 × 256 = 1078 for 8 bits, 14 + 40 + 64 = 118 for
      // 4 bits, and no palette above 8 bits.
      EXPECT_EQ(offset, 14u + c.headerSize + (c.bitCount <= 8 ? 4u << c.bitCount : 0));
    }
    const bool rleEnd = c.fileCompression != 0;
    // Compressed data is expected to end with the end-of-bitmap code 0,1, and uncompressed data is
    // expected not to.
    EXPECT_EQ(rleEnd, d[d.size() - 2] == 0 && d[d.size() - 1] == 1);
    if (c.bitCount <= 8) {
      // The writer is expected to leave the palette it wrote in params.
      EXPECT_EQ(params.ColorMapCount(), 1 << c.bitCount);
    }

    auto back = Load(d);
    ASSERT_FALSE(back->aborting);
    // A requested version of 0 writes a 40-byte header, which reads back as version 1.
    EXPECT_EQ(back->params.BMP_Version, c.version == 0 ? 1 : c.version);
    EXPECT_EQ(back->params.BMP_Compression, c.fileCompression != 0 ? 1 : 0);
    EXPECT_EQ(Pixels(back->bmp), Pixels(src));  // 12 colors fit every palette here
    if (c.alpha) {
      ASSERT_NE(back->mask, nullptr);
      EXPECT_EQ(back->mask->GetPixel(3, 2), 92);
    }
  }
}

// In the 8-bit cases, a single value or a pair of different values goes out as runs of 1, as with
// 1,1 1,2 2,4. Three or more differing values form an absolute run, padded to an even length:
// 0,3,1,2,3,0. An RLE4 run alternates two nibbles, so 1 2 becomes the run 2,0x12.
TEST(BmpWrite, RleRowsAreCodedAsRunsAndLiterals) {
  // One row per case, 8-bit palette image written with RLE8 (and RLE4).
  struct Case {
    std::vector<uint8_t> row;
    bool fourBit;
    Bytes code;  // the row's codes including its end of line
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 1, 2, 3, 7, 7}, false, {3, 5, 0, 3, 1, 2, 3, 0, 2, 7, 0, 0}},
      {{1, 2, 4, 4}, false, {1, 1, 1, 2, 2, 4, 0, 0}},
      {{9, 4, 4}, false, {1, 9, 2, 4, 0, 0}},
      {{6, 6, 6, 1, 2, 3}, true, {3, 0x66, 0, 3, 0x12, 0x30, 0, 0}},
      {{1, 2, 3, 4, 5}, true, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {{9, 4, 4}, true, {1, 0x90, 2, 0x44, 0, 0}},
      {{1, 2, 7, 7}, true, {2, 0x12, 2, 0x77, 0, 0}},
  };
  for (const Case& c : cases) {
    TLXBitmap src;
    src.Allocate(static_cast<int>(c.row.size()), 1, lx8p);
    // Setting blue to the index lets the native read-back compare indices directly.
    for (int i = 0; i < 256; ++i) src.SetPaletteColor(i, TRGB(static_cast<uint8_t>(i), 0, 0));
    for (size_t x = 0; x < c.row.size(); ++x) src.SetPixel8(static_cast<int>(x), 0, c.row[x]);
    TIOParamsVals params;
    params.BitsPerSample = c.fourBit ? 4 : 8;
    params.SamplesPerPixel = 1;
    params.BMP_Compression = 1;
    Written w = Write(src, params);
    ASSERT_FALSE(w.aborting);
    const uint32_t offset = Get32(w.data, 10);
    Bytes code(w.data.begin() + offset, w.data.end());
    Bytes want = c.code;
    // The writer ends the last row with the end-of-bitmap code 0,1 after its end-of-line code.
    want.push_back(0);
    want.push_back(1);
    EXPECT_EQ(code, want);
    auto back = Load(w.data, {.native = true});
    ASSERT_FALSE(back->aborting);
    for (size_t x = 0; x < c.row.size(); ++x) EXPECT_EQ(back->bmp.GetPixel8(static_cast<int>(x), 0), c.row[x]);
  }
}

// Row 0 is 300 indices that change at every step (0 to 199, then 0 to 99), followed by 300 pixels
// of 17. Both exceed the 255 a single count byte can hold.
TEST(BmpWrite, LongRleRowsRoundTrip) {
  // 600 pixels: literal stretches longer than 255 and runs longer than 255.
  TLXBitmap src;
  src.Allocate(600, 2, lx8p);
  for (int i = 0; i < 256; ++i) src.SetPaletteColor(i, TRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 3));
  for (int x = 0; x < 600; ++x) {
    src.SetPixel8(x, 0, static_cast<uint8_t>(x < 300 ? x % 200 : 17));
    src.SetPixel8(x, 1, static_cast<uint8_t>(x % 16));
  }
  for (int bits : {8, 4}) {
    if (bits == 4) {
      // RLE4 needs indices below 16, so row 0 is rewritten in place before the second pass; row 1,
      // x mod 16, already fits.
      for (int x = 0; x < 600; ++x) src.SetPixel8(x, 0, static_cast<uint8_t>(x < 300 ? (x % 3) : 9));
    }
    TIOParamsVals params;
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
    params.BMP_Compression = 1;
    Written w = Write(src, params);
    ASSERT_FALSE(w.aborting);
    auto back = Load(w.data, {.native = true});
    ASSERT_FALSE(back->aborting);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 600; ++x) ASSERT_EQ(back->bmp.GetPixel8(x, y), src.GetPixel8(x, y)) << bits << " " << x;
    }
  }
}

// Brightness is (21 r + 71 g + 8 b) / 100, rounded. TRGB(120, 0, 30) gives (630 + 960) / 100 =
// 15.9, which rounds to 16, while TRGB(0, 200, 255) gives 195.55, which rounds to 196.
TEST(BmpWrite, OneBitOutput) {
  // Two colors: the darker one is entry 0 and the bits that are not it are set.
  TLXBitmap two;
  two.Allocate(9, 2, lx24RGB);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) two.SetPixel24(x, y, (x + y) % 3 == 0 ? TRGB(0, 200, 255) : TRGB(120, 0, 30));
  }
  TIOParamsVals params;
  params.BitsPerSample = 1;
  Written w = Write(two, params);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(Get16(w.data, 28), 1u);
  ASSERT_EQ(params.ColorMapCount(), 2);
  EXPECT_EQ(params.ColorMap()[0], TRGB(120, 0, 30));  // brightness 16 before 196
  EXPECT_EQ(params.ColorMap()[1], TRGB(0, 200, 255));
  auto back = Load(w.data);
  ASSERT_FALSE(back->aborting);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(back->bmp.PixelAsRGB(x, y), (x + y) % 3 == 0 ? TRGB(0, 200, 255) : TRGB(120, 0, 30)) << x;
    }
  }

  // Equal brightness: the first color met comes first.
  TLXBitmap same;
  same.Allocate(2, 1, lx24RGB);
  same.SetPixel24(0, 0, TRGB(8, 0, 21));  // (21 * 21 + 8 * 8) / 100 = 5.05 -> 5
  same.SetPixel24(1, 0, TRGB(0, 7, 0));   // 7 * 71 / 100 = 4.97 -> 5
  TIOParamsVals p2;
  p2.BitsPerSample = 1;
  ASSERT_FALSE(Write(same, p2).aborting);
  // Both colours round to 5, and the colour at x 0 is met first.
  EXPECT_EQ(p2.ColorMap()[0], TRGB(8, 0, 21));

  // An lx1g image goes out unchanged with black, white.
  TLXBitmap bw;
  bw.Allocate(3, 1, lx1g);
  bw.SetPixel1(0, 0, true);
  bw.SetPixel1(1, 0, false);
  bw.SetPixel1(2, 0, true);
  TIOParamsVals p3;
  p3.BitsPerSample = 1;
  Written w3 = Write(bw, p3);
  EXPECT_EQ(p3.ColorMap()[0], kBlack);
  EXPECT_EQ(p3.ColorMap()[1], kWhite);
  // The bits 1 0 1 are packed from the high bit down and zero-filled, giving 10100000 = 0xA0.
  EXPECT_EQ(w3.data[Get32(w3.data, 10)], 0xA0);

  // More than two colors: converted to black and white.
  TLXBitmap many;
  TwelveColors(many);
  TIOParamsVals p4;
  p4.BitsPerSample = 1;
  Written w4 = Write(many, p4);
  ASSERT_FALSE(w4.aborting);
  // With more than two colours, entry 0 is expected to be black after the conversion to black and
  // white.
  EXPECT_EQ(p4.ColorMap()[0], kBlack);
  auto back4 = Load(w4.data);
  EXPECT_FALSE(back4->aborting);
  EXPECT_EQ(back4->bmp.Width(), 7);
}

TEST(BmpWrite, PaletteFromTheQuantizerAndGrayImages) {
  // 24-bit image saved with 8 bits per sample and one sample: 256 entries.
  TLXBitmap src;
  TwelveColors(src);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  Written w = Write(src, params);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(Get32(w.data, 46), 256u);
  EXPECT_EQ(Get32(w.data, 50), 256u);
  // 14 + 40 bytes of header plus 256 × 4 palette bytes.
  EXPECT_EQ(Get32(w.data, 10), 14u + 40 + 1024);

  // A gray image at 4 bits gets the gray ramp 0, 16, ... 240.
  TLXBitmap gray;
  gray.Allocate(4, 1, lx8g);
  // The gray values are 0, 70, 140 and 210. The ramp entries are i × 16, so entry 12 is 192. 210
  // is nearest to 208 (entry 13) rather than 224.
  for (int x = 0; x < 4; ++x) gray.SetPixel8(x, 0, static_cast<uint8_t>(x * 70));
  TIOParamsVals pg;
  pg.BitsPerSample = 4;
  Written wg = Write(gray, pg);
  ASSERT_FALSE(wg.aborting);
  EXPECT_EQ(pg.ColorMap()[12], TRGB(192, 192, 192));
  auto back = Load(wg.data);
  ASSERT_FALSE(back->aborting);
  EXPECT_EQ(back->bmp.GetPixel24(3, 0), TRGB(208, 208, 208));  // 210 -> index 13

  // An lx8p image whose indices do not fit 4 bits is quantized from its colors.
  TLXBitmap pal;
  pal.Allocate(3, 1, lx8p);
  for (int i = 0; i < 256; ++i) pal.SetPaletteColor(i, TRGB(static_cast<uint8_t>(i), 9, 9));
  // Index 200 cannot be stored in 4 bits, so the colours themselves are quantized. With only two
  // distinct colours present, both come back exactly.
  pal.SetPixel8(0, 0, 200);
  pal.SetPixel8(1, 0, 3);
  pal.SetPixel8(2, 0, 200);
  TIOParamsVals pp;
  pp.BitsPerSample = 4;
  Written wp = Write(pal, pp);
  ASSERT_FALSE(wp.aborting);
  auto backp = Load(wp.data);
  ASSERT_FALSE(backp->aborting);
  EXPECT_EQ(Pixels(backp->bmp)[0], (std::vector<TRGB>{TRGB(200, 9, 9), TRGB(3, 9, 9), TRGB(200, 9, 9)}));
}

TEST(BmpWrite, OS2FormWithRleWritesPlainRows) {
  TLXBitmap src;
  TwelveColors(src);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BMP_Version = 2;
  params.BMP_Compression = 1;
  Written w = Write(src, params);
  ASSERT_FALSE(w.aborting);
  // RLE is expected to be ignored for the core form. Each 7-byte row is padded to 8, so the size
  // is 14 + 12 + 768 + 40 = 834.
  EXPECT_EQ(w.data.size(), 14u + 12 + 256 * 3 + 5 * 8);
}

TEST(BmpWrite, ShortWritesAndEmptyImagesAbort) {
  TLXBitmap src;
  TwelveColors(src);
  // Full sizes: 174 bytes at 24 bits, 1118 at 8 bits.
  for (int64_t limit : {0, 10, 14, 60, 100, 173, 54 + 1024 + 3, 1117}) {
    for (int samples : {1, 3}) {
      // At 24 bits a limit of 174 or more holds the whole file, so those limits are tried only
      // with one sample.
      if (samples == 3 && limit >= 174) continue;
      TShortStream stream(limit);
      TIOParamsVals params;
      params.SamplesPerPixel = samples;
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      WriteBmpStream(stream, src, params, progress);
      EXPECT_TRUE(aborting) << limit;
    }
  }
  // A bitmap never allocated is expected to abort with nothing written.
  TLXBitmap empty;
  TIOParamsVals params;
  Written w = Write(empty, params);
  EXPECT_TRUE(w.aborting);
  EXPECT_TRUE(w.data.empty());
}

// ---------------------------------------------------------------------------
// Failure reasons

TEST(BmpFailure, ReasonSaysWhatWasFound) {
  auto changed = [](auto change) {
    BmpSpec s = EightBit();
    change(s);
    return BuildBmp(s);
  };
  Bytes longHeader = BuildBmp(EightBit());
  Put32(longHeader, 14, 0x7FFFFFF0);
  const Bytes eight = BuildBmp(EightBit());
  const Bytes rle = BuildBmp(Rle8());
  Bytes notBm = eight;
  notBm[1] = 'A';
  struct Case {
    const char* what;
    Bytes data;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "truncated BMP file header"},
      {"not BM", notBm, "no BM signature"},
      {"info header cut", Bytes(eight.begin(), eight.begin() + 30), "truncated BMP info header"},
      {"palette cut", Bytes(eight.begin(), eight.begin() + 60), "truncated BMP palette"},
      {"long header", longHeader, "runs past the end of the data"},
      {"offset past the end", changed([](BmpSpec& s) { s.offset = 5000; }), "pixel data offset 5000 past the end"},
      {"negative width", changed([](BmpSpec& s) { s.width = -3; }), "size -3 x 2 out of range"},
      {"bit count 2", changed([](BmpSpec& s) { s.bitCount = 2; }), "unsupported BMP bit count 2 with compression 0"},
      {"RLE4 on 8 bits", changed([](BmpSpec& s) { s.compression = 2; }), "bit count 8 with compression 2"},
      {"absurd size", changed([](BmpSpec& s) { s.width = s.height = 100000; }),
       "image of 100000 x 100000 exceeds the pixel limit"},
      {"tiny RLE, huge raster",
       changed([](BmpSpec& s) {
         s.compression = 1;
         s.width = s.height = 30000;
         s.pixels = {0, 1};
       }),
       "cannot fill 30000 x 30000 pixels"},
      {"RLE rows too long for the image buffer",
       changed([](BmpSpec& s) {
         // 800000000 pixels per row with 100000 bytes of codes.
         s.compression = 1;
         s.width = 800000000;
         s.height = 1;
         s.pixels = Bytes(100000, 0);
       }),
       "rows of 800000000 pixels are too long"},
      {"rows cut", Bytes(eight.begin(), eight.end() - 6), "truncated BMP pixel data"},
      {"index past the palette", changed([](BmpSpec& s) { s.pixels[1] = 7; }), "palette index 7 past the 4"},
      {"RLE cut", Bytes(rle.begin(), rle.end() - 3), "run-length data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLXMemStream stream(c.data.data(), static_cast<int64_t>(c.data.size()));
    TLXBitmap bmp;
    TIOParamsVals params;
    TLXMask* mask = nullptr;
    bool aborting = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Reason = &reason;
    ReadBmpStream(stream, bmp, 0, false, mask, false, progress, params);
    delete mask;
    EXPECT_TRUE(aborting);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }

  // Writing: an empty image, a short write, an OS/2 header too small for the size.
  TLXBitmap empty, src, wide;
  TwelveColors(src);
  // 70000 does not fit the 16-bit width field of the core header that version 2 selects.
  wide.Allocate(70000, 1, lx1g);
  struct WriteCase {
    TLXBitmap* image;
    int64_t room;
    uint8_t version;
    const char* reason;
  };
  // Each case gives the stream room for a number of bytes, picks a header version, and names the
  // reason text expected.
  for (const WriteCase& c : {WriteCase{&empty, 1000, 1, "empty image"}, WriteCase{&src, 100, 1, "short write"},
                             WriteCase{&wide, 100000, 2, "too large for the OS/2 1.x header"}}) {
    SCOPED_TRACE(c.reason);
    TShortStream stream(c.room);
    TIOParamsVals params;
    params.BMP_Version = c.version;
    bool aborting = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Reason = &reason;
    WriteBmpStream(stream, *c.image, params, progress);
    EXPECT_TRUE(aborting);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

}  // namespace
