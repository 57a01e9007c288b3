/*
 * Produces the PDF text of each object kind by appending to one string. Containers call AppendText
 * on their children in order, so a whole tree comes out in one pass; Text and WriteToStream are
 * the two ways in. Strings become escaped literals, or UTF-16BE hexadecimal after lenient UTF-8
 * decoding when they hold non-ASCII bytes. Names and numbers are brought to PDF's escaping and
 * decimal forms.
 */
#include "imaging/codecs/page/pdfobjects.h"

#include <cmath>
#include <cstdio>

#include "imaging/model/lxstream.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// High nibble first, upper case: 0x2F gives "2F".
void AppendHex(std::string& out, uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands
// for itself (Latin-1).
std::vector<uint32_t> CodePoints(const std::string& s) {
  std::vector<uint32_t> cps;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<uint8_t>(s[i]);
    int len = 0;
    uint32_t cp = b;
    // Lead bytes C2..DF, E0..EF and F0..F4 start two-, three- and four-byte sequences. C0 and C1
    // are never leads, which rules out overlong two-byte forms. For C3 A9 the code point is (0x03
    // << 6) | 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
    bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogate values and values past 0x10FFFF are refused.
    // The lead byte then stands alone and decoding resumes at the next byte.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      cps.push_back(b);
      ++i;
    } else {
      cps.push_back(cp);
      i += static_cast<size_t>(len);
    }
  }
  return cps;
}

void AppendUtf16Unit(std::string& out, uint32_t u) {
  AppendHex(out, static_cast<uint8_t>(u >> 8));
  AppendHex(out, static_cast<uint8_t>(u & 0xFF));
}

}  // namespace

void TLXPDFObject::WriteToStream(TLXStream& stream) {
  // Records the absolute stream position; EndPdfDocument replaces it afterwards with an offset
  // counted from the document start.
  Offset = static_cast<int32_t>(stream.Position());
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string TLXPDFObject::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

void TLXPDFRefObject::AppendText(std::string& out) const {
  out += std::to_string(RefNumber) + " " + std::to_string(Generation) + " R";
}

void TLXPDFBooleanObject::AppendText(std::string& out) const { out += Value != 0 ? "true" : "false"; }

void TLXPDFNumericObject::AppendText(std::string& out) const {
  // Whole values below 1e15 in size are written as integers: 3.0 gives "3".
  if (std::isfinite(Value) && Value == std::trunc(Value) && std::fabs(Value) < 1e15) {
    out += std::to_string(static_cast<long long>(Value));
    return;
  }
  // Infinity and NaN have no PDF form and are written as 0.
  if (!std::isfinite(Value)) {
    out += "0";
    return;
  }
  // Plain decimal notation: PDF has no exponent form.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", Value);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  out += s;
}

void TLXPDFStringObject::AppendText(std::string& out) const {
  bool ascii = true;
  for (const char c : Text_)
    if (static_cast<uint8_t>(c) > 0x7E) ascii = false;
  // Any byte above 0x7E switches the whole string to the hexadecimal form; the test runs on bytes,
  // before decoding.
  if (!ascii) {
    out += "<FEFF";
    for (const uint32_t cp : CodePoints(Text_)) {
      // Code points past 0xFFFF become a surrogate pair: U+1F600 gives v = 0xF600, then D83D and
      // DE00.
      if (cp >= 0x10000) {
        const uint32_t v = cp - 0x10000;
        AppendUtf16Unit(out, 0xD800 + (v >> 10));
        AppendUtf16Unit(out, 0xDC00 + (v & 0x3FF));
      } else {
        AppendUtf16Unit(out, cp);
      }
    }
    out += '>';
    return;
  }
  out += '(';
  for (const char c : Text_) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Remaining control bytes and DEL become three-digit octal escapes: 0x01 gives \001.
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(static_cast<uint8_t>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += ')';
}

void TLXPDFNameObject::AppendText(std::string& out) const {
  out += '/';
  for (const char c : Name) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x21 || b > 0x7E || std::string_view("#()<>[]{}/%").find(c) != std::string_view::npos) {
      out += '#';
      AppendHex(out, b);
    } else {
      out += c;
    }
  }
}

TLXPDFObject* TLXPDFArrayObject::Add(TLXPDFObjectPtr item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void TLXPDFArrayObject::AppendText(std::string& out) const {
  out += '[';
  for (const TLXPDFObjectPtr& item : items_) {
    item->AppendText(out);
    out += ' ';
  }
  out += ']';
}

TLXPDFObject* TLXPDFDictionaryObject::Add(const std::string& key, TLXPDFObjectPtr value) {
  entries_.emplace_back(key, std::move(value));
  return entries_.back().second.get();
}

TLXPDFObject* TLXPDFDictionaryObject::Insert(int index, const std::string& key, TLXPDFObjectPtr value) {
  // Out-of-range indexes are clamped, so -1 inserts first and a large index appends.
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  auto it = entries_.emplace(entries_.begin() + index, key, std::move(value));
  return it->second.get();
}

TLXPDFObject* TLXPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v.get();
  return nullptr;
}

void TLXPDFDictionaryObject::Set(const std::string& key, TLXPDFObjectPtr value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return;
    }
  Add(key, std::move(value));
}

void TLXPDFDictionaryObject::AppendText(std::string& out) const {
  out += "<< ";
  for (const auto& [key, value] : entries_) {
    out += '/';
    out += key;
    out += ' ';
    value->AppendText(out);
    out += '\n';
  }
  out += ">>";
}

TLXPDFStreamObject::TLXPDFStreamObject() { Dictionary.Add("Length", PdfNumber(0)); }

void TLXPDFStreamObject::AppendText(std::string& out) const {
  // The length entry is brought up to date on a copy of its text only.
  std::string dict = "<< ";
  // Keys come from the dictionary, but Length is written as the current data size, so the stored 0
  // never reaches the output; other values go through their own Text.
  for (int i = 0; i < Dictionary.Count(); ++i) {
    const std::string& key = Dictionary.Key(i);
    dict += '/';
    dict += key;
    dict += ' ';
    dict += key == "Length" ? std::to_string(Data.size()) : Dictionary.Find(key)->Text();
    dict += '\n';
  }
  dict += ">>";
  out += dict;
  out += "\nstream\n";
  out.append(reinterpret_cast<const char*>(Data.data()), Data.size());
  out += "\nendstream";
}
