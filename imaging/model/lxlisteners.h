// What the I/O (TLumivexIO) and processing (TLumivexProc) components see of
// the objects they attach to: an image host (the image view implements it,
// see imaging/view/lxview.h), the change listener through which they follow
// its image, the notifications that background work hands to the host's
// thread, and a picture holder (a platform picture control's stand-in).
// Declared here, below every layer that uses them, so that the components
// never include the view.
#pragma once

#include <functional>

#include "imaging/model/lxtypes.h"

class TLXBitmap;
class TLXImageHost;
class TLXMask;
class TLXPlatformBitmap;
class TLXStream;

// Notifications from background I/O, numbered as the platform's user
// messages: image changed, progress (param = percent), finish work.
constexpr int LXWM_USER = 1024;
constexpr int LXWM_IMAGECHANGED = LXWM_USER + 7000;
constexpr int LXWM_PROGRESS = LXWM_USER + 7003;
constexpr int LXWM_FINISHWORK = LXWM_USER + 7004;

// Called with (host, detach): detach is true when the host is being destroyed.
using TLXViewChangeListener = std::function<void(TLXImageHost* host, bool detach)>;
using TLXNotifyEvent = std::function<void(void* sender)>;

// An object holding an image that components attach to: they work on its
// image buffer (or its platform bitmap), follow it through a change
// listener, and tell it when the image changed.
class TLXImageHost {
 public:
  virtual ~TLXImageHost() = default;

  // --- the image --------------------------------------------------------------
  // The image buffer, if the host keeps one exposed.
  virtual TLXBitmap* ImageBuffer() = 0;
  // The platform bitmap holding the pixels, if the host keeps one exposed.
  virtual TLXPlatformBitmap* PlatformBitmap() = 0;
  // The active selection: a mask at the image's size whose bounding box is the
  // selected rectangle; nullptr when nothing is selected.
  virtual TLXMask* Selection() = 0;
  // Writes (reads back) the host's complete state, image and extra layers,
  // for an undo snapshot; false when it keeps no state beyond its image.
  virtual bool SaveState(TLXStream& stream) = 0;
  virtual bool LoadState(TLXStream& stream) = 0;

  // --- settings that follow the image ---------------------------------------
  virtual TColor Background() const = 0;
  virtual void SetBackground(TColor color) = 0;
  virtual int DpiX() const = 0;
  virtual int DpiY() const = 0;
  // A resolution of 0 is ignored.
  virtual void SetDpiX(int value) = 0;
  virtual void SetDpiY(int value) = 0;
  void SetDPI(int x, int y) {
    SetDpiX(x);
    SetDpiY(y);
  }

  // --- changes ------------------------------------------------------------------
  // Recompute the display and repaint.
  virtual void Update() = 0;
  // The image changed (fires the host's image-change event).
  virtual void ImageChange() = 0;
  // Appends a listener, called with (this, false) when the image buffer is
  // replaced and (this, true) when the host goes away; returns its handle.
  virtual int AddChangeListener(TLXViewChangeListener listener) = 0;
  // A missing or negative handle is ignored.
  virtual void RemoveChangeListener(int handle) = 0;

  // --- notifications from background threads ---------------------------------
  // Whether the host has a window whose thread takes queued notifications.
  virtual bool HasWindow() = 0;
  // Queues a notification (LXWM_*); safe from any thread.
  virtual void PostNotification(int message, int param) = 0;
};

// What stands in for the platform's picture control when an I/O or
// processing component is attached to one. It exposes the platform bitmap it
// shows and can be told that the picture was modified.
class TLXPictureHolder {
 public:
  virtual ~TLXPictureHolder() = default;
  // The picture's bitmap, which attached components use in place.
  virtual TLXPlatformBitmap* PictureBitmap() = 0;
  // The picture's pixels were changed by an attached component.
  virtual void PictureModified() {}
};
