/*
 * Parses name templates into literal and field pieces, checks them, and expands them for one input
 * into a relative output path. Split does the parsing for all three public functions, so a
 * template is split again on each call. ValidateNameTemplate checks the template text once, and
 * ExpandName checks the expanded result again, because fields can give empty or dot names.
 * ParseExifDate fills the date that the {date} field prints.
 */
#include "app/batch/batchnaming.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "imaging/io/ioregistry.h"

namespace fs = std::filesystem;

namespace {

// One piece of a template: literal text or a field with its argument.
struct TPiece {
  bool Field = false;
  std::string Text;  // the literal, or the field's name
  std::string Arg;   // after ':' ("" when none)
};

// The pieces of tpl; reason says what is wrong when it cannot be split.
std::vector<TPiece> Split(const std::string& tpl, std::string& reason) {
  std::vector<TPiece> pieces;
  std::string literal;
  for (size_t i = 0; i < tpl.size(); ++i) {
    const char c = tpl[i];
    // A doubled brace is a literal brace; it is checked first so "}}" is not taken as a stray
    // close.
    if ((c == '{' || c == '}') && i + 1 < tpl.size() && tpl[i + 1] == c) {
      literal += c;
      ++i;
      continue;
    }
    if (c == '}') {
      // Positions count from 1: "a}" reports position 2.
      reason = "a '}' without its '{' at position " + std::to_string(i + 1) + " (write '}}' for a brace)";
      return {};
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    // A field ends at the first "}" after it, so no argument can hold "}".
    const size_t close = tpl.find('}', i);
    if (close == std::string::npos) {
      reason = "the field at position " + std::to_string(i + 1) + " has no closing '}'";
      return {};
    }
    if (!literal.empty()) pieces.push_back({false, literal, {}});
    literal.clear();
    const std::string body = tpl.substr(i + 1, close - i - 1);
    const size_t colon = body.find(':');
    // The name is the text before the first ':' and the argument everything after it: "{n:4}"
    // gives name "n" and argument "4".
    TPiece p{true, body.substr(0, colon), colon == std::string::npos ? "" : body.substr(colon + 1)};
    const bool takesArg = p.Text == "n" || p.Text == "date";
    if (p.Text != "name" && p.Text != "ext" && p.Text != "w" && p.Text != "h" && p.Text != "n" &&
        p.Text != "date" && p.Text != "folder") {
      reason = "unknown field {" + body + "} (fields: {name} {ext} {w} {h} {n} {n:4} {date} {date:%Y-%m-%d} {folder})";
      return {};
    }
    if (colon != std::string::npos && !takesArg) {
      reason = "the field {" + p.Text + "} takes no ':' part";
      return {};
    }
    if (p.Text == "n" && colon != std::string::npos) {
      // Allowing at most two digits keeps stoi in range; widths from 1 to 18 pass.
      if (p.Arg.empty() || p.Arg.size() > 2 || p.Arg.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(p.Arg) < 1 || std::stoi(p.Arg) > 18) {
        reason = "{n:" + p.Arg + "}: the width must be a number from 1 to 18";
        return {};
      }
    }
    if (p.Text == "date" && colon != std::string::npos) {
      if (p.Arg.empty()) {
        reason = "{date:} needs a format such as %Y-%m-%d";
        return {};
      }
      if (p.Arg.find('/') != std::string::npos) {
        reason = "{date:" + p.Arg + "}: a date format cannot hold '/' (use a '/' outside the field for subfolders)";
        return {};
      }
    }
    pieces.push_back(p);
    // The loop's ++i then moves past the closing brace.
    i = close;
  }
  if (!literal.empty()) pieces.push_back({false, literal, {}});
  return pieces;
}

std::string FieldText(const TPiece& p, const TNameFields& f) {
  const std::string file = fs::path(f.Input).filename().string();
  const std::string ext = LXExtractFileExt(file);
  // {name} is the file name minus its extension, and {ext} drops the extension's leading dot.
  if (p.Text == "name") return file.substr(0, file.size() - ext.size());
  if (p.Text == "ext") return ext.empty() ? "" : ext.substr(1);
  if (p.Text == "w") return f.Width >= 0 ? std::to_string(f.Width) : "?";
  if (p.Text == "h") return f.Height >= 0 ? std::to_string(f.Height) : "?";
  if (p.Text == "n") {
    std::string n = std::to_string(f.Number);
    const size_t width = p.Arg.empty() ? 0 : static_cast<size_t>(std::stoi(p.Arg));
    // Padding only widens: Number 7 with {n:4} gives "0007", while 12345 stays "12345".
    if (n.size() < width) n.insert(0, width - n.size(), '0');
    return n;
  }
  if (p.Text == "date") {
    if (!f.HasDate) return "?";
    std::tm t = f.Date;
    char text[256];
    // strftime returns 0 when its result does not fit in 256 bytes, so the field then gives "".
    const size_t len = std::strftime(text, sizeof text, p.Arg.empty() ? "%Y-%m-%d" : p.Arg.c_str(), &t);
    std::string s(text, len);
    for (char& c : s)
      if (c == '/') c = '-';  // %D and %x: no subfolders from a date
    return s;
  }
  // folder: the name of the folder holding the input, through "." and "..".
  std::error_code ec;
  // The path is made absolute and normalized before taking its parent, so "raw/../photos/x.jpg"
  // seen from "/data" gives "photos".
  const fs::path parent = fs::absolute(fs::path(f.Input), ec).lexically_normal().parent_path();
  return parent.filename().string();
}

}  // namespace

std::string ValidateNameTemplate(const std::string& tpl) {
  if (tpl.empty()) return "the name template is empty";
  if (tpl[0] == '/') return "the name template '" + tpl + "' is an absolute path (names are below the output folder)";
  std::string reason;
  // Only the reason is used here; the pieces are dropped.
  Split(tpl, reason);
  if (!reason.empty()) return reason;
  // Components are checked on the template text, so "a//b", a trailing "/" and "." or ".." parts
  // are refused before any input is seen.
  size_t start = 0;
  for (;;) {
    const size_t slash = tpl.find('/', start);
    const std::string part = tpl.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) return "the name template '" + tpl + "' has an empty folder or file name";
    if (part == "." || part == "..") return "the name template '" + tpl + "' leaves the output folder ('" + part + "')";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return "";
}

bool NameNeedsReading(const std::string& tpl) {
  std::string reason;
  // An invalid template splits into no pieces and so needs no reading.
  for (const TPiece& p : Split(tpl, reason))
    if (p.Field && (p.Text == "w" || p.Text == "h" || p.Text == "date")) return true;
  return false;
}

std::string ExpandName(const std::string& tpl, const TNameFields& fields, std::string& reason) {
  reason.clear();
  std::string out;
  for (const TPiece& p : Split(tpl, reason)) out += p.Field ? FieldText(p, fields) : p.Text;
  // On a split failure the loop ran over no pieces, and the reason is already set.
  if (!reason.empty()) return "";
  size_t start = 0;
  // Fields can still give bad parts: with "{ext}/{name}", an input without an extension gives an
  // empty first component.
  for (;;) {
    const size_t slash = out.find('/', start);
    const std::string part = out.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) {
      reason = "the name template '" + tpl + "' gives an empty name for " + fields.Input;
      return "";
    }
    if (part == "." || part == "..") {
      reason = "the name template '" + tpl + "' gives '" + out + "' for " + fields.Input + ", outside the output folder";
      return "";
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool ParseExifDate(const std::string& text, std::tm& date) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char end = 0;
  // At least six fields must convert; %c only takes one character after the seconds, and such a
  // character is accepted.
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) < 6) return false;
  // Seconds up to 60 allow a leap second; the day is not checked against the month.
  if (y < 1800 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 ||
      mi < 0 || s < 0)
    return false;
  date = std::tm{};
  date.tm_year = y - 1900;
  date.tm_mon = mo - 1;
  date.tm_mday = d;
  date.tm_hour = h;
  date.tm_min = mi;
  date.tm_sec = s;
  // Weekday and day of the year for strftime.
  std::tm copy = date;
  const time_t t = timegm(&copy);
  std::tm full{};
  if (gmtime_r(&t, &full) != nullptr) {
    date.tm_wday = full.tm_wday;
    date.tm_yday = full.tm_yday;
  }
  date.tm_isdst = -1;
  return true;
}
