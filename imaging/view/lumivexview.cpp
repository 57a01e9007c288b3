#include "imaging/view/lumivexview.h"

#include <vector>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxplatformbitmap.h"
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
