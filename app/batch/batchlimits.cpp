/*
 * Implements the two run limits: a memory budget that files take in position order, and a timer
 * thread that raises the abort flags of files past their deadline. Both wait on condition
 * variables with short timeouts, so they also notice changes they were not notified of.
 */
#include "app/batch/batchlimits.h"

bool TBatchMemory::Acquire(int position, int64_t bytes, const std::function<bool()>& ignoreTurns) {
  std::unique_lock<std::mutex> guard(lock_);
  // turn_ is the lowest position allowed to go, and passing only raises it: position 1 goes once
  // position 0 has acquired or been refused.
  auto passTurn = [&] {
    if (turn_ <= position) turn_ = position + 1;
    changed_.notify_all();
  };
  if (bytes > limit_) {
    passTurn();
    return false;
  }
  // Woken by releases and turns; the stop is polled.
  while (!abandoned_) {
    const bool myTurn = turn_ >= position || (ignoreTurns && ignoreTurns());
    if (myTurn && (used_ == 0 || used_ + bytes <= limit_)) break;
    changed_.wait_for(guard, std::chrono::milliseconds(50));
  }
  // After Abandon the loop ends at once, yet the bytes are still counted and true returned, so the
  // caller's Release stays balanced.
  used_ += bytes;
  passTurn();
  return true;
}

void TBatchMemory::Release(int64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

void TBatchMemory::Abandon() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

TBatchTimer::TBatchTimer(double seconds) : seconds_(seconds) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> guard(lock_);
    while (!done_) {
      const auto now = std::chrono::steady_clock::now();
      for (TEntry& e : entries_) {
        if (now < e.Deadline) continue;
        e.Expired = true;
        // Flags are set again on each 20 ms pass while the entry lives, and the pointers are used
        // until Finish erases it, so they must stay valid until then.
        if (e.A != nullptr) *e.A = true;
        if (e.B != nullptr) *e.B = true;
      }
      changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
  });
}

TBatchTimer::~TBatchTimer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

TBatchTimer::THandle TBatchTimer::Start(TLXAbortFlag* a, TLXAbortFlag* b) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds_));
  std::lock_guard<std::mutex> guard(lock_);
  // A std::list keeps each handle valid while other entries come and go.
  return entries_.insert(entries_.end(), TEntry{deadline, a, b, false});
}

bool TBatchTimer::Expired(THandle h) {
  std::lock_guard<std::mutex> guard(lock_);
  return h->Expired;
}

void TBatchTimer::Finish(THandle h) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.erase(h);
}
