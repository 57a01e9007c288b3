#include "imaging/model/quantizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/neurquant.h"
#include "imaging/model/stdquant.h"
#include "tests/support/testhelpers.h"

namespace {

const TRGB Untouched(1, 2, 3);

uint32_t Pack(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

using testsupport::MakeRGB;

// Smooth colored gradients with some noise: many distinct colors, like a photo.
std::unique_ptr<TLXBitmap> PhotoLike(int w, int h) {
  uint32_t seed = 12345;
  return MakeRGB(w, h, [&](int x, int y) {
    seed = seed * 1103515245u + 12345u;
    const int noise = static_cast<int>((seed >> 16) % 9) - 4;
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return TRGB(clamp(255 * y / h + noise), clamp(128 + 100 * ((x + y) % 64) / 64 - 50 + noise),
                clamp(255 * x / w + noise));
  });
}

std::vector<TRGB> Quantize(TLXBitmap& bmp, int colors, int quality = -1) {
  std::vector<TRGB> palette(colors + 4, Untouched);
  TLXQuantizer q(bmp, 0, quality, colors, 255, palette.data());
  return palette;
}

}  // namespace

TEST(Quantizer, ExactColorsKeepOrderOfFirstAppearanceAndMapToThemselves) {
  const TRGB seven[7] = {{10, 20, 30}, {200, 0, 0},  {0, 200, 0}, {0, 0, 200},
                         {1, 2, 4},    {255, 255, 0}, {9, 9, 10}};
  // Colors appear first in the order 3, 0, 6, 1, 5, 2, 4 and repeat after that.
  const int order[7] = {3, 0, 6, 1, 5, 2, 4};
  auto bmp = MakeRGB(7, 5, [&](int x, int y) { return seven[order[(x + 3 * y) % 7]]; });

  std::vector<TRGB> palette(20, Untouched);
  TLXQuantizer q(*bmp, 0, -1, 16, 255, palette.data());
  EXPECT_FALSE(q.IsGray());
  for (int k = 0; k < 7; ++k) EXPECT_EQ(palette[k], seven[order[k]]) << k;
  for (int k = 7; k < 20; ++k) EXPECT_EQ(palette[k], Untouched) << k;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const TRGB c = bmp->GetPixel24(x, y);
      EXPECT_EQ(palette[q.RGBIndex(c)], c);
      EXPECT_EQ(q.RGBIndex(Pack(c)), q.RGBIndex(c));
    }
}

TEST(Quantizer, ExactColorsUpToTheRequestedCountThenBoxSplitting) {
  // n distinct colors (none gray), each in its own 5-bit red cell.
  auto strip = [](int n) { return MakeRGB(n, 1, [](int x, int) { return TRGB(0, 100, uint8_t(8 * x + 3)); }); };

  auto single = MakeRGB(9, 9, [](int, int) { return TRGB(5, 6, 7); });
  std::vector<TRGB> p1 = Quantize(*single, 16);
  EXPECT_EQ(p1[0], TRGB(5, 6, 7));
  EXPECT_EQ(p1[1], Untouched);

  auto sixteen = strip(16);
  std::vector<TRGB> p16 = Quantize(*sixteen, 16);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p16[k], sixteen->GetPixel24(k, 0)) << k;

  // One color too many: box splitting, whose entries are 5-bit means shifted back.
  auto seventeen = strip(17);
  std::vector<TRGB> p17 = Quantize(*seventeen, 16);
  bool differs = false;
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(p17[k].r % 8 + p17[k].g % 8 + p17[k].b % 8, 0) << k;
    differs |= !(p17[k] == seventeen->GetPixel24(k, 0));
  }
  EXPECT_TRUE(differs);
}

TEST(Quantizer, GrayImagesGetAUniformRamp) {
  auto gray = MakeRGB(16, 16, [](int x, int y) { uint8_t v = uint8_t(16 * y + x); return TRGB(v, v, v); });
  std::vector<TRGB> palette(20, Untouched);
  TLXQuantizer q(*gray, 0, -1, 16, 255, palette.data());
  EXPECT_TRUE(q.IsGray());
  for (int k = 0; k < 16; ++k) EXPECT_EQ(palette[k], TRGB(uint8_t(16 * k), uint8_t(16 * k), uint8_t(16 * k))) << k;
  EXPECT_EQ(palette[16], Untouched);
  EXPECT_EQ(q.RGBIndex(TRGB(200, 200, 200)), 12);
  EXPECT_EQ(q.RGBIndex(0xC8C8C8u), 12);
  EXPECT_EQ(q.RGBIndex(TRGB(255, 255, 255)), 15);
  EXPECT_EQ(q.RGBIndex(TRGB(15, 15, 15)), 0);

  // Ramps whose step is not a whole number: entry q is the exact Trunc(256 q / n).
  struct Case { int colors, entry, level; };
  const Case cases[] = {{3, 1, 85}, {3, 2, 170}, {82, 41, 128}, {180, 90, 128}, {256, 255, 255}, {2, 1, 128}};
  for (const Case& c : cases) EXPECT_EQ(Quantize(*gray, c.colors)[c.entry].r, c.level) << c.colors;

  // Formats other than lx24RGB and lx8p count as gray.
  TLXBitmap g8(4, 4, lx8g);
  std::vector<TRGB> p8(4, Untouched);
  TLXQuantizer q8(g8, 0, -1, 4, 255, p8.data());
  EXPECT_TRUE(q8.IsGray());
  EXPECT_EQ(p8[3], TRGB(192, 192, 192));
  EXPECT_EQ(q8.RGBIndex(TRGB(0, 0, 64)), 1);  // the red byte decides
}

TEST(Quantizer, PaletteImagesKeepTheirPalette) {
  TLXBitmap bmp(4, 4, lx8p);
  TRGB* own = bmp.Palette();
  ASSERT_NE(own, nullptr);
  for (int k = 0; k < 256; ++k) own[k] = TRGB(uint8_t(k), uint8_t(255 - k), uint8_t(k / 2));
  own[5] = own[3];  // a duplicate: the first equal entry wins

  std::vector<TRGB> palette(16, Untouched);
  TLXQuantizer q(bmp, 0, -1, 8, 255, palette.data());
  EXPECT_FALSE(q.IsGray());
  for (int k = 0; k < 8; ++k) EXPECT_EQ(palette[k], own[k]) << k;
  EXPECT_EQ(palette[8], Untouched);
  EXPECT_EQ(q.RGBIndex(own[6]), 6);
  EXPECT_EQ(q.RGBIndex(own[5]), 3);
  EXPECT_EQ(q.RGBIndex(own[200]), 0);  // beyond the requested entries
  EXPECT_EQ(q.RGBIndex(TRGB(1, 1, 200)), 0);

  // More colors than the 256 entries the image has: only those are copied.
  std::vector<TRGB> big(300, Untouched);
  TLXQuantizer q2(bmp, 0, -1, 300, 255, big.data());
  EXPECT_EQ(big[255], own[255]);
  EXPECT_EQ(big[256], Untouched);
  EXPECT_EQ(q2.RGBIndex(own[255]), 255);
}

TEST(Quantizer, BoxSplittingCutsWhereTheWeightedScorePeaks) {
  // Red cells 0, 10, 31, 31 (mean 18). The red cut is searched from 9 to 25:
  // at 9 the score is 1/3 * 18^2 = 108, at 10 it is 2/2 * (18 - 2.5)^2 = 240.25,
  // so the cut falls after cell 10: boxes {0, 10} (mean 5) and {31, 31}.
  // Green and blue hold a single value and cannot be cut.
  auto bmp = MakeRGB(4, 1, [](int x, int) {
    const uint8_t red[4] = {0, 80, 248, 252};
    return TRGB(0, 0, red[x]);
  });
  std::vector<TRGB> palette = Quantize(*bmp, 2);
  EXPECT_EQ(palette[0], TRGB(0, 0, 40));
  EXPECT_EQ(palette[1], TRGB(0, 0, 248));
  EXPECT_EQ(palette[2], Untouched);

  TLXQuantizer q(*bmp, 0, -1, 2, 255, nullptr);
  EXPECT_EQ(q.RGBIndex(TRGB(0, 0, 0)), 0);
  EXPECT_EQ(q.RGBIndex(TRGB(0, 0, 87)), 0);
  EXPECT_EQ(q.RGBIndex(TRGB(7, 7, 255)), 1);
  EXPECT_EQ(q.RGBIndex(TRGB(0, 0, 120)), 0);  // a cell in no box
}

TEST(Quantizer, BoxSplittingBelow128ColorsIsDeterministicAndFillsThePalette) {
  auto bmp = PhotoLike(160, 120);
  for (int colors : {16, 127}) {
    std::vector<TRGB> a = Quantize(*bmp, colors);
    std::vector<TRGB> b = Quantize(*bmp, colors);
    std::vector<TRGB> direct(colors + 4, Untouched);
    TLXStdQuant boxes(*bmp, colors);
    ASSERT_EQ(boxes.ColorCount(), colors);
    boxes.GetPalette(direct.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, direct);
    int odd = 0;  // entries that are not 5-bit levels shifted back
    for (int k = 0; k < colors; ++k) odd += ((a[k].r | a[k].g | a[k].b) & 7) != 0;
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(a[colors], Untouched);

    // Every pixel maps to an entry near its own color.
    TLXQuantizer q(*bmp, 0, -1, colors, 255, nullptr);
    int64_t error = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const TRGB c = bmp->GetPixel24(x, y);
        const int i = q.RGBIndex(c);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, colors);
        error += std::abs(a[i].r - c.r) + std::abs(a[i].g - c.g) + std::abs(a[i].b - c.b);
      }
    EXPECT_LT(error / (160 * 120), colors == 16 ? 60 : 30) << colors;
  }
}

TEST(Quantizer, NeuQuantSamplingFactor) {
  struct Case { int quality; int64_t pixels; int factor; };
  const Case cases[] = {
      {-1, 1000000, 30},  // Round(998000 * 13 / 148000 + 2) = 90, clamped
      {-1, 1999, 1},      {-1, 2000, 2},        {-1, 150000, 15},
      {-1, 76000, 8},     // 8.5 rounds to even
      {-1, 12000000, 30}, {100, 5000000, 1},    {0, 10, 30},
      {50, 10, 15},       // Trunc(14.5) + 1
      {90, 10, 3},        {99, 10, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(NeuQuantSamplingFactor(c.quality, c.pixels), c.factor) << c.quality << " " << c.pixels;
}

TEST(Quantizer, NeuQuantTrainingArithmetic) {
  // 128 neurons start at levels 0, 2, 4, ... (32 i in 1/16 level). One sample of
  // gray 100 wins neuron 50 exactly; its neighbours within 15 move toward it by
  // (c - 1600) * 1024 * (256 - k^2) div 262144, truncated toward zero.
  auto one = MakeRGB(1, 1, [](int, int) { return TRGB(100, 100, 100); });
  TLXNeuQuant single(*one, 128, 1);
  std::vector<TRGB> p(128);
  single.GetPalette(p.data());
  struct Entry { int index, level; };
  for (const Entry& e : {Entry{49, 99}, Entry{50, 100}, Entry{51, 100}, Entry{35, 73}, Entry{65, 126},
                         Entry{34, 68}, Entry{66, 132}, Entry{0, 0}, Entry{127, 254}}) {
    EXPECT_EQ(p[e.index], TRGB(uint8_t(e.level), uint8_t(e.level), uint8_t(e.level))) << e.index;
  }

  // A second sample of the same gray: neuron 50 now carries bias -65536 (-16 after
  // the shift), so the nearest unbiased neurons at distance 3 compete and the
  // first of them, 48, wins; alpha and radius have dropped to 990 (rad 15).
  auto two = MakeRGB(2, 1, [](int, int) { return TRGB(100, 100, 100); });
  TLXNeuQuant pair(*two, 128, 1);
  pair.GetPalette(p.data());
  for (const Entry& e : {Entry{34, 71}, Entry{50, 100}, Entry{62, 111}, Entry{63, 117}, Entry{33, 66}}) {
    EXPECT_EQ(p[e.index], TRGB(uint8_t(e.level), uint8_t(e.level), uint8_t(e.level))) << e.index;
  }
}

TEST(Quantizer, NeuQuantFrom128ColorsIsDeterministicAndLooksUpTheNearestEntry) {
  auto bmp = PhotoLike(300, 200);
  for (int colors : {128, 256}) {
    std::vector<TRGB> a = Quantize(*bmp, colors);
    std::vector<TRGB> b = Quantize(*bmp, colors);
    std::vector<TRGB> direct(colors + 4, Untouched);
    TLXNeuQuant net(*bmp, colors, NeuQuantSamplingFactor(-1, 300 * 200));
    net.GetPalette(direct.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, direct);
    EXPECT_EQ(a[colors], Untouched);

    // The lookup returns an entry at the smallest Manhattan distance, and on
    // ties the one the published walk from the green index meets first.
    TLXQuantizer q(*bmp, 0, -1, colors, 255, nullptr);
    uint32_t seed = 99;
    for (int n = 0; n < 3000; ++n) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t rgb = n < 1000 ? Pack(bmp->GetPixel24(n % 300, n / 300 * 7)) : seed >> 8;
      const int r = rgb >> 16, g = (rgb >> 8) & 255, bl = rgb & 255;
      auto dist = [&](const TRGB& e) { return std::abs(e.r - r) + std::abs(e.g - g) + std::abs(e.b - bl); };
      int best = 1000;
      for (int k = 0; k < colors; ++k) best = std::min(best, dist(a[k]));
      const int i = q.RGBIndex(rgb);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, colors);
      ASSERT_EQ(dist(a[i]), best) << std::hex << rgb;
      ASSERT_EQ(net.Search(bl, g, r), i) << std::hex << rgb;
      ASSERT_EQ(q.RGBIndex(rgb), i);  // second time from the memo
    }
  }
}

TEST(Quantizer, NeuQuantTrainsOnTheSampledPixelsOnly) {
  // 200 x 150 at quality 0 (factor 30): 1000 samples, step 499 from pixel 0.
  const int w = 200, h = 150, n = w * h;
  std::set<int> sampled;
  for (int64_t k = 0, p = 0; k < n / 30; ++k, p = (p + 499) % n) sampled.insert(static_cast<int>(p));
  int unsampled = 1;
  while (sampled.count(unsampled)) ++unsampled;

  auto base = PhotoLike(w, h);
  std::vector<TRGB> reference = Quantize(*base, 256, 0);

  auto changed = PhotoLike(w, h);
  changed->SetPixel24(unsampled % w, unsampled / w, TRGB(0, 255, 0));
  EXPECT_EQ(Quantize(*changed, 256, 0), reference);

  changed->SetPixel24(499 % w, 499 / w, TRGB(0, 255, 0));
  EXPECT_NE(Quantize(*changed, 256, 0), reference);
}

TEST(Quantizer, NeuQuantOnImagesSmallerThanTheStep) {
  // 130 distinct colors in 130 pixels: the 499-pixel step wraps around the image.
  auto bmp = MakeRGB(13, 10, [](int x, int y) { return TRGB(uint8_t(20 * x), uint8_t(25 * y), 77); });
  std::vector<TRGB> palette = Quantize(*bmp, 128);
  TLXQuantizer q(*bmp, 0, -1, 128, 255, nullptr);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 13; ++x) {
      const int i = q.RGBIndex(bmp->GetPixel24(x, y));
      EXPECT_TRUE(i >= 0 && i < 128);
    }
  EXPECT_EQ(palette[128], Untouched);
}

TEST(Quantizer, NoColorsRequestedWritesNothing) {
  auto bmp = PhotoLike(20, 20);
  TRGB palette[2] = {Untouched, Untouched};
  TLXQuantizer q(*bmp, 0, -1, 0, 255, palette);
  EXPECT_EQ(palette[0], Untouched);
  EXPECT_EQ(q.RGBIndex(TRGB(1, 2, 3)), 0);
}

TEST(Quantizer, FileBackedImagesGiveTheSamePalettes) {
  auto bmp = PhotoLike(300, 200);
  const std::vector<TRGB> memory16 = Quantize(*bmp, 16), memory256 = Quantize(*bmp, 256);
  bmp->MemoryThreshold = 0;  // too small for memory: rows go to a temporary file
  bmp->SetLocation(lxFile);
  ASSERT_EQ(bmp->Location(), lxFile);
  EXPECT_EQ(Quantize(*bmp, 16), memory16);
  EXPECT_EQ(Quantize(*bmp, 256), memory256);
  auto inMemory = PhotoLike(300, 200);
  TLXQuantizer fromFile(*bmp, 0, -1, 256, 255, nullptr), fromMemory(*inMemory, 0, -1, 256, 255, nullptr);
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 300; x += 5) {
      const TRGB c = inMemory->GetPixel24(x, y);
      ASSERT_EQ(fromFile.RGBIndex(c), fromMemory.RGBIndex(c));
    }
}
