#include "app/cli/cliargs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/batch/batchtexts.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A whole-text decimal integer within [lo, hi], else ECliUsage naming the option.
long ParseInt(const std::string& option, const std::string& text, long lo, long hi) {
  if (text.empty()) throw ECliUsage(option + " needs a number");
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
    throw ECliUsage(option + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
  return v;
}

// The index of name in names (compared in lower case), else ECliUsage.
int Choice(const std::string& option, const std::string& value, const std::vector<std::string>& names) {
  const std::string v = Lower(value);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == v) return static_cast<int>(i);
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
  throw ECliUsage(option + ": unknown value '" + value + "' (one of: " + list + ")");
}

const std::vector<std::string> kColors = {"bw", "gray16", "gray256", "colors16", "colors256", "truecolor", "32bit"};
// The window's seven choices, then the command line's own "deflate".
const std::vector<std::string> kTiff = {"uncompressed", "ccitt1d", "g3fax1d", "g3fax2d", "g4fax", "lzw", "packbits",
                                        "deflate"};

std::vector<std::string> FilterNames() {
  std::vector<std::string> names;
  for (const char* n : BatchFilterNames) names.push_back(Lower(n));
  return names;
}

}  // namespace

bool IsOutputType(const std::string& ext) {
  if (ext.empty() || ext.find_first_of("/.*") != std::string::npos) return false;
  if (ext == "wmf") return true;  // offered by the main window; it writes nothing
  if (IOCanWriteExtension("." + ext)) return true;
  const TIOFormatEntry* entry = FindFormatByExtension(ext);
  return entry != nullptr && !entry->Internal && entry->WriteProc != nullptr;
}

TConvertArgs ParseConvertArgs(const std::vector<std::string>& args, int defaultJobs) {
  TConvertArgs a;
  TBatchSettings& s = a.Settings;
  s.OutputMask = "*.jpg";
  s.OutputColor = 5;
  s.ResizeOutput = false;
  s.Filter = 0;
  s.JPEGQuality = 90;
  s.PNGCompression = 5;
  s.TIFFCompression = 5;
  s.Brightness = 2;
  s.Contrast = 2;
  s.SaveLogFile = false;
  s.Jobs = defaultJobs;
  bool haveOutput = false;
  bool optionsDone = false;

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      a.Inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    std::string inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInline = true;
      }
    }
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= args.size()) throw ECliUsage(arg + " needs a value");
      return args[++i];
    };
    auto flag = [&] {
      if (hasInline) throw ECliUsage(arg + " takes no value");
    };

    if (arg == "-h" || arg == "--help") {
      flag();
      a.Help = true;
    } else if (arg == "-o" || arg == "--output") {
      s.OutputFolder = value();
      if (s.OutputFolder.empty()) throw ECliUsage(arg + " needs a folder");
      haveOutput = true;
    } else if (arg == "--type") {
      std::string ext = Lower(value());
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      if (!IsOutputType(ext)) throw ECliUsage("--type: '" + ext + "' is not a type korvel can write");
      s.OutputMask = "*." + ext;
    } else if (arg == "--color") {
      s.OutputColor = Choice(arg, value(), kColors);
    } else if (arg == "--resize") {
      const std::string v = Lower(value());
      const size_t x = v.find('x');
      if (x == std::string::npos) throw ECliUsage("--resize: '" + v + "' is not WIDTHxHEIGHT");
      ParseInt("--resize width", v.substr(0, x), -1, 65535);
      ParseInt("--resize height", v.substr(x + 1), -1, 65535);
      s.Width = v.substr(0, x);
      s.Height = v.substr(x + 1);
      s.ResizeOutput = true;
    } else if (arg == "--filter") {
      s.Filter = Choice(arg, value(), FilterNames());
    } else if (arg == "--keep-aspect") {
      flag();
      s.KeepAspect = true;
    } else if (arg == "--rotate90") {
      flag();
      s.Rotate90 = true;
    } else if (arg == "--brightness" || arg == "--contrast") {
      const long n = ParseInt(arg, value(), -32767, 32767);
      const int action = n > 0 ? 0 : (n < 0 ? 1 : 2);
      const auto amount = static_cast<int16_t>(n < 0 ? -n : n);
      if (arg == "--brightness") {
        s.Brightness = action;
        s.BrightnessAmount = amount;
      } else {
        s.Contrast = action;
        s.ContrastAmount = amount;
      }
    } else if (arg == "--jpeg-quality") {
      s.JPEGQuality = static_cast<int>(ParseInt(arg, value(), 0, 100));
    } else if (arg == "--png-compression") {
      s.PNGCompression = static_cast<int>(ParseInt(arg, value(), 0, 9));
    } else if (arg == "--tiff-compression") {
      s.TIFFCompression = Choice(arg, value(), kTiff);
    } else if (arg == "--log") {
      s.LogFileName = value();
      if (s.LogFileName.empty()) throw ECliUsage("--log needs a file name");
      s.SaveLogFile = true;
    } else if (arg == "--jobs" || arg == "-j") {
      s.Jobs = static_cast<int>(ParseInt(arg, value(), 1, 256));
    } else {
      throw ECliUsage("unknown option " + arg);
    }
  }
  if (a.Help) return a;
  if (!haveOutput) throw ECliUsage("convert needs -o OUTDIR");
  if (a.Inputs.empty()) throw ECliUsage("convert needs at least one INPUT");
  return a;
}
