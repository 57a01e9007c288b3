#include "app/batch/batchrun.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/batch/batchcombine.h"
#include "app/batch/batchpaths.h"
#include "app/batch/batchsink.h"
#include "app/batch/batchcolor.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxtypes.h"
#include "imaging/view/lumivexview.h"

namespace fs = std::filesystem;

TBatchRun::TBatchRun(TBatchReporter& reporter, TLumivexView& source, TLumivexView& dest)
    : reporter_(reporter), source_(source), dest_(dest) {}

TBatchRun::~TBatchRun() = default;

TBatchSink TBatchRun::NewSink(bool buffered) { return TBatchSink(reporter_, lines_, buffered); }

std::string TBatchRun::OutputPathOf(const std::string& input) const { return ::OutputPathOf(Job, input); }

std::string TBatchRun::StartProblem(const std::vector<std::string>& sources, const std::string& inputFolder) const {
  const std::string combine = Job.Pages.CombineFile.string();
  if (combine.empty()) {
    // Canonical paths: "out/", "./out" and a link to it are one folder.
    if (CanonicalPath(inputFolder) == CanonicalPath(Job.OutputFolder.string()))
      return "Input path and output path are the same.  Output files will overwrite input files!";
    return "";
  }
  if (CombineFileType(combine) == lxftUnknown) return "The combined document must be a .pdf or .ps file: " + combine;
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
    if (IsFile(item.Path)) sources.push_back(CanonicalPath(item.Path));
  }
  if (result.Selected == 0) {
    reporter_.Information("Please select the photos files first!");
    result.Stopped = true;
    return result;
  }
  reporter_.SetProgress(0);
  FInputPath = fs::path(first->Path).remove_filename().string();
  FCurrentFile = first->Path;
  if (const std::string problem = StartProblem(sources, FInputPath); !problem.empty()) {
    reporter_.Warning(problem);
    result.Stopped = true;
    return result;
  }
  reporter_.SetPreviewsVisible(result.Selected < 2);
  lines_.clear();
  reporter_.ClearLog();
  reporter_.SetProgressMax(result.Selected - 1);
  reporter_.ShowStatus();

  // Pages go into the document in list order: one file at a time.
  const std::string combine = Job.Pages.CombineFile.string();
  const int jobs = !combine.empty() ? 1 : std::min(std::max(Job.Run.Jobs, 1), result.Selected);
  if (!combine.empty()) {
    TIOParamsVals doc;
    const TLXFormatDescriptor* format = LXFindFormat(CombineFileType(combine));
    if (format != nullptr && format->ApplyChoices != nullptr)
      format->ApplyChoices(WriteChoices(TColorMode::Unchanged, std::nullopt, Job.Pages), doc);
    combiner_ = std::make_unique<TBatchCombiner>(combine, CombineFileType(combine), doc);
  }
  if (jobs > 1)
    RunParallel(result, sources, jobs);
  else
    RunSerial(result, sources);
  if (combiner_) FinishCombined(result);
  if (result.NotStarted > 0) {
    TBatchSink sink = NewSink(false);
    sink.Log("Run stopped: " + std::to_string(result.NotStarted) + " of " + std::to_string(result.Selected) +
             " selected files not converted ...");
    sink.Log("");
    sink.Repaint();
  }

  reporter_.ProcessMessages();
  reporter_.SetProgress(0);
  if (!Job.Run.LogFile.empty()) SaveLog();
  reporter_.Completed(result);
  reporter_.HideStatus();
  return result;
}

void TBatchRun::Count(TBatchResult& result, const TBatchFileResult& file) {
  FCurrentFile = file.File;
  if (!file.OutputFile.empty()) {
    FOutputPath = Job.OutputFolder.string();
    FOutputFile = file.OutputFile;
  }
  if (file.Outcome == boWritten) ++result.Written;
  if (file.Outcome != boWritten && file.Outcome != boNotAFile && file.Outcome != boSkipped) ++result.Failed;
  result.Files.push_back(file);
  reporter_.FileFinished(file);
}

void TBatchRun::RunSerial(TBatchResult& result, const std::vector<std::string>& sources) {
  TBatchSink sink = NewSink(false);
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

void TBatchRun::RunParallel(TBatchResult& result, const std::vector<std::string>& sources, int jobs) {
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(Items.size()); ++i)
    if (Items[i].Selected) order.push_back(i);
  const size_t n = order.size();

  struct TSlot {
    TBatchSink Sink;
    TBatchFileResult Result;
    std::exception_ptr Error;
    bool Done = false;
    bool NotStarted = false;  // left alone after a stop request
  };
  std::vector<TSlot> slots(n);
  // Files with the same output name are written in list order: each waits
  // for the one before it, so the last one wins as with one job.
  std::vector<int> waitFor(n, -1);
  {
    std::map<std::string, int> last;
    for (size_t k = 0; k < n; ++k) {
      const std::string out = CanonicalPath(OutputPathOf(Items[order[k]].Path));
      auto it = last.find(out);
      if (it != last.end()) waitFor[k] = it->second;
      last[out] = static_cast<int>(k);
    }
  }

  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  bool stop = false;
  const bool legacy = dest_.LegacyBitmap();

  auto worker = [&] {
    TLumivexView source, dest;
    source.SetLegacyBitmap(legacy);
    dest.SetLegacyBitmap(legacy);
    for (;;) {
      const size_t k = next++;
      if (k >= n) return;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stop) return;
      }
      TSlot& slot = slots[k];
      if (StopRequested()) {
        {
          std::lock_guard<std::mutex> guard(lock);
          slot.NotStarted = slot.Done = true;
        }
        changed.notify_all();
        continue;
      }
      slot.Sink = NewSink(true);
      auto beforeWrite = [&, k] {
        if (waitFor[k] < 0) return;
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stop || slots[waitFor[k]].Done; });
      };
      try {
        slot.Result = ConvertFile(order[k], static_cast<int>(k), source, dest, slot.Sink, sources, beforeWrite);
      } catch (...) {
        slot.Error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        slot.Done = true;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(jobs);
  for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);

  std::exception_ptr error;
  for (size_t k = 0; k < n && !error; ++k) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return slots[k].Done; });
    }
    slots[k].Sink.Replay();
    if (slots[k].NotStarted) {
      ++result.NotStarted;
    } else if (slots[k].Error) {
      error = slots[k].Error;
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    } else {
      Count(result, slots[k].Result);
    }
  }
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
  combiner_.reset();
}

void TBatchRun::SaveLog() {
  const std::string name = Job.Run.LogFile.string();
  std::error_code ec;
  fs::remove(name, ec);
  TBatchSink sink = NewSink(false);
  sink.Log("Saving Log File as " + name);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines_) out << line << '\n';
  out.close();
  if (!out) throw ELXException("Cannot save the log file \"" + name + "\"");
}
