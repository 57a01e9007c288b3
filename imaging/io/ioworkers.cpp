/*
 * Runs each background call on its own std::thread, tracked in a list guarded by lock_. List nodes
 * never move, so the worker pointer a thread captures stays valid until Reap erases the node after
 * Done is set. Finished threads are joined lazily by Reap under the lock, from Start and Wait, and
 * a thread is never asked to join itself.
 */
#include "imaging/io/ioworkers.h"

#include <chrono>
#include <cstdio>
#include <exception>

TIOWorkers::~TIOWorkers() { Wait(); }

bool TIOWorkers::InWorker() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(lock_);
  for (const TWorker& w : workers_)
    if (w.Id == me && !w.Done) return true;
  return false;
}

void TIOWorkers::Reap() {
  const std::thread::id me = std::this_thread::get_id();
  for (auto it = workers_.begin(); it != workers_.end();) {
    // A thread cannot join itself, so its own ended entry waits for another caller.
    if (it->Done && it->Id != me) {
      if (it->Thread.joinable()) it->Thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TIOWorkers::Start(std::function<void()> call, std::function<void(const std::string& reason)> failed) {
  std::lock_guard<std::mutex> lock(lock_);
  Reap();
  workers_.emplace_back();
  TWorker* worker = &workers_.back();
  // The thread waits for the lock until it is listed, so every call it makes
  // sees itself in the list.
  worker->Thread = std::thread([this, worker, call = std::move(call), failed = std::move(failed)] {
    { std::lock_guard<std::mutex> wait(lock_); }
    try {
      call();
    } catch (const std::exception& e) {
      std::fputs("Exception in TLXIOThread.Execute\n", stderr);
      failed(e.what());
    } catch (...) {
      std::fputs("Exception in TLXIOThread.Execute\n", stderr);
      failed("unexpected error");
    }
    std::lock_guard<std::mutex> done(lock_);
    worker->Done = true;
    ended_.notify_all();
  });
  worker->Id = worker->Thread.get_id();
}

void TIOWorkers::Wait(const std::function<void()>& everyPass) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (everyPass) everyPass();
    Reap();
    bool running = false;
    for (const TWorker& w : workers_)
      if (w.Id != me) running = true;
    if (!running) return;
    // With everyPass, a 1 ms timeout reruns it even when no worker ends.
    if (everyPass)
      ended_.wait_for(lock, std::chrono::milliseconds(1));
    else
      ended_.wait(lock);
  }
}
