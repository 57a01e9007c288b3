// TLumivexView: the image view. This is its toolkit-free side: it owns one
// image buffer, creates on first request the I/O and processing components
// that act on that image (attached to the view, so they follow it), keeps
// the display settings, and offers Blank, Clear, Assign and alpha removal.
// A toolkit widget derives from it and fills Update with zoom, scrolling and
// painting; here Update is a hook that does nothing.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "imaging/model/lxbitmap.h"
#include "imaging/processing/resample.h"
#include "imaging/view/lxview.h"
#include "imaging/view/lxviewrender.h"

class TLumivexIO;
class TLumivexProc;
class TLXPlatformBitmap;

// Mouse wheel behaviour: action 0 none, 1 scroll, 2 zoom; variation 0
// absolute, 1 percentage.
struct TLXMouseWheelParams {
  bool InvertDirection = false;
  int Action = 2;
  int Variation = 1;
  int Value = 8;
  bool ZoomPosition = false;  // zoom around the mouse position, else the centre
};

// A scroll bar's steps (-1: one zoomed pixel for the line step, one client
// width or height for the page step) and whether the image follows the thumb.
struct TLXScrollBarParams {
  int LineStep = -1;
  int PageStep = -1;
  bool Tracking = true;
};

enum TLXScrollBars : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

class TLumivexView : public TLXView {
 public:
  // The image starts as a 105 x 105 lx24RGB buffer held in a platform bitmap
  // (LegacyBitmap on), resolution 300 x 300.
  TLumivexView();
  // Frees the I/O and processing components first (they detach), then the
  // base tells the remaining listeners that the view goes away.
  ~TLumivexView() override;

  // --- the image --------------------------------------------------------------
  TLXBitmap* ImageBuffer() override { return image_.get(); }
  // The platform bitmap the image lives in while LegacyBitmap is on, else nullptr.
  TLXPlatformBitmap* PlatformBitmap() override;
  TLXBitmap* AlphaChannel() override { return image_->AlphaChannel(); }
  bool HasAlphaChannel() override { return image_->HasAlphaChannel(); }
  // With merge, an lx24RGB image is blended over the background color through
  // its alpha channel first; the channel is then removed.
  void RemoveAlphaChannel(bool merge) override;
  // Width below 2 and height below 2.
  bool IsEmpty();

  // The image filled with the background color, alpha channel removed.
  void Blank();
  // A 1 x 1 image (same pixel format), then Blank.
  void Clear();
  // nullptr blanks the view. Another TLumivexView: its image (pixels, format,
  // palette, alpha), background color and resolution are copied. Any other
  // view is ignored.
  void Assign(TLXView* source);
  // The image takes the platform bitmap's pixels, converted to lx24RGB unless
  // they are lx1g or lx24RGB. nullptr blanks the view.
  void Assign(TLXPlatformBitmap* source);
  void Assign(std::nullptr_t) { Blank(); }

  // On: the image lives in a platform bitmap (only lx1g, lx8p, lx8g and
  // lx24RGB then); off: in memory or a temporary file by size. Either change
  // tells the listeners that the buffer changed.
  bool LegacyBitmap() const { return legacyBitmap_; }
  virtual void SetLegacyBitmap(bool value);

  // --- attached components ------------------------------------------------------
  // Created, attached and handed OnProgress/OnFinishWork on first use; owned.
  TLumivexIO& IO();
  TLumivexProc& Proc();
  bool HasIO() const { return io_ != nullptr; }
  bool HasProc() const { return proc_ != nullptr; }
  // Store the handler and pass it on to the components that exist.
  void SetOnProgress(TLXProgressHandler handler);
  void SetOnFinishWork(TLXNotifyEvent handler);

  // --- resolution and appearance ----------------------------------------------
  // The I/O component's parameters follow the view's resolution, so that a
  // following save writes it.
  void SetDpiX(int value) override;
  void SetDpiY(int value) override;
  // Stores the color, then Update and ImageChange.
  void SetBackground(TColor color) override;

  TLXBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
  void SetBackgroundStyle(TLXBackgroundStyle style);
  int ChessboardSize() const { return chessboardSize_; }
  TLXBrushStyle ChessboardBrushStyle() const { return chessboardBrush_; }
  void SetChessboardStyle(int size, TLXBrushStyle brushStyle);

  bool AutoFit = false;
  bool AutoStretch = false;
  bool AutoShrink = false;
  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool EnableAlphaChannel() const { return enableAlpha_; }
  void SetEnableAlphaChannel(bool value);
  TResampleFilter ZoomFilter = rfNone;
  bool DelayZoomFilter = false;
  bool DoubleBuffer = true;
  // The tool tip text (the batch run puts the written file's description here).
  std::string Hint;
  bool Visible = true;

  // --- zoom, scrolling and painting --------------------------------------------
  // Recompute zoom and scrolling (fit zoom, size cache, offset clamping),
  // mark the back buffer dirty and ask the window to repaint. Nothing while
  // painting is locked.
  void Update() override;
  // Client size of the window (50 x 50 without one) and the margin between
  // the control's outer edge and its client area, per side.
  virtual int ClientWidth() { return 50; }
  virtual int ClientHeight() { return 50; }
  virtual int FrameMargin() { return 0; }

  double ZoomX() const { return zoomX_; }
  double ZoomY() const { return zoomY_; }
  virtual void SetZoom(double zoom);
  virtual void SetZoomX(double zoom);
  virtual void SetZoomY(double zoom);
  // View offset (scroll position) in zoomed pixels, kept inside the image.
  int ViewX() const { return viewX_; }
  int ViewY() const { return viewY_; }
  void SetViewXY(int x, int y);
  // Largest offsets that still show image.
  int MaxViewX();
  int MaxViewY();
  // The zoomed image's place in the client area at the current zoom.
  TLXViewRect ViewRect();

  TLXMouseWheelParams MouseWheelParams;
  TLXScrollBarParams HScrollBarParams;
  TLXScrollBarParams VScrollBarParams;
  TLXScrollBars ScrollBars = ssBoth;
  TColor GradientEndColor = 0x00FF0000;
  // One wheel notch (delta > 0 away from the user); control scrolls sideways.
  // Returns whether the view changed.
  bool MouseWheel(int delta, bool control);
  // Scroll bar line and page steps in zoomed pixels.
  int LineStepX();
  int LineStepY();
  int PageStepX();
  int PageStepY();

  // The back buffer at the client size, redrawn first when it is dirty:
  // background, then the visible part of the image (blended when
  // EnableAlphaChannel is on and the image has an alpha channel).
  TLXBackBuffer& BackBuffer();
  bool BackBufferDirty() const { return dirty_; }
  void Invalidate();

  // kind 1: the zoom changed, 0: the offset changed.
  std::function<void(TLumivexView* view, int kind)> OnViewChange;
  TLXNotifyEvent OnDrawBackBuffer;

 protected:
  virtual void ViewChange(int kind);
  // The window side: show the scroll bars for the current ranges and
  // schedule a repaint. Nothing without a toolkit.
  virtual void SyncScrollBars() {}
  virtual void Repaint() {}
  // Recomputes zoom and offsets without repainting.
  void UpdateGeometry();

 public:
  // Fires OnImageChange.
  void ImageChange() override;
  void LockPaint() override { ++lockCount_; }
  // Update when the count reaches 0.
  void UnlockPaint() override;
  void UnlockPaintQuiet() override;
  int PaintLockCount() const { return lockCount_; }

  TLXNotifyEvent OnImageChange;

 private:
  std::unique_ptr<TLXBitmap> image_;
  std::unique_ptr<TLumivexIO> io_;
  std::unique_ptr<TLumivexProc> proc_;
  bool legacyBitmap_ = true;
  bool center_ = true;
  bool enableAlpha_ = false;
  TLXBackgroundStyle backgroundStyle_ = lxbsSolid;
  int chessboardSize_ = 16;
  TLXBrushStyle chessboardBrush_ = bsSolid;
  int lockCount_ = 0;
  double zoomX_ = 100;
  double zoomY_ = 100;
  int viewX_ = 0;
  int viewY_ = 0;
  int cachedWidth_ = -1;
  int cachedHeight_ = -1;
  bool dirty_ = true;
  TLXBackBuffer backBuffer_;
};
