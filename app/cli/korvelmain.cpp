// korvel: the batch run of the desktop program for scripts and servers,
// plus two look-up commands (info, detect).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batchinputs.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchrun.h"
#include "app/cli/cliargs.h"
#include "app/cli/cliprofile.h"
#include "app/cli/clisignals.h"
#include "app/cli/cliinfo.h"
#include "app/cli/korvelmain.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/view/lumivexview.h"

namespace fs = std::filesystem;

namespace {

// Words of text in lines of at most width characters, each line indented.
std::string Wrapped(const std::string& text, const std::string& indent, size_t width) {
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

// The help text; the list of writable types comes from the format list.
std::string HelpText() {
  return std::string() +
    "Usage:\n"
    "  korvel convert [options] -o OUTDIR INPUT...\n"
    "  korvel convert [options] --combine FILE.pdf INPUT...\n"
    "  korvel info [--json] [-r] FILE...\n"
    "  korvel detect FILE...\n"
    "  korvel --help\n"
    "\n"
    "convert reads every INPUT (a folder stands for the readable files in it), changes it as the\n"
    "options say and writes it into OUTDIR (created when missing) under its own base name with the\n"
    "new extension, printing the conversion log on standard output.\n"
    "  -o, --output OUTDIR   destination folder; it must not be the folder of any input\n"
    "  --type EXT            output type [jpg]: jpg bmp png tif gif pcx tga wmf ico (wmf writes nothing),\n"
    "                        or any other writable extension:\n" +
    Wrapped(LXWritableExtensions(" "), "                        ", 100) +
    "                        pgm and pbm write graymaps and bitmaps (P5, P4) unless --color says\n"
    "                        otherwise; pdf and ps code colour pages as JPEG (see --pdf-compression)\n" +
    "  --color MODE          bw | gray16 | gray256 | colors16 | colors256 | truecolor | 32bit [truecolor]\n"
    "  --resize WxH          resize to W x H pixels (no resize when absent)\n"
    "  --keep-aspect         with W or H given as 0 or -1, the other follows the source's aspect ratio\n"
    "  --fit WxH             the largest size inside W x H, aspect ratio kept\n"
    "  --long-side N         the longer side becomes N pixels, aspect ratio kept\n"
    "  --scale P%            P percent of the source size (above 0, at most 1000)\n"
    "  --shrink-only         never enlarge: a smaller image is written at its own size\n"
    "  --filter NAME         resampling filter [lanczos3 with a size, else none]: none triangle hermite\n"
    "                        bell spline lanczos3 mitchell nearest linear fastlinear bilinear bicubic\n"
    "  --linear              resize in linear light (filters triangle .. linear): fine light and dark\n"
    "                        detail keeps its brightness\n"
    "  --depth 8|16          bits per sample [8]; 16: sources of more than 8 bits are read, resized and\n"
    "                        written with 16 by PNG, TIFF, PNM, JPEG 2000 and JPEG XL outputs (HEIC and\n"
    "                        AVIF: 10 with --heif-depth 10); other outputs, colour modes other than\n"
    "                        truecolor, brightness and contrast get 8 bits, rounded\n"
    "  --no-shrink-on-load   decode JPEG, WebP and camera raw inputs at full size even when the output\n"
    "                        is at most half as large (by default a JPEG is decoded at 1/2, 1/4 or 1/8\n"
    "                        scale, at least twice the output size, a WebP at twice the output size,\n"
    "                        a camera raw file at half size, and the filter does the rest: faster,\n"
    "                        and pixels that differ slightly from a full decode)\n"
    "  --no-auto-orient      keep JPEG, TIFF and WebP pixels as stored (and their orientation tag)\n"
    "                        instead of turning them upright (HEIF and JPEG XL are always upright)\n"
    "  --strip               write no metadata (EXIF, IPTC, XMP, ICC profile); kept by default in\n"
    "                        JPEG, TIFF, PNG, WebP, HEIC, AVIF and JPEG XL outputs\n" +
    std::string(ProfileOptionsHelp) +
    "  --overwrite           replace existing output files (the default)\n"
    "  --skip-existing       leave existing output files alone and skip their inputs\n"
    "  --suffix TEXT         name outputs BASE_TEXT.EXT (photo.jpg -> photo_TEXT.jpg)\n"
    "  --dry-run             print each input's output path and size; write nothing\n"
    "  -r, --recursive       walk folders into their subfolders; outputs mirror the tree below each\n"
    "                        folder argument (a link back into a walked folder is reported, not followed)\n"
    "  --hidden              also take files and folders whose names start with '.'\n"
    "  --include GLOB        from folders, take only files matching GLOB (the name; with a '/', the\n"
    "                        path below the folder argument); repeatable\n"
    "  --exclude GLOB        from folders, leave out files and folders matching GLOB; repeatable\n"
    "  --name TEMPLATE       name outputs TEMPLATE.EXT: {name} {ext} {w} {h} (output size) {n} {n:4}\n"
    "                        (running number, padded) {date} {date:%Y-%m-%d} (capture date, else the\n"
    "                        file's time) {folder} (the input's folder); '/' makes subfolders\n"
    "  --keep-times          each output gets its input's modification time\n"
    "  --time-from-exif      each output gets its input's capture date (else its modification time)\n"
    "  --files-from FILE     also convert the paths listed in FILE, one a line ('-': standard input)\n"
    "  -0, --null            the --files-from list is NUL-separated (find -print0)\n"
    "  --shard I/N           convert share I of N: of the inputs sorted by path, the I-th, I+N-th, ...\n"
    "  --report FILE         one JSON line per input (input, output, status, reason, warnings, sizes in\n"
    "                        pixels and bytes, ms), written as each file ends\n"
    "                        Inputs that would share an output fail, each naming the other; neither is\n"
    "                        written. A file written in this run is never written again.\n"
    "  -q, --quiet           print neither the log nor the completion line (failures still go to\n"
    "                        standard error)\n"
    "  --rotate90            rotate by 90 degrees\n"
    "  --brightness N        change the brightness by N (signed)\n"
    "  --contrast N          change the contrast by N (signed)\n"
    "  --sharpen[=AMOUNT]    after a reduction, an unsharp mask of AMOUNT 0..5 [0.5] whose radius\n"
    "                        grows with the reduction\n"
    "  --dpi N               every output states N dots per inch (1..65535); without it an output\n"
    "                        states the source's resolution, or none when the source had none\n"
    "  --paper SIZE          PostScript and PDF page: a4 | letter | WxHpt (points) [a4]; each image is\n"
    "                        scaled to fit the page and placed at its top-left corner\n" +
    WritingOptionsHelp() +
    "  --combine FILE        write one document FILE (.pdf or .ps) with one page per converted\n"
    "                        input, in input order, instead of one file per input; -o is then optional\n"
    "  --log FILE            also save the log to FILE\n"
    "  --frame N             read image N (from 0) of a multi-image input: the frame of an AVI\n"
    "                        video or animated GIF, WebP or JPEG XL, the page of a TIFF or DCX, the\n"
    "                        icon of an ICO, the top-level image of a HEIC, HEIF or AVIF [0]\n"
    "  -j, --jobs N          files converted in parallel [number of cores]; the log keeps the input order\n"
    "  --max-pixels N        refuse images of more than N pixels [" + std::to_string(LXMaxPixels.Get()) + "]\n" +
    "  --max-memory MB       a file waits to start while the image buffers of the files in progress\n"
    "                        and its own would pass MB megabytes; a file that alone needs more fails\n"
    "  --timeout S           a file that takes more than S seconds fails (reads and writes stop at\n"
    "                        their next row)\n"
    "  --raw-half-size       camera raw inputs: decode at half size, without interpolation\n"
    "  --raw-camera-wb       camera raw inputs: the camera's white balance\n"
    "  --raw-auto-wb         camera raw inputs: automatic white balance\n"
    "  --raw-bright X        camera raw inputs: brightness factor of the part curve [1.0]\n"
    "  --raw-gamma X         camera raw inputs: gamma of the part curve [0.6]\n"
    "  --raw-curve part|srgb camera raw inputs: the output curve [srgb for DNG, part for the others];\n"
    "                        srgb: the camera's matrix to sRGB, the file's exposure, the sRGB curve,\n"
    "                        highlights clipped to white; part: gamma with a brightness from the\n"
    "                        histogram\n"
    "  --raw-demosaic bilinear|edge\n"
    "                        camera raw inputs: colour interpolation [bilinear]; edge\n"
    "                        follows edges, sharper on photos\n"
    "  --raw-input WxH:FORMAT[,header=N][,align=BITS][,planar][,order=rgb|bgr]\n"
    "                        read every INPUT, whatever its extension, as headerless pixel data (camera\n"
    "                        or scientific dumps): W x H pixels of FORMAT (1g 8p 8g 16g 24rgb 32f cmyk\n"
    "                        rgb48; 16-bit and float samples in this machine's byte order) after N\n"
    "                        header bytes [0], rows padded to a multiple of BITS bits [8], one plane per\n"
    "                        channel with planar, color samples in the given order [rgb]\n"
    "\n"
    "info prints what each file (or each readable file in a folder; -r: in its subfolders too) states,\n"
    "nothing assumed: type, size, resolution (only when the file has one), depth, color map, image\n"
    "count, the fields of its format (a JPEG's quality estimated from its quantization tables),\n"
    "orientation and upright size, camera make and model, capture date, whether it holds GPS data and\n"
    "its color profile; as a JSON array with --json. detect prints the type code and name that the\n"
    "content of each file shows.\n"
    "\n"
    "Exit status: 0 when every readable input was converted (info, detect: every file recognised),\n"
    "1 when some input failed (unsupported, unreadable, corrupt, not written), 2 for bad usage\n"
    "(including an output folder that is the input folder or a file); each failed input also gets one\n"
    "line 'korvel: FILE: REASON' on standard error. Standard output carries the log and, at the end,\n"
    "'Resize Completed!' when every input was converted (or skipped by --skip-existing), else\n"
    "'N of M files failed'.\n"
    "SIGINT, SIGTERM and SIGHUP stop a run: no further file starts, the files in progress are finished,\n"
    "the log ends with 'Run stopped: SIGNAL ...' and the exit status is 128 + the signal's number (130,\n"
    "143, 129); a second signal ends the run at once, removing the temporary files being written.\n";
}

// The log and the completion line on stdout (--quiet: neither), failures,
// warnings and a progress line (when stderr is a terminal) on stderr.
class TCliReporter : public TBatchReporter {
 public:
  TCliReporter(int total, bool quiet) : total_(total), quiet_(quiet), progress_(isatty(STDERR_FILENO) == 1) {}

  // The run's closing message ("Resize Completed!") is the CLI's own
  // completion line (see CompletionLine); others wait for the run's end.
  void Information(const std::string& text) override { held_.push_back(text); }
  void Warning(const std::string& text) override { Message(text); }
  void Log(const std::string& line) override {
    if (line.rfind("Run stopped: ", 0) == 0) stopLogged_ = true;
    if (quiet_) return;
    ClearProgress();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  void RepaintLog() override { std::fflush(stdout); }
  void FileFinished(const TBatchFileResult& result) override {
    ++done_;
    // Written and skipped files are in the log; failures also go to stderr.
    if (result.Outcome != boWritten && result.Outcome != boNotAFile && result.Outcome != boSkipped) {
      ClearProgress();
      std::fflush(stdout);
      std::fprintf(stderr, "korvel: %s: %s\n", result.File.c_str(), result.Reason.c_str());
    }
    if (!progress_) return;
    std::fflush(stdout);
    std::string name = result.File.substr(result.File.find_last_of('/') + 1);
    if (name.size() > 50) name = "..." + name.substr(name.size() - 47);
    std::fprintf(stderr, "\r\033[K[%d/%d] %s", done_, total_, name.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void ClearProgress() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }
  // Whether the run's log has said that it stopped.
  bool StopLogged() const { return stopLogged_; }
  bool Quiet() const { return quiet_; }
  // After a run that did not start: the messages it held, on stderr.
  void ShowHeld() {
    for (const std::string& text : held_) Message(text);
    held_.clear();
  }
  // After a run: "Resize Completed!" when every input was converted or
  // skipped, else how many failed, on stdout (--quiet: nothing).
  void CompletionLine(const TBatchResult& result, int missing) {
    held_.clear();
    if (quiet_) return;
    ClearProgress();
    const int failed = result.Failed + missing;
    const int total = result.Selected + missing;
    if (failed == 0 && result.NotStarted == 0)
      std::puts("Resize Completed!");
    else if (failed > 0)
      std::printf("%d of %d files failed\n", failed, total);
    std::fflush(stdout);
  }

 private:
  int total_;
  int done_ = 0;
  bool quiet_;
  bool progress_;
  bool shown_ = false;
  bool stopLogged_ = false;
  std::vector<std::string> held_;

  void Message(const std::string& text) {
    ClearProgress();
    std::fflush(stdout);
    std::fprintf(stderr, "korvel: %s\n", text.c_str());
  }
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "korvel: %s\nTry 'korvel --help'.\n", message.c_str());
  return 2;
}

// The items of a run: the INPUT arguments and the --files-from list walked
// into files (batchinputs.h), then this run's --shard share; each item's {n}
// is its place in the whole list. An exit status (2: the list is unreadable).
int CollectItems(const TConvertArgs& a, std::vector<TBatchItem>& items, int& missing) {
  std::vector<std::string> paths = a.Inputs;
  if (!a.FilesFrom.empty()) {
    std::ifstream file;
    if (a.FilesFrom != "-") {
      file.open(a.FilesFrom, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "korvel: --files-from: cannot read %s\n", a.FilesFrom.c_str());
        return 2;
      }
    }
    const std::vector<std::string> listed = ReadPathList(a.FilesFrom == "-" ? std::cin : file, a.NulSeparated);
    paths.insert(paths.end(), listed.begin(), listed.end());
  }
  const TInputList list = CollectInputs(paths, a.Walk);
  for (const std::string& note : list.Notes) std::fprintf(stderr, "korvel: %s\n", note.c_str());
  for (const std::string& problem : list.Problems) std::fprintf(stderr, "korvel: %s\n", problem.c_str());
  missing += static_cast<int>(list.Problems.size());
  std::vector<size_t> chosen(list.Files.size());
  std::iota(chosen.begin(), chosen.end(), size_t{0});
  if (a.ShardCount > 0) {
    std::vector<std::string> all;
    all.reserve(list.Files.size());
    for (const TInputFile& f : list.Files) all.push_back(f.Path);
    chosen = ShardIndexes(all, a.ShardIndex, a.ShardCount);
  }
  items.reserve(chosen.size());
  for (size_t k : chosen) items.push_back({list.Files[k].Path, true, list.Files[k].SubFolder, static_cast<long>(k + 1)});
  return 0;
}

// Prints what a run would write, with the run's verdict on name clashes;
// exits as the run would.
int DryRun(TBatchRun& run, const std::vector<TBatchItem>& items, int missing) {
  auto canonical = [](const std::string& path) {
    std::error_code e;
    return fs::weakly_canonical(fs::path(path.empty() ? "." : path), e).string();
  };
  const TConversionJob& job = run.Job;
  const std::string combineFile = job.Pages.CombineFile.string();
  const bool combine = !combineFile.empty();
  // Every input's folder, as the run checks it.
  for (const TBatchItem& item : items)
    if (const std::string& f = item.Path;
        !combine && canonical(fs::path(f).parent_path().string()) == canonical(job.OutputFolder.string())) {
      if (&item == &items.front())
        std::fprintf(stderr, "korvel: Input path and output path are the same.  Output files will overwrite input files!\n");
      else
        std::fprintf(stderr, "korvel: The output folder holds the input %s: output files would overwrite input files!\n",
                     f.c_str());
      return 2;
    }
  std::vector<std::string> sources;
  for (const TBatchItem& item : items) sources.push_back(canonical(item.Path));
  bool failed = missing > 0;
  if (combine && std::find(sources.begin(), sources.end(), canonical(combineFile)) != sources.end()) {
    std::fprintf(stderr, "korvel: %s would replace a source file\n", combineFile.c_str());
    return 2;
  }
  // The run's plan; names that wait for the read are completed from the
  // files' parameters here, and checked for clashes as well.
  TBatchPlan plan = PlanOutputs(job, items);
  std::vector<TBatchRun::TPlan> reads(plan.Files.size());
  std::vector<bool> readable(plan.Files.size(), false);
  bool late = false;
  for (size_t k = 0; k < plan.Files.size(); ++k) {
    TPlannedOutput& p = plan.Files[k];
    const TBatchItem& item = items[p.Item];
    if (!p.Reason.empty()) continue;
    readable[k] = run.PlanFile(item.Path, reads[k]);
    if (!readable[k] || !p.Late) continue;
    const TNameFields fields = LateNameFields(item.Path, item.Number > 0 ? item.Number : static_cast<long>(k + 1),
                                              reads[k].Width, reads[k].Height, reads[k].DateOriginal, reads[k].DateTime);
    p.Output = PlannedOutputOf(job, item, static_cast<int>(k), &fields, p.Reason);
    p.Late = false;
    late = true;
  }
  if (late && !combine) MarkClashes(plan.Files, items);
  int page = 0;
  for (size_t k = 0; k < plan.Files.size(); ++k) {
    const TPlannedOutput& p = plan.Files[k];
    const std::string& f = items[p.Item].Path;
    const std::string& reason = !p.Reason.empty() ? p.Reason : reads[k].Reason;
    if (!p.Reason.empty() || !readable[k]) {
      std::fprintf(stderr, "korvel: %s: %s\n", f.c_str(), reason.c_str());
      failed = true;
      continue;
    }
    if (combine) {
      std::printf("%s -> %s page %d (%d x %d)\n", f.c_str(), combineFile.c_str(), ++page, reads[k].Width,
                  reads[k].Height);
      continue;
    }
    if (std::find(sources.begin(), sources.end(), canonical(p.Output)) != sources.end()) {
      std::fprintf(stderr, "korvel: %s: %s would replace a source file\n", f.c_str(), p.Output.c_str());
      failed = true;
      continue;
    }
    std::string note;
    if (fs::is_regular_file(p.Output)) note = job.Naming.SkipExisting ? " (exists, skipped)" : " (replaces an existing file)";
    std::printf("%s -> %s (%d x %d)%s\n", f.c_str(), p.Output.c_str(), reads[k].Width, reads[k].Height, note.c_str());
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

int RunConvert(const std::vector<std::string>& args) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  TConvertArgs a;
  try {
    a = ParseConvertArgs(args, cores);
  } catch (const ECliUsage& e) {
    return Usage(e.what());
  }
  if (a.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  int missing = 0;
  std::vector<TBatchItem> items;
  if (const int status = CollectItems(a, items, missing); status != 0) return status;
  if (items.empty() && a.ShardCount > 0 && missing == 0) {
    std::fprintf(stderr, "korvel: --shard %d/%d: no input in this share\n", a.ShardIndex, a.ShardCount);
    return 0;
  }
  if (items.empty()) {
    std::fprintf(stderr, "korvel: no input files\n");
    return 1;
  }
  // A name template that gives no name, or one outside OUTDIR, is bad usage.
  if (!a.Job.Naming.Template.empty() && a.Job.Pages.CombineFile.empty()) {
    const TBatchPlan plan = PlanOutputs(a.Job, items);
    for (const TPlannedOutput& p : plan.Files)
      if (p.Output.empty()) return Usage("--name: " + p.Reason);
  }
  {
    std::error_code ec;
    if (fs::exists(a.Job.OutputFolder, ec) && !fs::is_directory(a.Job.OutputFolder, ec))
      return Usage(a.Job.OutputFolder.string() + " is a file, not a folder (-o names the output folder)");
  }
  if (a.DryRun) {
    TLumivexView source, dest;
    TCliReporter reporter(static_cast<int>(items.size()), a.Quiet);
    TBatchRun run(reporter, source, dest);
    run.Job = a.Job;
    return DryRun(run, items, missing);
  }
  // Stops by signal: the run hears of one as soon as it exists.
  std::mutex stopLock;
  std::string stopName;
  TBatchRun* running = nullptr;
  TCliStopSignals signals([&](const std::string& name) {
    std::lock_guard<std::mutex> guard(stopLock);
    stopName = name;
    if (running != nullptr) running->RequestStop(name);
  });
  std::error_code ec;
  fs::create_directories(a.Job.OutputFolder, ec);
  if (!fs::is_directory(a.Job.OutputFolder)) {
    std::fprintf(stderr, "korvel: cannot create the output folder %s\n", a.Job.OutputFolder.c_str());
    return 1;
  }

  TLumivexView source, dest;
  source.SetLegacyBitmap(false);
  dest.SetLegacyBitmap(false);
  TCliReporter reporter(static_cast<int>(items.size()), a.Quiet);
  TBatchRun run(reporter, source, dest);
  run.Job = a.Job;
  run.Items = std::move(items);
  {
    std::lock_guard<std::mutex> guard(stopLock);
    running = &run;
    if (!stopName.empty()) run.RequestStop(stopName);
  }
  struct TForget {  // the run goes before the handlers do
    std::mutex& Lock;
    TBatchRun*& Run;
    ~TForget() {
      std::lock_guard<std::mutex> guard(Lock);
      Run = nullptr;
    }
  } forget{stopLock, running};
  TBatchResult result;
  try {
    result = run.ConvertSelectedFiles();
  } catch (const std::exception& e) {
    reporter.ClearProgress();
    std::fflush(stdout);
    std::fprintf(stderr, "korvel: %s\n", e.what());
    return 1;
  }
  reporter.ClearProgress();
  if (const int signal = signals.Received(); signal != 0) {
    // A signal after the last file had started still ends the log with its line.
    if (!reporter.StopLogged() && !reporter.Quiet())
      std::printf("Run stopped: %s ...\n", TCliStopSignals::Name(signal).c_str());
    std::fflush(stdout);
    return 128 + signal;
  }
  std::fflush(stdout);
  if (result.Stopped) {
    reporter.ShowHeld();
    return 2;
  }
  reporter.CompletionLine(result, missing);
  return result.Failed > 0 || missing > 0 ? 1 : 0;
}

}  // namespace

int KorvelMain(std::vector<std::string> args) {
  if (args.empty()) return Usage("missing command (convert, info or detect)");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  try {
    if (command == "convert") return RunConvert(args);
    if (command == "info" || command == "detect") {
      bool json = false;
      bool recursive = false;
      std::vector<std::string> files;
      bool optionsDone = false;
      for (const std::string& arg : args) {
        if (!optionsDone && arg == "--") {
          optionsDone = true;
        } else if (!optionsDone && (arg == "-h" || arg == "--help")) {
          std::fputs(HelpText().c_str(), stdout);
          return 0;
        } else if (!optionsDone && command == "info" && arg == "--json") {
          json = true;
        } else if (!optionsDone && command == "info" && (arg == "-r" || arg == "--recursive")) {
          recursive = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
          return Usage("unknown option " + arg + " for " + command);
        } else {
          files.push_back(arg);
        }
      }
      if (files.empty()) return Usage(command + " needs at least one FILE");
      if (command == "detect") return RunDetect(files, std::cout, std::cerr);
      const std::vector<std::string> inputs = InfoInputs(files, recursive);
      if (inputs.empty()) {
        std::fprintf(stderr, "korvel: no input files\n");
        return 1;
      }
      return RunInfo(inputs, json, std::cout, std::cerr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel: %s\n", e.what());
    return 1;
  }
  return Usage("unknown command '" + command + "'");
}
