// The machine-readable report of a run: one JSON object per input, one line
// each, appended as each file ends. Each line goes out in one write() on a
// file opened for appending, so a run stopped at any moment leaves whole
// lines, and jobs writing at once do not interleave.
#pragma once

#include <mutex>
#include <string>

#include "app/batch/batchreporter.h"

// text as a JSON string with its quotes: quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become U+FFFD (the raw bytes
// go into a "_hex" field beside it, see JsonlLine).
std::string JsonQuoted(const std::string& text);
bool IsUtf8(const std::string& text);

// The line of one file (with its "\n"): input, output, status, reason,
// warnings, source and output width, height and bytes (null when not
// known), milliseconds; input_hex / output_hex hold the name's bytes in hex
// when the name is not UTF-8.
std::string JsonlLine(const TBatchFileResult& file);

// The status word of an outcome: written, skipped, failed, unsupported,
// refused, clash, missing.
const char* OutcomeWord(TBatchOutcome outcome);

class TJsonlReport {
 public:
  TJsonlReport() = default;
  ~TJsonlReport();
  TJsonlReport(const TJsonlReport&) = delete;
  TJsonlReport& operator=(const TJsonlReport&) = delete;

  // Creates or truncates the file; false with a reason.
  bool Open(const std::string& path, std::string& reason);
  bool IsOpen() const { return fd_ >= 0; }
  // One line, one write(); safe from any thread.
  void Add(const TBatchFileResult& file);

 private:
  int fd_ = -1;
  std::mutex lock_;
};
