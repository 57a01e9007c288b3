/*
 * ConvertSelectedFiles checks the selection and the start conditions, clears stale temporaries,
 * opens the JSON line report and plans every item's output before any file is read. It then
 * converts through RunSerial or RunParallel, which both call ConvertFile and pass each result to
 * Count in list order. With a combine file, a TBatchCombiner collects the pages and FinishCombined
 * writes the document after the conversion loop. RequestStop may come from any thread: it sets a
 * flag that is checked before each file starts and keeps the first reason under stopLock_. The
 * pixel limit, memory budget and timer exist only while the conversion loop runs.
 */
#include "app/batch/batchrun.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/batch/batchcombine.h"
#include "app/batch/batchlimits.h"
#include "app/batch/batchjsonl.h"
#include "app/batch/batchpaths.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchsink.h"
#include "app/batch/batchcolor.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/iotempfiles.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"
#include "imaging/view/lumivexview.h"

namespace fs = std::filesystem;

TBatchRun::TBatchRun(TBatchReporter& reporter, TLumivexView& source, TLumivexView& dest)
    : reporter_(reporter), source_(source), dest_(dest) {}

TBatchRun::~TBatchRun() = default;

namespace {
// The run's pixel limit in place of the library's, until the run ends.
class TPixelLimit {
 public:
  // A limit of 0 or below leaves LXMaxPixels untouched; otherwise Exchange stores the previous
  // limit, which the destructor restores. old_'s initialiser reads set_, so set_ must stay
  // declared first.
  explicit TPixelLimit(int64_t limit) : set_(limit > 0), old_(set_ ? LXMaxPixels.Exchange(limit) : 0) {}
  ~TPixelLimit() {
    if (set_) LXMaxPixels.Set(old_);
  }
  TPixelLimit(const TPixelLimit&) = delete;
  TPixelLimit& operator=(const TPixelLimit&) = delete;

 private:
  bool set_;
  int64_t old_;
};
}  // namespace

TBatchSink TBatchRun::NewSink(bool buffered) {
  // Lines are kept when records are wanted or a log file is to be saved, because SaveLog writes
  // lines_.
  const bool keep = Job.Run.KeepRecords || !Job.Run.LogFile.empty();
  return TBatchSink(reporter_, keep ? &lines_ : nullptr, buffered);
}

std::string TBatchRun::OutputPathOf(const std::string& input) const { return ::OutputPathOf(Job, input); }

void TBatchRun::RequestStop(const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(stopLock_);
    // Only the first reason is kept; later calls just set the flag, which is set after the lock is
    // released.
    if (stopReason_.empty()) stopReason_ = why;
  }
  stopRequested_ = true;
}

std::string TBatchRun::StartProblem(const std::vector<std::string>& sources) const {
  const std::string combine = Job.Pages.CombineFile.string();
  if (combine.empty()) {
    // Every input's folder, not the first one's: canonical paths, so that
    // "out/", "./out", "a/../out" and a link to it are one folder.
    // The first input keeps the desktop program's message.
    const std::string output = CanonicalPath(Job.OutputFolder.string());
    bool first = true;
    for (const TBatchItem& item : Items) {
      if (!item.Selected) continue;
      // Each selected item's canonical folder is compared with the canonical output folder.
      if (CanonicalPath(fs::path(item.Path).parent_path().string()) == output)
        return first ? "Input path and output path are the same.  Output files will overwrite input files!"
                     : "The output folder holds the input " + item.Path + ": output files would overwrite input files!";
      // Only the first selected item is reported with the desktop message; any later match names
      // its input.
      first = false;
    }
    return "";
  }
  if (CombineFileType(combine) == lxftUnknown) return "The combined document must be a .pdf or .ps file: " + combine;
  // sources holds canonical paths, so the combine path is made canonical before the search.
  if (std::find(sources.begin(), sources.end(), CanonicalPath(combine)) != sources.end())
    return "The combined document would replace a source file: " + combine;
  return "";
}

TBatchResult TBatchRun::ConvertSelectedFiles() {
  TBatchResult result;
  std::vector<std::string> sources;  // canonical paths of the selected files
  const TBatchItem* first = nullptr;
  for (const TBatchItem& item : Items) {
    if (!item.Selected) continue;
    ++result.Selected;
    if (first == nullptr) first = &item;
    // Only paths that are files take part in the collision checks.
    if (IsFile(item.Path)) sources.push_back(CanonicalPath(item.Path));
  }
  if (result.Selected == 0) {
    reporter_.Information("Please select the photos files first!");
    result.Stopped = true;
    return result;
  }
  reporter_.SetProgress(0);
  const std::string combine = Job.Pages.CombineFile.string();
  // The window fields are filled before StartProblem, so they show the first selected file even
  // when the run refuses to start.
  FInputPath = fs::path(first->Path).remove_filename().string();
  FCurrentFile = first->Path;
  if (const std::string problem = StartProblem(sources); !problem.empty()) {
    reporter_.Warning(problem);
    result.Stopped = true;
    return result;
  }
  sourceIds_.clear();
  // Items whose file id cannot be read get no entry, so sourceIds_ may be shorter than the
  // selection.
  for (const TBatchItem& item : Items)
    if (TFileId id; item.Selected && FileIdOf(item.Path, id)) sourceIds_.push_back(id);
  // What a killed run left in the output folder goes before this run starts.
  const std::time_t runStart = std::time(nullptr);
  // Temporaries are swept where this run writes: the combine file's folder, else the output
  // folder.
  IORemoveStaleTemps(combine.empty() ? Job.OutputFolder.string() : fs::path(combine).parent_path().string(),
                     runStart);
  report_.reset();
  if (!Job.Run.ReportFile.empty()) {
    std::string reason;
    report_ = std::make_unique<TJsonlReport>();
    if (!report_->Open(Job.Run.ReportFile.string(), reason)) {
      report_.reset();
      reporter_.Warning(reason);
      result.Stopped = true;
      return result;
    }
  }
  {
    const TBatchPlan plan = PlanOutputs(Job, Items);
    // The vectors are indexed by item, so items the plan does not list keep an empty output, no
    // refusal and no clash.
    outputs_.assign(Items.size(), std::string());
    refusals_.assign(Items.size(), std::string());
    clashes_.assign(Items.size(), false);
    lateNames_ = !Job.Naming.Template.empty() && NameNeedsReading(Job.Naming.Template);
    for (const TPlannedOutput& f : plan.Files) {
      outputs_[f.Item] = f.Output;
      refusals_[f.Item] = f.Reason;
      clashes_[f.Item] = f.ClashWith >= 0;
    }
    std::lock_guard<std::mutex> guard(claimLock_);
    claims_.clear();
  }
  reporter_.SetPreviewsVisible(result.Selected < 2);
  lines_.clear();
  reporter_.ClearLog();
  // Positions count from 0, so 5 selected files give a maximum of 4.
  reporter_.SetProgressMax(result.Selected - 1);
  reporter_.ShowStatus();

  // Pages go into the document in list order: one file at a time.
  const int jobs = !combine.empty() ? 1 : std::min(std::max(Job.Run.Jobs, 1), result.Selected);
  if (!combine.empty()) {
    TIOParamsVals doc;
    const TLXFormatDescriptor* format = LXFindFormat(CombineFileType(combine));
    if (format != nullptr && format->ApplyChoices != nullptr)
      format->ApplyChoices(WriteChoices(TColorMode::Unchanged, std::nullopt, Job.Pages), doc);
    combiner_ = std::make_unique<TBatchCombiner>(combine, CombineFileType(combine), doc);
  }
  {
    // The pixel limit is restored when this block ends, whether the loop returns or throws.
    const TPixelLimit pixels(Job.Run.MaxPixels);
    if (Job.Run.MaxMemoryMB > 0) memory_ = std::make_unique<TBatchMemory>(int64_t(Job.Run.MaxMemoryMB) << 20);
    if (Job.Run.TimeoutSeconds > 0) timer_ = std::make_unique<TBatchTimer>(Job.Run.TimeoutSeconds);
    // Memory budget and timer are dropped before the exception leaves, so they never outlive a
    // failed run.
    try {
      if (jobs > 1)
        RunParallel(result, sources, jobs);
      else
        RunSerial(result, sources);
    } catch (...) {
      memory_.reset();
      timer_.reset();
      throw;
    }
    memory_.reset();
    timer_.reset();
  }
  if (combiner_) FinishCombined(result);
  std::string why;
  {
    std::lock_guard<std::mutex> guard(stopLock_);
    why = stopReason_;
  }
  // The stop line appears when files were left unstarted, or when a reason was given even though
  // every file started; for example "Run stopped: 3 of 10 selected files not converted ...".
  if (result.NotStarted > 0 || (StopRequested() && !why.empty())) {
    TBatchSink sink = NewSink(false);
    sink.Log("Run stopped: " + (why.empty() ? "" : why + ", ") + std::to_string(result.NotStarted) + " of " +
             std::to_string(result.Selected) + " selected files not converted ...");
    sink.Log("");
    sink.Repaint();
  }

  reporter_.ProcessMessages();
  reporter_.SetProgress(0);
  report_.reset();
  // If SaveLog throws, Completed and HideStatus below are not called.
  if (!Job.Run.LogFile.empty()) SaveLog();
  reporter_.Completed(result);
  reporter_.HideStatus();
  return result;
}

void TBatchRun::Count(TBatchResult& result, const TBatchFileResult& file) {
  FCurrentFile = file.File;
  // The output fields change only for files that have an output path.
  if (!file.OutputFile.empty()) {
    FOutputPath = Job.OutputFolder.string();
    FOutputFile = file.OutputFile;
  }
  if (file.Outcome == boWritten) ++result.Written;
  // Only written, not-a-file and skipped outcomes count as something other than a failure.
  if (file.Outcome != boWritten && file.Outcome != boNotAFile && file.Outcome != boSkipped) ++result.Failed;
  if (Job.Run.KeepRecords || combiner_) result.Files.push_back(file);  // a document's pages may fail at its end
  reporter_.FileFinished(file);
}

void TBatchRun::RunSerial(TBatchResult& result, const std::vector<std::string>& sources) {
  TBatchSink sink = NewSink(false);
  // position advances only for started files, so files skipped after a stop do not move the
  // progress bar.
  int position = 0;
  for (int i = 0; i < static_cast<int>(Items.size()); ++i) {
    if (!Items[i].Selected) continue;
    if (StopRequested()) {
      ++result.NotStarted;
      continue;
    }
    TBatchFileResult file = ConvertFile(i, position++, source_, dest_, sink, sources, {});
    Count(result, file);
  }
}

// Worker threads take list positions from the atomic counter and convert them with views of their
// own and buffered sinks. The calling thread waits for each slot in list order, replays its lines
// and counts it. The first exception stops the workers and is rethrown after all of them have
// joined.
void TBatchRun::RunParallel(TBatchResult& result, const std::vector<std::string>& sources, int jobs) {
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(Items.size()); ++i)
    if (Items[i].Selected) order.push_back(i);
  const size_t n = order.size();

  struct TSlot {
    TBatchSink Sink;
    TBatchFileResult Result;
    std::exception_ptr Error;
    bool NotStarted = false;  // left alone after a stop request
  };
  // A file's slot is made by the job that takes it and dropped once its
  // lines are out: a long run holds the files in flight, not all of them.
  std::vector<std::unique_ptr<TSlot>> slots(n);
  std::vector<char> done(n, 0);
  // Files whose names wait for the read and may come out the same claim
  // their outputs in list order: each waits for the one before it, so the
  // earlier one is written and the later one fails, as with one job.
  std::vector<int> waitFor(n, -1);
  if (lateNames_) {
    std::map<std::string, int> last;
    for (size_t k = 0; k < n; ++k) {
      const std::string& out = outputs_[order[k]];
      if (out.empty()) continue;
      auto it = last.find(out);
      // Example: if positions 1, 4 and 6 share "a.jpg", then waitFor[4] is 1 and waitFor[6] is 4.
      if (it != last.end()) waitFor[k] = it->second;
      last[out] = static_cast<int>(k);
    }
  }

  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  bool stop = false;
  // The legacy setting is read once on the calling thread and copied into each worker's views.
  const bool legacy = dest_.LegacyBitmap();

  auto worker = [&] {
    TLumivexView source, dest;
    source.SetLegacyBitmap(legacy);
    dest.SetLegacyBitmap(legacy);
    for (;;) {
      // The counter hands each position to exactly one worker, in increasing order.
      const size_t k = next++;
      if (k >= n) return;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stop) return;
      }
      auto slot = std::make_unique<TSlot>();
      // A slot is still published after a stop request, so the main loop counts the file and does
      // not wait forever.
      if (StopRequested()) {
        slot->NotStarted = true;
      } else {
        slot->Sink = NewSink(true);
        // The awaited position is smaller and positions are taken in increasing order, so it is
        // already in some worker's hands. The wait therefore ends when that file is done or when
        // stop is set.
        auto beforeWrite = [&, k] {
          if (waitFor[k] < 0) return;
          std::unique_lock<std::mutex> guard(lock);
          changed.wait(guard, [&] { return stop || done[waitFor[k]] != 0; });
        };
        try {
          slot->Result = ConvertFile(order[k], static_cast<int>(k), source, dest, slot->Sink, sources, beforeWrite);
        } catch (...) {
          // The exception is kept for the main thread, because an exception escaping a thread
          // would end the program.
          slot->Error = std::current_exception();
        }
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        // The slot and its done flag are published together under the lock that the waits use.
        slots[k] = std::move(slot);
        done[k] = 1;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(jobs);
  for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);

  std::exception_ptr error;
  // The loop ends at the first error; slots after it are never replayed.
  for (size_t k = 0; k < n && !error; ++k) {
    std::unique_ptr<TSlot> slot;
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return done[k] != 0; });
      slot = std::move(slots[k]);
    }
    // An error slot's lines are replayed too, so the log shows what the file did before it threw.
    // A not-started slot has an empty sink and replays nothing.
    slot->Sink.Replay();
    if (slot->NotStarted) {
      ++result.NotStarted;
    } else if (slot->Error) {
      error = slot->Error;
      std::lock_guard<std::mutex> guard(lock);
      // stop makes workers quit before their next file and releases any beforeWrite wait once
      // notified below. Abandon releases memory waits.
      stop = true;
      if (memory_) memory_->Abandon();
    } else {
      Count(result, slot->Result);
    }
  }
  // This wakes workers still blocked in beforeWrite so that the joins can return.
  changed.notify_all();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

void TBatchRun::FinishCombined(TBatchResult& result) {
  TBatchSink sink = NewSink(false);
  const std::string& name = combiner_->FileName();
  std::string reason;
  if (combiner_->Pages() > 0) {
    sink.Log("Writing " + name + " (" + std::to_string(combiner_->Pages()) + " pages) ...");
    if (combiner_->Finish(reason)) {
      sink.Log("File written sucessfully ...");
    } else {
      sink.Log("Error writing file ...");
      sink.Log("Reason: " + reason + " ...");
      // No document: none of its pages was written.
      for (TBatchFileResult& f : result.Files)
        if (f.Outcome == boWritten) {
          f.Outcome = boWriteError;
          f.Reason = reason;
          --result.Written;
          ++result.Failed;
        }
      reporter_.Warning("Error writing " + name + ": " + reason);
    }
  } else {
    sink.Log("No page for " + name + ": nothing written ...");
  }
  sink.Log("");
  sink.Repaint();
  // The combiner is dropped, so a later Count no longer keeps file results for it.
  combiner_.reset();
}

void TBatchRun::SaveLog() {
  const std::string name = Job.Run.LogFile.string();
  std::error_code ec;
  // An existing log file is removed first, and a failed removal is ignored.
  fs::remove(name, ec);
  TBatchSink sink = NewSink(false);
  // The sink is unbuffered and keeps lines because LogFile is set, so this line is already in
  // lines_ and ends up in the saved file.
  sink.Log("Saving Log File as " + name);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines_) out << line << '\n';
  out.close();
  // A failed open or a failed write both show in the stream state after close.
  if (!out) throw ELXException("Cannot save the log file \"" + name + "\"");
}
