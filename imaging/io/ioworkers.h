// The background threads of an I/O component: each load or save handed to
// the background runs on a thread of its own; the owner asks whether it runs
// on one of them and waits for them to end.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class TIOWorkers {
 public:
  TIOWorkers() = default;
  // Waits for every worker.
  ~TIOWorkers();
  TIOWorkers(const TIOWorkers&) = delete;
  TIOWorkers& operator=(const TIOWorkers&) = delete;

  // Runs call on a new thread. What it throws goes to failed, with the
  // exception's text, after a line on standard error.
  void Start(std::function<void()> call, std::function<void(const std::string& reason)> failed);
  // The calling thread is a worker that has not ended yet.
  bool InWorker();
  // Blocks until every worker other than the caller has ended. everyPass,
  // when given, runs before every look, and the looks come every millisecond.
  void Wait(const std::function<void()>& everyPass = nullptr);

 private:
  struct TWorker {
    std::thread Thread;
    std::thread::id Id;
    bool Done = false;
  };
  std::mutex lock_;
  std::condition_variable ended_;
  std::list<TWorker> workers_;

  // Joins the workers that have ended; the caller holds the lock.
  void Reap();
};
