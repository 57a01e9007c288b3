#include "imaging/view/lumivexview.h"

#include <algorithm>
#include <vector>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/lumivexproc.h"

namespace {
// The control's size at creation.
constexpr int kInitialSize = 105;
}  // namespace

TLumivexView::TLumivexView() : image_(std::make_unique<TLXBitmap>()) {
  image_->SetLocation(lxTBitmap);
  image_->Allocate(kInitialSize, kInitialSize, lx24RGB);
  SetDPI(LXDefaultDpi, LXDefaultDpi);
}

TLumivexView::~TLumivexView() {
  // The components detach through the listener list, which still exists here.
  proc_.reset();
  io_.reset();
}

TLXPlatformBitmap* TLumivexView::PlatformBitmap() { return legacyBitmap_ ? image_->PlatformBitmap() : nullptr; }

bool TLumivexView::IsEmpty() { return image_->Width() < 2 && image_->Height() < 2; }

void TLumivexView::RemoveAlphaChannel(bool merge) {
  if (merge && image_->PixelFormat() == lx24RGB && image_->HasAlphaChannel()) {
    const TRGB b = TColor2TRGB(Background());
    TLXBitmap* alpha = image_->AlphaChannel();
    const int w = image_->Width(), h = image_->Height();
    // b + (c - b) * a / 256, done as (c - b) * (a * 1024) >> 18.
    auto mix = [](int c, int bg, int a) { return static_cast<uint8_t>(bg + (((c - bg) * (a * 1024)) >> 18)); };
    for (int y = 0; y < h; ++y) {
      const uint8_t* arow = alpha->Scanline(y);
      std::vector<uint8_t> a(arow, arow + w);  // an lxFile buffer maps one row at a time
      auto* row = reinterpret_cast<TRGB*>(image_->Scanline(y));
      for (int x = 0; x < w; ++x) {
        row[x].r = mix(row[x].r, b.r, a[x]);
        row[x].g = mix(row[x].g, b.g, a[x]);
        row[x].b = mix(row[x].b, b.b, a[x]);
      }
    }
    image_->FlushRows();
  }
  image_->RemoveAlphaChannel();
}

void TLumivexView::Blank() {
  image_->Fill(static_cast<double>(ColorToRGB(Background())));
  image_->RemoveAlphaChannel();
  Update();
}

void TLumivexView::Clear() {
  TLXPixelFormat format = image_->PixelFormat();
  if (format == lxNone) format = lx24RGB;
  image_->Allocate(1, 1, format);
  Blank();
}

void TLumivexView::Assign(TLXView* source) {
  if (source == nullptr) {
    Blank();
    return;
  }
  auto* view = dynamic_cast<TLumivexView*>(source);
  if (view == nullptr || view == this) return;
  image_->Assign(view->image_.get());
  TLXView::SetBackground(view->Background());
  SetDPI(view->DpiX(), view->DpiY());
  Update();
  ImageChange();
}

void TLumivexView::Assign(TLXPlatformBitmap* source) {
  if (source == nullptr) {
    Blank();
    return;
  }
  image_->AssignPlatformBitmap(source);
  const TLXPixelFormat f = image_->PixelFormat();
  if (f != lx1g && f != lx24RGB) image_->SetPixelFormat(lx24RGB);
  Update();
  ImageChange();
}

void TLumivexView::SetLegacyBitmap(bool value) {
  if (value == legacyBitmap_) return;
  legacyBitmap_ = value;
  if (!value && image_->Location() == lxTBitmap) image_->SetLocation(lxFile);
  if (value) image_->SetLocation(lxTBitmap);
  BitmapChanged();
  Update();
}

TLumivexIO& TLumivexView::IO() {
  if (!io_) {
    io_ = std::make_unique<TLumivexIO>();
    io_->SetAttachedLumivex(this);
    io_->OnProgress = OnProgress;
    io_->OnFinishWork = OnFinishWork;
  }
  return *io_;
}

TLumivexProc& TLumivexView::Proc() {
  if (!proc_) {
    proc_ = std::make_unique<TLumivexProc>();
    proc_->SetAttachedLumivex(this);
    proc_->OnProgress = OnProgress;
    proc_->OnFinishWork = OnFinishWork;
  }
  return *proc_;
}

void TLumivexView::SetOnProgress(TLXProgressHandler handler) {
  OnProgress = std::move(handler);
  if (io_) io_->OnProgress = OnProgress;
  if (proc_) proc_->OnProgress = OnProgress;
}

void TLumivexView::SetOnFinishWork(TLXNotifyEvent handler) {
  OnFinishWork = std::move(handler);
  if (io_) io_->OnFinishWork = OnFinishWork;
  if (proc_) proc_->OnFinishWork = OnFinishWork;
}

// The parameters call back into the view when set; the equality test ends that.
void TLumivexView::SetDpiX(int value) {
  TLXView::SetDpiX(value);
  if (value != 0 && io_ && io_->Params().DpiX() != value) io_->Params().SetDpiX(value);
}

void TLumivexView::SetDpiY(int value) {
  TLXView::SetDpiY(value);
  if (value != 0 && io_ && io_->Params().DpiY() != value) io_->Params().SetDpiY(value);
}

void TLumivexView::SetBackground(TColor color) {
  TLXView::SetBackground(color);
  Update();
  ImageChange();
}

void TLumivexView::SetBackgroundStyle(TLXBackgroundStyle style) {
  backgroundStyle_ = style;
  Update();
}

void TLumivexView::SetChessboardStyle(int size, TLXBrushStyle brushStyle) {
  chessboardSize_ = size;
  chessboardBrush_ = brushStyle;
  Update();
}

void TLumivexView::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Update();
}

void TLumivexView::SetEnableAlphaChannel(bool value) {
  enableAlpha_ = value;
  Update();
}

void TLumivexView::ImageChange() {
  if (OnImageChange) OnImageChange(this);
}

void TLumivexView::UnlockPaint() {
  if (lockCount_ > 0) --lockCount_;
  if (lockCount_ == 0) Update();
}

void TLumivexView::UnlockPaintQuiet() {
  if (lockCount_ > 0) --lockCount_;
}

// --- zoom, scrolling and painting ------------------------------------------------

void TLumivexView::UpdateGeometry() {
  TLXBitmap* img = image_.get();
  const int w = img->Width(), h = img->Height();
  if ((AutoFit || AutoStretch || AutoShrink) && w > 0 && h > 0) {
    int mx = FrameMargin(), my = FrameMargin();
    if (backgroundStyle_ == lxbsCropped) mx = my = 2;  // the platform's edge width
    if (backgroundStyle_ == lxbsCropShadow) mx = my = 5;
    double zoom = 100;
    if (w > 1 || h > 1) {
      const int cw = ClientWidth(), ch = ClientHeight();
      zoom = LXFitZoom(w, h, cw - 2 * mx, ch - 2 * my, AutoShrink || AutoFit, AutoStretch || AutoFit, cw, ch);
    }
    zoomX_ = zoomY_ = std::max(zoom, 1.0);
    ViewChange(1);
    viewX_ = viewY_ = 0;
  }
  if (w != cachedWidth_ || h != cachedHeight_) {
    cachedWidth_ = w;
    cachedHeight_ = h;
    if (img->HasAlphaChannel()) {
      TLXBitmap* alpha = img->AlphaChannel();
      if (alpha->Width() != w || alpha->Height() != h) {
        alpha->Allocate(w, h, lx8g);
        alpha->Fill(255);
      }
    }
  }
  const int vx = std::clamp(viewX_, 0, MaxViewX()), vy = std::clamp(viewY_, 0, MaxViewY());
  if (vx != viewX_ || vy != viewY_) {
    viewX_ = vx;
    viewY_ = vy;
    ViewChange(0);
  }
}

void TLumivexView::Update() {
  if (lockCount_ > 0) return;
  UpdateGeometry();
  SyncScrollBars();
  Invalidate();
}

void TLumivexView::Invalidate() {
  dirty_ = true;
  Repaint();
}

void TLumivexView::ViewChange(int kind) {
  if (OnViewChange) OnViewChange(this, kind);
}

void TLumivexView::SetZoom(double zoom) {
  zoomX_ = zoomY_ = std::max(zoom, 1.0);
  ViewChange(1);
  Update();
}

void TLumivexView::SetZoomX(double zoom) {
  zoomX_ = std::max(zoom, 1.0);
  ViewChange(1);
  Update();
}

void TLumivexView::SetZoomY(double zoom) {
  zoomY_ = std::max(zoom, 1.0);
  ViewChange(1);
  Update();
}

TLXViewRect TLumivexView::ViewRect() {
  return LXComputeViewRect(image_->Width(), image_->Height(), zoomX_, zoomY_, ClientWidth(), ClientHeight(),
                           center_);
}

int TLumivexView::MaxViewX() { return std::max(0, ViewRect().ExtentWidth - ClientWidth()); }
int TLumivexView::MaxViewY() { return std::max(0, ViewRect().ExtentHeight - ClientHeight()); }

void TLumivexView::SetViewXY(int x, int y) {
  x = std::clamp(x, 0, MaxViewX());
  y = std::clamp(y, 0, MaxViewY());
  if (x == viewX_ && y == viewY_) return;
  viewX_ = x;
  viewY_ = y;
  ViewChange(0);
  SyncScrollBars();
  Invalidate();
}

namespace {
int ZoomedPixel(double zoom) { return std::max(1, static_cast<int>(LXTrunc(zoom / 100.0))); }
int Step(int step, double zoom) { return step < 0 ? ZoomedPixel(zoom) : std::max(1, static_cast<int>(LXRound(step * zoom / 100.0))); }
}  // namespace

int TLumivexView::LineStepX() { return Step(HScrollBarParams.LineStep, zoomX_); }
int TLumivexView::LineStepY() { return Step(VScrollBarParams.LineStep, zoomY_); }
int TLumivexView::PageStepX() {
  return HScrollBarParams.PageStep < 0 ? std::max(1, ClientWidth()) : Step(HScrollBarParams.PageStep, zoomX_);
}
int TLumivexView::PageStepY() {
  return VScrollBarParams.PageStep < 0 ? std::max(1, ClientHeight()) : Step(VScrollBarParams.PageStep, zoomY_);
}

bool TLumivexView::MouseWheel(int delta, bool control) {
  const TLXMouseWheelParams& p = MouseWheelParams;
  if (p.Action == 0 || AutoFit) return false;
  int dir = delta < 1 ? 1 : -1;
  if (p.InvertDirection) dir = -dir;
  if (p.Action == 1) {
    const bool onlyHorizontal = MaxViewX() > 0 && MaxViewY() == 0;
    const bool horizontal = control || onlyHorizontal;
    int step;
    if (p.Variation == 1)
      step = std::max<int>(1, static_cast<int>(LXRound((horizontal ? ClientWidth() : ClientHeight()) * p.Value / 100.0)));
    else
      step = p.Value * ZoomedPixel(horizontal ? zoomX_ : zoomY_);
    const int x = viewX_, y = viewY_;
    if (horizontal)
      SetViewXY(viewX_ + dir * step, viewY_);
    else
      SetViewXY(viewX_, viewY_ + dir * step);
    return x != viewX_ || y != viewY_;
  }
  const double old = zoomX_;
  double zoom = p.Variation == 0 ? old + dir * p.Value
                                 : old + dir * std::max<int64_t>(1, LXRound(p.Value * old / 100.0));
  zoom = std::max(zoom, 1.0);
  // Keep the centre of the client area on the same image point.
  const double cx = (viewX_ + ClientWidth() / 2.0) / old, cy = (viewY_ + ClientHeight() / 2.0) / zoomY_;
  zoomX_ = zoomY_ = zoom;
  ViewChange(1);
  viewX_ = static_cast<int>(cx * zoom - ClientWidth() / 2.0);
  viewY_ = static_cast<int>(cy * zoom - ClientHeight() / 2.0);
  Update();
  return true;
}

TLXBackBuffer& TLumivexView::BackBuffer() {
  const int cw = std::max(ClientWidth(), 0), ch = std::max(ClientHeight(), 0);
  if (backBuffer_.Width() != cw || backBuffer_.Height() != ch) dirty_ = true;
  if (!dirty_) return backBuffer_;
  backBuffer_.SetSize(cw, ch);
  const TLXViewRect r = ViewRect();
  TLXBackgroundParams bg;
  bg.Style = backgroundStyle_;
  bg.Color = Background();
  bg.ChessboardSize = chessboardSize_;
  bg.ChessboardBrush = chessboardBrush_;
  bg.GradientEndColor = GradientEndColor;
  bg.ImageLeft = r.Left;
  bg.ImageTop = r.Top;
  bg.ImageWidth = r.VisibleWidth;
  bg.ImageHeight = r.VisibleHeight;
  LXDrawBackground(backBuffer_, bg);
  if (r.VisibleWidth > 0 && r.VisibleHeight > 0 && image_->Width() > 0 && image_->Height() > 0) {
    const std::vector<int> cols = LXBuildIndexTable(r.VisibleWidth, viewX_, zoomX_, image_->Width());
    const std::vector<int> rows = LXBuildIndexTable(r.VisibleHeight, viewY_, zoomY_, image_->Height());
    LXRenderRows(*image_, backBuffer_.Rows() + r.Top, r.Left, cols, rows, enableAlpha_);
  }
  dirty_ = false;
  if (OnDrawBackBuffer) OnDrawBackBuffer(this);
  return backBuffer_;
}
