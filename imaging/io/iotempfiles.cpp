/*
 * Creates temporary files beside their targets with O_EXCL, under a name holding the process id
 * and a random 32-bit hex value. It records each name in a fixed table of 256 slots, so
 * IORemoveListedTemps can unlink them from a signal handler without allocating or locking. Each
 * slot moves from 0 to 1 to 2 when a name is listed and from 2 to 1 to 0 when it is forgotten,
 * both by compare-exchange, so two threads never own one slot and the handler only sees complete
 * paths. IOIsTempName parses that name form back to its pid, and IORemoveStaleTemps uses it to
 * delete files left by processes that no longer exist.
 */
#include "imaging/io/iotempfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// The listed names: a slot is free (0), being filled or emptied (1), or
// holds a name (2). The handler reads only slots in state 2.
constexpr int kSlots = 256;
struct TSlot {
  std::atomic<int> State{0};
  char Path[PATH_MAX];
};
TSlot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

void List(const std::string& name) {
  // A name that cannot fit with its terminator is not listed.
  if (name.size() >= PATH_MAX) return;
  for (TSlot& s : gSlots) {
    int expected = 0;
    // Claiming 0 to 1 gives this thread the slot alone.
    if (!s.State.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(s.Path, name.c_str(), name.size() + 1);
    // The store of 2 comes after the copy, so any reader seeing 2 sees the whole path.
    s.State.store(2);
    return;
  }
  // A full table: the file is still removed by its writer and, after a
  // kill, by the next run.
}

bool AllHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

int IOCreateTempBeside(const std::string& target, std::string& name) {
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // One generator per thread, seeded once, so threads share no generator state.
  thread_local std::mt19937 gen{std::random_device{}()};
  const long pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[40];
    // The suffix fits in 40 bytes: two dashes, at most 20 pid characters, 8 hex digits and ".tmp".
    std::snprintf(suffix, sizeof suffix, "-%ld-%08X.tmp", pid, static_cast<unsigned>(gen()));
    const std::string candidate = dir + "." + base + suffix;
    // Listed before it exists, so that no moment has the file unlisted.
    List(candidate);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    // errno is kept across IOForgetTemp so the caller sees the open's error.
    const int error = errno;
    IOForgetTemp(candidate);
    errno = error;
    // Only a name clash retries with a new random value; after 100 clashes -1 returns with errno
    // EEXIST.
    if (error != EEXIST) break;
  }
  return -1;
}

void IOForgetTemp(const std::string& name) {
  for (TSlot& s : gSlots) {
    if (s.State.load() != 2 || std::strcmp(s.Path, name.c_str()) != 0) continue;
    int expected = 2;
    // Only one thread wins 2 to 1, so a slot is never emptied twice.
    if (!s.State.compare_exchange_strong(expected, 1)) continue;
    s.Path[0] = '\0';
    s.State.store(0);
    return;
  }
}

void IORemoveListedTemps() {
  for (TSlot& s : gSlots)
    if (s.State.load() == 2) ::unlink(s.Path);
}

bool IOIsTempName(const std::string& fileName, long& pid) {
  // "." NAME "-" PID "-" 8 hex digits ".tmp"
  if (fileName.size() < 1 + 1 + 1 + 1 + 8 + 4 || fileName[0] != '.') return false;
  if (fileName.compare(fileName.size() - 4, 4, ".tmp") != 0) return false;
  const std::string rest = fileName.substr(0, fileName.size() - 4);
  const size_t dash2 = rest.find_last_of('-');
  // Only upper-case hex is accepted, matching the %08X the creator writes.
  if (dash2 == std::string::npos || rest.size() - dash2 - 1 != 8 || !AllHex(rest.substr(dash2 + 1))) return false;
  const size_t dash1 = rest.find_last_of('-', dash2 - 1);
  // The search for the pid dash starts left of the hex dash, so ".my-a.png-4021-1A2B3C4D.tmp"
  // yields pid 4021. An empty base or a pid longer than 10 digits is rejected.
  if (dash1 == std::string::npos || dash1 == 0 || dash2 - dash1 - 1 == 0 || dash2 - dash1 - 1 > 10) return false;
  const std::string digits = rest.substr(dash1 + 1, dash2 - dash1 - 1);
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  pid = std::strtol(digits.c_str(), nullptr, 10);
  // A pid of 0 is refused, since kill(0, 0) would address the process group.
  return pid > 0;
}

int IORemoveStaleTemps(const std::string& folder, std::time_t since) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  // With the error_code overload, an unreadable folder iterates nothing instead of throwing; ""
  // means the current directory.
  for (const fs::directory_entry& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    long pid = 0;
    if (!IOIsTempName(e.path().filename().string(), pid)) continue;
    struct stat st {};
    // lstat does not follow links, so only regular files last changed before since qualify.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= since) continue;
    // Success or EPERM both mean the process exists; only ESRCH lets the file go.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (::unlink(e.path().c_str()) == 0) ++removed;
  }
  return removed;
}
