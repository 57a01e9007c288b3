// The CIFF heap of Canon CRW files: the records identification and the
// metadata need, from the heap and its sub-heaps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

struct TCiffInfo {
  std::string Description, Make, Model, Software;
  int32_t ImageWidth = 0, ImageHeight = 0;  // 0x1810
  std::vector<std::pair<int64_t, int64_t>> Jpegs;  // embedded JPEGs: offset, length
  std::vector<uint16_t> MakerNote4, MakerNote1;    // 0x102A, 0x102D
  int Heaps = 0;  // heaps read so far (at most kMaxCiffHeaps)
};

// Heaps read from one file at most: sub-heaps that point back at their
// parents would otherwise multiply the work.
constexpr int kMaxCiffHeaps = 64;

// Reads the heap spanning start..end (the directory offset in its last 4
// bytes, relative to start). Records that leave the heap are skipped.
void ParseCiffHeap(const TRawData& d, int64_t start, int64_t end, TCiffInfo& info, int depth = 0);

// The maker-note tags 4 and 1 as a little-endian directory image.
std::vector<uint8_t> CiffMakerNote(const TCiffInfo& info);

}  // namespace lxraw
