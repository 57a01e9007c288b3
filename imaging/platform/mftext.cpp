/*
 * Converts metafile text to UTF-8 one code point at a time. MFAnsiToUtf8 treats bytes as
 * Windows-1252: it looks up 0x80..0x9F in a table and uses the byte value as the code point for
 * every other byte. MFUtf16ToUtf8 joins surrogate pairs from little-endian units. Both pass each
 * code point to Append, which drops C0 controls and DEL and writes the 1- to 4-byte UTF-8 form.
 */
#include "imaging/platform/mftext.h"

namespace {

void Append(std::string& s, uint32_t c) {
  // Everything below 0x20 is dropped, including NUL, tab and line breaks.
  if (c < 0x20 || c == 0x7F) return;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows-1252 0x80..0x9F (0: undefined, shown as U+FFFD).
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string MFAnsiToUtf8(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (b >= 0x80 && b < 0xA0) {
      const uint16_t c = kCp1252High[b - 0x80];
      Append(s, c != 0 ? c : 0xFFFD);
    } else {
      Append(s, b);
    }
  }
  return s;
}

std::string MFUtf16ToUtf8(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);
    // A high surrogate pairs only with a low surrogate right after it. For example, D83D DE00
    // gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint32_t d = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      } else {
        // An unpaired high surrogate becomes U+FFFD, and the next unit is then read on its own.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      // A lone low surrogate, or a high surrogate in the last unit, also becomes U+FFFD.
      c = 0xFFFD;
    }
    Append(s, c);
  }
  return s;
}
