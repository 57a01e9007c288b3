#include "imaging/view/lxviewrender.h"

#include <gtest/gtest.h>

#include "imaging/model/lxbitmap.h"
#include "imaging/view/lumivexview.h"

namespace {

// A view with a window of a given client size (no toolkit).
class TSizedView : public TLumivexView {
 public:
  TSizedView(int cw, int ch, int margin = 0) : cw_(cw), ch_(ch), margin_(margin) {}
  int ClientWidth() override { return cw_; }
  int ClientHeight() override { return ch_; }
  int FrameMargin() override { return margin_; }

 private:
  int cw_, ch_, margin_;
};

}  // namespace

TEST(LXViewRender, FitZoom) {
  struct Case {
    int w, h, sw, sh;
    bool shrink, stretch;
    double zoom;
  } cases[] = {
      {640, 480, 82, 82, true, true, 86 / 6.4},   // shrink, the width decides
      {20, 10, 82, 82, true, true, 430},          // stretch
      {640, 480, 82, 82, false, true, 100},       // larger but no shrinking
      {20, 10, 82, 82, true, false, 100},         // smaller but no stretching
      {10, 40, 82, 82, true, true, 215},          // the height decides: 86 / 0.4
      {0, 10, 82, 82, true, true, 100},
      {10, 10, 0, 82, true, true, 100},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(LXFitZoom(c.w, c.h, c.sw, c.sh, c.shrink, c.stretch, 86, 86), c.zoom) << c.w << "x" << c.h;
}

TEST(LXViewRender, ViewRectRoundsHalfToEvenAndCentres) {
  TLXViewRect r = LXComputeViewRect(640, 480, 86 / 6.4, 86 / 6.4, 86, 86, true);
  EXPECT_EQ(r.ExtentWidth, 86);
  EXPECT_EQ(r.ExtentHeight, 64);  // 64.5 rounds to even
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 11);
  r = LXComputeViewRect(640, 480, 100, 100, 86, 86, true);
  EXPECT_EQ(r.VisibleWidth, 86);
  EXPECT_EQ(r.Top, 0);
  r = LXComputeViewRect(10, 10, 100, 100, 86, 86, false);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.VisibleWidth, 10);
}

TEST(LXViewRender, IndexTablesFollowZoomAndOffset) {
  EXPECT_EQ(LXBuildIndexTable(6, 0, 200, 10), (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(LXBuildIndexTable(4, 3, 200, 10), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(LXBuildIndexTable(4, 0, 50, 5), (std::vector<int>{0, 2, 4, 4}));  // kept inside the image
}

// Every source format lands in the 24-bit target as its lx24RGB conversion,
// with rows repeated by the zoom copied.
TEST(LXViewRender, RenderRowsOfEachFormat) {
  TLXBitmap gray(2, 2, lx8g);
  gray.SetPixel8(0, 0, 10);
  gray.SetPixel8(1, 0, 20);
  gray.SetPixel8(0, 1, 30);
  gray.SetPixel8(1, 1, 40);
  TLXBitmap bw(2, 2, lx1g);
  bw.SetPixel1(1, 0, true);
  bw.SetPixel1(0, 1, true);
  TLXBitmap pal(2, 2, lx8p);
  pal.SetPaletteColor(3, TRGB(1, 2, 3));
  pal.SetPixel8(1, 1, 3);
  TLXBitmap wide(2, 2, lxRGB48);
  wide.SetPixel48(0, 0, TRGB48{0xFF00, 0x8000, 0x0100});  // red, green, blue words

  TLXBackBuffer buf;
  buf.SetSize(4, 4);
  const std::vector<int> cols{0, 0, 1, 1}, rows{0, 0, 1, 1};
  auto render = [&](TLXBitmap& img) {
    buf.Fill(TRGB(9, 9, 9));
    LXRenderRows(img, buf.Rows(), 0, cols, rows, false);
  };
  render(gray);
  EXPECT_EQ(buf.Pixel(0, 0), TRGB(10, 10, 10));
  EXPECT_EQ(buf.Pixel(3, 1), TRGB(20, 20, 20));
  EXPECT_EQ(buf.Pixel(1, 3), TRGB(30, 30, 30));
  render(bw);
  EXPECT_EQ(buf.Pixel(0, 0), TRGB(0, 0, 0));
  EXPECT_EQ(buf.Pixel(2, 1), TRGB(255, 255, 255));
  EXPECT_EQ(buf.Pixel(0, 2), TRGB(255, 255, 255));
  render(pal);
  EXPECT_EQ(buf.Pixel(3, 3), TRGB(1, 2, 3));
  render(wide);
  EXPECT_EQ(buf.Pixel(1, 1), TRGB(0x01, 0x80, 0xFF));
}

TEST(LXViewRender, BlendingMixesWithWhatIsUnderneath) {
  TLXBitmap img(3, 1, lx24RGB);
  img.Fill(0x0000FF);  // red
  img.SetAlpha(0, 0, 0);
  img.SetAlpha(1, 0, 128);
  img.SetAlpha(2, 0, 255);
  TLXBackBuffer buf;
  buf.SetSize(3, 1);
  buf.Fill(TRGB(200, 100, 0));
  LXRenderRows(img, buf.Rows(), 0, {0, 1, 2}, {0}, true);
  EXPECT_EQ(buf.Pixel(0, 0), TRGB(200, 100, 0));
  // b + ((c - b) * (a * 1024) >> 18), an arithmetic shift.
  EXPECT_EQ(buf.Pixel(1, 0), TRGB(100, 50, 127));
  EXPECT_EQ(buf.Pixel(2, 0), TRGB(0, 0, 254));  // a = 255 is not quite opaque
  // Without blending the alpha channel is ignored.
  LXRenderRows(img, buf.Rows(), 0, {0}, {0}, false);
  EXPECT_EQ(buf.Pixel(0, 0), TRGB(0, 0, 255));
}

TEST(LXViewRender, ChessboardAlternatesSquaresAndRows) {
  TLXBackBuffer buf;
  buf.SetSize(12, 8);
  TLXBackgroundParams p;
  p.Style = lxbsChessboard;
  p.Color = 0x00204080;  // red 0x80, green 0x40, blue 0x20
  p.ChessboardSize = 4;
  LXDrawBackground(buf, p);
  const TRGB bg(0x20, 0x40, 0x80), comp(0xDF, 0xBF, 0x7F);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(buf.Pixel(x, y), ((x / 4 + y / 4) % 2 == 0) ? bg : comp) << x << "," << y;
  p.Style = lxbsGradient;
  p.GradientEndColor = 0x00FF0000;
  LXDrawBackground(buf, p);
  EXPECT_EQ(buf.Pixel(5, 0), bg);
  EXPECT_EQ(buf.Pixel(5, 7), TRGB(255, 0, 0));
}

TEST(LumivexViewGeometry, AutoFitCentresAndClampsTheOffset) {
  TSizedView v(86, 86, 2);
  v.ImageBuffer()->Allocate(640, 480, lx24RGB);
  v.AutoFit = true;
  v.Update();
  EXPECT_DOUBLE_EQ(v.ZoomX(), 86 / 6.4);
  EXPECT_EQ(v.ViewRect().Top, 11);
  // A 1 x 1 image is shown at 100.
  v.ImageBuffer()->Allocate(1, 1, lx24RGB);
  v.Update();
  EXPECT_DOUBLE_EQ(v.ZoomX(), 100);

  TSizedView big(100, 50);
  big.ImageBuffer()->Allocate(300, 60, lx24RGB);
  big.Update();
  big.SetViewXY(500, 500);
  EXPECT_EQ(big.ViewX(), 200);
  EXPECT_EQ(big.ViewY(), 10);
  // A smaller image pulls the offset back.
  big.ImageBuffer()->Allocate(150, 60, lx24RGB);
  big.Update();
  EXPECT_EQ(big.ViewX(), 50);
}

TEST(LumivexViewGeometry, WheelScrollsOrZooms) {
  TSizedView v(200, 100);
  v.ImageBuffer()->Allocate(1000, 1000, lx24RGB);
  v.MouseWheelParams.Action = 1;
  v.MouseWheelParams.Variation = 1;
  v.MouseWheelParams.Value = 15;
  v.Update();
  EXPECT_TRUE(v.MouseWheel(-120, false));
  EXPECT_EQ(v.ViewY(), 15);
  EXPECT_TRUE(v.MouseWheel(-120, true));
  EXPECT_EQ(v.ViewX(), 30);
  v.MouseWheelParams.Variation = 0;  // absolute: value times one zoomed pixel
  v.MouseWheel(120, false);
  EXPECT_EQ(v.ViewY(), 0);
  v.MouseWheelParams.InvertDirection = true;
  v.MouseWheel(120, false);
  EXPECT_EQ(v.ViewY(), 15);

  TSizedView z(200, 100);
  z.ImageBuffer()->Allocate(100, 100, lx24RGB);
  z.Update();
  // Zoom by 8 percent (the default), toward the user zooms in.
  EXPECT_TRUE(z.MouseWheel(-120, false));
  EXPECT_DOUBLE_EQ(z.ZoomX(), 108);
  z.MouseWheel(120, false);
  EXPECT_DOUBLE_EQ(z.ZoomX(), 99);  // 108 - Round(8.64)
  z.AutoFit = true;
  EXPECT_FALSE(z.MouseWheel(-120, false));
}

TEST(LumivexViewGeometry, BackBufferRedrawnOnlyWhenDirty) {
  TSizedView v(20, 10);
  v.ImageBuffer()->Allocate(4, 4, lx24RGB);
  v.ImageBuffer()->Fill(0x00FF00);
  v.SetBackground(0x000000FF);
  v.Update();
  int draws = 0;
  v.OnDrawBackBuffer = [&](void*) { ++draws; };
  TLXBackBuffer& b = v.BackBuffer();
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(b.Pixel(8, 3), TRGB(0, 255, 0));  // centred: left 8, top 3
  EXPECT_EQ(b.Pixel(0, 0), TRGB(0, 0, 255));
  v.BackBuffer();
  EXPECT_EQ(draws, 1);
  v.SetZoom(200);
  v.BackBuffer();
  EXPECT_EQ(draws, 2);
  // Locked painting does not recompute.
  v.LockPaint();
  v.ImageBuffer()->Allocate(40, 40, lx24RGB);
  v.SetViewXY(0, 0);
  v.UnlockPaint();
  v.SetViewXY(100, 100);
  EXPECT_EQ(v.ViewX(), 60);
}
