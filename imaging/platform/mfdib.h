// Device-independent bitmaps inside metafile records: the info header, color
// table and pixel bits decoded into 32-bit pixels (0x00RRGGBB, top row first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TMFDib {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // Width * Height, top row first
  bool BottomUp = true;          // rows were stored bottom row first
};

// Decodes a DIB whose info header (with color table) is info[0..infoSize)
// and whose bits are bits[0..bitsSize). Uncompressed 1-, 4-, 8-, 16-, 24-
// and 32-bit DIBs (and bit fields for 16 and 32). palette (may be null)
// gives the colors when the color table holds 16-bit palette indexes.
// False for anything else or when the data is too short.
bool MFDecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                 bool paletteIndexes, const std::vector<uint32_t>* palette, int64_t maxPixels, TMFDib& dib);

// The size of the info header plus color table of the packed DIB at data
// (0 when it cannot be read): where its bits start.
size_t MFDibInfoSize(const uint8_t* data, size_t size, bool paletteIndexes);
