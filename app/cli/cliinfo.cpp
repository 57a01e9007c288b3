#include "app/cli/cliinfo.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/batch/batchvideo.h"
#include "imaging/io/iodetect.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"

namespace {

using TField = std::pair<std::string, std::string>;  // name, JSON value

std::string Num(long long v) { return std::to_string(v); }
std::string Bool(bool v) { return v ? "true" : "false"; }

// The fields of the file's own format worth showing.
std::vector<TField> FormatFields(const TIOParamsVals& p) {
  switch (p.FileType) {
    case lxftTIFF:
      return {{"TIFF_Compression", Num(p.TIFF_Compression)},
              {"TIFF_PhotometInterpret", Num(p.TIFF_PhotometInterpret)},
              {"TIFF_ImageCount", Num(p.TIFF_ImageCount)},
              {"TIFF_JPEGQuality", Num(p.TIFF_JPEGQuality)}};
    case lxftGIF:
      return {{"GIF_Version", JsonString(p.GIF_Version)},
              {"GIF_Interlaced", Bool(p.GIF_Interlaced)},
              {"GIF_ImageCount", Num(p.GIF_ImageCount)}};
    case lxftJPEG:
      return {{"JPEG_Quality", Num(p.JPEG_Quality)},
              {"JPEG_ColorSpace", Num(p.JPEG_ColorSpace)},
              {"JPEG_Progressive", Bool(p.JPEG_Progressive)}};
    case lxftPCX:
    case lxftDCX:
      return {{"PCX_Version", Num(p.PCX_Version)}, {"PCX_Compression", Num(p.PCX_Compression)}};
    case lxftBMP:
      return {{"BMP_Version", Num(p.BMP_Version)}, {"BMP_Compression", Num(p.BMP_Compression)}};
    case lxftPNG:
      return {{"PNG_Compression", Num(p.PNG_Compression)},
              {"PNG_Interlaced", Bool(p.PNG_Interlaced)},
              {"PNG_Filter", Num(p.PNG_Filter)}};
    case lxftTGA:
      return {{"TGA_Compressed", Bool(p.TGA_Compressed)}};
    case lxftJP2:
    case lxftJ2K:
      return {{"J2000_ColorSpace", Num(p.J2000_ColorSpace)}};
    case lxftAVI:
      return {{"AVI_FrameCount", Num(p.AVI_FrameCount)}, {"AVI_FrameDelayTime", Num(p.AVI_FrameDelayTime)}};
    default:
      return {};
  }
}

// The registry's description; a video, which has no registry entry, by its
// format's name.
std::string TypeText(const TIOParamsVals& p) {
  std::string text = p.FileTypeText();
  if (text.empty() && p.FileType == lxftAVI) text = LXFormatName(lxftAVI);
  return text;
}

// A JSON value as plain text (strings lose their quotes).
std::string Plain(const std::string& json) {
  if (json.size() >= 2 && json.front() == '"') return json.substr(1, json.size() - 2);
  return json;
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Why a file gave no parameters: the reader's reason, or what detection saw.
static std::string UnreadableReason(const std::string& file, const std::string& readerReason) {
  if (!readerReason.empty()) return readerReason;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "no such file";
  const int content = DetectFileType(file, false);
  if (content == lxftUnknown) return "not an image file of a known type";
  return "the content is " + LXFormatName(content) + ", which the extension does not name";
}

int RunInfo(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err) {
  int status = 0;
  if (json) out << "[";
  bool firstFile = true;
  for (const std::string& file : files) {
    TLumivexIO io;
    std::string reason;
    bool ok;
    if (IsVideoFile(file)) {
      // Size and depth of the first frame, and the frame count.
      ok = ReadVideoParams(io, file, 0, reason);
    } else {
      io.ReadFileParams(file);
      ok = io.Params().FileType != lxftUnknown;
      if (!ok) reason = UnreadableReason(file, io.AbortReason);
    }
    const TIOParamsVals& p = io.Params();
    if (!ok) {
      status = 1;
      err << "korvel: " << file << ": " << reason << "\n";
    }
    std::vector<TField> fields = {{"FileType", Num(p.FileType)},
                                  {"FileTypeText", JsonString(TypeText(p))},
                                  {"Width", Num(p.Width)},
                                  {"Height", Num(p.Height)},
                                  {"DpiX", Num(p.DpiX())},
                                  {"DpiY", Num(p.DpiY())},
                                  {"BitsPerSample", Num(p.BitsPerSample)},
                                  {"SamplesPerPixel", Num(p.SamplesPerPixel)},
                                  {"ColorMapCount", Num(p.ColorMapCount())},
                                  {"ImageCount", Num(p.ImageCount())}};
    if (ok)
      for (TField& f : FormatFields(p)) fields.push_back(std::move(f));
    if (json) {
      out << (firstFile ? "\n" : ",\n") << "  {\"File\": " << JsonString(file);
      if (ok)
        for (const TField& f : fields) out << ", " << JsonString(f.first) << ": " << f.second;
      else
        out << ", \"Error\": \"not a readable image\", \"Reason\": " << JsonString(reason);
      out << "}";
    } else if (ok) {
      out << file << "\n";
      for (const TField& f : fields) out << "  " << f.first << ": " << Plain(f.second) << "\n";
    }
    firstFile = false;
  }
  if (json) out << (firstFile ? "]\n" : "\n]\n");
  return status;
}

int RunDetect(const std::vector<std::string>& files, std::ostream& out) {
  int status = 0;
  for (const std::string& file : files) {
    const int type = DetectFileType(file, false);
    std::string name = type != lxftUnknown ? FormatDescription(type) : std::string();
    if (name.empty()) name = "Unknown";
    if (type == lxftUnknown) status = 1;
    out << file << ": " << type << " " << name << "\n";
  }
  return status;
}
