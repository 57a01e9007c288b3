#include "app/cli/clisignals.h"

#include <unistd.h>

#include <chrono>

#include "imaging/io/iotempfiles.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (gReceived.compare_exchange_strong(none, signal)) return;
  // The second one: nothing but async-signal-safe calls.
  IORemoveListedTemps();
  ::_exit(128 + signal);
}

}  // namespace

TCliStopSignals::TCliStopSignals(std::function<void(const std::string&)> onStop) : onStop_(std::move(onStop)) {
  gReceived = 0;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &sa, &old_[i]);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &old_[3]);
  // The handler only records the signal; the run hears of it from here.
  watcher_ = std::thread([this] {
    while (!done_) {
      if (const int s = gReceived.load(); s != 0) {
        onStop_(Name(s));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

TCliStopSignals::~TCliStopSignals() {
  done_ = true;
  watcher_.join();
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &old_[i], nullptr);
  sigaction(SIGXFSZ, &old_[3], nullptr);
}

int TCliStopSignals::Received() const { return gReceived.load(); }

std::string TCliStopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}
