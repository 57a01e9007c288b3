#include "app/batch/batchplan.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include "app/batch/batchpaths.h"
#include "app/batch/batchread.h"
#include "imaging/io/ioregistry.h"

namespace fs = std::filesystem;

std::string PlannedOutputOf(const TConversionJob& job, const TBatchItem& item, int position,
                            const TNameFields* late, std::string& reason) {
  reason.clear();
  const std::string& tpl = job.Naming.Template;
  std::string name;
  if (tpl.empty()) {
    // The base name as outputs were always named (".jpg" has the base "").
    const std::string file = fs::path(item.Path).filename().string();
    name = file.substr(0, file.size() - LXExtractFileExt(file).size());
    if (!job.Naming.Suffix.empty()) name += "_" + job.Naming.Suffix;
  } else {
    TNameFields fields = late != nullptr ? *late : TNameFields{};
    fields.Input = item.Path;
    fields.Number = item.Number > 0 ? item.Number : position + 1;
    name = ExpandName(tpl, fields, reason);
    if (name.empty()) return "";
  }
  if (!job.OutputFormat.empty()) name += "." + job.OutputFormat;
  fs::path folder = job.OutputFolder.empty() ? fs::path("/") : job.OutputFolder;
  if (!item.SubFolder.empty()) folder /= item.SubFolder;
  return (folder / name).string();
}

int MarkClashes(std::vector<TPlannedOutput>& files, const std::vector<TBatchItem>& items) {
  // Outputs compared below one canonical output folder: the folder is
  // resolved once per distinct parent, not once per file.
  std::unordered_map<std::string, std::string> folders;
  std::unordered_map<std::string, size_t> first;
  std::vector<int> marked(files.size(), 0);
  int count = 0;
  auto mark = [&](size_t k, size_t other) {
    if (marked[k]) return;
    marked[k] = 1;
    ++count;
    files[k].ClashWith = files[other].Item;
    files[k].Reason = "its output " + files[k].Output + " would also be the output of " +
                      items[static_cast<size_t>(files[other].Item)].Path +
                      " (a name clash: neither is written; --name or -r can tell them apart)";
  };
  for (size_t k = 0; k < files.size(); ++k) {
    TPlannedOutput& f = files[k];
    if (f.Late || f.Output.empty() || !f.Source || f.ClashWith >= 0) continue;
    const fs::path out(f.Output);
    const std::string parent = out.parent_path().string();
    auto it = folders.find(parent);
    if (it == folders.end()) it = folders.emplace(parent, CanonicalPath(parent)).first;
    const std::string key = it->second + "/" + out.filename().string();
    const auto [at, fresh] = first.emplace(key, k);
    if (fresh) continue;
    mark(at->second, k);
    mark(k, at->second);
  }
  return count;
}

TBatchPlan PlanOutputs(const TConversionJob& job, const std::vector<TBatchItem>& items) {
  TBatchPlan plan;
  const bool late = !job.Naming.Template.empty() && NameNeedsReading(job.Naming.Template);
  int position = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].Selected) continue;
    TPlannedOutput f;
    f.Item = static_cast<int>(i);
    f.Late = late;
    f.Source = IsSourceFile(job, items[i].Path) && IsFile(items[i].Path);
    f.Output = PlannedOutputOf(job, items[i], position++, nullptr, f.Reason);
    if (f.Output.empty()) ++plan.BadNames;
    plan.Files.push_back(std::move(f));
  }
  // A combined document has one output of its own.
  if (job.Pages.CombineFile.empty()) plan.Clashes = MarkClashes(plan.Files, items);
  return plan;
}

TNameFields LateNameFields(const std::string& input, long number, int width, int height,
                           const std::string& dateOriginal, const std::string& dateTime) {
  TNameFields f;
  f.Input = input;
  f.Number = number;
  f.Width = width;
  f.Height = height;
  f.HasDate = ParseExifDate(dateOriginal, f.Date) || ParseExifDate(dateTime, f.Date);
  struct stat st {};
  if (!f.HasDate && stat(input.c_str(), &st) == 0) {
    const time_t t = st.st_mtime;
    f.HasDate = localtime_r(&t, &f.Date) != nullptr;
  }
  return f;
}
