// korvel: the batch run of the desktop program for scripts and servers,
// plus two look-up commands (info, detect).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batchrun.h"
#include "app/batch/batchtexts.h"
#include "app/cli/cliargs.h"
#include "app/cli/cliprofile.h"
#include "app/cli/cliinfo.h"
#include "app/cli/korvelmain.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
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
    "  korvel info [--json] FILE...\n"
    "  korvel detect FILE...\n"
    "  korvel --help\n"
    "\n"
    "convert reads every INPUT (a folder stands for the readable files in it), changes it as the\n"
    "options say and writes it into OUTDIR (created when missing) under its own base name with the\n"
    "new extension, printing the conversion log on standard output.\n"
    "  -o, --output OUTDIR   destination folder; it must not be the folder of the first input\n"
    "  --type EXT            output type [jpg]: jpg bmp png tif gif pcx tga wmf ico (wmf writes nothing),\n"
    "                        or any other writable extension:\n" +
    Wrapped(LXWritableExtensions(" "), "                        ", 100) +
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
    "  --strict              fail a file whose reader warns (data cut short or damaged and filled\n"
    "                        in); without it the output is written and each warning printed as\n"
    "                        'korvel: FILE: warning: REASON' on standard error and in the log\n"
    "  --suffix TEXT         name outputs BASE_TEXT.EXT (photo.jpg -> photo_TEXT.jpg)\n"
    "  --dry-run             print each input's output path and size; write nothing\n"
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
    "info prints the parameters of each file (type, size, resolution, depth, color map, image count and\n"
    "the fields of its format), as a JSON array with --json. detect prints the type code and name that\n"
    "the content of each file shows.\n"
    "\n"
    "Exit status: 0 when every readable input was converted (info, detect: every file recognised),\n"
    "1 when some input failed (unsupported, unreadable, corrupt, not written), 2 for bad usage\n"
    "(including an output folder that is the input folder); each failed input also gets one line\n"
    "'korvel: FILE: REASON' on standard error.\n";
}

// The log on stdout, messages on stderr, and a progress line on stderr when
// stderr is a terminal.
class TCliReporter : public TBatchReporter {
 public:
  explicit TCliReporter(int total) : total_(total), progress_(isatty(STDERR_FILENO) == 1) {}

  void Information(const std::string& text) override { Message(text); }
  void Warning(const std::string& text) override { Message(text); }
  void Log(const std::string& line) override {
    ClearProgress();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  void RepaintLog() override { std::fflush(stdout); }
  void FileFinished(const TBatchFileResult& result) override {
    ++done_;
    if (result.Outcome == boWritten) {
      ClearProgress();
      std::fflush(stdout);
      for (const std::string& w : result.Warnings)
        std::fprintf(stderr, "korvel: %s\n", WarningLine(result.File, w).c_str());
    }
    if (result.Outcome != boWritten && result.Outcome != boNotAFile) {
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

 private:
  int total_;
  int done_ = 0;
  bool progress_;
  bool shown_ = false;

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

// Folders stand for their readable files, by name.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, int& missing) {
  std::vector<std::string> files;
  for (const std::string& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(in, ec))
        if (e.is_regular_file(ec) && IsReadableFile(e.path().string())) found.push_back(e.path().string());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::exists(in, ec)) {
      files.push_back(in);
    } else {
      std::fprintf(stderr, "korvel: %s: no such file\n", in.c_str());
      ++missing;
    }
  }
  return files;
}

// Prints what a run would write; exits as the run would.
int DryRun(TBatchRun& run, const std::vector<std::string>& files, int missing) {
  const std::string firstFolder = fs::path(files.front()).parent_path().string();
  auto canonical = [](const std::string& path) {
    std::error_code e;
    return fs::weakly_canonical(fs::path(path.empty() ? "." : path), e).string();
  };
  const std::string combineFile = run.Job.Pages.CombineFile.string();
  const bool combine = !combineFile.empty();
  if (!combine && canonical(firstFolder) == canonical(run.Job.OutputFolder.string())) {
    std::fprintf(stderr, "korvel: Input path and output path are the same.  Output files will overwrite input files!\n");
    return 2;
  }
  std::vector<std::string> sources;
  for (const std::string& f : files) sources.push_back(canonical(f));
  bool failed = missing > 0;
  if (combine && std::find(sources.begin(), sources.end(), canonical(combineFile)) != sources.end()) {
    std::fprintf(stderr, "korvel: %s would replace a source file\n", combineFile.c_str());
    return 2;
  }
  int page = 0;
  for (const std::string& f : files) {
    TBatchRun::TPlan plan;
    if (!run.PlanFile(f, plan)) {
      std::fprintf(stderr, "korvel: %s: %s\n", f.c_str(), plan.Reason.c_str());
      failed = true;
      continue;
    }
    if (combine) {
      std::printf("%s -> %s page %d (%d x %d)\n", f.c_str(), combineFile.c_str(), ++page, plan.Width,
                  plan.Height);
      continue;
    }
    if (std::find(sources.begin(), sources.end(), canonical(plan.Output)) != sources.end()) {
      std::fprintf(stderr, "korvel: %s: %s would replace a source file\n", f.c_str(), plan.Output.c_str());
      failed = true;
      continue;
    }
    std::string note;
    if (plan.Exists) note = run.Job.Naming.SkipExisting ? " (exists, skipped)" : " (replaces an existing file)";
    std::printf("%s -> %s (%d x %d)%s\n", f.c_str(), plan.Output.c_str(), plan.Width, plan.Height, note.c_str());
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
  std::vector<std::string> files = ExpandInputs(a.Inputs, missing);
  if (files.empty()) {
    std::fprintf(stderr, "korvel: no input files\n");
    return 1;
  }
  if (a.DryRun) {
    TLumivexView source, dest;
    TCliReporter reporter(static_cast<int>(files.size()));
    TBatchRun run(reporter, source, dest);
    run.Job = a.Job;
    return DryRun(run, files, missing);
  }
  std::error_code ec;
  fs::create_directories(a.Job.OutputFolder, ec);
  if (!fs::is_directory(a.Job.OutputFolder)) {
    std::fprintf(stderr, "korvel: cannot create the output folder %s\n", a.Job.OutputFolder.c_str());
    return 1;
  }

  TLumivexView source, dest;
  source.SetLegacyBitmap(false);
  dest.SetLegacyBitmap(false);
  TCliReporter reporter(static_cast<int>(files.size()));
  TBatchRun run(reporter, source, dest);
  run.Job = a.Job;
  for (const std::string& f : files) run.Items.push_back({f, true});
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
  std::fflush(stdout);
  if (result.Stopped) return 2;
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
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
          return Usage("unknown option " + arg + " for " + command);
        } else {
          files.push_back(arg);
        }
      }
      if (files.empty()) return Usage(command + " needs at least one FILE");
      return command == "info" ? RunInfo(files, json, std::cout, std::cerr) : RunDetect(files, std::cout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel: %s\n", e.what());
    return 1;
  }
  return Usage("unknown command '" + command + "'");
}
