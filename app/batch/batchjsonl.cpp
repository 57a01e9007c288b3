/*
 * Writes the per-file JSON Lines report: JsonlLine builds one object per result, JsonQuoted
 * escapes each string and replaces bytes that are not valid UTF-8, and a hex copy of a non-UTF-8
 * name keeps its exact bytes. TJsonlReport owns one descriptor opened for appending and writes
 * each finished line under a mutex, so lines from worker threads stay whole.
 */
#include "app/batch/batchjsonl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The length of the UTF-8 sequence at s[i] (1..4), 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not).
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned min = 0, cp = 0;
  // The lead byte gives the length and the payload bits: 110xxxxx two bytes, 1110xxxx three,
  // 11110xxx four; a continuation byte or 0xF8 and above gives 0.
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Example: "é" is C3 A9, giving cp 0xE9, at least 0x80, so 2; the overlong C0 80 gives cp 0,
  // below 0x80, so 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Negative values, the sizes not known, print as null.
std::string Number(int64_t v) { return v < 0 ? "null" : std::to_string(v); }

}  // namespace

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Valid multibyte sequences are copied as raw UTF-8, not escaped.
    if (n > 1) {
      out.append(text, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

const char* OutcomeWord(TBatchOutcome outcome) {
  switch (outcome) {
    case boWritten: return "written";
    case boSkipped: return "skipped";
    case boUnsupported: return "unsupported";
    case boRefused: return "refused";
    case boClash: return "clash";
    case boNotAFile: return "missing";
    // Read and write errors, and any value the switch does not name, report as "failed".
    case boReadError:
    case boWriteError: break;
  }
  return "failed";
}

std::string JsonlLine(const TBatchFileResult& f) {
  std::string line = "{\"input\":" + JsonQuoted(f.File);
  // JsonQuoted has already replaced the bad bytes, so input_hex is the only place the name
  // survives exactly.
  if (!IsUtf8(f.File)) line += ",\"input_hex\":\"" + Hex(f.File) + "\"";
  line += ",\"output\":" + (f.OutputFile.empty() ? std::string("null") : JsonQuoted(f.OutputFile));
  // An empty output counts as UTF-8, so a null output never gets output_hex.
  if (!IsUtf8(f.OutputFile)) line += ",\"output_hex\":\"" + Hex(f.OutputFile) + "\"";
  line += ",\"status\":\"" + std::string(OutcomeWord(f.Outcome)) + "\"";
  line += ",\"reason\":" + (f.Reason.empty() ? std::string("null") : JsonQuoted(f.Reason));
  line += ",\"warnings\":[";
  for (size_t i = 0; i < f.Warnings.size(); ++i) line += (i > 0 ? "," : "") + JsonQuoted(f.Warnings[i]);
  line += "]";
  line += ",\"source_width\":" + Number(f.SourceWidth) + ",\"source_height\":" + Number(f.SourceHeight) +
          ",\"source_bytes\":" + Number(f.SourceBytes);
  line += ",\"output_width\":" + Number(f.OutputWidth) + ",\"output_height\":" + Number(f.OutputHeight) +
          ",\"output_bytes\":" + Number(f.OutputBytes);
  // Milliseconds is rounded to the nearest whole number.
  line += ",\"ms\":" + std::to_string(std::llround(f.Milliseconds)) + "}\n";
  return line;
}

TJsonlReport::~TJsonlReport() {
  if (fd_ >= 0) close(fd_);
}

bool TJsonlReport::Open(const std::string& path, std::string& reason) {
  // O_APPEND puts each write at the current end, even when another process appends to the same
  // file.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) reason = "cannot create the report " + path + ": " + std::strerror(errno);
  return fd_ >= 0;
}

void TJsonlReport::Add(const TBatchFileResult& file) {
  // Without a successful Open, Add does nothing.
  if (fd_ < 0) return;
  const std::string line = JsonlLine(file);
  std::lock_guard<std::mutex> guard(lock_);
  // One write for the whole line; a short write (a full disk) is finished
  // from where it stopped rather than leaving half a line.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR, or a zero-byte write, ends the loop and drops the rest of the
    // line.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
