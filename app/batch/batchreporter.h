// What the batch run reports: how each selected item ended, the totals, and
// the interface through which the GUI (status window, message boxes) and the
// CLI (stdout, stderr) show the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How one selected item ended.
enum TBatchOutcome : uint8_t {
  boNotAFile,     // not an existing file: skipped silently
  boUnsupported,  // no reader for its extension
  boReadError,    // the read failed or the copy into the destination failed
  boRefused,      // the output would have replaced a source file
  boWritten,
  boWriteError,
  boSkipped,      // SkipExisting: its output exists already
  boClash,        // another input of the run has the same output
};

struct TBatchFileResult {
  int Index = -1;          // index in the item list
  std::string File;        // FCurrentFile
  std::string OutputFile;  // FOutputFile ("" when the run did not get that far)
  TBatchOutcome Outcome = boNotAFile;
  // Why the file failed ("truncated at row 512"); empty when it was written.
  std::string Reason;
  // What a machine-readable report needs (-1: not known).
  int SourceWidth = -1, SourceHeight = -1;
  int OutputWidth = -1, OutputHeight = -1;
  int64_t SourceBytes = -1, OutputBytes = -1;
  double Milliseconds = 0;
  // What the reader filled in or passed over in damaged data, one text each
  // ("JPEG: Premature end of JPEG file"); the file was still converted
  // unless the run is strict.
  std::vector<std::string> Warnings;
};

struct TBatchResult {
  // The run stopped before converting (no selection, same folder).
  bool Stopped = false;
  int Selected = 0;
  int Written = 0;
  // Unsupported, unreadable, refused or not written.
  int Failed = 0;
  // Selected items left alone because a stop was requested during the run.
  int NotStarted = 0;
  // Each file's result, when the job keeps records (TRunOptions::KeepRecords).
  std::vector<TBatchFileResult> Files;
};

// What the run shows. Every call comes on the thread that called
// ConvertSelectedFiles, in the order of the list, whatever the number of jobs.
class TBatchReporter {
 public:
  virtual ~TBatchReporter() = default;
  // Message box over the main window, caption "Information", OK button.
  virtual void Information(const std::string& text) = 0;
  // Simple message dialog with the application's title.
  virtual void Warning(const std::string& text) = 0;
  virtual void SetPreviewsVisible(bool visible) { (void)visible; }
  virtual void ClearLog() {}
  virtual void Log(const std::string& line) = 0;
  // Repaint the log at once (the run processes no messages until its end).
  virtual void RepaintLog() {}
  virtual void SetProgressMax(int max) { (void)max; }
  virtual void SetProgress(int position) { (void)position; }
  // Show the status window (not modal) and repaint it at once.
  virtual void ShowStatus() {}
  // Hide the status window if it is still visible.
  virtual void HideStatus() {}
  // Let the application process its pending messages once.
  virtual void ProcessMessages() {}
  // One selected item is done (after its last log line).
  virtual void FileFinished(const TBatchFileResult& result) { (void)result; }
  // The run has ended (the log is complete): the closing message.
  virtual void Completed(const TBatchResult& result) {
    (void)result;
    Information("Resize Completed!");
  }
};
