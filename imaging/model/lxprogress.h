// The progress record every codec receives: how far it got, and the shared
// Aborting flag through which it reports failure (and is asked to stop),
// with the reason for the failure beside it. The progress handler type is
// also the one of the processing component and the image view.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

// Receives (sender, percent 0..100).
using TLXProgressHandler = std::function<void(void* sender, int percent)>;

// Set by a codec's thread and by a caller cancelling from another one.
using TLXAbortFlag = std::atomic<bool>;

// Where a codec reports failure: the I/O component's shared flag, or a plain
// flag of a caller that runs a codec on its own thread only.
class TLXAbortRef {
 public:
  TLXAbortRef() = default;
  TLXAbortRef(bool* flag) : plain_(flag) {}
  TLXAbortRef(TLXAbortFlag* flag) : shared_(flag) {}
  explicit operator bool() const { return plain_ != nullptr || shared_ != nullptr; }
  bool Get() const {
    if (shared_ != nullptr) return shared_->load(std::memory_order_relaxed);
    return plain_ != nullptr && *plain_;
  }
  void Set(bool value = true) const {
    if (shared_ != nullptr) *shared_ = value;
    else if (plain_ != nullptr) *plain_ = value;
  }

 private:
  bool* plain_ = nullptr;
  TLXAbortFlag* shared_ = nullptr;
};

struct TProgressRec {
  TLXProgressHandler Handler;      // absent when empty
  void* Sender = nullptr;          // the I/O component
  int Counter = 0;                 // running count of work units (rows, strips, pages)
  double Step = 0.0;               // percent per unit: 100 / total units
  double SubStep = 0.0;            // second step for nested loops
  TLXAbortRef Aborting;            // the caller's flag; never empty inside a codec
  std::string* Reason = nullptr;   // why the call failed; the first reason given stays

  bool IsAborting() const { return Aborting.Get(); }
  // Reports failure with a short reason ("truncated at row 512").
  void Abort(std::string_view reason) {
    if (Reason != nullptr && Reason->empty() && !IsAborting()) Reason->assign(reason);
    Aborting.Set();
  }
  // One more unit done: tells the handler Trunc(Counter * Step).
  void Tick() {
    ++Counter;
    if (Handler) Handler(Sender, static_cast<int>(Counter * Step));
  }
  // Sets Step from the number of work units (0 units: no progress).
  void SetUnits(int units) { Step = units > 0 ? 100.0 / units : 0.0; }
};
