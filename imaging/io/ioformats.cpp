/*
 * Keeps the list of format descriptors: the built-in ones, copied once on first use, followed by
 * those added at run time. Lookups scan it in order, so the first matching descriptor wins. Adding
 * or removing a format keeps the format registry in step. Extension matching compares in lower
 * case, and the detection order and writing options are derived fresh from the list on each call.
 */
#include "imaging/io/ioformats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"

namespace {

// Holds pointers only; added descriptors are not copied, which is why they must outlive their use.
std::vector<const TLXFormatDescriptor*>& List() {
  static std::vector<const TLXFormatDescriptor*> list = [] {
    const std::span<const TLXFormatDescriptor* const> builtin = LXBuiltinFormats();
    return std::vector<const TLXFormatDescriptor*>(builtin.begin(), builtin.end());
  }();
  return list;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a ";"-separated list holds the item (compared in lower case).
bool ListHas(const char* list, const std::string& item) {
  // The item must already be lower case; only the list side is lowered. Lengths are compared
  // first: for "TIF;TIFF" and "tiff" the first segment (3 characters) is skipped without lowering,
  // and the second matches. An empty list or a trailing ";" ends the loop with false.
  const char* p = list;
  while (*p != 0) {
    const char* end = std::strchr(p, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == item.size() && Lower(std::string(p, n)) == item) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

// The extension without its dot, lower case; "" when it is not ".X...".
std::string BareExtension(const std::string& extension) {
  // Needs at least one character after the dot, so a returned extension is never empty.
  if (extension.size() < 2 || extension[0] != '.') return "";
  return Lower(extension.substr(1));
}

}  // namespace

std::string TLXDetectHead::Text(int n) const {
  std::string s;
  // Stops at n, at the bytes read or at the first zero byte, whichever comes first.
  for (int i = 0; i < n && i < Avail && Bytes[i] != 0; ++i) s.push_back(static_cast<char>(Bytes[i]));
  return s;
}

bool TLXDetectHead::StartsWith(std::string_view s) const {
  // Too few bytes read means no match, and memcmp never reads past Avail.
  return Avail >= static_cast<int64_t>(s.size()) && std::memcmp(Bytes, s.data(), s.size()) == 0;
}

std::span<const TLXFormatDescriptor* const> LXFormats() { return List(); }

bool LXAddFormat(const TLXFormatDescriptor& format) {
  // Code 0 is refused because it is lxftUnknown; a duplicate code leaves the list and registry
  // untouched.
  if (format.Code == lxftUnknown || LXFindFormat(format.Code) != nullptr) return false;
  List().push_back(&format);
  if (format.Registered && format.Name != nullptr) RegisterFileFormat(LXBuiltinEntry(format));
  return true;
}

void LXRemoveFormat(int code) {
  std::vector<const TLXFormatDescriptor*>& list = List();
  const size_t builtin = LXBuiltinFormats().size();
  // Scanning starts after the built-in entries, so a built-in code is never removed; a code not
  // found does nothing.
  for (size_t i = builtin; i < list.size(); ++i)
    if (list[i]->Code == code) {
      if (list[i]->Registered && list[i]->Name != nullptr) UnregisterFileFormat(code);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

const TLXFormatDescriptor* LXFindFormat(int code) {
  for (const TLXFormatDescriptor* f : List())
    if (f->Code == code) return f;
  return nullptr;
}

const TLXFormatDescriptor* LXFindSaveFormat(const std::string& extension) {
  const std::string ext = BareExtension(extension);
  if (ext.empty()) return nullptr;
  // In list order, so a built-in format keeps an extension that an added format also lists.
  for (const TLXFormatDescriptor* f : List())
    if (ListHas(f->SaveExtensions, ext)) return f;
  return nullptr;
}

const TLXFormatDescriptor* LXFindFileReader(const std::string& extension) {
  const std::string ext = BareExtension(extension);
  if (ext.empty()) return nullptr;
  for (const TLXFormatDescriptor* f : List())
    if (f->ReadFile != nullptr && ListHas(f->Extensions, ext)) return f;
  return nullptr;
}

std::string LXFormatName(int code) {
  const TLXFormatDescriptor* f = LXFindFormat(code);
  if (f != nullptr && f->Name != nullptr) return f->Name;
  return "type " + std::to_string(code);
}

std::string LXWritableExtensions(const char* separator) {
  std::string out;
  for (const TLXFormatDescriptor* f : List()) {
    if (f->Write == nullptr) continue;
    std::string list = f->SaveExtensions;
    size_t start = 0;
    // Extensions are copied as the descriptor spells them; a separator goes before every one but
    // the first, so "tif;tiff" then "jpg" with ", " give "tif, tiff, jpg".
    while (start < list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (!out.empty()) out += separator;
      out += list.substr(start, end - start);
      start = end + 1;
    }
  }
  return out;
}

std::vector<TLXOrderedTest> LXDetectionOrder() {
  std::vector<TLXOrderedTest> tests;
  for (const TLXFormatDescriptor* f : List())
    for (const TLXContentTest& t : f->Tests)
      if (t.Test != nullptr) tests.push_back({f->Code, t});
  // stable_sort keeps list order among tests of one priority, and a descriptor's own tests in
  // their slot order.
  std::stable_sort(tests.begin(), tests.end(), [](const TLXOrderedTest& a, const TLXOrderedTest& b) {
    return a.Test.Priority < b.Test.Priority;
  });
  return tests;
}

std::vector<const TLXFormatOption*> LXWritingOptions() {
  std::vector<const TLXFormatOption*> options;
  for (const TLXFormatDescriptor* f : List()) {
    if (f->Write == nullptr) continue;
    // The first writable descriptor that declares a name supplies its option; later ones of that
    // name are skipped.
    for (const TLXFormatOption& o : f->Options)
      if (std::none_of(options.begin(), options.end(),
                       [&](const TLXFormatOption* seen) { return std::strcmp(seen->Name, o.Name) == 0; }))
        options.push_back(&o);
  }
  return options;
}

void LXApplyOption(const TLXFormatOption& option, int value, TIOParamsVals& params) {
  if (option.Apply != nullptr)
    option.Apply(params, value);
  else
    params.FormatOptions[option.Name] = value;
}

void LXApplyFormatOptions(const TLXFormatDescriptor& format, const std::map<std::string, int>& values,
                          TIOParamsVals& params) {
  for (const TLXFormatOption& o : format.Options)
    if (const auto it = values.find(o.Name); it != values.end()) LXApplyOption(o, it->second, params);
}
