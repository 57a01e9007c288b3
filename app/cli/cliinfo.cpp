#include "app/cli/cliinfo.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/batch/batchinputs.h"
#include "app/batch/batchjsonl.h"
#include "app/batch/batchvideo.h"
#include "imaging/io/iodetect.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/metadata/colorsource.h"

namespace {

// One field: a number or boolean as JSON writes it, or a text.
struct TField {
  std::string Name, Value;
  bool Text = false;
};

std::string Num(long long v) { return std::to_string(v); }

// The fields of the file's own format worth showing, as JSON values.
std::vector<TField> FormatFields(const TIOParamsVals& p) {
  std::vector<TField> fields;
  const TLXFormatDescriptor* f = LXFindFormat(p.FileType);
  if (f == nullptr || f->InfoFields == nullptr) return fields;
  TLXInfoFields info;
  f->InfoFields(p, info);
  for (TLXInfoField& i : info)
    fields.push_back({std::move(i.Name), std::move(i.Value), i.Kind == TLXInfoField::TKind::Text});
  return fields;
}

// The registry's description; a format without a registry entry (a video) by
// its name.
std::string TypeText(const TIOParamsVals& p) {
  std::string text = p.FileTypeText();
  const TLXFormatDescriptor* f = LXFindFormat(p.FileType);
  if (text.empty() && f != nullptr && !f->Registered && f->Name != nullptr) text = f->Name;
  return text;
}

// An EXIF text without the padding writers leave (NULs, spaces).
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// What the file states beyond its pixels: orientation and upright size,
// camera, capture date, GPS; each field only when the file holds it.
void StatedFields(const TIOParamsVals& p, std::vector<TField>& fields) {
  const TLXFormatDescriptor* f = LXFindFormat(p.FileType);
  // Formats whose readers turn images by the tag; the others are read upright.
  const int o = p.EXIF_Orientation;
  if (f != nullptr && f->OrientsOnRead && o >= 1 && o <= 8) {
    fields.push_back({"Orientation", Num(o)});
    fields.push_back({"UprightWidth", Num(o >= 5 ? p.Height : p.Width)});
    fields.push_back({"UprightHeight", Num(o >= 5 ? p.Width : p.Height)});
  }
  if (!p.EXIF_HasEXIFData) return;
  const std::string date = Trimmed(!Trimmed(p.EXIF_DateTimeOriginal).empty() ? p.EXIF_DateTimeOriginal
                                                                               : p.EXIF_DateTimeDigitized);
  for (TField f : {TField{"CameraMake", Trimmed(p.EXIF_Make), true}, TField{"CameraModel", Trimmed(p.EXIF_Model), true},
                   TField{"CaptureDate", date, true}})
    if (!f.Value.empty()) fields.push_back(std::move(f));
  fields.push_back({"GPS", p.EXIF_GPSInfo.IsEmpty() ? "false" : "true"});
}


}  // namespace


// Why a file gave no parameters: the reader's reason, or what detection saw.
static std::string UnreadableReason(const std::string& file, const std::string& readerReason) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return "no such file";
  if (std::filesystem::is_directory(file, ec)) return "a folder";
  if (!readerReason.empty()) return readerReason;
  if (!std::filesystem::is_regular_file(file, ec)) return "not a regular file";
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
    // Values the file states; a resolution only when it has one, and one
    // image for formats that hold a single image.
    std::vector<TField> fields = {{"FileType", Num(p.FileType)},
                                  {"FileTypeText", TypeText(p), true},
                                  {"Width", Num(p.Width)},
                                  {"Height", Num(p.Height)}};
    if (ok) {
      if (p.DpiKnown()) {
        fields.push_back({"DpiX", Num(p.DpiX())});
        fields.push_back({"DpiY", Num(p.DpiY())});
      }
      fields.push_back({"DpiKnown", p.DpiKnown() ? "true" : "false"});
      fields.push_back({"BitsPerSample", Num(p.BitsPerSample)});
      fields.push_back({"SamplesPerPixel", Num(p.SamplesPerPixel)});
      fields.push_back({"ColorMapCount", Num(p.ColorMapCount())});
      fields.push_back({"ImageCount", Num(std::max(1, p.ImageCount()))});
      for (TField& f : FormatFields(p)) fields.push_back(std::move(f));
      StatedFields(p, fields);
      // The colour space the file states: its profile's description.
      const TLXSourceProfile colour = LXSourceProfile(p);
      if (colour.Profile != nullptr) fields.push_back({"ColorProfile", colour.Profile->Description(), true});
      if (!colour.Refused.empty()) fields.push_back({"ColorProfileRefused", colour.Refused, true});
    }
    if (json) {
      out << (firstFile ? "\n" : ",\n") << "  {\"File\": " << JsonQuoted(file);
      if (ok)
        for (const TField& f : fields) out << ", " << JsonQuoted(f.Name) << ": " << (f.Text ? JsonQuoted(f.Value) : f.Value);
      else
        out << ", \"Error\": \"not a readable image\", \"Reason\": " << JsonQuoted(reason);
      out << "}";
    } else if (ok) {
      out << file << "\n";
      for (const TField& f : fields) out << "  " << f.Name << ": " << f.Value << "\n";
    }
    firstFile = false;
  }
  if (json) out << (firstFile ? "]\n" : "\n]\n");
  return status;
}

int RunDetect(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int status = 0;
  for (const std::string& file : files) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      err << "korvel: " << file << ": no such file\n";
      status = 1;
      continue;
    }
    const int type = DetectFileType(file, false);
    std::string name = type != lxftUnknown ? FormatDescription(type) : std::string();
    if (name.empty()) name = "Unknown";
    if (type == lxftUnknown) status = 1;
    out << file << ": " << type << " " << name << "\n";
  }
  return status;
}

std::vector<std::string> InfoInputs(const std::vector<std::string>& args, bool recursive) {
  std::vector<std::string> files;
  TInputWalk walk;
  walk.Recursive = recursive;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!std::filesystem::is_directory(arg, ec)) {
      files.push_back(arg);
      continue;
    }
    const TInputList list = CollectInputs({arg}, walk);
    for (const std::string& problem : list.Problems) std::fprintf(stderr, "korvel: %s\n", problem.c_str());
    for (const TInputFile& f : list.Files) files.push_back(f.Path);
  }
  return files;
}
