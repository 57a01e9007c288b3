// Pixel format conversion: the conversion table for every source format, the
// ordered and threshold black-and-white decisions, CMYK and L*a*b* values,
// the lxFile and lxTBitmap locations.
#include "imaging/model/lxconvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"

namespace {

using TChannels = std::vector<double>;

// The 8x8 matrix as published for the ordered conversion (first index x mod 8).
const int kMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutWord(uint8_t* p, double v) {
  auto w = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}

// Channels of pixel x of a row in storage order: lx1g the bit, lx8p the
// index, lx24RGB b,g,r, lxCMYK c',m',y',k', lxRGB48 r,g,b words, lxCIELab
// L, a, b (a and b signed).
TChannels ReadPixel(TLXBitmap& bmp, int x, int y) {
  const uint8_t* row = bmp.Scanline(y);
  switch (bmp.PixelFormat()) {
    case lx1g: return {double((row[x >> 3] >> (7 - (x & 7))) & 1)};
    case lx8p:
    case lx8g: return {double(row[x])};
    case lx16g: return {double(Word(row + 2 * x))};
    case lx24RGB: return {double(row[3 * x]), double(row[3 * x + 1]), double(row[3 * x + 2])};
    case lx32f: {
      float f;
      std::memcpy(&f, row + 4 * x, 4);
      return {double(f)};
    }
    case lxCMYK: return {double(row[4 * x]), double(row[4 * x + 1]), double(row[4 * x + 2]), double(row[4 * x + 3])};
    case lxRGB48: return {double(Word(row + 6 * x)), double(Word(row + 6 * x + 2)), double(Word(row + 6 * x + 4))};
    case lxCIELab:
      return {double(row[3 * x]), double(static_cast<int8_t>(row[3 * x + 1])), double(static_cast<int8_t>(row[3 * x + 2]))};
    default: return {};
  }
}

void WritePixel(TLXBitmap& bmp, int x, int y, const TChannels& c) {
  uint8_t* row = bmp.Scanline(y);
  switch (bmp.PixelFormat()) {
    case lx1g:
      if (c[0] != 0)
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      break;
    case lx8p:
    case lx8g: row[x] = static_cast<uint8_t>(c[0]); break;
    case lx16g: PutWord(row + 2 * x, c[0]); break;
    case lx32f: {
      auto f = static_cast<float>(c[0]);
      std::memcpy(row + 4 * x, &f, 4);
      break;
    }
    case lxRGB48:
      for (int i = 0; i < 3; ++i) PutWord(row + 6 * x + 2 * i, c[i]);
      break;
    default: {
      const int n = LXBitsOf(bmp.PixelFormat()) / 8;
      for (int i = 0; i < n; ++i) row[n * x + i] = static_cast<uint8_t>(static_cast<int>(c[i]));
    }
  }
  bmp.FlushRows();
}

// The palette color of the lx8p sources: R 50, G 100, B 200 at index 5.
const TRGB kColor(200, 100, 50);

// A one-row image holding the given pixels.
void MakeRow(TLXBitmap& bmp, TLXPixelFormat format, const std::vector<TChannels>& pixels) {
  bmp.Allocate(static_cast<int>(pixels.size()), 1, format);
  if (format == lx8p) bmp.SetPaletteColor(5, kColor);
  for (size_t x = 0; x < pixels.size(); ++x) WritePixel(bmp, static_cast<int>(x), 0, pixels[x]);
}

enum TPaletteCheck { palNone, palRamp, palBlackWhite, palGiven };

struct TCase {
  TLXPixelFormat from;
  std::vector<TChannels> source;
  TLXPixelFormat to;
  std::vector<TChannels> want;
  TPaletteCheck palette = palNone;
  std::vector<TRGB> entries = {};
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every rule of the table, per source format; values worked out by hand.
const std::vector<TCase> kTable = {
    // lx1g: white, black
    {lx1g, {{1}, {0}}, lx8p, {{1}, {0}}, palBlackWhite},
    {lx1g, {{1}, {0}}, lx8g, {{255}, {0}}},
    {lx1g, {{1}, {0}}, lx16g, {{65535}, {0}}},
    {lx1g, {{1}, {0}}, lx24RGB, {{255, 255, 255}, {0, 0, 0}}},
    {lx1g, {{1}, {0}}, lx32f, {{1.0}, {0.0}}},
    {lx1g, {{1}, {0}}, lxCMYK, {{255, 255, 255, 255}, {0, 0, 0, 1}}},
    {lx1g, {{1}, {0}}, lxRGB48, {{65535, 65535, 65535}, {0, 0, 0}}},
    {lx1g, {{1}, {0}}, lxCIELab, {{250, 0, 0}, {0, 0, 0}}},
    // lx8p: index 5 = R 50, G 100, B 200 (gray 97)
    {lx8p, {{5}}, lx8g, {{97}}},
    {lx8p, {{5}}, lx16g, {{24903}}},
    {lx8p, {{5}}, lx24RGB, {{200, 100, 50}}},
    {lx8p, {{5}}, lx32f, {{0.378784313725}}},
    {lx8p, {{5}}, lxCMYK, {{63, 127, 255, 200}}},
    {lx8p, {{5}}, lxRGB48, {{12850, 25700, 51400}}},
    {lx8p, {{5}}, lxCIELab, {{110, 18, -56}}},
    // lx8g
    {lx8g, {{128}}, lx8p, {{128}}, palRamp},
    {lx8g, {{128}}, lx16g, {{32896}}},
    {lx8g, {{128}}, lx24RGB, {{128, 128, 128}}},
    {lx8g, {{128}}, lx32f, {{0.501960784314}}},
    {lx8g, {{128}}, lxCMYK, {{255, 255, 255, 128}}},
    {lx8g, {{128}}, lxRGB48, {{32896, 32896, 32896}}},
    {lx8g, {{128}}, lxCIELab, {{133, 0, 0}}},
    // lx16g: 0x8123 and white
    {lx16g, {{33059}, {65535}}, lx8p, {{129}, {255}}, palRamp},
    {lx16g, {{33059}, {65535}}, lx8g, {{129}, {255}}},
    {lx16g, {{33059}, {65535}}, lx24RGB, {{129, 129, 129}, {255, 255, 255}}},
    {lx16g, {{33059}, {65535}}, lx32f, {{0.504448004883}, {1.0}}},
    {lx16g, {{33059}, {65535}}, lxCMYK, {{255, 255, 255, 129}, {255, 255, 255, 255}}},
    {lx16g, {{33059}, {65535}}, lxRGB48, {{33059, 33059, 33059}, {65535, 65535, 65535}}},
    {lx16g, {{33059}, {65535}}, lxCIELab, {{134, 0, 0}, {250, 0, 0}}},
    // lx24RGB: the color above, white, black (bytes blue, green, red)
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lx8p, {{0}, {1}, {2}}, palGiven,
     {kColor, TRGB(255, 255, 255), TRGB(0, 0, 0)}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lx8g, {{97}, {255}, {0}}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lx16g, {{24903}, {65535}, {0}}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lx32f, {{0.378784313725}, {1.0}, {0.0}}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lxCMYK,
     {{63, 127, 255, 200}, {255, 255, 255, 255}, {0, 0, 0, 1}}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lxRGB48,
     {{12850, 25700, 51400}, {65535, 65535, 65535}, {0, 0, 0}}},
    {lx24RGB, {{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}, lxCIELab, {{110, 18, -56}, {250, 0, 0}, {0, 0, 0}}},
    {lx24RGB, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}, lxCIELab, {{133, 80, 67}, {219, -86, 83}, {80, 79, -107}}},
    // lx32f: 0.5 (Trunc gives 127) and white
    {lx32f, {{0.5}, {1.0}}, lx8p, {{127}, {255}}, palRamp},
    {lx32f, {{0.5}, {1.0}}, lx8g, {{127}, {255}}},
    {lx32f, {{0.5}, {1.0}}, lx16g, {{32767}, {65535}}},
    {lx32f, {{0.5}, {1.0}}, lx24RGB, {{127, 127, 127}, {255, 255, 255}}},
    {lx32f, {{0.5}, {1.0}}, lxCMYK, {{255, 255, 255, 127}, {255, 255, 255, 255}}},
    {lx32f, {{0.5}, {1.0}}, lxRGB48, {{32767, 32767, 32767}, {65535, 65535, 65535}}},
    {lx32f, {{0.5}, {1.0}}, lxCIELab, {{132, 0, 0}, {250, 0, 0}}},
    // lxCMYK: C' 63, M' 127, Y' 255, K' 200 -> R 49, G 99, B 200
    {lxCMYK, {{63, 127, 255, 200}}, lx24RGB, {{200, 99, 49}}},
    {lxCMYK, {{63, 127, 255, 200}}, lx8p, {{0}}, palGiven, {TRGB(200, 99, 49)}},
    {lxCMYK, {{63, 127, 255, 200}}, lx8g, {{96}}},
    {lxCMYK, {{63, 127, 255, 200}}, lx16g, {{24665}}},
    {lxCMYK, {{63, 127, 255, 200}}, lx32f, {{0.375145882353}}},
    {lxCMYK, {{63, 127, 255, 200}}, lxRGB48, {{12593, 25443, 51400}}},
    {lxCMYK, {{63, 127, 255, 200}}, lxCIELab, {{109, 18, -57}}},
    // lxRGB48: words 0x3212, 0x6464, 0xC8FF -> bytes R 50, G 100, B 200
    {lxRGB48, {{12818, 25700, 51455}}, lx24RGB, {{200, 100, 50}}},
    {lxRGB48, {{12818, 25700, 51455}}, lx8p, {{0}}, palGiven, {kColor}},
    {lxRGB48, {{12818, 25700, 51455}}, lx8g, {{97}}},
    {lxRGB48, {{12818, 25700, 51455}}, lx16g, {{24900}}},
    {lxRGB48, {{12818, 25700, 51455}}, lx32f, {{0.380220554534}}},
    {lxRGB48, {{12818, 25700, 51455}}, lxCMYK, {{63, 127, 255, 200}}},
    {lxRGB48, {{12818, 25700, 51455}}, lxCIELab, {{110, 18, -56}}},
    // lxCIELab: L 100, a 20, b -30 -> R 99, G 83, B 141; L 250 reads back as 249
    {lxCIELab, {{100, 20, -30}, {250, 0, 0}, {0, 0, 0}}, lx24RGB, {{141, 83, 99}, {249, 249, 249}, {0, 0, 0}}},
    {lxCIELab, {{100, 20, -30}}, lx8p, {{0}}, palGiven, {TRGB(141, 83, 99)}},
    {lxCIELab, {{100, 20, -30}}, lx8g, {{91}}},
    {lxCIELab, {{100, 20, -30}}, lx16g, {{23320}}},
    {lxCIELab, {{100, 20, -30}}, lx32f, {{0.355251764706}}},
    {lxCIELab, {{100, 20, -30}}, lxCMYK, {{179, 150, 255, 141}}},
    {lxCIELab, {{100, 20, -30}}, lxRGB48, {{25443, 21331, 36237}}},
    // Floats outside 0..1 are clamped instead of wrapping; RGB48 white gives
    // a float gray above 1.0, which still reads back as white.
    {lx32f, {{2.0}, {-1.0}, {kNaN}, {1.00390625}}, lx8g, {{255}, {0}, {0}, {255}}},
    {lx32f, {{2.0}, {-1.0}, {kNaN}, {1.00390625}}, lx16g, {{65535}, {0}, {0}, {65535}}},
    {lxRGB48, {{65535, 65535, 65535}}, lx32f, {{1.00390625}}},
};

std::string Describe(const TCase& c) {
  return std::string(LXPixelFormatName(c.from)) + " -> " + LXPixelFormatName(c.to);
}

TEST(LXConvertTest, ConversionTableRulesPerSourceFormat) {
  for (const TCase& c : kTable) {
    SCOPED_TRACE(Describe(c));
    TLXBitmap bmp;
    MakeRow(bmp, c.from, c.source);
    bmp.SetPixelFormat(c.to);
    ASSERT_EQ(bmp.PixelFormat(), c.to);
    ASSERT_EQ(bmp.Width(), static_cast<int>(c.source.size()));
    ASSERT_EQ(bmp.Height(), 1);
    for (size_t x = 0; x < c.want.size(); ++x) {
      TChannels got = ReadPixel(bmp, static_cast<int>(x), 0);
      ASSERT_EQ(got.size(), c.want[x].size());
      for (size_t i = 0; i < got.size(); ++i) {
        if (c.to == lx32f)
          EXPECT_NEAR(got[i], c.want[x][i], 1e-6) << "pixel " << x;
        else
          EXPECT_EQ(got[i], c.want[x][i]) << "pixel " << x << " channel " << i;
      }
    }
    switch (c.palette) {
      case palRamp:
        for (int i = 0; i < 256; ++i) EXPECT_EQ(bmp.GetPaletteColor(i), TRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
        break;
      case palBlackWhite:
        EXPECT_EQ(bmp.GetPaletteColor(0), TRGB(0, 0, 0));
        EXPECT_EQ(bmp.GetPaletteColor(1), TRGB(255, 255, 255));
        break;
      case palGiven:
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(bmp.GetPaletteColor(int(i)), c.entries[i]) << i;
        break;
      case palNone: break;
    }
  }
}

// Reading one pixel as TRGB follows the same rules as the conversion to lx24RGB.
TEST(LXConvertTest, PixelAsRGBMatchesConversionToRGB) {
  for (const TCase& c : kTable) {
    if (c.to != lx24RGB) continue;
    SCOPED_TRACE(Describe(c));
    TLXBitmap bmp;
    MakeRow(bmp, c.from, c.source);
    for (size_t x = 0; x < c.want.size(); ++x) {
      const TChannels& w = c.want[x];
      EXPECT_EQ(bmp.PixelAsRGB(int(x), 0), TRGB(uint8_t(w[0]), uint8_t(w[1]), uint8_t(w[2]))) << x;
    }
  }
  TLXBitmap f;
  MakeRow(f, lx32f, {{2.0}, {kNaN}});
  EXPECT_EQ(f.PixelAsRGB(0, 0), TRGB(255, 255, 255));
  EXPECT_EQ(f.PixelAsRGB(1, 0), TRGB(0, 0, 0));
}

TEST(LXConvertTest, SingleColorRules) {
  EXPECT_EQ(LXGray(TRGB(200, 100, 50)), 97);
  EXPECT_EQ(LXRGB2CMYK(TRGB(255, 255, 255)), (TCMYK{255, 255, 255, 255}));
  EXPECT_EQ(LXRGB2CMYK(TRGB(0, 0, 0)), (TCMYK{0, 0, 0, 1}));
  EXPECT_EQ(LXCMYK2RGB(TCMYK{255, 255, 255, 255}), TRGB(255, 255, 255));
  // Forward L is scaled by 2.5, the reverse reads it by 100/255: no round trip.
  TCIELab white = LXRGB2CIELab(TRGB(255, 255, 255));
  EXPECT_EQ(white, (TCIELab{250, 0, 0}));
  EXPECT_EQ(LXCIELab2RGB(white), TRGB(249, 249, 249));
  EXPECT_EQ(LXCIELab2RGB(TCIELab{128, 0, 0}), TRGB(119, 119, 119));
  EXPECT_EQ(LXCIELab2RGB(TCIELab{136, 80, 67}), TRGB(1, 2, 255));  // out of gamut: clamped
}

TEST(LXConvertTest, GrayToPaletteAndBackKeepsBytes) {
  TLXBitmap bmp(256, 2, lx8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) bmp.Scanline(y)[x] = static_cast<uint8_t>(y ? 255 - x : x);
  bmp.SetPixelFormat(lx8p);
  bmp.SetPixelFormat(lx8g);
  ASSERT_EQ(bmp.PixelFormat(), lx8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(bmp.Scanline(y)[x], y ? 255 - x : x) << x << "," << y;
}

// --- black and white ---------------------------------------------------------------

// Fills an image with one value per pixel (channels repeated).
void FillImage(TLXBitmap& bmp, int w, int h, TLXPixelFormat f, const TChannels& c) {
  bmp.Allocate(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) WritePixel(bmp, x, y, c);
}

// White pixels of an lx1g image as a string per row ('#' white, '.' black).
std::string Bits(TLXBitmap& bmp) {
  std::string s;
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) s += ReadPixel(bmp, x, y)[0] != 0 ? '#' : '.';
    s += '\n';
  }
  return s;
}

// White ('#') where the matrix cell is below `level`: level > cell.
std::string Pattern(int w, int h, int level) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += kMatrix[x % 8][y % 8] < level ? '#' : '.';
    s += '\n';
  }
  return s;
}

TEST(LXConvertTest, OrderedDecisionsOfTheTable) {
  struct TOrdered {
    TLXPixelFormat f;
    TChannels value;
    int level;  // scaled 0..63
  } cases[] = {
      {lx8g, {128}, 32},         // 128 shr 2
      {lx8g, {255}, 63},         // white keeps one black dot per 8x8 block: cell 63
      {lx8g, {3}, 0},            // all black, even on cell 0
      {lx16g, {32768}, 32},      // shr 10
      {lx16g, {65535}, 63},      //
      {lx24RGB, {128, 128, 128}, 32},
      {lx24RGB, {200, 100, 50}, 24},  // gray 97 shr 2
      {lx32f, {0.5}, 31},             // Trunc(0.5 * 255) = 127, shr 2
      {lxRGB48, {32768, 32768, 32768}, 32},
      {lxCMYK, {255, 255, 255, 128}, 32},  // R = G = B = 128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LXPixelFormatName(c.f)) + " level " + std::to_string(c.level));
    TLXBitmap bmp;
    FillImage(bmp, 17, 10, c.f, c.value);
    bmp.BWConversion = 0;
    bmp.SetPixelFormat(lx1g);
    ASSERT_EQ(bmp.PixelFormat(), lx1g);
    EXPECT_EQ(Bits(bmp), Pattern(17, 10, c.level));
  }
  // A palette image dithers the gray of its palette color.
  TLXBitmap pal;
  FillImage(pal, 9, 9, lx8p, {7});
  pal.SetPaletteColor(7, TRGB(128, 128, 128));
  pal.BWConversion = 0;
  pal.SetPixelFormat(lx1g);
  EXPECT_EQ(Bits(pal), Pattern(9, 9, 32));
}

TEST(LXConvertTest, OrderedConversionKeepsNearWhiteWhite) {
  struct {
    int value;
    int whiteBelow;
  } cases[] = {{255, 64}, {251, 64}, {250, 62}, {128, 32}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TLXBitmap src, dst;
    FillImage(src, 19, 11, lx24RGB, {double(c.value), double(c.value), double(c.value)});
    std::vector<int> progress;
    ASSERT_TRUE(LXConvertToBWOrdered(src, dst, [&](int p) { progress.push_back(p); }));
    ASSERT_EQ(dst.PixelFormat(), lx1g);
    EXPECT_EQ(Bits(dst), Pattern(19, 11, c.whiteBelow));
    ASSERT_EQ(progress.size(), 11u);
    EXPECT_EQ(progress.front(), 8);  // Trunc(1 * 100 / 11.5)
    EXPECT_EQ(progress.back(), 95);  // Trunc(11 * 100 / 11.5)
  }
  // One byte below 251 is enough to lose the guard (gray 251, level 62).
  TLXBitmap src, dst;
  FillImage(src, 8, 8, lx24RGB, {255, 250, 255});
  LXConvertToBWOrdered(src, dst);
  EXPECT_EQ(Bits(dst), Pattern(8, 8, 62));
  TLXBitmap gray;
  FillImage(gray, 4, 4, lx8g, {255});
  EXPECT_FALSE(LXConvertToBWOrdered(gray, dst));
}

TEST(LXConvertTest, ThresholdIsGrayOfAverageColor) {
  // Black left half, white right half: threshold 127, halves reproduced.
  TLXBitmap halves;
  halves.Allocate(10, 3, lx24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      double v = x < 5 ? 0 : 255;
      WritePixel(halves, x, y, {v, v, v});
    }
  EXPECT_EQ(LXAverageGrayThreshold(halves), 127);
  halves.SetPixelFormat(lx1g);  // BWConversion 1 is the default
  EXPECT_EQ(Bits(halves), ".....#####\n.....#####\n.....#####\n");

  struct {
    TLXPixelFormat f;
    std::vector<std::vector<TChannels>> rows;
    int threshold;
    std::string bits;
  } cases[] = {
      // A pixel equal to the threshold is white.
      {lx8g, {{{10}, {25}, {40}}}, 25, ".##\n"},
      // Rows are averaged first with integer division: (1 + 0) div 2 = 0,
      // although the mean of all four pixels is 1.
      {lx8g, {{{1}, {2}}, {{0}, {1}}}, 0, "##\n##\n"},
      // lx16g compares level shr 8.
      {lx16g, {{{0x0AFF}, {0x1900}, {0x28FF}}}, 25, ".##\n"},
      // Float gray Trunc(v * 255): 12, 25, 51; average 29.
      {lx32f, {{{0.05}, {0.1}, {0.2}}}, 29, "..#\n"},
      // Grays 97, 255, 0; average color R 101, G 118, B 151 has gray 117.
      {lx24RGB, {{{200, 100, 50}, {255, 255, 255}, {0, 0, 0}}}, 117, ".#.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LXPixelFormatName(c.f));
    TLXBitmap bmp;
    bmp.Allocate(int(c.rows[0].size()), int(c.rows.size()), c.f);
    for (size_t y = 0; y < c.rows.size(); ++y)
      for (size_t x = 0; x < c.rows[y].size(); ++x) WritePixel(bmp, int(x), int(y), c.rows[y][x]);
    EXPECT_EQ(LXAverageGrayThreshold(bmp), c.threshold);
    bmp.SetPixelFormat(lx1g);
    EXPECT_EQ(Bits(bmp), c.bits);
  }

  // A palette image compares the gray of its palette colors.
  TLXBitmap pal;
  pal.Allocate(3, 1, lx8p);
  pal.SetPaletteColor(0, TRGB(0, 0, 0));
  pal.SetPaletteColor(1, TRGB(200, 100, 50));
  pal.SetPaletteColor(2, TRGB(255, 255, 255));
  for (int x = 0; x < 3; ++x) WritePixel(pal, x, 0, {double(x)});
  EXPECT_EQ(LXAverageGrayThreshold(pal), 117);  // the colors of the lx24RGB row above
  pal.SetPixelFormat(lx1g);
  EXPECT_EQ(Bits(pal), "..#\n");
}

TEST(LXConvertTest, ThresholdRoutineCopiesBlackAndWhiteAndReportsProgress) {
  TLXBitmap bw, out;
  bw.Allocate(11, 2, lx1g);
  for (int x = 0; x < 11; ++x) {
    WritePixel(bw, x, 0, {double(x % 3 == 0)});
    WritePixel(bw, x, 1, {double(x % 2)});
  }
  std::vector<int> progress;
  LXConvertToBWThreshold(bw, out, [&](int p) { progress.push_back(p); });
  EXPECT_EQ(Bits(out), Bits(bw));
  EXPECT_EQ(progress, (std::vector<int>{40, 80}));  // Trunc((y + 1) * 100 / 2.5)
}

// --- locations ---------------------------------------------------------------------

// A 24-bit test image with many colors, odd width (row padding, partial bytes).
void Gradient(TLXBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / (w - 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / (h - 1));
      row[3 * x + 2] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
    }
  }
  bmp.FlushRows();
}

// Pixel bytes (without row padding) of every row.
std::vector<uint8_t> Pixels(TLXBitmap& bmp) {
  std::vector<uint8_t> out;
  const int64_t bytes = (int64_t(bmp.Width()) * bmp.BitCount() + 7) / 8;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.Scanline(y);
    out.insert(out.end(), row, row + bytes);
  }
  return out;
}

TEST(LXConvertTest, FileLocationConvertsLikeMemory) {
  const int w = 37, h = 23;
  TLXBitmap mem, file;
  mem.MemoryThreshold = int64_t(1) << 30;
  mem.SetLocation(lxMemory);
  file.MemoryThreshold = 64;  // every raster of this test goes to a temporary file
  Gradient(mem, w, h);
  Gradient(file, w, h);
  ASSERT_EQ(mem.Location(), lxMemory);
  ASSERT_EQ(file.Location(), lxFile);
  for (TLXBitmap* b : {&mem, &file}) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetAlpha(x, y, static_cast<uint8_t>(x + y));
    b->PaletteColors = 16;
  }
  // Every destination, the two-step pairs, the quantizer and both lx1g methods.
  const TLXPixelFormat chain[] = {lxCMYK, lxCIELab, lxRGB48, lx16g, lx32f, lx8g,  lx8p, lx1g, lx24RGB,
                                  lx8p,   lxRGB48,  lx8p,    lx24RGB, lx1g, lxCMYK, lx1g, lx8g, lx24RGB};
  int step = 0;
  for (TLXPixelFormat f : chain) {
    SCOPED_TRACE(std::to_string(step) + ": " + LXPixelFormatName(f));
    if (f == lx1g) mem.BWConversion = file.BWConversion = static_cast<uint8_t>(step % 2);
    mem.SetPixelFormat(f);
    file.SetPixelFormat(f);
    ASSERT_EQ(file.PixelFormat(), f);
    ASSERT_EQ(file.Location(), lxFile);
    ASSERT_EQ(file.Width(), w);
    ASSERT_EQ(file.Height(), h);
    ASSERT_EQ(Pixels(file), Pixels(mem));
    for (int i = 0; i < file.PaletteLength(); ++i) ASSERT_EQ(file.GetPaletteColor(i), mem.GetPaletteColor(i)) << i;
    ++step;
  }
  ASSERT_TRUE(file.HasAlphaChannel());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(file.GetAlpha(x, y), x + y) << x << "," << y;
}

TEST(LXConvertTest, PaletteConversionAsksForPaletteColors) {
  TLXBitmap bmp;
  Gradient(bmp, 40, 30);
  bmp.PaletteColors = 16;
  bmp.SetPixelFormat(lx8p);
  ASSERT_EQ(bmp.PixelFormat(), lx8p);
  int maxIndex = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) maxIndex = std::max(maxIndex, int(bmp.Scanline(y)[x]));
  EXPECT_LT(maxIndex, 16);
  EXPECT_GT(maxIndex, 1);
}

TEST(LXConvertTest, AlphaChannelAndSettingsSurviveConversion) {
  TLXBitmap bmp;
  Gradient(bmp, 5, 4);
  bmp.SetAlpha(2, 1, 7);
  bmp.BWConversion = 0;
  bmp.PaletteColors = 8;
  bmp.SetPixelFormat(lx16g);
  ASSERT_EQ(bmp.PixelFormat(), lx16g);
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.GetAlpha(2, 1), 7);
  EXPECT_EQ(bmp.GetAlpha(0, 0), 255);
  EXPECT_EQ(bmp.BWConversion, 0);
  EXPECT_EQ(bmp.PaletteColors, 8);

  // lxNone converts nothing; the raster is only reallocated.
  TLXBitmap none;
  none.Allocate(3, 2, lxNone);
  none.SetPixelFormat(lx24RGB);
  EXPECT_EQ(none.PixelFormat(), lx24RGB);
  EXPECT_FALSE(none.IsEmpty());
  EXPECT_EQ(none.Width(), 3);

  // Buffers of different size are not converted into each other.
  TLXBitmap a(4, 4, lx8g), b(5, 4, lx24RGB);
  EXPECT_FALSE(LXConvertPixels(a, b));
}

TEST(LXConvertTest, PlatformLocation) {
  // 24-bit white to lx1g, ordered: the platform path keeps white white.
  TLXBitmap bmp;
  FillImage(bmp, 16, 8, lx24RGB, {255, 255, 255});
  bmp.SetLocation(lxTBitmap);
  ASSERT_EQ(bmp.Location(), lxTBitmap);
  bmp.SetAlpha(1, 1, 9);
  bmp.BWConversion = 0;
  bmp.SetPixelFormat(lx1g);
  ASSERT_EQ(bmp.PixelFormat(), lx1g);
  EXPECT_EQ(bmp.Location(), lxTBitmap);
  EXPECT_EQ(Bits(bmp), Pattern(16, 8, 64));
  EXPECT_EQ(bmp.GetAlpha(1, 1), 9);

  // Back to 24 bits: black and white pixels.
  bmp.SetPixel1(3, 2, false);
  bmp.SetPixelFormat(lx24RGB);
  ASSERT_EQ(bmp.PixelFormat(), lx24RGB);
  EXPECT_EQ(bmp.GetPixel24(3, 2), TRGB(0, 0, 0));
  EXPECT_EQ(bmp.GetPixel24(4, 2), TRGB(255, 255, 255));

  // Threshold through the platform location.
  TLXBitmap halves;
  halves.Allocate(8, 2, lx24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) WritePixel(halves, x, y, {x < 4 ? 0.0 : 255.0, x < 4 ? 0.0 : 255.0, x < 4 ? 0.0 : 255.0});
  halves.SetLocation(lxTBitmap);
  halves.SetPixelFormat(lx1g);
  EXPECT_EQ(Bits(halves), "....####\n....####\n");

  // To gray, and lx16g becomes lx8g there.
  TLXBitmap gray;
  FillImage(gray, 3, 2, lx24RGB, {200, 100, 50});
  gray.SetLocation(lxTBitmap);
  gray.SetPixelFormat(lx16g);
  ASSERT_EQ(gray.PixelFormat(), lx8g);
  EXPECT_EQ(gray.Location(), lxTBitmap);
  EXPECT_EQ(gray.GetPixel8(2, 1), 97);

  // Formats the location cannot hold are refused and the image stays.
  TLXBitmap color;
  FillImage(color, 3, 2, lx24RGB, {200, 100, 50});
  color.SetLocation(lxTBitmap);
  for (TLXPixelFormat f : {lx32f, lxCMYK, lxRGB48, lxCIELab}) {
    try {
      color.SetPixelFormat(f);
      ADD_FAILURE() << "no exception for " << LXPixelFormatName(f);
    } catch (const ELXBitmapError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(LXPixelFormatName(f)) + " pixel format not allowed when Location=lxTBitmap");
    }
    EXPECT_EQ(color.PixelFormat(), lx24RGB);
    EXPECT_EQ(color.GetPixel24(1, 1), TRGB(200, 100, 50));
  }

  // Into a platform buffer nothing is converted by the pixel routine.
  TLXBitmap src(3, 2, lx8g), dst(3, 2, lx24RGB);
  dst.SetLocation(lxTBitmap);
  EXPECT_FALSE(LXConvertPixels(src, dst));
}

}  // namespace
