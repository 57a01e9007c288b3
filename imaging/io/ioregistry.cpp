/*
 * Keeps one process-wide list of format entries. The list is built on first use from the
 * registered, named format descriptors, and RegisterFileFormat and UnregisterFileFormat add and
 * remove entries afterwards. Lookups by code or by extension walk the list in order and return the
 * first match, so a built-in entry shadows a later entry that has the same code. Built-in entries
 * carry placeholder procedures that only mark which directions exist, and SyncFormatsWithHooks
 * re-derives those from each descriptor's hooks. Entries are held by unique_ptr, so a pointer
 * handed out survives the vector growing and is lost only when that entry is erased.
 */
#include "imaging/io/ioregistry.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "imaging/io/ioformats.h"
#include "imaging/io/ioparams.h"

// Empty bodies: these are compared by address to mark a supported direction and are never meant to
// do work.
void IOPlaceholderRead(TLXStream&, TLXBitmap&, TIOParamsVals&, bool, TProgressRec&) {}
void IOPlaceholderWrite(TLXStream&, TLXBitmap&, TIOParamsVals&, TProgressRec&) {}
// Answers false, so a built-in entry's test never claims a stream.
bool IOPlaceholderTest(TLXStream&, int) { return false; }

namespace {

using TRegistry = std::vector<std::unique_ptr<TIOFormatEntry>>;

// One built-in entry per registered descriptor, in list order.
TRegistry BuildRegistry() {
  TRegistry reg;
  for (const TLXFormatDescriptor* f : LXFormats())
    if (f->Registered && f->Name != nullptr) reg.push_back(std::make_unique<TIOFormatEntry>(LXBuiltinEntry(*f)));
  return reg;
}

// Built on first use, so it exists before any static initialiser of another
// module can reach it, and lives until exit.
TRegistry& Registry() {
  static TRegistry reg = BuildRegistry();
  return reg;
}

}  // namespace

std::string LXLowerCase(std::string s) {
  // The cast to unsigned char keeps negative chars out of tolower, where they would be undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string LXExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/c" gives "", while "x/img.tif" gives
  // ".tif" and ".hidden" gives the whole name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return fileName.substr(dot);
}

TIOFormatEntry LXBuiltinEntry(const TLXFormatDescriptor& f) {
  TIOFormatEntry e;
  e.FileType = f.Code;
  e.FullName = f.Name != nullptr ? f.Name : "";
  e.Extensions = f.Extensions;
  e.Internal = true;
  e.DialogPages = f.DialogPages;
  // Placeholders mark the directions the library's codecs handle.
  e.ReadProc = f.Read != nullptr || f.ReadFile != nullptr ? &IOPlaceholderRead : nullptr;
  e.WriteProc = f.Write != nullptr ? &IOPlaceholderWrite : nullptr;
  // Only the first content test decides whether the entry gets a test placeholder.
  e.TestProc = f.Tests[0].Test != nullptr ? &IOPlaceholderTest : nullptr;
  return e;
}

TIOFormatEntry* FindFormatByType(int fileType) {
  for (auto& e : Registry())
    if (e->FileType == fileType) return e.get();
  return nullptr;
}

std::string FormatExtension(int fileType, int index) {
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr || index < 0) return "";
  std::string work = e->Extensions;
  std::string result;
  // Each pass peels off one part, and the loop runs index+1 passes. With "TIF;TIFF" and index 1,
  // pass 0 gives "TIF" and pass 1 gives "TIFF"; index 2 finds the work empty and returns "".
  for (int i = 0; i <= index; ++i) {
    if (work.empty()) return "";
    size_t sep = work.find(';');
    if (sep == std::string::npos) {
      result = work;
      work.clear();
    } else {
      result = work.substr(0, sep);
      work.erase(0, sep + 1);
    }
  }
  return result;
}

int FormatExtensionCount(int fileType) {
  int n = 0;
  while (!FormatExtension(fileType, n).empty()) ++n;
  return n;
}

TIOFormatEntry* FindFormatByExtension(const std::string& extension) {
  std::string ext = LXLowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& e : Registry()) {
    // Walk the list the way FormatExtension does: parts between ";".
    size_t start = 0;
    const std::string& list = e->Extensions;
    while (start < list.size()) {
      size_t sep = list.find(';', start);
      size_t end = sep == std::string::npos ? list.size() : sep;
      // Empty parts are skipped here, so "A;;B" still matches "b", although FormatExtensionCount
      // stops before it.
      if (end > start && LXLowerCase(list.substr(start, end - start)) == ext) return e.get();
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
  }
  return nullptr;
}

bool IsReadableFile(const std::string& fileName) {
  TIOFormatEntry* e = FindFormatByExtension(LXExtractFileExt(fileName));
  return e != nullptr && e->ReadProc != nullptr;
}

void RegisterFileFormat(const TIOFormatEntry& entry) {
  auto e = std::make_unique<TIOFormatEntry>(entry);
  if (e->FullName.size() > IOFormatTextMax) e->FullName.resize(IOFormatTextMax);
  if (e->Extensions.size() > IOFormatTextMax) e->Extensions.resize(IOFormatTextMax);
  // Appended after the built-ins, so lookups by a code or extension already present still return
  // the earlier entry.
  Registry().push_back(std::move(e));
}

void UnregisterFileFormat(int fileType) {
  TRegistry& reg = Registry();
  auto it = std::find_if(reg.begin(), reg.end(), [&](const auto& e) { return e->FileType == fileType; });
  // Only the first entry with the code goes; pointers to it dangle from here on, while pointers to
  // other entries stay valid.
  if (it != reg.end()) reg.erase(it);
}

int FormatRegistryCount() { return static_cast<int>(Registry().size()); }

TIOFormatEntry* FormatRegistryEntry(int index) {
  TRegistry& reg = Registry();
  if (index < 0 || index >= static_cast<int>(reg.size())) return nullptr;
  return reg[static_cast<size_t>(index)].get();
}

void SyncFormatsWithHooks() {
  for (const TLXFormatDescriptor* f : LXFormats()) {
    // Descriptors without hooks keep the directions set when the registry was built.
    if (f->CanRead == nullptr && f->CanWrite == nullptr) continue;
    TIOFormatEntry* e = FindFormatByType(f->Code);
    // Entries added by users are never changed here.
    if (e == nullptr || !e->Internal) continue;
    // Written only when a hook changed, so that listing formats while other
    // threads read the registry stays a read.
    TIOReadProc read = f->CanRead == nullptr || f->CanRead() ? &IOPlaceholderRead : nullptr;
    TIOWriteProc write = f->CanWrite == nullptr || f->CanWrite() ? &IOPlaceholderWrite : nullptr;
    // Permission cannot add a direction the descriptor has no codec for.
    if (f->Read == nullptr && f->ReadFile == nullptr) read = nullptr;
    if (f->Write == nullptr) write = nullptr;
    if (e->ReadProc != read) e->ReadProc = read;
    if (e->WriteProc != write) e->WriteProc = write;
  }
}

std::string FormatDescription(int fileType) {
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr) return "";
  std::string first = FormatExtension(fileType, 0);
  // With FullName "Name" and extensions "tif;tiff", the result is "Name (TIF)".
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e->FullName + " (" + first + ")";
}

namespace {
// Parameter records describe their file type through the registry.
const bool kDescriptionInstalled = [] {
  // Runs during static initialisation of this file, so the hook is set before main.
  IOFileTypeDescHook = &FormatDescription;
  return true;
}();
}  // namespace
