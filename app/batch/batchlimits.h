// The limits a run can set on its files: how much image memory the files
// in progress may plan together, and how long one file may take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/model/lxprogress.h"

// Image buffers planned by the files in progress. A file waits until its
// buffers fit beside the others' (or nothing else is in progress); files
// take their turns in list order, so a file that waits for an earlier one
// (same output name) never holds memory that earlier one needs.
class TBatchMemory {
 public:
  explicit TBatchMemory(int64_t limitBytes) : limit_(limitBytes) {}
  int64_t Limit() const { return limit_; }
  // Waits for the turn of position and for room for bytes. False at once
  // when bytes alone pass the limit (the turn is passed on). ignoreTurns:
  // checked while waiting; true lets the file go without its turn (a stop,
  // when earlier positions may never come).
  bool Acquire(int position, int64_t bytes, const std::function<bool()>& ignoreTurns);
  void Release(int64_t bytes);
  // Lets every waiting file go (the run ends with an error).
  void Abandon();

 private:
  const int64_t limit_;
  std::mutex lock_;
  std::condition_variable changed_;
  int64_t used_ = 0;
  int turn_ = 0;
  bool abandoned_ = false;
};

// The time limit per file: a file past its deadline has its I/O
// components' Aborting flags set (again every few milliseconds, since a
// new load or save clears them), so that readers and writers stop at their
// next row; the batch then fails the file.
class TBatchTimer {
 public:
  explicit TBatchTimer(double seconds);
  ~TBatchTimer();
  TBatchTimer(const TBatchTimer&) = delete;
  TBatchTimer& operator=(const TBatchTimer&) = delete;

  struct TEntry {
    std::chrono::steady_clock::time_point Deadline;
    TLXAbortFlag* A;
    TLXAbortFlag* B;
    bool Expired = false;
  };
  using THandle = std::list<TEntry>::iterator;
  THandle Start(TLXAbortFlag* a, TLXAbortFlag* b);
  bool Expired(THandle h);
  void Finish(THandle h);
  double Seconds() const { return seconds_; }

 private:
  const double seconds_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::list<TEntry> entries_;
  bool done_ = false;
  std::thread thread_;
};
