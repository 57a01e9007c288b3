/*
 * Turns the convert command's arguments into a TConvertArgs holding a TConversionJob plus walk,
 * shard and input-list settings. ParseConvertArgs seeds the job's defaults and walks the arguments
 * once. It splits "--name=value" forms and hands each value to small local parsers, each of which
 * throws ECliUsage with the option's name on bad text. Names outside its fixed list go first to
 * the profile options and then to the registry's writing options, which are stored in
 * FormatOptions under their names. After the loop it derives defaults that depend on several
 * options together and checks the rules that tie options to one another. WritingOptionsHelp lays
 * out the same writing-option table as help text.
 */
#include "app/cli/cliargs.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "app/batch/batchcombine.h"
#include "app/batch/batchnaming.h"
#include "app/batch/batchtexts.h"
#include "app/cli/cliprofile.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxtypes.h"
#include "imaging/processing/sharpen.h"

namespace {

// Lowercases ASCII only, whatever the locale; bytes outside A..Z pass through unchanged, so
// non-ASCII text is compared byte for byte.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A whole-text decimal integer within [lo, hi], else ECliUsage naming the option.
long ParseInt(const std::string& option, const std::string& text, long lo, long hi) {
  // Empty text gets its own message before strtol runs.
  if (text.empty()) throw ECliUsage(option + " needs a number");
  char* end = nullptr;
  // errno is cleared so that an ERANGE left by an earlier call is not read as overflow here; on
  // overflow strtol sets ERANGE and clamps to LONG_MIN or LONG_MAX.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Rejects overflow, text with no digits, trailing characters ("12px" stops at 'p') and values
  // outside [lo, hi]. strtol does accept leading whitespace and a sign, so " -3" parses as -3.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
    throw ECliUsage(option + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
  return v;
}

// The index of name in names (compared in lower case), else ECliUsage.
int Choice(const std::string& option, const std::string& value, const std::vector<std::string>& names) {
  // Only the given value is lowercased, so names must already be lower case to match.
  const std::string v = Lower(value);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == v) return static_cast<int>(i);
  std::string list;
  // Joins the accepted values with spaces for the message; {"rgb","bgr"} gives "rgb bgr".
  for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
  throw ECliUsage(option + ": unknown value '" + value + "' (one of: " + list + ")");
}

// The pixel formats raw input can name, and their names (lx prefix dropped).
const std::vector<int>& RawFormats() {
  // The order matches RawFormatNames, so the index Choice returns for a name indexes this vector
  // directly.
  static const std::vector<int> formats = {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48};
  return formats;
}
std::vector<std::string> RawFormatNames() {
  std::vector<std::string> names;
  // The pointer offset of 2 drops the prefix from the library's name, and the result is lowercased
  // to match Choice's comparison.
  for (int f : RawFormats()) names.push_back(Lower(LXPixelFormatName(static_cast<TLXPixelFormat>(f)) + 2));
  return names;
}

// A page size: a4, letter, or WxH with an optional "pt" (points, 1..14400).
void ParsePaper(const std::string& option, const std::string& value, int& width, int& height) {
  std::string v = Lower(value);
  // Named sizes are in PostScript points (1/72 inch): A4 is 595x842 and Letter is 612x792.
  if (v == "a4") {
    width = 595;
    height = 842;
    return;
  }
  if (v == "letter") {
    width = 612;
    height = 792;
    return;
  }
  // A trailing "pt" is stripped only when something comes before it, so "600x800pt" becomes
  // "600x800", while a bare "pt" stays and fails the 'x' search.
  if (v.size() > 2 && v.compare(v.size() - 2, 2, "pt") == 0) v.resize(v.size() - 2);
  // The first 'x' splits the text. "10x20x30" leaves "20x30" as the height text, which ParseInt
  // rejects.
  const size_t x = v.find('x');
  if (x == std::string::npos)
    throw ECliUsage(option + ": '" + value + "' is not a4, letter or WIDTHxHEIGHT in points");
  width = static_cast<int>(ParseInt(option + " width", v.substr(0, x), 1, 14400));
  height = static_cast<int>(ParseInt(option + " height", v.substr(x + 1), 1, 14400));
}

// Parallel tables: the index Choice returns into kColors selects the TColorMode at the same
// position, so both must keep the same order and length.
const std::vector<std::string> kColors = {"bw", "gray16", "gray256", "colors16", "colors256", "truecolor", "32bit"};
const TColorMode kColorModes[] = {TColorMode::BW,        TColorMode::Gray16,    TColorMode::Gray256, TColorMode::Colors16,
                                  TColorMode::Colors256, TColorMode::TrueColor, TColorMode::Bit32};

// "WxH:FORMAT[,header=N][,align=BITS][,planar][,order=rgb|bgr]" into the
// job's raw input layout.
TRawLayout ParseRawInput(const std::string& text) {
  const std::string opt = "--raw-input";
  const std::string v = Lower(text);
  const size_t colon = v.find(':');
  const size_t x = v.find('x');
  // The size must come before the colon. When the first 'x' lies after the colon, WxH is missing;
  // "100:8g" fails this way.
  if (colon == std::string::npos || x == std::string::npos || x > colon)
    throw ECliUsage(opt + ": '" + text + "' is not WxH:FORMAT[,header=N][,align=BITS][,planar][,order=rgb|bgr]");
  TRawLayout raw;
  raw.Width = static_cast<int>(ParseInt(opt + " width", v.substr(0, x), 1, 1000000));
  // The height text runs between the 'x' and the colon: "640x480:8g" gives "480".
  raw.Height = static_cast<int>(ParseInt(opt + " height", v.substr(x + 1, colon - x - 1), 1, 1000000));
  std::vector<std::string> parts;
  size_t start = colon + 1;
  // Splits the text after the colon at commas. An empty piece from ",," or a trailing comma is
  // kept, and it later fails as an unknown part or an unknown format.
  for (;;) {
    const size_t comma = v.find(',', start);
    parts.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The first piece is always the pixel format; its index picks the entry of RawFormats at the
  // same position.
  const int format = Choice(opt + " format", parts[0], RawFormatNames());
  raw.PixelFormat = RawFormats()[format];
  bool rgbOrder = true;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "planar") {
      raw.Planes = 1;
    } else if (p.rfind("header=", 0) == 0) {
      raw.HeaderSize = static_cast<int>(ParseInt(opt + " header", p.substr(7), 0, INT_MAX));
    } else if (p.rfind("align=", 0) == 0) {
      // The alignment is given in bits, from 8 to 1 << 20, and must be whole bytes: 16 passes and
      // 12 is rejected.
      raw.RowAlign = static_cast<int>(ParseInt(opt + " align", p.substr(6), 8, 1 << 20));
      if (raw.RowAlign % 8 != 0) throw ECliUsage(opt + " align: " + p.substr(6) + " is not a multiple of 8 bits");
    } else if (p.rfind("order=", 0) == 0) {
      // Parts are applied left to right, so a repeated part takes its last value:
      // "order=bgr,order=rgb" ends in rgb order.
      rgbOrder = Choice(opt + " order", p.substr(6), {"rgb", "bgr"}) == 0;
    } else {
      throw ECliUsage(opt + ": unknown part '" + p + "'");
    }
  }
  if (raw.Planes == 1 && raw.PixelFormat != lx24RGB && raw.PixelFormat != lxCMYK && raw.PixelFormat != lxRGB48)
    raw.Planes = 0;  // one channel: planar and interleaved are the same
  // The reader exchanges the first and third channel when the order field is
  // 0: that makes 24-bit file bytes red, green, blue, and 48-bit ones blue,
  // green, red (those pixels keep red first).
  if (raw.PixelFormat == lxRGB48)
    raw.ChannelOrder = rgbOrder ? 1 : 0;
  else
    raw.ChannelOrder = rgbOrder ? 0 : 1;
  return raw;
}

// "WxH" as two sizes of 1..65535 whose product is within the pixel limit.
void ParseBox(const std::string& option, const std::string& text, int& w, int& h) {
  const std::string v = Lower(text);
  const size_t x = v.find('x');
  if (x == std::string::npos) throw ECliUsage(option + ": '" + text + "' is not WIDTHxHEIGHT");
  const long bw = ParseInt(option + " width", v.substr(0, x), 1, 65535);
  const long bh = ParseInt(option + " height", v.substr(x + 1), 1, 65535);
  // The product is taken in 64 bits so that 65535 x 65535 (4294836225) cannot overflow before it
  // is compared with the limit.
  if (static_cast<int64_t>(bw) * bh > LXMaxPixels)
    throw ECliUsage(option + ": " + text + " exceeds the pixel limit of " + std::to_string(LXMaxPixels) + " pixels");
  w = static_cast<int>(bw);
  h = static_cast<int>(bh);
}

// --sharpen alone (the default amount) or --sharpen=AMOUNT, 0..5.
double ParseSharpen(bool hasInline, const std::string& text) {
  // Without '=' the option reads no separate argument, so in "--sharpen 2" the 2 is taken as an
  // input path.
  if (!hasInline) return kDefaultSharpenAmount;
  char* end = nullptr;
  errno = 0;
  // Empty text is given -1 so that it fails the range test; end is read only after strtod has run,
  // because the empty test short-circuits first.
  const double v = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
  // strtod also accepts "nan", "inf" and hexadecimal such as "0x1p1". Refusing any n, i or x keeps
  // plain decimals, and !(v >= 0.0) turns away NaN too.
  if (text.empty() || errno != 0 || *end != '\0' || !(v >= 0.0) || v > 5.0 || text.find_first_of("nNiIxX") != std::string::npos)
    throw ECliUsage("--sharpen: '" + text + "' is not an amount from 0 to 5");
  return v;
}

// Indexes match BatchFilterNames; the cast at --filter turns the index Choice returns straight
// into a TResampleFilter, which relies on that table following the enum's order.
std::vector<std::string> FilterNames() {
  std::vector<std::string> names;
  for (const char* n : BatchFilterNames) names.push_back(Lower(n));
  return names;
}

// The writing option of the formats named by "--NAME", nullptr when none.
const TLXFormatOption* WritingOption(const std::string& arg) {
  // The caller has already split off any "=value". The text after the dashes must equal the option
  // name in full, because the comparison runs from offset 2 to the end.
  if (arg.rfind("--", 0) != 0) return nullptr;
  for (const TLXFormatOption* o : LXWritingOptions())
    if (arg.compare(2, std::string::npos, o->Name) == 0) return o;
  return nullptr;
}

// The words of a ";"-separated list.
std::vector<std::string> Words(const std::string& list) {
  std::vector<std::string> words;
  size_t start = 0;
  // Each ';' ends a word, and whatever follows the last one is always pushed: "a;b" gives
  // {"a","b"}, "a;" gives {"a",""} and "" gives {""}.
  for (size_t end; (end = list.find(';', start)) != std::string::npos; start = end + 1)
    words.push_back(list.substr(start, end - start));
  words.push_back(list.substr(start));
  return words;
}

}  // namespace

std::string WritingOptionsHelp() {
  constexpr size_t kColumn = 24;
  const std::string indent(kColumn, ' ');
  std::string out;
  for (const TLXFormatOption* o : LXWritingOptions()) {
    // An option whose Value string is empty is a flag and shows no value placeholder.
    std::string line = std::string("  --") + o->Name + (*o->Value != 0 ? std::string(" ") + o->Value : "");
    // Help text starts at column 24. A heading that would leave a gap of under two spaces moves
    // the help to the next line at that indent: a 20-character heading is padded with 4 spaces,
    // and a 23-character one breaks.
    line += line.size() + 2 <= kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + indent;
    // Newlines inside Help are followed by the same indent, so help that runs over several lines
    // stays aligned.
    for (const char* c = o->Help; *c != 0; ++c) line += *c == '\n' ? "\n" + indent : std::string(1, *c);
    out += line + "\n";
  }
  return out;
}

bool IsOutputType(const std::string& ext) {
  // An empty name, or one holding '/', '.' or '*', is refused before any lookup, so path pieces, a
  // second dot or a wildcard never match.
  if (ext.empty() || ext.find_first_of("/.*") != std::string::npos) return false;
  // The main window's types, whether written or not (its WMF writes nothing).
  for (const TBatchOutputType& t : BatchOutputTypes)
    if (MaskExtension(t.Mask) == "." + ext) return true;
  // Next come the extensions an IO writer handles, and then the format table, skipping internal
  // entries and entries without a write procedure.
  if (IOCanWriteExtension("." + ext)) return true;
  const TIOFormatEntry* entry = FindFormatByExtension(ext);
  return entry != nullptr && !entry->Internal && entry->WriteProc != nullptr;
}


TConvertArgs ParseConvertArgs(const std::vector<std::string>& args, int defaultJobs) {
  TConvertArgs a;
  TConversionJob& j = a.Job;
  j.OutputFormat = "jpg";
  j.Color = TColorMode::TrueColor;
  // rfNone is replaced by rfLanczos3 after the loop when a size option is given without --filter.
  j.Filter = rfNone;
  j.ResampleStyle = TLXResampleStyle::Photo;
  // The writing options' own defaults (the others leave the writers' own).
  for (const TLXFormatOption* o : LXWritingOptions())
    if (o->Default != TLXFormatOption::NoDefault) j.FormatOptions[o->Name] = o->Default;
  j.Run.Jobs = defaultJobs;
  j.Input.ReadVideo = true;
  j.Input.ShrinkOnLoad = true;
  j.Run.KeepSourceImage = false;  // no preview to show: the decoded image is moved, not copied
  j.Run.KeepRecords = false;      // the log goes to standard output (and --log)
  TSizeRule& size = j.Size;
  // These record which options were seen, for the defaults and checks after the loop.
  bool haveOutput = false;
  bool optionsDone = false;
  bool haveFilter = false;
  bool haveColor = false;
  std::string sizeOption;  // the one size option given
  // The same size option may repeat, and its last value wins. A different size option throws, so
  // --fit followed by --scale is an error.
  auto sizeGiven = [&](const std::string& option, TSizeMode mode) {
    if (!sizeOption.empty() && sizeOption != option)
      throw ECliUsage(option + " cannot be combined with " + sizeOption);
    sizeOption = option;
    size.Mode = mode;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // An input is anything not starting with '-', an empty argument, a lone "-", or any argument
    // after "--".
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
    // Only long options split at '='; short options such as -o take their value from the next
    // argument.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInline = true;
      }
    }
    // Returns the inline value when there is one; otherwise it consumes the next argument, even
    // one starting with '-', by advancing i, so that argument is not seen again as an input. It
    // throws when no argument is left.
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= args.size()) throw ECliUsage(arg + " needs a value");
      return args[++i];
    };
    // Flags refuse an inline value, so "--strip=yes" is an error rather than being ignored.
    auto flag = [&] {
      if (hasInline) throw ECliUsage(arg + " takes no value");
    };
    // A writing option: its value under the option's name without dashes
    // (1 for a flag).
    if (arg == "-h" || arg == "--help") {
      flag();
      a.Help = true;
    } else if (arg == "-o" || arg == "--output") {
      j.OutputFolder = value();
      if (j.OutputFolder.empty()) throw ECliUsage(arg + " needs a folder");
      haveOutput = true;
    } else if (arg == "--type") {
      std::string ext = Lower(value());
      // A leading dot is accepted, so ".PNG" and "png" both become "png".
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      if (!IsOutputType(ext)) throw ECliUsage("--type: '" + ext + "' is not a type korvel can write");
      j.OutputFormat = ext;
    } else if (arg == "--color") {
      j.Color = kColorModes[Choice(arg, value(), kColors)];
      haveColor = true;
    } else if (arg == "--resize") {
      const std::string v = Lower(value());
      const size_t x = v.find('x');
      if (x == std::string::npos) throw ECliUsage("--resize: '" + v + "' is not WIDTHxHEIGHT");
      // Sides of -1 or 0 are accepted as long as one side is positive: "800x0" passes and "0x0"
      // fails.
      const long w = ParseInt("--resize width", v.substr(0, x), -1, 65535);
      const long h = ParseInt("--resize height", v.substr(x + 1), -1, 65535);
      if (w <= 0 && h <= 0) throw ECliUsage("--resize: '" + v + "' gives no size (one side must be above 0)");
      // The product is taken in 64 bits; a negative side makes it negative, so only two positive
      // sides can go over the limit.
      if (static_cast<int64_t>(w) * h > LXMaxPixels)
        throw ECliUsage("--resize: " + v + " exceeds the pixel limit of " + std::to_string(LXMaxPixels) + " pixels");
      sizeGiven(arg, TSizeMode::Exact);
      size.Width = static_cast<int>(w);
      size.Height = static_cast<int>(h);
    } else if (arg == "--fit") {
      ParseBox(arg, value(), size.Width, size.Height);
      sizeGiven(arg, TSizeMode::Fit);
    } else if (arg == "--long-side") {
      size.LongSide = static_cast<int>(ParseInt(arg, value(), 1, 65535));
      sizeGiven(arg, TSizeMode::LongSide);
    } else if (arg == "--scale") {
      std::string v = value();
      // The trailing '%' is optional, so "50%" and "50" both give 50.
      if (!v.empty() && v.back() == '%') v.pop_back();
      char* end = nullptr;
      errno = 0;
      const double p = v.empty() ? 0.0 : std::strtod(v.c_str(), &end);
      // As with --sharpen, refusing n/N and i/I rules out "nan" and "inf"; the accepted range is
      // (0, 1000].
      if (v.empty() || errno != 0 || *end != '\0' || !(p > 0.0) || p > 1000.0 || v.find_first_of("nNiI") != std::string::npos)
        throw ECliUsage("--scale: '" + v + "' is not a percentage above 0 and at most 1000");
      size.Percent = p;
      sizeGiven(arg, TSizeMode::Percent);
    } else if (arg == "--shrink-only") {
      flag();
      size.ShrinkOnly = true;
    } else if (arg == "--no-shrink-on-load") {
      flag();
      j.Input.ShrinkOnLoad = false;
    } else if (arg == "--no-auto-orient") {
      flag();
      j.Metadata.AutoOrient = false;
    } else if (arg == "--strip") {
      flag();
      j.Metadata.KeepMetadata = false;
    } else if (arg == "--quiet" || arg == "-q") {
      flag();
      a.Quiet = true;
    } else if (arg == "--dry-run") {
      flag();
      a.DryRun = true;
    } else if (arg == "--overwrite") {
      flag();
      // --overwrite and --skip-existing set the same field, so whichever comes later on the
      // command line wins.
      j.Naming.SkipExisting = false;
    } else if (arg == "--skip-existing") {
      flag();
      j.Naming.SkipExisting = true;
    } else if (arg == "--suffix") {
      std::string& suffix = j.Naming.Suffix;
      suffix = value();
      // The suffix must be a plain piece of a file name: no slash or backslash, and not "." or
      // "..".
      if (suffix.empty() || suffix.find_first_of("/\\") != std::string::npos || suffix == "." || suffix == "..")
        throw ECliUsage("--suffix: '" + suffix + "' is not a file name part");
    } else if (arg == "--filter") {
      j.Filter = static_cast<TResampleFilter>(Choice(arg, value(), FilterNames()));
      haveFilter = true;
    } else if (arg == "--depth") {
      // Only "8" and "16" are accepted; Choice throws for anything else.
      j.OutputDepth = Choice(arg, value(), {"8", "16"}) == 1 ? 16 : 8;
    } else if (arg == "--linear") {
      flag();
      j.LinearLight = true;
    } else if (arg == "--keep-aspect") {
      flag();
      size.KeepAspect = true;
    } else if (arg == "--rotate90") {
      flag();
      j.Adjust.Rotate90 = true;
    } else if (arg == "--brightness" || arg == "--contrast") {
      // Zero is stored as no adjustment (nullopt), so "--brightness 0" clears an earlier
      // --brightness.
      const int n = static_cast<int>(ParseInt(arg, value(), -32767, 32767));
      (arg == "--brightness" ? j.Adjust.Brightness : j.Adjust.Contrast) =
          n != 0 ? std::optional<int>(n) : std::nullopt;
    } else if (arg == "--paper") {
      ParsePaper(arg, value(), j.Pages.PaperWidth, j.Pages.PaperHeight);
    } else if (arg == "--combine") {
      const std::string file = value();
      // CombineFileType must recognise the name as PDF or PostScript.
      if (CombineFileType(file) == lxftUnknown)
        throw ECliUsage("--combine: '" + file + "' is not a .pdf or .ps file name");
      j.Pages.CombineFile = file;
    } else if (arg == "--log") {
      j.Run.LogFile = value();
      if (j.Run.LogFile.empty()) throw ECliUsage("--log needs a file name");
    } else if (arg == "--raw-half-size") {
      flag();
      j.Input.CameraRaw.HalfSize = true;
    } else if (arg == "--raw-camera-wb") {
      flag();
      j.Input.CameraRaw.CameraWB = true;
    } else if (arg == "--raw-auto-wb") {
      flag();
      j.Input.CameraRaw.AutoWB = true;
    } else if (arg == "--raw-demosaic") {
      const std::string v = value();
      // The comparison is case-sensitive, unlike the options parsed with Choice, so "Edge" is
      // refused.
      if (v == "bilinear") j.Input.CameraRaw.Interpolation = 0;
      else if (v == "edge") j.Input.CameraRaw.Interpolation = 1;
      else throw ECliUsage("--raw-demosaic: '" + v + "' is not bilinear or edge");
    } else if (arg == "--raw-curve") {
      const std::string v = value();
      if (v == "part") j.Input.CameraRaw.Curve = 1;
      else if (v == "srgb") j.Input.CameraRaw.Curve = 2;
      else throw ECliUsage("--raw-curve: '" + v + "' is not part or srgb");
    } else if (arg == "--raw-bright" || arg == "--raw-gamma") {
      const std::string v = value();
      char* end = nullptr;
      errno = 0;
      const double x = v.empty() ? 0.0 : std::strtod(v.c_str(), &end);
      // The range is (0, 100]: !(x > 0.0) rejects NaN, and "inf" fails the upper bound.
      if (v.empty() || errno != 0 || *end != '\0' || !(x > 0.0) || x > 100.0)
        throw ECliUsage(arg + ": '" + v + "' is not a number above 0 and at most 100");
      (arg == "--raw-bright" ? j.Input.CameraRaw.Bright : j.Input.CameraRaw.Gamma) = x;
    } else if (arg == "--raw-input") {
      j.Input.RawLayout = ParseRawInput(value());
      // Giving a raw layout also sets the input type to raw pixels.
      j.Input.Type = lxftRawPixels;
    } else if (arg == "--frame") {
      j.Input.ImageIndex = static_cast<int>(ParseInt(arg, value(), 0, 65535));
    } else if (arg == "--dpi") {
      j.Dpi = static_cast<int>(ParseInt(arg, value(), 1, 65535));
    } else if (arg == "--sharpen") {
      j.Sharpen = ParseSharpen(hasInline, inlineValue);
    } else if (arg == "--jobs" || arg == "-j") {
      j.Run.Jobs = static_cast<int>(ParseInt(arg, value(), 1, 256));
    } else if (arg == "--max-pixels") {
      // ParseInt returns long, so the full LONG_MAX range is kept without a narrowing cast.
      j.Run.MaxPixels = ParseInt(arg, value(), 1, LONG_MAX);
    } else if (arg == "--max-memory") {
      j.Run.MaxMemoryMB = static_cast<int>(ParseInt(arg, value(), 1, 1 << 24));
    } else if (arg == "--timeout") {
      j.Run.TimeoutSeconds = static_cast<double>(ParseInt(arg, value(), 1, 1000000));
    } else if (arg == "-r" || arg == "--recursive") {
      flag();
      a.Walk.Recursive = true;
    } else if (arg == "--hidden") {
      flag();
      a.Walk.Hidden = true;
    } else if (arg == "--include" || arg == "--exclude") {
      // Patterns accumulate in order, so repeated --include or --exclude options add to their
      // lists.
      const std::string glob = value();
      if (glob.empty()) throw ECliUsage(arg + " needs a pattern");
      (arg == "--include" ? a.Walk.Include : a.Walk.Exclude).push_back(glob);
    } else if (arg == "--name") {
      j.Naming.Template = value();
      // ValidateNameTemplate returns an empty string for an accepted template; otherwise its
      // message becomes the usage error.
      if (const std::string problem = ValidateNameTemplate(j.Naming.Template); !problem.empty())
        throw ECliUsage("--name: " + problem);
    } else if (arg == "--keep-times") {
      flag();
      j.Metadata.KeepFileTime = true;
    } else if (arg == "--time-from-exif") {
      flag();
      // Taking the time from the capture data also turns on keeping file times.
      j.Metadata.KeepFileTime = j.Metadata.TimeFromCapture = true;
    } else if (arg == "--files-from") {
      a.FilesFrom = value();
      if (a.FilesFrom.empty()) throw ECliUsage("--files-from needs a file name or -");
    } else if (arg == "-0" || arg == "--null") {
      flag();
      a.NulSeparated = true;
    } else if (arg == "--shard") {
      const std::string v = value();
      const size_t slash = v.find('/');
      if (slash == std::string::npos) throw ECliUsage("--shard: '" + v + "' is not I/N (for example 2/8)");
      // The count is parsed first so that it bounds the index: "2/8" gives shard 2 of 8, while
      // "0/8" and "9/8" fail.
      a.ShardCount = static_cast<int>(ParseInt("--shard count", v.substr(slash + 1), 1, 1000000));
      a.ShardIndex = static_cast<int>(ParseInt("--shard index", v.substr(0, slash), 1, a.ShardCount));
    } else if (arg == "--report") {
      j.Run.ReportFile = value();
      if (j.Run.ReportFile.empty()) throw ECliUsage("--report needs a file name");
    } else if (IsProfileOption(arg)) {
      // Profile options are tried before the writing options, so a profile option wins over a
      // writing option with the same name.
      ParseProfileOption(arg, value(), j.Profile);
    } else if (const TLXFormatOption* o = WritingOption(arg)) {
      // An empty Value string marks a flag, which stores 1 and moves on to the next argument.
      if (*o->Value == 0) {
        flag();
        j.FormatOptions[o->Name] = 1;
        continue;
      }
      const std::string v = value();
      // An option with a Choices list stores the index of the chosen word in that ';'-separated
      // list; any other option stores an integer within its Min..Max.
      j.FormatOptions[o->Name] =
          *o->Choices != 0 ? Choice(arg, v, Words(o->Choices)) : static_cast<int>(ParseInt(arg, v, o->Min, o->Max));
    } else {
      throw ECliUsage("unknown option " + arg);
    }
  }
  // When help is asked for, the defaults and required-option checks below are skipped.
  if (a.Help) return a;
  // A graymap or bitmap type gets its own kind of image unless --color asks otherwise.
  if (!haveColor && j.OutputFormat == "pgm") j.Color = TColorMode::Gray256;
  if (!haveColor && j.OutputFormat == "pbm") j.Color = TColorMode::BW;
  // A size without a filter is resampled with Lanczos3.
  if (size.Mode != TSizeMode::None && !haveFilter) j.Filter = rfLanczos3;
  // Linear light needs a convolution filter (it does nothing without a size).
  if (j.LinearLight && size.Mode != TSizeMode::None && j.Filter && (*j.Filter < rfTriangle || *j.Filter > rfLinear))
    throw ECliUsage("--linear works with the filters triangle .. linear, not " + FilterNames()[*j.Filter]);
  // A combined document needs no output folder: its own folder stands in.
  if (!haveOutput && !j.Pages.CombineFile.empty()) {
    // remove_filename keeps the trailing separator: "out/book.pdf" gives "out/", and a bare
    // "book.pdf" gives an empty path, which is replaced by ".".
    const std::filesystem::path folder = std::filesystem::path(j.Pages.CombineFile).remove_filename();
    j.OutputFolder = folder.empty() ? "." : folder;
    haveOutput = true;
  }
  // These checks run after every argument has been read, so the order of options does not affect
  // them.
  if (!haveOutput) throw ECliUsage("convert needs -o OUTDIR");
  // The inputs may come entirely from --files-from.
  if (a.Inputs.empty() && a.FilesFrom.empty()) throw ECliUsage("convert needs at least one INPUT");
  if (!j.Naming.Template.empty() && !j.Naming.Suffix.empty())
    throw ECliUsage("--suffix cannot be combined with --name (put the text into the template)");
  // -0 selects NUL-separated names, which only the list read by --files-from uses.
  if (a.NulSeparated && a.FilesFrom.empty()) throw ECliUsage("-0 needs --files-from");
  return a;
}
