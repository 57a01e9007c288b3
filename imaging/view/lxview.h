// TLXView: the toolkit-free base of the library's image views. It carries
// the background color, the resolution, the image-change notification and
// the change listeners through which attached components (I/O, processing)
// follow the view's image, plus a queue through which work done on
// background threads hands notifications to the thread that owns the view.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "imaging/io/lxprogress.h"
#include "imaging/model/lxtypes.h"

class TLXBitmap;
class TLXMask;
class TLXPlatformBitmap;
class TLXStream;
class TLXView;

// Notifications from background I/O, numbered as the platform's user
// messages: image changed, progress (param = percent), finish work.
constexpr int LXWM_USER = 1024;
constexpr int LXWM_IMAGECHANGED = LXWM_USER + 7000;
constexpr int LXWM_PROGRESS = LXWM_USER + 7003;
constexpr int LXWM_FINISHWORK = LXWM_USER + 7004;

// Called with (view, detach): detach is true when the view is being destroyed.
using TLXViewChangeListener = std::function<void(TLXView* view, bool detach)>;
using TLXNotifyEvent = std::function<void(void* sender)>;

// The platform's button-face color (a system color resolved by ColorToRGB).
constexpr TColor clBtnFace = 0xFF00000F;

// Border of a view's window.
enum TLXBorderStyle : uint8_t { bsNone = 0, bsSingle = 1 };

class TLXView {
 public:
  TLXView();
  // Tells every listener (this, detach true) before the list goes.
  virtual ~TLXView();
  TLXView(const TLXView&) = delete;
  TLXView& operator=(const TLXView&) = delete;

  TColor Background() const { return background_; }
  virtual void SetBackground(TColor color) { background_ = color; }

  // The platform bitmap holding the pixels, if the view keeps one exposed.
  virtual TLXPlatformBitmap* PlatformBitmap() { return nullptr; }
  // The view's image buffer, if any.
  virtual TLXBitmap* ImageBuffer() { return nullptr; }
  virtual TLXBitmap* AlphaChannel() = 0;
  virtual bool HasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual void LockPaint() = 0;
  virtual void UnlockPaint() = 0;
  virtual void UnlockPaintQuiet() = 0;

  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  // A resolution of 0 is ignored.
  virtual void SetDpiX(int value) {
    if (value != 0) dpiX_ = value;
  }
  virtual void SetDpiY(int value) {
    if (value != 0) dpiY_ = value;
  }
  void SetDPI(int x, int y) {
    SetDpiX(x);
    SetDpiY(y);
  }

  // Recompute zoom and scrolling and repaint (nothing in the base).
  virtual void Update() {}
  // The image changed (fires the view's image-change event; nothing in the base).
  virtual void ImageChange() {}
  // The image buffer was replaced: every listener is called with (this, false).
  virtual void BitmapChanged();

  // --- what the processing component asks of a full image view ---------------
  // The active selection: a mask at the image's size whose bounding box is the
  // selected rectangle; nullptr when nothing is selected.
  virtual TLXMask* Selection() { return nullptr; }
  // Writes (reads back) the view's complete state, image and extra layers, for
  // an undo snapshot; false when the view keeps no state beyond its image.
  virtual bool SaveState(TLXStream& stream) {
    (void)stream;
    return false;
  }
  virtual bool LoadState(TLXStream& stream) {
    (void)stream;
    return false;
  }

  // Appends a listener and returns its handle.
  int AddChangeListener(TLXViewChangeListener listener);
  // A missing or negative handle is ignored.
  void RemoveChangeListener(int handle);

  // --- notifications from background threads ---------------------------------
  // Whether the view has a window whose thread takes queued notifications.
  virtual bool HasWindow() { return false; }
  // Queues a notification; safe from any thread. A toolkit view overrides it
  // to hand the call to its own event loop.
  virtual void PostNotification(int message, int param);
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
