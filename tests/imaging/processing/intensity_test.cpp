#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/processing/lumivexproc.h"
#include "imaging/view/lxview.h"
#include "tests/support/testhelpers.h"

namespace {

// A view holding an image and an optional selection.
class TSelectionView : public TLXView {
 public:
  TLXBitmap image;
  TLXMask* selection = nullptr;
  TLXBitmap* ImageBuffer() override { return &image; }
  TLXBitmap* AlphaChannel() override { return image.AlphaChannel(); }
  bool HasAlphaChannel() override { return image.HasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { image.RemoveAlphaChannel(); }
  void LockPaint() override {}
  void UnlockPaint() override {}
  void UnlockPaintQuiet() override {}
  TLXMask* Selection() override { return selection; }
};

// One row per vector entry; each pixel is given as {r, g, b}.
void Load(TLXBitmap& bmp, const std::vector<std::vector<TRGB>>& rows) {
  bmp.Allocate(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), lx24RGB);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) bmp.SetPixel24(static_cast<int>(x), static_cast<int>(y), rows[y][x]);
}

using testsupport::Rgb;

// A 1-row image whose red channel is `reds` and whose green and blue are constant.
void RedRow(TLXBitmap& bmp, const std::vector<int>& reds) {
  std::vector<TRGB> row;
  for (int r : reds) row.push_back(Rgb(r, 40, 200));
  Load(bmp, {row, row});  // two equal rows: the 2x2 minimum for an undo snapshot
}

std::vector<int> Reds(TLXBitmap& bmp) {
  std::vector<int> v;
  for (int x = 0; x < bmp.Width(); ++x) v.push_back(bmp.GetPixel24(x, 0).r);
  return v;
}

}  // namespace

TEST(IntensityRGBall, AddsOffsetsPerChannelAndClamps) {
  TLumivexProc proc;
  Load(*proc.Bitmap(), {{Rgb(250, 5, 128), Rgb(5, 250, 0)}, {Rgb(0, 0, 0), Rgb(255, 255, 255)}});
  proc.IntensityRGBall(10, -10, 3);
  TLXBitmap& b = *proc.Bitmap();
  EXPECT_EQ(b.GetPixel24(0, 0), Rgb(255, 0, 131));
  EXPECT_EQ(b.GetPixel24(1, 0), Rgb(15, 240, 3));
  EXPECT_EQ(b.GetPixel24(0, 1), Rgb(10, 0, 3));
  EXPECT_EQ(b.GetPixel24(1, 1), Rgb(255, 245, 255));
  EXPECT_EQ(proc.UndoCaption(0), "IntensityRGBall 10,-10,3");
  // The snapshot holds the image as it was.
  EXPECT_EQ(proc.UndoBitmap(0)->GetPixel24(0, 0), Rgb(250, 5, 128));
}

TEST(IntensityRGBall, ExtremeOffsetsSaturateInsteadOfWrapping) {
  TLumivexProc proc;
  Load(*proc.Bitmap(), {{Rgb(1, 254, 77), Rgb(200, 30, 0)}, {Rgb(0, 255, 255), Rgb(255, 0, 1)}});
  proc.IntensityRGBall(INT_MAX, INT_MIN, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(proc.Bitmap()->GetPixel24(x, y).r, 255);
      EXPECT_EQ(proc.Bitmap()->GetPixel24(x, y).g, 0);
    }
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0).b, 77);
  EXPECT_EQ(proc.UndoCaption(0), "IntensityRGBall 2147483647,-2147483648,0");
}

TEST(IntensityRGBall, PaletteImagesAreConvertedUnlessAutoConvertIsOff) {
  for (bool autoConvert : {true, false}) {
    TLumivexProc proc;
    proc.AutoConvertFormat = autoConvert;
    int finished = 0;
    proc.OnFinishWork = [&](void*) { ++finished; };
    TLXBitmap& b = *proc.Bitmap();
    b.Allocate(2, 2, lx8p);
    b.Palette()[0] = Rgb(100, 100, 100);
    b.Palette()[1] = Rgb(10, 20, 30);
    b.SetPixel8(1, 1, 1);
    proc.IntensityRGBall(5, 5, 5);
    if (autoConvert) {
      ASSERT_EQ(b.PixelFormat(), lx24RGB);
      EXPECT_EQ(b.GetPixel24(0, 0), Rgb(105, 105, 105));
      EXPECT_EQ(b.GetPixel24(1, 1), Rgb(15, 25, 35));
      EXPECT_EQ(finished, 1);
    } else {
      EXPECT_EQ(b.PixelFormat(), lx8p);
      EXPECT_EQ(b.GetPixel8(1, 1), 1);
      EXPECT_EQ(b.Palette()[1], Rgb(10, 20, 30));
      EXPECT_EQ(finished, 0);
    }
  }
}

TEST(IntensityRGBall, ReportsProgressPerRowThenFinishes) {
  TLumivexProc proc;
  std::vector<std::string> events;
  proc.OnProgress = [&](void*, int p) { events.push_back(std::to_string(p)); };
  proc.OnFinishWork = [&](void*) { events.push_back("finish"); };
  proc.Bitmap()->Allocate(3, 4, lx24RGB);
  proc.IntensityRGBall(1, 1, 1);
  // Trunc((y + 1) * 100 / (3 + 0.5)) for rows 0..3, then 100 and finish.
  EXPECT_EQ(events, (std::vector<std::string>{"28", "57", "85", "114", "100", "finish"}));
}

// The factor k and the tables: amounts and the red levels they give around
// an average of 100 (the row is symmetric, so its mean is exactly 100).
TEST(Contrast, TablesStretchCompressAndInvertAroundTheAverage) {
  struct Case {
    int amount;
    std::vector<int> expected;  // for reds 100, 121, 79, 180, 20, 0, 200
  } cases[] = {
      {0, {100, 121, 79, 180, 20, 0, 200}},
      // k = 131072: distances doubled, clamped.
      {10, {100, 142, 58, 255, 0, 0, 255}},
      // k = Trunc(1.1 * 65536) = 72089: 21 * 72089 / 65536 = 23.09.
      // 80 * 72089 / 65536 = 87.9993 (the exact 1.1 would reach 88).
      {1, {100, 123, 77, 187, 13, 0, 209}},
      // k = 32768: distances halved, truncated toward zero (21 -> 10, -21 -> -10).
      {-25, {100, 110, 90, 140, 60, 50, 150}},
      // k = 0: every level becomes the average.
      {-100, {100, 100, 100, 100, 100, 100, 100}},
      // k = -65536: mirrored around the average.
      {-400, {100, 79, 121, 20, 180, 200, 0}},
  };
  for (const Case& c : cases) {
    TLumivexProc proc;
    RedRow(*proc.Bitmap(), {100, 121, 79, 180, 20, 0, 200});
    proc.Contrast(c.amount);
    EXPECT_EQ(Reds(*proc.Bitmap()), c.expected) << "amount " << c.amount;
    EXPECT_EQ(proc.UndoCaption(0), "Contrast " + std::to_string(c.amount));
    // Constant channels equal their average and stay.
    EXPECT_EQ(proc.Bitmap()->GetPixel24(3, 1).g, 40);
    EXPECT_EQ(proc.Bitmap()->GetPixel24(3, 1).b, 200);
  }
}

TEST(Contrast, AverageIsTheMeanOfRowMeansWithIntegerDivisions) {
  // Row means of red: (10 + 11 + 11) / 3 = 10 and (0 + 0 + 5) / 3 = 1, so
  // the average is 11 / 2 = 5 (the mean of all pixels, 37 / 6, would be 6).
  // Contrast(-100) makes every pixel the average color.
  TLumivexProc proc;
  Load(*proc.Bitmap(), {{Rgb(10, 9, 255), Rgb(11, 9, 255), Rgb(11, 9, 255)},
                        {Rgb(0, 9, 0), Rgb(0, 9, 0), Rgb(5, 9, 1)}});
  proc.Contrast(-100);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(proc.Bitmap()->GetPixel24(x, y), Rgb(5, 9, 127)) << x << "," << y;
}

TEST(Contrast, HugeAmountsSaturateInsteadOfOverflowing) {
  // The products (i - m) * k leave 32 bits for these factors.
  TLumivexProc proc;
  RedRow(*proc.Bitmap(), {111, 100, 122, 0, 222});  // mean 555 / 5 = 111
  proc.Contrast(INT_MAX);
  EXPECT_EQ(Reds(*proc.Bitmap()), (std::vector<int>{111, 0, 255, 0, 255}));

  TLumivexProc inverted;
  RedRow(*inverted.Bitmap(), {117, 100, 130, 0, 238});  // mean 585 / 5 = 117
  inverted.Contrast(INT_MIN);
  EXPECT_EQ(Reds(*inverted.Bitmap()), (std::vector<int>{117, 255, 0, 255, 0}));
}

TEST(Contrast, SelectionUsesTheWholeImageAverage) {
  // Red average of the whole image: (0 + 200 + 100 + 100) / 4 = 100; the
  // selected pixel alone would average to itself and stay unchanged.
  TSelectionView view;
  Load(view.image, {{Rgb(0, 0, 0), Rgb(200, 0, 0)}, {Rgb(100, 0, 0), Rgb(100, 0, 0)}});
  TLXMask mask;
  mask.Allocate(2, 2, 1);
  mask.SetPixel(1, 0, 1);
  view.selection = &mask;
  TLumivexProc proc;
  proc.SetAttachedLumivex(&view);
  proc.Contrast(10);
  EXPECT_EQ(view.image.GetPixel24(1, 0).r, 255);  // 100 + 2 * 100, clamped
  EXPECT_EQ(view.image.GetPixel24(0, 0).r, 0);    // outside the selection: unchanged
  EXPECT_EQ(view.image.GetPixel24(0, 1).r, 100);
}
