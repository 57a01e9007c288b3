// The signals that stop a command-line run: SIGINT, SIGTERM and SIGHUP stop
// it as the desktop program's Stop does (no new file starts, the files in
// progress are finished), a second one ends the process at once after
// removing the temporary files being written. SIGXFSZ is ignored, so that a
// write past the file-size limit fails with EFBIG like a full disk.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

class TCliStopSignals {
 public:
  // onStop runs once, on a thread of its own, with the signal's name.
  explicit TCliStopSignals(std::function<void(const std::string&)> onStop);
  // Restores the handlers that were there before.
  ~TCliStopSignals();
  TCliStopSignals(const TCliStopSignals&) = delete;
  TCliStopSignals& operator=(const TCliStopSignals&) = delete;

  // The first stop signal received (0: none).
  int Received() const;
  // "SIGTERM" for SIGTERM.
  static std::string Name(int signal);

 private:
  std::function<void(const std::string&)> onStop_;
  struct sigaction old_[4] = {};
  std::atomic<bool> done_{false};
  std::thread watcher_;
};
