#include "imaging/processing/rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxlisteners.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/processing/lumivexproc.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::FillRGB;
using testsupport::FillSolid;
using testsupport::Rgb;
using testsupport::TEventLog;

// A distinct color for every pixel of a small image.
TRGB Pix(int x, int y) { return Rgb(x + 1, y + 1, 100 + 10 * x + y); }

void Distinct(TLXBitmap& b, int w, int h) { FillRGB(b, w, h, Pix); }

// Where output pixel (x, y) comes from, for an input of size w x h.
using TMapping = std::function<void(int x, int y, int w, int h, int& sx, int& sy)>;
const TMapping kLeft = [](int x, int y, int w, int, int& sx, int& sy) {  // counterclockwise
  sx = w - 1 - y;
  sy = x;
};
const TMapping kRight = [](int x, int y, int, int h, int& sx, int& sy) {  // clockwise
  sx = y;
  sy = h - 1 - x;
};
const TMapping kHalf = [](int x, int y, int w, int h, int& sx, int& sy) {
  sx = w - 1 - x;
  sy = h - 1 - y;
};
const TMapping kSame = [](int x, int y, int, int, int& sx, int& sy) {
  sx = x;
  sy = y;
};

struct TQuarterCase {
  double angle;
  const TMapping* mapping;
  bool swaps;  // width and height exchanged
};
const TQuarterCase kQuarterCases[] = {
    {90, &kLeft, true},   {-90, &kRight, true}, {270, &kRight, true}, {-270, &kLeft, true},
    {450, &kLeft, true},  {180, &kHalf, false}, {-180, &kHalf, false}, {360, &kSame, false},
};

void ExpectCornersAre(TLXBitmap& b, TRGB c) {
  const int w = b.Width(), h = b.Height();
  EXPECT_EQ(b.GetPixel24(0, 0), c);
  EXPECT_EQ(b.GetPixel24(w - 1, 0), c);
  EXPECT_EQ(b.GetPixel24(0, h - 1), c);
  EXPECT_EQ(b.GetPixel24(w - 1, h - 1), c);
}

int CountPixels(TLXBitmap& b, TRGB c) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += b.GetPixel24(x, y) == c;
  return n;
}

}  // namespace

// --- quarter turns --------------------------------------------------------------------------

TEST(Rotate, QuarterTurnsMoveEveryPixelExactly) {
  struct TSettings {
    bool antialias;
    uint8_t quality;
  } settings[] = {{true, 0}, {false, 0}, {true, 1}, {true, 2}};
  for (const TQuarterCase& c : kQuarterCases)
    for (const TSettings& s : settings) {
      TLumivexProc proc;
      Distinct(*proc.Bitmap(), 5, 3);
      proc.Rotate(c.angle, s.antialias, s.quality, clWhite);
      TLXBitmap& b = *proc.Bitmap();
      SCOPED_TRACE("angle " + LXAngleText(c.angle) + " quality " + std::to_string(s.quality));
      ASSERT_EQ(b.PixelFormat(), lx24RGB);
      ASSERT_EQ(b.Width(), c.swaps ? 3 : 5);
      ASSERT_EQ(b.Height(), c.swaps ? 5 : 3);
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          int sx = 0, sy = 0;
          (*c.mapping)(x, y, 5, 3, sx, sy);
          EXPECT_EQ(b.GetPixel24(x, y), Pix(sx, sy)) << x << "," << y;
        }
    }
}

TEST(Rotate, NinetyDegreesPutsTheTopRowReversedInTheLeftColumn) {
  TLumivexProc proc;
  Distinct(*proc.Bitmap(), 4, 2);
  proc.Rotate(90, true, 0, clBlack);
  TLXBitmap& b = *proc.Bitmap();
  for (int y = 0; y < 4; ++y) EXPECT_EQ(b.GetPixel24(0, y), Pix(3 - y, 0));
  EXPECT_EQ(proc.UndoCaption(0), "Rotate 90");
  EXPECT_EQ(proc.UndoBitmap(0)->Width(), 4);  // the snapshot holds the image before the turn
}

TEST(Rotate, ZeroAngleDoesNothingAtAll) {
  TLumivexProc proc;
  TEventLog log;
  log.Hook(proc);
  Distinct(*proc.Bitmap(), 4, 3);
  proc.Rotate(0, true, 2, clWhite);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(proc.Bitmap()->Width(), 4);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(3, 2), Pix(3, 2));
}

TEST(Rotate, AngleHelpers) {
  EXPECT_EQ(LXAngleText(90), "90");
  EXPECT_EQ(LXAngleText(-22.5), "-22.5");
  EXPECT_EQ(LXAngleText(0.1), "0.1");
  EXPECT_EQ(LXAngleText(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(LXAngleText(0.00001), "1E-5");
  EXPECT_EQ(LXAngleText(1e20), "1E20");

  EXPECT_TRUE(LXIsMultipleOf90(-270));
  EXPECT_TRUE(LXIsMultipleOf90(720));
  EXPECT_FALSE(LXIsMultipleOf90(90.5));
  EXPECT_FALSE(LXIsMultipleOf90(45));

  // Thousandths are kept; the remainder keeps the angle's sign.
  EXPECT_DOUBLE_EQ(LXReduceAngle(450), 90);
  EXPECT_DOUBLE_EQ(LXReduceAngle(-725), -5);
  EXPECT_DOUBLE_EQ(LXReduceAngle(370.5), 10.5);
  EXPECT_DOUBLE_EQ(LXReduceAngle(90.0004), 90);
  const double huge = LXReduceAngle(1e300);  // no integer overflow on the way
  EXPECT_TRUE(std::isfinite(huge) && huge > -360 && huge < 360);
}

// --- three shears -------------------------------------------------------------------------------

TEST(Rotate, ShearGeometry) {
  struct Case {
    int w, h;
    double q;
    int W1, E, Hfull, G, H2, W3;
  } cases[] = {
      // t = tan 22.5 = 0.41421, s = sin 45 = 0.70711:
      // W1 = Round(141.42 + 1), E = Round(42 s), Hfull = Round(100.41 + 101),
      // G = Round(71 t), H2 = 201 - 60, W3 = Round(141 t + 142 + 1 - 58).
      {100, 100, 45, 142, 30, 201, 29, 141, 143},
      {100, 100, -45, 142, 30, 201, 29, 141, 143},
      // t = tan 15 = 0.26795, s = 0.5: W1 = Round(23.68), E = 2, Hfull = 23,
      // G = Round(11 t), H2 = 19, W3 = Round(5.09 + 19).
      {20, 10, -30, 24, 2, 23, 3, 19, 24},
  };
  for (const Case& c : cases) {
    TLXShearGeometry g = LXShearGeometry(c.w, c.h, c.q);
    SCOPED_TRACE(c.q);
    EXPECT_EQ(g.W1, c.W1);
    EXPECT_EQ(g.E, c.E);
    EXPECT_EQ(g.Hfull, c.Hfull);
    EXPECT_EQ(g.G, c.G);
    EXPECT_EQ(g.H2, c.H2);
    EXPECT_EQ(g.W3, c.W3);
  }
}

TEST(Rotate, FortyFiveDegreesShearsWithBackgroundCorners) {
  // Odd channel values: blending equal neighbours must give them back unchanged.
  const TRGB color = Rgb(201, 51, 11), bg = Rgb(0, 128, 255);
  for (double angle : {45.0, -45.0, 405.0})
    for (bool antialias : {true, false}) {
      TLumivexProc proc;
      FillSolid(*proc.Bitmap(), 100, 100, color);
      proc.Rotate(angle, antialias, 0, TRGB2TColor(bg));
      TLXBitmap& b = *proc.Bitmap();
      SCOPED_TRACE(std::to_string(angle) + (antialias ? " antialias" : ""));
      ASSERT_EQ(b.Width(), 143);
      ASSERT_EQ(b.Height(), 141);
      ExpectCornersAre(b, bg);
      EXPECT_EQ(b.GetPixel24(71, 70), color);
      if (antialias) continue;
      // Shears move whole pixels; at +45 none is dropped. At -45 the top-left
      // pixel, at column Round(41.42) = 41 after shear 1, is shifted by
      // Round(41 * s) - E = 29 - 30 = -1 in shear 2 and falls off the top.
      EXPECT_EQ(CountPixels(b, color), angle > 0 ? 100 * 100 : 100 * 100 - 1);
      if (angle > 0) {
        // The square's corners: top-right (99, 0) goes up to row 0, bottom-left
        // down to row 140, top-left to column 0, bottom-right to column 140.
        EXPECT_EQ(b.GetPixel24(70, 0), color);
        EXPECT_EQ(b.GetPixel24(70, 140), color);
        EXPECT_EQ(b.GetPixel24(0, 70), color);
        EXPECT_EQ(b.GetPixel24(140, 70), color);
      }
    }
}

TEST(Rotate, ShearProgressRunsOverTheThreePasses) {
  TLumivexProc proc;
  TEventLog log;
  log.Hook(proc);
  proc.Bitmap()->Allocate(100, 100, lx24RGB);
  proc.Rotate(45, true, 0, clBlack);
  // One report per row of shear 1 (100), column of shear 2 (142) and row of
  // shear 3 (141), per = 100 / 383, then 100 and the finish.
  ASSERT_EQ(log.events.size(), 100u + 142u + 141u + 2u);
  EXPECT_EQ(log.events[0], "0");
  EXPECT_EQ(log.events[100], "26");  // Trunc(100 * per) after column 0 of shear 2
  EXPECT_EQ(log.events[382], "99");  // Trunc(382 * per)
  EXPECT_EQ(log.events[383], "100");
  EXPECT_EQ(log.events[384], "finish");
}

TEST(Rotate, BackgroundDefaultsToTheComponents) {
  TLumivexProc proc;
  proc.SetBackground(0x0000FF);  // red
  FillSolid(*proc.Bitmap(), 20, 10, Rgb(0, 0, 0));
  proc.Rotate(-30, false, 0);
  EXPECT_EQ(proc.Bitmap()->Width(), 24);
  EXPECT_EQ(proc.Bitmap()->Height(), 19);
  ExpectCornersAre(*proc.Bitmap(), Rgb(255, 0, 0));
}

// --- interpolating rotation ----------------------------------------------------------------------

TEST(Rotate, InterpolationOnlyWithAntialiasAndQuality) {
  // 20 x 10 by 30 degrees: bordered 26 x 16, destination Round(0.5 * 15 +
  // 0.866 * 25) = 29 by Round(0.866 * 15 + 0.5 * 25) = 25, less the border:
  // 23 x 19. The shears give 24 x 19.
  struct Case {
    bool antialias;
    uint8_t quality;
    int w, h;
  } cases[] = {{true, 1, 23, 19}, {true, 2, 23, 19}, {true, 0, 24, 19}, {false, 1, 24, 19}, {false, 2, 24, 19}};
  const TRGB color = Rgb(201, 51, 11), bg = Rgb(7, 7, 7);
  for (const Case& c : cases) {
    TLumivexProc proc;
    FillSolid(*proc.Bitmap(), 20, 10, color);
    proc.Rotate(30, c.antialias, c.quality, TRGB2TColor(bg));
    TLXBitmap& b = *proc.Bitmap();
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    ASSERT_EQ(b.Width(), c.w);
    ASSERT_EQ(b.Height(), c.h);
    ExpectCornersAre(b, bg);
    EXPECT_EQ(b.GetPixel24(b.Width() / 2, b.Height() / 2), color);  // uniform areas keep their exact value
  }
}

TEST(Rotate, BilinearReproducesGradients) {
  // Red grows by 10 per column, green by 10 per row: bilinear blending of
  // such an image gives the gradient at the sampled position, truncated.
  // 20 x 12 by 30 degrees: bordered 26 x 18, destination Round(0.5 * 17 +
  // 0.866 * 25) = 30 by Round(0.866 * 17 + 0.5 * 25) = 27, less the border.
  TLumivexProc proc;
  TLXBitmap& b = *proc.Bitmap();
  b.Allocate(20, 12, lx24RGB);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) b.SetPixel24(x, y, Rgb(10 * x, 10 * y, 0));
  proc.Rotate(30, true, 1, clBlack);
  ASSERT_EQ(b.Width(), 24);
  ASSERT_EQ(b.Height(), 21);
  const double cs = std::cos(std::numbers::pi / 6), sn = std::sin(std::numbers::pi / 6);
  int inside = 0;
  for (int j = 0; j < 21; ++j)
    for (int i = 0; i < 24; ++i) {
      // Source position (in the unbordered image) of destination pixel (i, j).
      const double u = i + 3 - 14.5, v = j + 3 - 13.0;
      const double x = u * cs - v * sn + 12.5 - 3, y = u * sn + v * cs + 8.5 - 3;
      if (x < 0 || y < 0 || x >= 19 || y >= 11) continue;
      ++inside;
      TRGB p = b.GetPixel24(i, j);
      EXPECT_NEAR(p.r, 10 * x, 1.0) << i << "," << j;
      EXPECT_NEAR(p.g, 10 * y, 1.0) << i << "," << j;
      EXPECT_EQ(p.b, 0);
    }
  EXPECT_GT(inside, 150);
}

// --- alpha ------------------------------------------------------------------------------------------

TEST(Rotate, AlphaTurnsAlongside) {
  // Quarter turn: alpha follows the pixels exactly.
  {
    TLumivexProc proc;
    TLXBitmap& b = *proc.Bitmap();
    Distinct(b, 3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(10 * x + y + 1));
    proc.Rotate(90, true, 0, clWhite);
    ASSERT_TRUE(b.HasAlphaChannel());
    ASSERT_EQ(b.AlphaChannel()->Width(), 2);
    ASSERT_EQ(b.AlphaChannel()->Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(b.GetAlpha(x, y), 10 * (2 - y) + x + 1) << x << "," << y;
  }
  // Shears and interpolation: uncovered corners become transparent.
  struct Case {
    bool antialias;
    uint8_t quality;
  } cases[] = {{true, 0}, {false, 0}, {true, 1}, {true, 2}};
  for (const Case& c : cases) {
    TLumivexProc proc;
    TLXBitmap& b = *proc.Bitmap();
    FillSolid(b, 40, 30, Rgb(9, 9, 9));
    b.AlphaChannel()->Fill(255);
    b.SetAlpha(0, 0, 200);
    proc.Rotate(45, c.antialias, c.quality, clWhite);
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    ASSERT_TRUE(b.HasAlphaChannel());
    TLXBitmap* a = b.AlphaChannel();
    ASSERT_EQ(a->Width(), b.Width());
    ASSERT_EQ(a->Height(), b.Height());
    const int w = b.Width(), h = b.Height();
    EXPECT_EQ(b.GetAlpha(0, 0), 0);
    EXPECT_EQ(b.GetAlpha(w - 1, h - 1), 0);
    EXPECT_EQ(b.GetAlpha(w / 2, h / 2), 255);
    EXPECT_FALSE(a->Full);
  }
}

// --- 1-bit images --------------------------------------------------------------------------------

namespace {
bool Bit(int x, int y) { return (x * 7 + y * 3) % 5 < 2; }
}  // namespace

TEST(Rotate, OneBitQuarterAndHalfTurnsAreExact) {
  const int w = 11, h = 3;  // rows end inside a byte
  for (const TQuarterCase& c : kQuarterCases) {
    if (c.angle == 450 || c.angle == 360 || c.angle == -270) continue;  // not exact turns on this path
    TLumivexProc proc;
    TLXBitmap& b = *proc.Bitmap();
    b.Allocate(w, h, lx1g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetPixel1(x, y, Bit(x, y));
    proc.Rotate(c.angle, true, 2, clWhite);
    SCOPED_TRACE(c.angle);
    ASSERT_EQ(b.PixelFormat(), lx1g);
    ASSERT_EQ(b.Width(), c.swaps ? h : w);
    ASSERT_EQ(b.Height(), c.swaps ? w : h);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        int sx = 0, sy = 0;
        (*c.mapping)(x, y, w, h, sx, sy);
        EXPECT_EQ(b.GetPixel1(x, y), Bit(sx, sy)) << x << "," << y;
      }
  }
}

TEST(Rotate, OneBitOtherAnglesSampleWithTheBackground) {
  // 10 x 10 by 45 degrees: cs = 0.7071, sn = -0.7071, output Trunc(14.142)
  // square; the corners map outside the input.
  struct Case {
    bool imageWhite;
    TColor background;
    bool cornerWhite;
  } cases[] = {
      {false, clWhite, true},
      {true, clBlack, false},
      {true, 0x00FFFF, false},  // a zero channel counts as black
      {false, 0x010101, true},
  };
  for (const Case& c : cases) {
    TLumivexProc proc;
    TEventLog log;
    log.Hook(proc);
    TLXBitmap& b = *proc.Bitmap();
    b.Allocate(10, 10, lx1g);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) b.SetPixel1(x, y, c.imageWhite);
    proc.Rotate(45, false, 0, c.background);
    ASSERT_EQ(b.PixelFormat(), lx1g);
    ASSERT_EQ(b.Width(), 14);
    ASSERT_EQ(b.Height(), 14);
    for (auto [x, y] : {std::pair{0, 0}, {13, 0}, {0, 13}, {13, 13}}) EXPECT_EQ(b.GetPixel1(x, y), c.cornerWhite);
    EXPECT_EQ(b.GetPixel1(6, 6), c.imageWhite);
    EXPECT_EQ(b.GetPixel1(7, 7), c.imageWhite);
    // Trunc(r * 100 / 14) per output row, then 100.
    ASSERT_EQ(log.events.size(), 16u);
    EXPECT_EQ(log.events[1], "7");
    EXPECT_EQ(log.events[13], "92");
  }
}

TEST(Rotate, OneBitAlphaTurnsByNearestNeighbour) {
  TLumivexProc proc;
  TLXBitmap& b = *proc.Bitmap();
  b.Allocate(10, 10, lx1g);
  b.AlphaChannel()->Fill(255);
  b.SetAlpha(9, 0, 17);  // top-right corner
  proc.Rotate(90, true, 0, clWhite);
  EXPECT_EQ(b.GetAlpha(0, 0), 17);  // now top-left
  EXPECT_EQ(b.GetAlpha(5, 5), 255);
  proc.Rotate(45, true, 0, clWhite);
  ASSERT_EQ(b.AlphaChannel()->Width(), 14);
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetAlpha(7, 7), 255);
}

// --- other formats and storage -----------------------------------------------------------------------

TEST(Rotate, OtherFormatsBecomeTrueColorFirst) {
  TLumivexProc gray;
  TLXBitmap& g = *gray.Bitmap();
  g.Allocate(3, 2, lx8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) g.SetPixel8(x, y, static_cast<uint8_t>(50 * x + y));
  gray.Rotate(-90, true, 0, clWhite);
  ASSERT_EQ(g.PixelFormat(), lx24RGB);
  ASSERT_EQ(g.Width(), 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      const int v = 50 * y + (1 - x);  // input (y, H - 1 - x)
      EXPECT_EQ(g.GetPixel24(x, y), Rgb(v, v, v));
    }
  EXPECT_EQ(gray.UndoBitmap(0)->PixelFormat(), lx8g);  // the snapshot keeps the original

  TLumivexProc palette;
  TLXBitmap& p = *palette.Bitmap();
  p.Allocate(4, 4, lx8p);
  p.Palette()[1] = Rgb(10, 20, 30);
  p.SetPixel8(3, 0, 1);
  palette.Rotate(90, true, 0, clWhite);
  ASSERT_EQ(p.PixelFormat(), lx24RGB);
  EXPECT_EQ(p.GetPixel24(0, 0), Rgb(10, 20, 30));
}

TEST(Rotate, FileBackedImagesGiveTheSameResult) {
  struct Case {
    double angle;
    bool antialias;
    uint8_t quality;
  } cases[] = {{90, true, 0}, {-33, true, 0}, {-33, false, 0}, {17.5, true, 1}, {200, true, 2}};
  for (const Case& c : cases) {
    TLXBitmap memory, file;
    file.MemoryThreshold = 0;
    file.SetLocation(lxFile);
    for (TLXBitmap* b : {&memory, &file}) {
      Distinct(*b, 23, 17);
      b->SetAlpha(4, 5, 66);
      LXRotate(*b, c.angle, c.antialias, c.quality, Rgb(1, 2, 3));
    }
    SCOPED_TRACE(c.angle);
    ASSERT_EQ(file.Location(), lxFile);
    ASSERT_EQ(file.Width(), memory.Width());
    ASSERT_EQ(file.Height(), memory.Height());
    for (int y = 0; y < memory.Height(); ++y)
      for (int x = 0; x < memory.Width(); ++x) {
        ASSERT_EQ(file.GetPixel24(x, y), memory.GetPixel24(x, y)) << x << "," << y;
        ASSERT_EQ(file.GetAlpha(x, y), memory.GetAlpha(x, y)) << x << "," << y;
      }
  }
}

TEST(Rotate, AttachedPictureIsTurnedInPlace) {
  struct THolder : TLXPictureHolder {
    TLXPlatformBitmap bitmap{4, 3, pf24bit};
    int modified = 0;
    TLXPlatformBitmap* PictureBitmap() override { return &bitmap; }
    void PictureModified() override { ++modified; }
  } holder;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) holder.bitmap.SetPixelColor(x, y, Pix(x, y));
  TLumivexProc proc;
  proc.SetAttachedTImage(&holder);
  proc.Rotate(-90, true, 0, clWhite);
  ASSERT_EQ(holder.bitmap.Width(), 3);
  ASSERT_EQ(holder.bitmap.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(holder.bitmap.PixelColor(x, y), Pix(y, 2 - x)) << x << "," << y;
  EXPECT_EQ(holder.modified, 1);
}
