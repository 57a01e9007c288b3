// Text of metafile records to UTF-8: 8-bit text (Windows-1252) and UTF-16.
// Control characters and NULs are dropped; the result is always valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string MFAnsiToUtf8(const uint8_t* p, size_t n);
// n code units of little-endian UTF-16; unpaired surrogates become U+FFFD.
std::string MFUtf16ToUtf8(const uint8_t* p, size_t n);
