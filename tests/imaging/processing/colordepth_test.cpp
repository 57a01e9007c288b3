/*
 * Tests the color-depth operations of TLumivexProc: gray conversion, ordered black-and-white
 * dithering, ConvertTo with a threshold or a color count, palette extraction and expansion to 24
 * bits. Each test fills the processor's bitmap, hooks a TEventLog, runs one operation, then checks
 * the pixel format, pixel values, the undo caption and the recorded events, which are progress
 * numbers followed by "finish". PhotoLike builds a repeatable noisy gradient, and Pixels and
 * DistinctColors read the result back. The last test repeats several operations on a file-backed
 * bitmap and expects the same output as in memory.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/processing/lumivexproc.h"
#include "tests/support/testhelpers.h"

namespace {

// The 8x8 ordered dithering matrix, first index x mod 8, second y mod 8.
const int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

using testsupport::FillRGB;
using testsupport::TEventLog;

// Gradients with noise: many distinct colors, like a photograph.
void PhotoLike(TLXBitmap& bmp, int w, int h) {
  // The seed is fixed and captured by reference, so each call to the lambda advances it, and the
  // image depends only on the order in which FillRGB visits pixels. Two bitmaps of the same size
  // therefore get identical pixels, which the file-backed test relies on.
  uint32_t seed = 777;
  FillRGB(bmp, w, h, [&](int x, int y) {
    seed = seed * 1103515245u + 12345u;
    // (seed >> 16) % 11 lies in 0..10, so the noise lies in -5..5.
    int noise = static_cast<int>((seed >> 16) % 11) - 5;
    // Clamping keeps noisy values near 0 or 255 from wrapping around when cast to uint8_t.
    auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    // The first channel grows with y, the last with x, and the middle one is 60 + 3 * ((x * y) %
    // 50), which ranges over 60..207. For example, x = 10 and y = 20 give 60 + 3 * 0 = 60 before
    // noise.
    return TRGB(c(255 * y / h + noise), c(60 + 3 * ((x * y) % 50) + noise), c(255 * x / w - noise));
  });
}

// Pixels are gathered row by row, so two vectors can be compared position by position.
std::vector<TRGB> Pixels(TLXBitmap& bmp) {
  std::vector<TRGB> all;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) all.push_back(bmp.PixelAsRGB(x, y));
  return all;
}

size_t DistinctColors(TLXBitmap& bmp) {
  std::set<uint32_t> colors;
  // The three channels are packed into one 24-bit key, so each distinct color counts once.
  for (TRGB c : Pixels(bmp)) colors.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  return colors.size();
}

}  // namespace

TEST(ColorDepthGray, PixelsBecomeTheirGrayLevelWithUnclampedRowProgress) {
  TLumivexProc proc;
  // Blue 200, green 100, red 50: (50 * 21 + 100 * 71 + 200 * 8) div 100 = 97.
  FillRGB(*proc.Bitmap(), 3, 4, [](int x, int) { return x == 2 ? TRGB(0, 0, 255) : TRGB(200, 100, 50); });
  TEventLog log;
  log.Hook(proc);
  proc.ConvertToGray();
  EXPECT_EQ(proc.Bitmap()->PixelFormat(), lx24RGB);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 3), TRGB(97, 97, 97));
  EXPECT_EQ(proc.Bitmap()->GetPixel24(2, 0), TRGB(53, 53, 53));  // 255 * 21 div 100
  // Trunc((y + 1) * 100 / 3.5) per row, the last one above 100, then 100.
  EXPECT_EQ(log.events, (std::vector<std::string>{"28", "57", "85", "114", "100", "finish"}));
  // Each operation leaves an undo entry at index 0 that is captioned with its name.
  EXPECT_EQ(proc.UndoCaption(0), "ConvertToGray");
}

TEST(ColorDepthGray, OtherFormatsAreLeftAsTheyAre) {
  TLumivexProc proc;
  TLXBitmap& img = *proc.Bitmap();
  img.Allocate(2, 2, lx8p);
  img.SetPaletteColor(0, TRGB(10, 20, 30));
  img.SetPaletteColor(1, TRGB(200, 0, 0));
  img.SetPixel8(0, 0, 0);
  img.SetPixel8(1, 0, 1);
  img.SetPixel8(0, 1, 1);
  img.SetPixel8(1, 1, 0);
  TEventLog log;
  log.Hook(proc);
  proc.ConvertToGray();
  EXPECT_EQ(img.PixelFormat(), lx8p);
  EXPECT_EQ(img.GetPaletteColor(1), TRGB(200, 0, 0));
  EXPECT_EQ(img.GetPixel8(1, 0), 1);
  // A palette image is not converted, but the log still gets a final 100 and "finish".
  EXPECT_EQ(log.events, (std::vector<std::string>{"100", "finish"}));
}

// The level is the gray value shifted right by 2, so 128 gives 32 and red at 255 gives gray 53 and
// level 13. The two near-white cases show that the guard does not depend on the gray level alone.
// (250, 255, 255) has gray (2000 + 18105 + 5355) div 100 = 254 and stays at 63, while gray 251
// would give 62 but is raised to 64.
TEST(ColorDepthOrdered, BayerDecisionsAndTheWhiteGuard) {
  struct Case {
    TRGB color;
    int level;  // the scaled level compared with the matrix
  } cases[] = {
      {TRGB(128, 128, 128), 32},  // mid gray: exactly the cells below 32 are white
      {TRGB(0, 0, 255), 13},      // red: gray 53, shr 2
      {TRGB(0, 0, 0), 0},         // nothing is white
      {TRGB(250, 255, 255), 63},  // gray 254: not guarded, the 63 cell stays black
      {TRGB(251, 251, 251), 64},  // guarded: white everywhere
      {TRGB(255, 255, 255), 64},
  };
  for (const Case& c : cases) {
    TLumivexProc proc;
    FillRGB(*proc.Bitmap(), 8, 8, [&](int, int) { return c.color; });
    proc.ConvertToBWOrdered();
    TLXBitmap& img = *proc.Bitmap();
    ASSERT_EQ(img.PixelFormat(), lx1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The matrix is indexed [x][y], and a cell is white only when the level is above its
        // entry. Since the entries are 0..63, each once, exactly level cells are white.
        EXPECT_EQ(img.GetPixel1(x, y), c.level > kBayer[x][y]) << int(c.color.r) << " at " << x << "," << y;
        white += img.GetPixel1(x, y);
      }
    EXPECT_EQ(white, c.level) << int(c.color.r);  // level cells of 64 are below the level
    EXPECT_EQ(proc.UndoCaption(0), "ConvertToBWOrdered");
  }
}

// Columns 0..3 are black and 4..8 white on 8 rows. The events follow Trunc((y + 1) * 100 / 8.5),
// giving 11 for the first row and 94 for the last.
TEST(ColorDepthOrdered, ProgressKeepsAlphaAndRefusesWhenConversionIsOff) {
  TLumivexProc proc;
  FillRGB(*proc.Bitmap(), 9, 8, [](int x, int) { return x < 4 ? TRGB(0, 0, 0) : TRGB(255, 255, 255); });
  proc.Bitmap()->SetAlpha(5, 6, 77);
  TEventLog log;
  log.Hook(proc);
  proc.ConvertToBWOrdered();
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"11", "23", "35", "47", "58", "70", "82", "94", "100", "finish"}));
  ASSERT_TRUE(proc.Bitmap()->HasAlphaChannel());
  // The one alpha value set before conversion survives, while (4, 6) keeps the opaque 255.
  EXPECT_EQ(proc.Bitmap()->GetAlpha(5, 6), 77);
  EXPECT_EQ(proc.Bitmap()->GetAlpha(4, 6), 255);
  // The last column is full white, so the guard makes it white in every cell, including the bit at
  // (8, 7).
  EXPECT_TRUE(proc.Bitmap()->GetPixel1(8, 7));

  // With AutoConvertFormat off, an 8-bit gray image is refused outright: the format is unchanged,
  // no undo entry is made and no events are recorded.
  TLumivexProc off;
  off.AutoConvertFormat = false;
  off.Bitmap()->Allocate(4, 4, lx8g);
  off.Bitmap()->Fill(200);
  TEventLog offLog;
  offLog.Hook(off);
  off.ConvertToBWOrdered();
  EXPECT_EQ(off.Bitmap()->PixelFormat(), lx8g);
  EXPECT_EQ(off.UndoCount(), 0);
  EXPECT_TRUE(offLog.events.empty());
}

TEST(ColorDepthConvertTo, ThresholdReproducesBlackAndWhiteHalves) {
  TLumivexProc proc;
  // Row averages 1020 div 8 = 127 in each channel: threshold 127.
  FillRGB(*proc.Bitmap(), 8, 6, [](int x, int) { return x < 4 ? TRGB(0, 0, 0) : TRGB(255, 255, 255); });
  proc.ConvertTo(2, true);
  TLXBitmap& img = *proc.Bitmap();
  ASSERT_EQ(img.PixelFormat(), lx1g);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(img.GetPixel1(x, y), x >= 4) << x << "," << y;
  EXPECT_EQ(proc.UndoCaption(0), "ConvertTo 2");

  // Without the flag the gray 128 area is dithered.
  TLumivexProc dither;
  FillRGB(*dither.Bitmap(), 8, 8, [](int, int) { return TRGB(128, 128, 128); });
  dither.ConvertTo(1, false);
  ASSERT_EQ(dither.Bitmap()->PixelFormat(), lx1g);
  // A flat gray of 128 gives level 32, so kBayer[0][0] = 0 is white and kBayer[0][1] = 32 is
  // black.
  EXPECT_TRUE(dither.Bitmap()->GetPixel1(0, 0));   // cell 0
  EXPECT_FALSE(dither.Bitmap()->GetPixel1(0, 1));  // cell 32
}

TEST(ColorDepthConvertTo, ColorReductionKeepsAtMostNColors) {
  for (int n : {16, 256}) {
    TLumivexProc proc;
    PhotoLike(*proc.Bitmap(), 64, 48);
    ASSERT_GT(DistinctColors(*proc.Bitmap()), 1000u);
    TEventLog log;
    log.Hook(proc);
    proc.ConvertTo(n, false);
    EXPECT_EQ(proc.Bitmap()->PixelFormat(), lx24RGB);
    EXPECT_LE(DistinctColors(*proc.Bitmap()), static_cast<size_t>(n));
    // The lower bound checks that the reduction really uses the colors it is given, not just that
    // it stays within n.
    EXPECT_GT(DistinctColors(*proc.Bitmap()), static_cast<size_t>(n / 2));
    EXPECT_EQ(proc.UndoCaption(0), "ConvertTo " + std::to_string(n));
    // 48 rows give 48 progress events, plus "100" and "finish".
    ASSERT_EQ(log.events.size(), 50u);
    EXPECT_EQ(log.events[0], "2");    // Trunc(100 / 48.5)
    EXPECT_EQ(log.events[47], "98");  // Trunc(4800 / 48.5)
  }
}

// A count above 1024 leaves the pixels untouched, yet an undo entry is still made and the log gets
// "100" and "finish".
TEST(ColorDepthConvertTo, MoreThan1024ColorsChangesNothingButStillSignals) {
  TLumivexProc proc;
  PhotoLike(*proc.Bitmap(), 20, 10);
  auto before = Pixels(*proc.Bitmap());
  TEventLog log;
  log.Hook(proc);
  proc.ConvertTo(2000, false);
  EXPECT_EQ(Pixels(*proc.Bitmap()), before);
  EXPECT_EQ(proc.UndoCaption(0), "ConvertTo 2000");
  EXPECT_EQ(log.events, (std::vector<std::string>{"100", "finish"}));
}

TEST(ColorDepthConvertTo, PaletteImageIsConvertedToTrueColorFirst) {
  TLumivexProc proc;
  TLXBitmap& img = *proc.Bitmap();
  img.Allocate(4, 4, lx8p);
  // Only four distinct palette colors are used, one per column.
  for (int i = 0; i < 4; ++i) img.SetPaletteColor(i, TRGB(static_cast<uint8_t>(60 * i), 0, 255));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) img.SetPixel8(x, y, static_cast<uint8_t>(x));
  proc.ConvertTo(16, false);
  ASSERT_EQ(img.PixelFormat(), lx24RGB);
  // Four colors fit in 16: kept exactly.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(img.GetPixel24(x, 2), TRGB(static_cast<uint8_t>(60 * x), 0, 255));
  EXPECT_EQ(proc.UndoBitmap(0)->PixelFormat(), lx24RGB);  // saved after the conversion
}

TEST(ColorDepthPalette, PaletteOutputAndItsBounds) {
  const TRGB seven[7] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {1, 2, 4}, {255, 255, 0}, {9, 9, 10}};
  const TRGB sentinel(1, 2, 3);
  {
    TLumivexProc proc;
    FillRGB(*proc.Bitmap(), 7, 3, [&](int x, int y) { return seven[(x + y) % 7]; });
    // Without the flag the image is only scanned, never changed.
    auto before = Pixels(*proc.Bitmap());
    std::vector<TRGB> pal(16, sentinel);
    proc.ConvertToPalette(16, pal.data(), false);
    // Row 0 holds seven[0..6] in order, so the palette order equals the index order. Entries past
    // the seventh stay untouched.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pal[k], seven[k]) << k;  // order of first appearance
    EXPECT_EQ(pal[7], sentinel);
    EXPECT_EQ(Pixels(*proc.Bitmap()), before);
    EXPECT_EQ(proc.UndoCaption(0), "ConvertToPalette");
  }
  {
    TLumivexProc proc;
    FillRGB(*proc.Bitmap(), 8, 2, [](int x, int) { return x < 4 ? TRGB(30, 30, 30) : TRGB(220, 220, 220); });
    std::vector<TRGB> pal(3, sentinel);
    // With the flag, two requested colors convert the image to 1-bit gray and write black and
    // white. pal[2] stays untouched.
    proc.ConvertToPalette(2, pal.data(), true);
    EXPECT_EQ(proc.Bitmap()->PixelFormat(), lx1g);
    EXPECT_EQ(pal[0], TRGB(0, 0, 0));
    EXPECT_EQ(pal[1], TRGB(255, 255, 255));
    EXPECT_EQ(pal[2], sentinel);
    // One entry asked for: only that one is written.
    std::vector<TRGB> one(3, sentinel);
    FillRGB(*proc.Bitmap(), 8, 2, [](int, int) { return TRGB(30, 30, 30); });
    proc.ConvertToPalette(1, one.data(), true);
    EXPECT_EQ(one[0], TRGB(0, 0, 0));
    EXPECT_EQ(one[1], sentinel);
  }
  {
    TLumivexProc proc;
    FillRGB(*proc.Bitmap(), 4, 4, [](int, int) { return TRGB(5, 5, 5); });
    TEventLog log;
    log.Hook(proc);
    std::vector<TRGB> pal(2, sentinel);
    // A count of zero is refused: no undo entry, no events and no palette write.
    proc.ConvertToPalette(0, pal.data(), false);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(pal[0], sentinel);
    EXPECT_EQ(proc.Bitmap()->PixelFormat(), lx24RGB);
  }
}

TEST(ColorDepth24Bit, OneBitExpandsExactlyToTheLastColumn) {
  TLumivexProc proc;
  TLXBitmap& img = *proc.Bitmap();
  // A width of 13 leaves the last column in a partly used byte of each row, and bit() forces x ==
  // 12 on to check it.
  const int w = 13, h = 3;
  img.Allocate(w, h, lx1g);
  auto bit = [](int x, int y) { return ((x * 7 + y * 3) % 5) < 2 || x == 12; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.SetPixel1(x, y, bit(x, y));
  img.SetAlpha(0, 0, 9);
  TEventLog log;
  log.Hook(proc);
  proc.ConvertTo24Bit();
  ASSERT_EQ(img.PixelFormat(), lx24RGB);
  ASSERT_EQ(img.Width(), w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(img.GetPixel24(x, y), bit(x, y) ? TRGB(255, 255, 255) : TRGB(0, 0, 0)) << x << "," << y;
  EXPECT_FALSE(img.HasAlphaChannel());  // the reallocation drops it
  EXPECT_EQ(proc.UndoCaption(0), "ConvertTo24Bit");
  EXPECT_EQ(proc.UndoBitmap(0)->PixelFormat(), lx1g);
  EXPECT_EQ(log.events, (std::vector<std::string>{"28", "57", "85", "100", "finish"}));
}

TEST(ColorDepth24Bit, OtherFormatsKeepTheirColors) {
  TLumivexProc proc;
  PhotoLike(*proc.Bitmap(), 17, 9);
  auto before = Pixels(*proc.Bitmap());
  proc.ConvertTo24Bit();
  EXPECT_EQ(Pixels(*proc.Bitmap()), before);

  TLumivexProc gray;
  // Even with automatic conversion off, an 8-bit gray image is expanded, and each gray value is
  // copied into all three channels.
  gray.AutoConvertFormat = false;  // the operation takes every format itself
  gray.Bitmap()->Allocate(3, 2, lx8g);
  gray.Bitmap()->Fill(77);
  gray.ConvertTo24Bit();
  ASSERT_EQ(gray.Bitmap()->PixelFormat(), lx24RGB);
  EXPECT_EQ(gray.Bitmap()->GetPixel24(2, 1), TRGB(77, 77, 77));
}

TEST(ColorDepth, FileBackedImagesGiveTheSameResults) {
  using Op = void (*)(TLumivexProc&);
  // The lambdas capture nothing, so they convert to plain function pointers.
  const Op ops[] = {
      [](TLumivexProc& p) { p.ConvertToGray(); },
      [](TLumivexProc& p) { p.ConvertTo(16, false); },
      [](TLumivexProc& p) { p.ConvertTo(2, true); },
      [](TLumivexProc& p) { p.ConvertToBWOrdered(); },
      [](TLumivexProc& p) {
        p.ConvertToBWOrdered();
        p.ConvertTo24Bit();
      },
  };
  for (Op op : ops) {
    TLumivexProc mem, file;
    PhotoLike(*mem.Bitmap(), 37, 21);
    // A threshold of 0 puts every raster in a file, which the assertion on Location() confirms.
    // The seed in PhotoLike gives both bitmaps the same pixels.
    file.Bitmap()->MemoryThreshold = 0;  // every raster of this one lives in a file
    PhotoLike(*file.Bitmap(), 37, 21);
    ASSERT_EQ(file.Bitmap()->Location(), lxFile);
    op(mem);
    op(file);
    EXPECT_EQ(file.Bitmap()->PixelFormat(), mem.Bitmap()->PixelFormat());
    EXPECT_EQ(Pixels(*file.Bitmap()), Pixels(*mem.Bitmap()));
  }
}
