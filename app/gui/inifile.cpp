/*
 * Keeps a settings file in memory as an ordered list of sections, each an ordered list of
 * key/value pairs, parsed once by the constructor and written back only by UpdateFile. Section and
 * key names compare without regard to case. Reads take the first matching key in file order across
 * all sections of that name; writes change or append within the first section of that name. Reads
 * never fail: a missing file gives an empty store and a missing or unparsable value gives the
 * caller's default.
 */
#include "app/gui/inifile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace {

// isspace also removes tabs and the '\r' of CRLF lines, so "Left=10\r" reads as "10".
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Case-blind byte comparison: "Form" matches "FORM"; strings of different length never match.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::ifstream in(fileName_);
  std::string line;
  TSection* current = nullptr;
  // A missing or unreadable file makes getline fail at once, so the store starts empty.
  while (std::getline(in, line)) {
    line = Trim(line);
    // Blank lines and ';' comments are skipped here and so are not written back by UpdateFile.
    if (line.empty() || line[0] == ';') continue;
    // "[ Form ]" gives the section "Form"; a repeated section name becomes a second entry.
    if (line.front() == '[' && line.back() == ']') {
      sections_.push_back({Trim(line.substr(1, line.size() - 2)), {}});
      current = &sections_.back();
      continue;
    }
    const size_t eq = line.find('=');
    // Lines before the first section or without '=' are dropped; "a=b=c" splits at the first '='
    // into key "a" and value "b=c".
    if (current == nullptr || eq == std::string::npos) continue;
    current->Values.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
}

const std::string* TIniFile::Find(const std::string& section, const std::string& key) const {
  for (const TSection& s : sections_) {
    if (!SameText(s.Name, section)) continue;
    for (const auto& [k, v] : s.Values)
      if (SameText(k, key)) return &v;
  }
  return nullptr;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const std::string* v = Find(section, key);
  // A key present with an empty value reads as the default.
  if (v == nullptr || v->empty()) return def;
  int value = 0;
  const char* end = v->data() + v->size();
  // The whole value must parse: "12px", "+5" and a number outside int such as "99999999999" all
  // give def, while "-3" reads as -3.
  auto [ptr, ec] = std::from_chars(v->data(), end, value);
  return ec == std::errc() && ptr == end ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero integer is true; words such as "true" do not parse and give def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const std::string* v = Find(section, key);
  return v == nullptr ? def : *v;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  auto s = std::find_if(sections_.begin(), sections_.end(), [&](const TSection& x) { return SameText(x.Name, section); });
  if (s == sections_.end()) {
    sections_.push_back({section, {}});
    // push_back can move the vector, so the iterator is taken afresh from the new end.
    s = sections_.end() - 1;
  }
  for (auto& [k, v] : s->Values)
    if (SameText(k, key)) {
      v = value;
      return;
    }
  // A new key goes after the section's existing keys; a new section went to the end of the file
  // above.
  s->Values.emplace_back(key, value);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::UpdateFile() const {
  std::ofstream out(fileName_, std::ios::trunc);
  if (!out) return false;
  bool first = true;
  for (const TSection& s : sections_) {
    if (!first) out << "\n";
    first = false;
    // Sections are separated by one blank line and keys written as key=value without blanks.
    out << "[" << s.Name << "]\n";
    for (const auto& [k, v] : s.Values) out << k << "=" << v << "\n";
  }
  // The stream's state after all writes: false if any of them failed.
  return static_cast<bool>(out);
}
