/*
 * Keeps change listeners in a map under handles that only ever grow, and calls them when the
 * buffer is replaced or the view goes away. A mutex-guarded notification queue may be filled from
 * any thread and is drained on the view's own thread.
 */
#include "imaging/view/lxview.h"

#include <vector>

TLXView::TLXView() = default;

TLXView::~TLXView() {
  // Copy first: a listener may remove itself while it is told.
  std::vector<TLXViewChangeListener> all;
  for (auto& [handle, listener] : listeners_) all.push_back(listener);
  for (auto& listener : all)
    if (listener) listener(this, true);
  listeners_.clear();
}

void TLXView::BitmapChanged() {
  std::vector<TLXViewChangeListener> all;
  // The copy is taken for the same reason as in the destructor.
  for (auto& [handle, listener] : listeners_) all.push_back(listener);
  for (auto& listener : all)
    if (listener) listener(this, false);
}

int TLXView::AddChangeListener(TLXViewChangeListener listener) {
  // Handles are never reused, so removing a listener cannot hit one that was added later.
  int handle = nextHandle_++;
  listeners_[handle] = std::move(listener);
  return handle;
}

void TLXView::RemoveChangeListener(int handle) {
  if (handle < 0) return;
  listeners_.erase(handle);
}

void TLXView::PostNotification(int message, int param) {
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.emplace_back(message, param);
}

int TLXView::DispatchNotifications() {
  int n = 0;
  for (;;) {
    std::pair<int, int> item;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      // The lock is held only while an item is popped; the handler runs without it, so it may post
      // more notifications, and those run in the same loop.
      if (queue_.empty()) break;
      item = queue_.front();
      queue_.pop_front();
    }
    HandleNotification(item.first, item.second);
    ++n;
  }
  return n;
}

void TLXView::HandleNotification(int message, int param) {
  switch (message) {
    case LXWM_IMAGECHANGED:
      Update();
      break;
    case LXWM_PROGRESS:
      if (OnProgress) OnProgress(this, param);
      break;
    case LXWM_FINISHWORK:
      if (OnFinishWork) OnFinishWork(this);
      break;
    // Unknown messages are dropped.
    default:
      break;
  }
}
