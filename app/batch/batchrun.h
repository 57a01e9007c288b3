// The batch conversion run: every selected file goes through the steps of
// its conversion job (plan, read, transform, write, report): it is read into
// the source view, handed to the destination view, changed as the job says,
// written into the output folder under its own base name with the output
// extension, and its written parameters are read back and logged. The run
// knows no toolkit: it reports through TBatchReporter, which the GUI (status
// window, message boxes) and the CLI (stdout, stderr) each implement.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/batch/batchpaths.h"
#include "app/batch/batchreporter.h"
#include "app/batch/conversionjob.h"

class TLumivexView;
class TBatchCombiner;
class TBatchSink;
class TJsonlReport;
struct TIOICOSize;

// One entry of the source file list.
struct TBatchItem {
  TBatchItem() = default;
  TBatchItem(std::string path, bool selected, std::string subFolder = {}, long number = 0)
      : Path(std::move(path)), Selected(selected), SubFolder(std::move(subFolder)), Number(number) {}

  std::string Path;  // full path name
  bool Selected = false;
  // Where its output goes below the output folder ("": the folder itself),
  // and its {n} in a name template (0: its place among the selected items).
  std::string SubFolder;
  long Number = 0;
};

class TBatchRun {
 public:
  // The views are the main window's previews; the run uses them when it
  // converts with one job.
  TBatchRun(TBatchReporter& reporter, TLumivexView& source, TLumivexView& dest);
  ~TBatchRun();

  std::vector<TBatchItem> Items;
  TConversionJob Job;

  // The main window's path fields; they keep their last values after a run.
  std::string FInputPath;
  std::string FOutputPath;
  std::string FCurrentFile;
  std::string FOutputFile;

  // Converts every selected item; inputs whose outputs would be the same
  // fail first, without being read (batchplan.h). Errors other than failed reads and writes
  // (which are logged, and the file skipped) end the run and propagate.
  TBatchResult ConvertSelectedFiles();

  // The output path of an input under the current job.
  std::string OutputPathOf(const std::string& input) const;

  // What converting one input would give, without writing anything: the
  // output path, whether it exists, and the output size (read from the
  // file's parameters). False, with a reason, when the input cannot be read.
  struct TPlan {
    std::string Output;
    bool Exists = false;
    int Width = 0, Height = 0;
    std::string Reason;
    // The source as decoded in full (upright), and its bits per pixel.
    int SourceWidth = 0, SourceHeight = 0, SourceBits = 0;
    // The EXIF date texts, for names with {date}.
    std::string DateOriginal, DateTime;
  };
  bool PlanFile(const std::string& input, TPlan& plan) const;

  // Asks a running conversion to stop; safe from any thread. Files already
  // being converted are finished, no further file is started, and the log
  // gets one line saying so ("Run stopped: WHY ..." when a reason is given,
  // such as the signal's name, even when every file had started).
  void RequestStop(const std::string& why = "");
  bool StopRequested() const { return stopRequested_; }

  // Every line logged since the run cleared the log.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  struct TFileWork;

  TBatchReporter& reporter_;
  TLumivexView& source_;
  TLumivexView& dest_;
  std::vector<std::string> lines_;
  std::atomic<bool> stopRequested_{false};
  std::string stopReason_;  // under stopLock_
  mutable std::mutex stopLock_;
  // The selected files as the file system knows them (see TargetStep).
  std::vector<TFileId> sourceIds_;
  // The limits of Job.Run, while a run has them.
  std::unique_ptr<class TBatchMemory> memory_;
  std::unique_ptr<class TBatchTimer> timer_;
  // The document pages go into during a run with a combine file.
  std::unique_ptr<TBatchCombiner> combiner_;
  // The run's plan by item (batchplan.h): each output, why an item is not
  // converted, whether its name waits for the read.
  std::vector<std::string> outputs_;
  std::vector<std::string> refusals_;
  std::vector<bool> clashes_;
  bool lateNames_ = false;
  // Outputs written (or being written) in this run, canonical, with their
  // inputs: no two inputs write one file.
  mutable std::mutex claimLock_;
  mutable std::unordered_map<std::string, std::string> claims_;
  std::unique_ptr<TJsonlReport> report_;

  TBatchSink NewSink(bool buffered);
  // Why the run cannot start (a message for the reporter), or "".
  std::string StartProblem(const std::vector<std::string>& sources) const;
  void RunSerial(TBatchResult& result, const std::vector<std::string>& sources);
  void RunParallel(TBatchResult& result, const std::vector<std::string>& sources, int jobs);
  void Count(TBatchResult& result, const TBatchFileResult& file);
  void SaveLog();
  void FinishCombined(TBatchResult& result);

  // One file, step by step (batchfile.cpp). Each step logs what it did and
  // returns false when the file ends there.
  TBatchFileResult ConvertFile(int index, int position, TLumivexView& source, TLumivexView& dest, TBatchSink& sink,
                               const std::vector<std::string>& sources, const std::function<void()>& beforeWrite);
  bool MemoryStep(TFileWork& f, int64_t& held) const;
  void TimeoutStep(TFileWork& f) const;
  bool PlanStep(TFileWork& f) const;
  bool ReadStep(TFileWork& f) const;
  bool TargetStep(TFileWork& f, const std::vector<std::string>& sources) const;
  bool DepthStep(TFileWork& f) const;
  bool TransformStep(TFileWork& f) const;
  bool ResizeStep(TFileWork& f, std::optional<TIOICOSize>& icoSize) const;
  void SharpenStep(TFileWork& f, int sourceWidth, int sourceHeight) const;
  void AdjustStep(TFileWork& f) const;
  void HandOverSourceJpeg(TFileWork& f) const;
  bool ClaimStep(TFileWork& f, const std::vector<std::string>& sources) const;
  void WriteStep(TFileWork& f) const;
  void TimesStep(TFileWork& f) const;
  void ReportStep(TFileWork& f) const;
  void AddCombinedPage(TFileWork& f);
};
