// The small coders of the page writers (module pagecoders): fitting an image
// to a page, ASCII base-85 text and the run-length format of the
// RunLengthDecode filter (both as PostScript and PDF define them).
#pragma once

#include <cstdint>
#include <vector>

// The largest size with the image's aspect ratio inside boxWidth x boxHeight:
// each side is Trunc(side * s) with s = min(boxWidth / width, boxHeight / height),
// 0 becoming 1. Nothing is computed (false, outputs untouched) when width or
// height is 0 or less.
bool FitToPage(int width, int height, int boxWidth, int boxHeight, int& fittedWidth, int& fittedHeight);

// Appends the base-85 text of length bytes to output: groups of 4 bytes
// (big-endian), "z" for a zero group, 5 characters otherwise, n + 1 characters
// for a final group of n bytes; CR LF after a group once 75 or more characters
// stand on the line; "~>" CR LF at the end. Returns the bytes appended and adds
// the group characters (no line breaks, no end marker) to count.
int64_t Ascii85Encode(const uint8_t* data, int64_t length, std::vector<uint8_t>& output, int64_t& count);

// Appends the run-length coding of length bytes to output: runs of 2..128
// equal bytes as (1 - n) mod 256 and the byte, literal blocks of 1..128 bytes
// as n - 1 and the bytes, then the end byte 128. Returns the bytes appended.
int64_t RunLengthEncode(const uint8_t* data, int64_t length, std::vector<uint8_t>& output);
