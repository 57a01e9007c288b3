// Temporary files written beside their targets (".NAME-PID-XXXXXXXX.tmp"):
// created under a name unique per process and call, listed while they exist
// so that a signal handler can remove them, and recognised afterwards when
// a killed process left them behind.
#pragma once

#include <ctime>
#include <string>

// Creates dir + "." + base + "-PID-XXXXXXXX.tmp" exclusively (mode 0666
// less the umask) and lists it; returns the descriptor and sets name, or
// -1 with errno set. target: the file the temporary file stands in for.
int IOCreateTempBeside(const std::string& target, std::string& name);

// Takes a name off the list (after it was renamed or removed).
void IOForgetTemp(const std::string& name);

// Removes every listed temporary file. Async-signal-safe: only unlink(2)
// over a fixed table, for a handler that ends the process.
void IORemoveListedTemps();

// Removes the temporary files in folder that a process left behind: names
// of the form above whose process is gone (kill(PID, 0) fails with ESRCH)
// and whose last change is older than since. A live process of that PID
// keeps its files (it may be ours or a reused PID). Returns the count.
int IORemoveStaleTemps(const std::string& folder, std::time_t since);

// Whether a file name (without folder) has the temporary-file form; pid is
// set from it.
bool IOIsTempName(const std::string& fileName, long& pid);
