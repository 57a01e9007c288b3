// TLXView: the toolkit-free base of the library's image views. It is the
// image host that I/O and processing components attach to (lxlisteners.h):
// it carries the background color, the resolution, the image-change
// notification and the change listeners through which attached components
// follow the view's image, plus a queue through which work done on
// background threads hands notifications to the thread that owns the view.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "imaging/model/lxlisteners.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxtypes.h"

// The platform's button-face color (a system color resolved by ColorToRGB).
constexpr TColor clBtnFace = 0xFF00000F;

// Border of a view's window.
enum TLXBorderStyle : uint8_t { bsNone = 0, bsSingle = 1 };

class TLXView : public TLXImageHost {
 public:
  TLXView();
  // Tells every listener (this, detach true) before the list goes.
  ~TLXView() override;
  TLXView(const TLXView&) = delete;
  TLXView& operator=(const TLXView&) = delete;

  TColor Background() const override { return background_; }
  void SetBackground(TColor color) override { background_ = color; }

  // The platform bitmap holding the pixels, if the view keeps one exposed.
  TLXPlatformBitmap* PlatformBitmap() override { return nullptr; }
  // The view's image buffer, if any.
  TLXBitmap* ImageBuffer() override { return nullptr; }
  virtual TLXBitmap* AlphaChannel() = 0;
  virtual bool HasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual void LockPaint() = 0;
  virtual void UnlockPaint() = 0;
  virtual void UnlockPaintQuiet() = 0;

  int DpiX() const override { return dpiX_; }
  int DpiY() const override { return dpiY_; }
  // A resolution of 0 is ignored.
  void SetDpiX(int value) override {
    if (value != 0) dpiX_ = value;
  }
  void SetDpiY(int value) override {
    if (value != 0) dpiY_ = value;
  }

  // Recompute zoom and scrolling and repaint (nothing in the base).
  void Update() override {}
  // The image changed (fires the view's image-change event; nothing in the base).
  void ImageChange() override {}
  // The image buffer was replaced: every listener is called with (this, false).
  virtual void BitmapChanged();

  // --- what the processing component asks of a full image view ---------------
  // The active selection: a mask at the image's size whose bounding box is the
  // selected rectangle; nullptr when nothing is selected.
  TLXMask* Selection() override { return nullptr; }
  // Writes (reads back) the view's complete state, image and extra layers, for
  // an undo snapshot; false when the view keeps no state beyond its image.
  bool SaveState(TLXStream& stream) override {
    (void)stream;
    return false;
  }
  bool LoadState(TLXStream& stream) override {
    (void)stream;
    return false;
  }

  // Appends a listener and returns its handle.
  int AddChangeListener(TLXViewChangeListener listener) override;
  // A missing or negative handle is ignored.
  void RemoveChangeListener(int handle) override;

  // --- notifications from background threads ---------------------------------
  // Whether the view has a window whose thread takes queued notifications.
  bool HasWindow() override { return false; }
  // Queues a notification; safe from any thread. A toolkit view overrides it
  // to hand the call to its own event loop.
  void PostNotification(int message, int param) override;
  // Runs the queued notifications on the calling thread (the view's own);
  // returns how many ran.
  int DispatchNotifications();
  // What a notification does: image changed runs Update, progress calls
  // OnProgress(view, param), finish work calls OnFinishWork(view).
  virtual void HandleNotification(int message, int param);

  TLXProgressHandler OnProgress;
  TLXNotifyEvent OnFinishWork;

  // Window appearance, for a toolkit view: a single border is drawn sunken
  // when Ctl3D is on, plain otherwise.
  TLXBorderStyle BorderStyle() const { return borderStyle_; }
  virtual void SetBorderStyle(TLXBorderStyle style) { borderStyle_ = style; }
  bool Ctl3D = true;
  TLXNotifyEvent OnMouseEnter;
  TLXNotifyEvent OnMouseLeave;

 private:
  TLXBorderStyle borderStyle_ = bsSingle;
  TColor background_ = clBtnFace;
  int dpiX_ = 300;
  int dpiY_ = 300;
  int nextHandle_ = 0;
  std::map<int, TLXViewChangeListener> listeners_;
  std::mutex queueLock_;
  std::deque<std::pair<int, int>> queue_;
};
