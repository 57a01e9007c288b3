/*
 * Decodes and encodes rows of two-color pixels in the ITU-T T.4 and T.6 fax codings:
 * one-dimensional rows (MH, and G3 rows that start with an EOL), G3 two-dimensional rows and G4
 * rows. Decoding walks binary trees built once from the code tables (Trees) over a TFaxBits view
 * of the data in either fill order, and writes rows that start white, where a 0 bit is black.
 * Two-dimensional calls share refLine with the caller, and each call replaces it with the row it
 * just produced. Encoders take rows where a 1 bit is black and pack codes through TFaxWriter,
 * which keeps the unfinished byte in the caller's pendingBits and pendingByte so that successive
 * rows join without padding. A call with a null row ends a G3 or G4 sequence.
 */
#include "imaging/codecs/coders/ccitt.h"

#include <algorithm>
#include <cstring>

#include "imaging/model/lxstream.h"

namespace {

// ---- Code tables (ITU-T T.4) -----------------------------------------------

struct TFaxCode {
  // The code sits in the low len bits, and its highest of those bits is read or written first,
  // both by TFaxTree::Add and by TFaxWriter::Put.
  uint16_t bits;  // code, right-aligned
  uint8_t len;
};

// Terminating codes, runs 0..63.
constexpr TFaxCode kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr TFaxCode kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes, runs 64, 128, .. 1728 (index run / 64 - 1).
constexpr TFaxCode kWhiteMakeup[27] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},
    {0x65, 8},  {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},
    {0xD4, 9},  {0xD5, 9},  {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},
    {0xDB, 9},  {0x98, 9},  {0x99, 9},  {0x9A, 9},  {0x18, 6},  {0x9B, 9},
};
constexpr TFaxCode kBlackMakeup[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// Extended make-up codes of both colors, runs 1792, 1856, .. 2560.
constexpr TFaxCode kExtMakeup[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr TFaxCode kEOL = {0x001, 12};

// Two-dimensional mode codes.
enum TFaxMode : int { fmPass, fmHorizontal, fmV0, fmVR1, fmVR2, fmVR3, fmVL1, fmVL2, fmVL3, fmExtension, fmEOL };
constexpr TFaxCode kPassCode = {0x1, 4};
constexpr TFaxCode kHorizontalCode = {0x1, 3};
// Vertical codes for a1 - b1 = -3..3.
constexpr TFaxCode kVerticalCodes[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1},
                                        {0x03, 3}, {0x03, 6}, {0x03, 7}};

// ---- Decoding trees ----------------------------------------------------------

// Leaf values of the run trees besides run lengths.
constexpr int kLeafEOL = -1;
constexpr int kLeafNoPixels = -2;
// Results of a tree walk besides leaf values.
constexpr int kNotFound = -100;
constexpr int kOutOfData = -101;

class TFaxTree {
 public:
  // Follows the code from its top bit, creating nodes as needed; a child index of -1 means there
  // is no branch yet. Adding a second value at the same path overwrites the first.
  void Add(uint32_t bits, int len, int value) {
    int node = 0;
    for (int i = len - 1; i >= 0; --i) {
      const int b = (bits >> i) & 1;
      if (nodes_[node].child[b] < 0) {
        nodes_[node].child[b] = static_cast<int>(nodes_.size());
        nodes_.push_back(TNode{});
      }
      node = nodes_[node].child[b];
    }
    nodes_[node].leaf = value;
    nodes_[node].isLeaf = true;
  }
  // Adds "k zeros then 1" for k in [from, to].
  void AddZeroRuns(int from, int to, int value) {
    // Add(1, k + 1) is a (k+1)-bit code whose value is 1, which is k zero bits followed by a
    // single 1; for k = 11 that is the 12-bit EOL.
    for (int k = from; k <= to; ++k) Add(1, k + 1, value);
  }

  // Walks the tree from bit pos (at most 32 bits). On a leaf, pos moves past the
  // code and the leaf value is returned; otherwise pos stays and kNotFound or
  // kOutOfData is returned.
  template <typename TBits>
  int Decode(const TBits& in, int64_t& pos) const {
    // The walk stops at the first leaf it reaches, so a code that is a prefix of a longer one
    // hides the longer one.
    int node = 0;
    int64_t p = pos;
    for (int i = 0; i < 32; ++i) {
      // A code cut off by the end of the data reports kOutOfData even when some of its bits
      // matched.
      if (!in.Inside(p)) return kOutOfData;
      node = nodes_[node].child[in.Bit(p)];
      ++p;
      if (node < 0) return kNotFound;
      if (nodes_[node].isLeaf) {
        pos = p;
        return nodes_[node].leaf;
      }
    }
    return kNotFound;
  }

 private:
  struct TNode {
    int child[2] = {-1, -1};
    int leaf = 0;
    bool isLeaf = false;
  };
  // Node 0 is the root and exists from construction, so Add and Decode can always start there.
  std::vector<TNode> nodes_ = std::vector<TNode>(1);
};

// Each run tree holds terminating runs 0..63, make-up runs 64..1728 and the shared extended
// make-ups 1792..2560. It also treats 8 to 10 zeros followed by a 1 as a code that adds no pixels.
// The mode tree holds the two-dimensional codes, the extension codes and EOL.
struct TFaxTrees {
  TFaxTree run[2];  // 0 white, 1 black
  TFaxTree mode;

  TFaxTrees() {
    const TFaxCode* term[2] = {kWhiteTerm, kBlackTerm};
    const TFaxCode* makeup[2] = {kWhiteMakeup, kBlackMakeup};
    for (int c = 0; c < 2; ++c) {
      for (int r = 0; r < 64; ++r) run[c].Add(term[c][r].bits, term[c][r].len, r);
      for (int i = 0; i < 27; ++i) run[c].Add(makeup[c][i].bits, makeup[c][i].len, (i + 1) * 64);
      for (int i = 0; i < 13; ++i) run[c].Add(kExtMakeup[i].bits, kExtMakeup[i].len, 1792 + i * 64);
      run[c].AddZeroRuns(8, 10, kLeafNoPixels);
      run[c].AddZeroRuns(11, 31, kLeafEOL);  // EOL, also after fill zeros
    }
    mode.Add(kPassCode.bits, kPassCode.len, fmPass);
    mode.Add(kHorizontalCode.bits, kHorizontalCode.len, fmHorizontal);
    // Listed in kVerticalCodes order, where index a1 - b1 + 3 runs from -3 (VL3) up to +3 (VR3).
    const int vmodes[7] = {fmVL3, fmVL2, fmVL1, fmV0, fmVR1, fmVR2, fmVR3};
    for (int i = 0; i < 7; ++i) mode.Add(kVerticalCodes[i].bits, kVerticalCodes[i].len, vmodes[i]);
    mode.Add(0x0F, 10, fmExtension);   // 0000001111: two-dimensional extension, uncompressed
    mode.Add(0x0F, 12, fmExtension);   // 000000001111: one-dimensional extension, uncompressed
    mode.Add(kEOL.bits, kEOL.len, fmEOL);
  }
};

// Built once, on first use; freed at exit.
const TFaxTrees& Trees() {
  static const TFaxTrees trees;
  return trees;
}

// Bit access to coded data in either fill order.
class TFaxBits {
 public:
  // With null data or a length of zero or less, bitLen_ is 0, so Inside is false everywhere. A
  // fillOrder of 2 means the least significant bit of each byte comes first; any other value means
  // the most significant bit comes first.
  TFaxBits(const uint8_t* data, int64_t len, int fillOrder)
      : data_(data), bitLen_(data != nullptr && len > 0 ? len * 8 : 0), lsbFirst_(fillOrder == 2) {}
  bool Inside(int64_t pos) const { return pos >= 0 && pos < bitLen_; }
  int Bit(int64_t pos) const {
    const uint8_t b = data_[pos >> 3];
    const int k = static_cast<int>(pos & 7);
    // Example: for the byte 0x80, position 0 reads 1 in MSB-first order, while in LSB-first order
    // only position 7 reads 1.
    return lsbFirst_ ? (b >> k) & 1 : (b >> (7 - k)) & 1;
  }
  int64_t BitLen() const { return bitLen_; }

 private:
  const uint8_t* data_;
  int64_t bitLen_;
  bool lsbFirst_;
};

// ---- Row helpers ---------------------------------------------------------------

int RowBytes(int width) { return width > 0 ? (width + 7) / 8 : 0; }

// Pixel p of a line is black when its bit equals blackBit.
inline bool IsBlack(const uint8_t* line, int p, int blackBit) {
  // Decoded rows and encoder rows always put the leftmost pixel in the high bit of each byte,
  // whatever the fill order of the coded data.
  return ((line[p >> 3] >> (7 - (p & 7))) & 1) == blackBit;
}

// First position p >= start (p < width) whose pixel is black (wantBlack) or
// white; width when there is none. Whole bytes are skipped at once.
int FindColor(const uint8_t* line, int width, int start, bool wantBlack, int blackBit) {
  // A negative start, such as a0 + 1 when a0 is -1, counts from column 0.
  if (start < 0) start = 0;
  // A byte made only of pixels of the other color.
  const uint8_t skipByte = (wantBlack == (blackBit == 1)) ? 0x00 : 0xFF;
  int p = start;
  while (p < width) {
    // Whole-byte skips happen only on byte boundaries, and only when the whole byte lies inside
    // width. Pixels in the last partial byte are tested one at a time, so padding bits past width
    // are never counted.
    if ((p & 7) == 0 && p + 8 <= width && line[p >> 3] == skipByte) {
      p += 8;
      continue;
    }
    if (IsBlack(line, p, blackBit) == wantBlack) return p;
    ++p;
  }
  return width;
}

// b1 and b2 on the reference line for a0 and the color of a0.
void FindB1B2(const uint8_t* ref, int width, int a0, bool black, int blackBit, int& b1, int& b2) {
  // b1 is the first pixel on the reference line after a0 whose color is opposite to a0's color and
  // whose left neighbour has a0's color; b2 is the next change back. When a0 is -1, the pixel
  // before the line counts as white. Either result is width when no such pixel exists. Example:
  // with a white reference line, b1 = b2 = width.
  const int s = a0 + 1;
  const bool prevBlack = s <= 0 ? false : IsBlack(ref, s - 1, blackBit);
  int p = s;
  if (prevBlack != black) p = FindColor(ref, width, s, black, blackBit);
  b1 = FindColor(ref, width, p, !black, blackBit);
  b2 = FindColor(ref, width, b1, black, blackBit);
}

// Clears the bits [from, to) of a decoded row (black), a byte at a time inside.
void PaintBlack(uint8_t* row, int width, int64_t from, int64_t to) {
  // The range is clamped to [0, width), and from >= to paints nothing. Example: for from 3 and to
  // 20, bits 3..7 are cleared one at a time, byte 1 is set to zero, and bits 16..19 are cleared
  // one at a time.
  if (from < 0) from = 0;
  if (to > width) to = width;
  int64_t p = from;
  while (p < to && (p & 7) != 0) {
    row[p >> 3] &= static_cast<uint8_t>(~(0x80 >> (p & 7)));
    ++p;
  }
  if (to - p >= 8) {
    const int64_t bytes = (to - p) / 8;
    std::memset(row + (p >> 3), 0, static_cast<size_t>(bytes));
    p += bytes * 8;
  }
  while (p < to) {
    row[p >> 3] &= static_cast<uint8_t>(~(0x80 >> (p & 7)));
    ++p;
  }
}

void SetWhite(uint8_t* row, int width) {
  if (width > 0) std::memset(row, 0xFF, static_cast<size_t>(RowBytes(width)));
}

// One-dimensional decoding from pos; returns the bit position after the row
// (before an EOL that ended it early).
int64_t Decode1D(uint8_t* row, const TFaxBits& in, int64_t pos, int width) {
  // The row starts white and runs alternate white, then black, so only black runs need painting.
  // Column may run past width, because PaintBlack clamps.
  if (width <= 0) return pos;
  SetWhite(row, width);
  const TFaxTrees& trees = Trees();
  bool black = false;
  int64_t column = 0;
  bool anyCode = false;
  bool makeupPending = false;
  // The loop keeps going after the row is full while a make-up code still waits for its
  // terminating code, so the whole run is consumed.
  while (column < width || makeupPending) {
    const int64_t start = pos;
    const int r = trees.run[black ? 1 : 0].Decode(in, pos);
    // Decode leaves pos unchanged on kOutOfData, so pos stays at start, clamped to the data. A
    // black run that was still open is painted to the end of the row.
    if (r == kOutOfData) {
      pos = std::min(in.BitLen(), std::max(pos, start));
      if (black) PaintBlack(row, width, column, width);
      break;
    }
    if (r == kNotFound) {
      // An undecodable code is skipped one bit at a time until some code matches again.
      ++pos;
      continue;
    }
    if (r == kLeafEOL) {
      // An EOL before any run code is the row's leading EOL; Decode has already moved pos past it.
      if (!anyCode) continue;
      if (black) PaintBlack(row, width, column, width);
      pos = start;  // the next row starts with this EOL
      break;
    }
    if (r == kLeafNoPixels) continue;
    anyCode = true;
    if (black) PaintBlack(row, width, column, column + r);
    column += r;
    // A make-up value of 64 or more keeps the color, because a terminating code of the same color
    // must follow.
    if (r >= 64) {
      makeupPending = true;
    } else {
      makeupPending = false;
      black = !black;
    }
  }
  return pos;
}

// A run of one color for horizontal mode: make-up codes then a terminating code.
// Negative when an EOL, undecodable bits or the end of the data come first.
int64_t DecodeRun(const TFaxBits& in, int64_t& pos, bool black) {
  // Make-up values add up until a terminating value below 64 arrives. Example: 1728 then 12 gives
  // 1740.
  const TFaxTree& tree = Trees().run[black ? 1 : 0];
  int64_t total = 0;
  for (;;) {
    const int r = tree.Decode(in, pos);
    if (r == kLeafNoPixels) continue;
    if (r < 0) {
      // Stepping one bit past an undecodable code keeps the caller from finding the same bits
      // again.
      if (r == kNotFound) ++pos;
      return -1;
    }
    total += r;
    if (r < 64) return total;
  }
}

}  // namespace

// ---- Decoding ----------------------------------------------------------------

int64_t CcittDecode1DRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int fillOrder, int64_t bitPos,
                         int width) {
  // A negative bitPos starts at bit 0.
  const TFaxBits in(data, dataLen, fillOrder);
  if (bitPos < 0) bitPos = 0;
  return Decode1D(row, in, bitPos, width);
}

int64_t CcittDecodeMHRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int fillOrder, int width) {
  const TFaxBits in(data, dataLen, fillOrder);
  const int64_t pos = Decode1D(row, in, 0, width);
  // Rounds the bit position up to whole bytes consumed. Example: ending at bit 19 returns 3.
  return (pos + 7) / 8;
}

int64_t CcittDecode2DRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int eolFlag, int fillOrder,
                         int64_t bitPos, std::vector<uint8_t>& refLine, int width) {
  if (width <= 0) return bitPos;
  const size_t rowBytes = static_cast<size_t>(RowBytes(width));
  // A refLine of the wrong size, such as an empty one on the first row, is replaced by an
  // all-white line (0xFF, since 0 means black here).
  if (refLine.size() != rowBytes) refLine.assign(rowBytes, 0xFF);
  const TFaxBits in(data, dataLen, fillOrder);
  const TFaxTrees& trees = Trees();
  const uint8_t* ref = refLine.data();
  constexpr int kRefBlackBit = 0;  // decoded lines: 0 = black

  SetWhite(row, width);
  int64_t pos = bitPos < 0 ? 0 : bitPos;
  int a0 = -1;
  bool black = false;
  bool firstCode = true;
  while (a0 < width && in.Inside(pos)) {
    const int64_t start = pos;
    int mode = trees.mode.Decode(in, pos);
    if (mode == kOutOfData) {
      pos = in.BitLen();
      break;
    }
    if (mode == kNotFound) {
      // With eolFlag set, bits that match no mode code are treated as fill zeros before an EOL.
      // Without it, 12 bits from the code's start are skipped.
      if (eolFlag != 0) {
        // Fill zeros or a broken code: up to and including the next 1 bit, as EOL.
        while (in.Inside(pos) && in.Bit(pos) == 0) ++pos;
        if (!in.Inside(pos)) break;
        ++pos;
        mode = fmEOL;
      } else {
        pos = std::min(start + 12, in.BitLen());
        continue;
      }
    }
    if (mode == fmEOL) {
      // The EOL that opens a row is followed by one tag bit: 1 means the row is coded in one
      // dimension and becomes the next reference line, while 0 means two-dimensional codes follow.
      if (firstCode) {
        if (!in.Inside(pos)) break;
        const int tag = in.Bit(pos++);
        if (tag == 1) {
          pos = Decode1D(row, in, pos, width);
          std::memcpy(refLine.data(), row, rowBytes);
          return pos;
        }
        firstCode = false;
        continue;
      }
      if (black) PaintBlack(row, width, a0, width);
      // An EOL after the row's first code ends this row; rewinding to start lets the next call
      // read it as that row's leading EOL.
      pos = start;  // the next row starts with this EOL
      break;
    }
    firstCode = false;
    int b1 = 0, b2 = 0;
    switch (mode) {
      case fmPass:
        FindB1B2(ref, width, a0, black, kRefBlackBit, b1, b2);
        // Pass mode keeps a0's color and moves a0 to b2. A negative a0 is clamped inside
        // PaintBlack.
        if (black) PaintBlack(row, width, a0, b2);
        a0 = b2;
        break;
      case fmHorizontal: {
        const int64_t r1 = DecodeRun(in, pos, black);
        // When a run fails to decode, a0 is left as it was and the loop reads the next mode code
        // from wherever DecodeRun left pos.
        if (r1 < 0) break;
        const int64_t r2 = DecodeRun(in, pos, !black);
        if (r2 < 0) break;
        // The first run is measured from column 0 when a0 is -1. Horizontal mode leaves the color
        // unchanged, since both runs are consumed.
        const int64_t from = std::max(a0, 0);
        const int64_t a1 = std::min<int64_t>(from + r1, width);
        const int64_t a2 = std::min<int64_t>(a1 + r2, width);
        if (black) PaintBlack(row, width, from, a1);
        else PaintBlack(row, width, a1, a2);
        a0 = static_cast<int>(a2);
        break;
      }
      case fmExtension: {
        // Uncompressed mode.
        int column = std::max(a0, 0);
        for (;;) {
          if (column >= width) break;
          int h = 0;
          // h counts bits up to and including the first 1, at most 12 of them.
          while (in.Inside(pos) && h < 12) {
            ++h;
            if (in.Bit(pos++) == 1) break;
          }
          if (h == 0 || h > 11 || (!in.Inside(pos) && in.Bit(pos - 1) == 0)) break;
          // h of 1..5 means h - 1 white pixels and then one black pixel. h of 6 means five white
          // pixels. h of 7..11 leaves this mode after h - 7 white pixels, and the next bit gives
          // the color that follows (1 is black).
          if (h <= 5) {
            column += h - 1;
            if (column < width) PaintBlack(row, width, column, column + 1);
            ++column;
          } else if (h == 6) {
            column += 5;
          } else {
            column += h - 7;
            if (in.Inside(pos)) black = in.Bit(pos++) == 1;
            break;
          }
        }
        a0 = std::min(column, width);
        break;
      }
      default: {
        // Indexed by TFaxMode: for example fmV0 (2) gives 0 and fmVL3 (8) gives -3. Entries 0 and
        // 1 are never read, because pass and horizontal have their own cases.
        static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};  // by TFaxMode
        FindB1B2(ref, width, a0, black, kRefBlackBit, b1, b2);
        const int lo = std::max(a0, 0);
        // Example: with b1 = 20 and VL2, a1 is 18; if a0 is 10 and its color is black, pixels
        // 10..17 are painted and the color turns white.
        const int a1 = std::clamp(b1 + kOffsets[mode], lo, width);
        if (black) PaintBlack(row, width, lo, a1);
        a0 = a1;
        black = !black;
        break;
      }
    }
  }
  // The decoded row becomes the reference for the next two-dimensional call.
  std::memcpy(refLine.data(), row, rowBytes);
  return pos;
}

// ---- Encoding ----------------------------------------------------------------

namespace {

// Packs codes into bytes in the given fill order; whole bytes collect in a
// buffer written at Flush, the partial byte stays in pendingByte/pendingBits.
class TFaxWriter {
 public:
  // bits_ and byte_ refer to the caller's pending state, and a bits count outside 0..7 starts over
  // at 0.
  TFaxWriter(TLXStream& stream, int fillOrder, bool& error, int& pendingBits, uint8_t& pendingByte)
      : stream_(stream), lsbFirst_(fillOrder == 2), error_(error), bits_(pendingBits), byte_(pendingByte) {
    if (bits_ < 0 || bits_ > 7) bits_ = 0;
  }
  // Only whole bytes are written; the unfinished byte stays in the caller's variables for the next
  // row.
  ~TFaxWriter() { Flush(); }

  void Put(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) {
      // Example, MSB first: Put(0x1, 3) into an empty byte leaves 0x20 with bits_ at 3. In
      // LSB-first order the same three bits leave 0x04.
      if ((code >> i) & 1) byte_ |= static_cast<uint8_t>(lsbFirst_ ? (1 << bits_) : (0x80 >> bits_));
      if (++bits_ == 8) {
        buf_.push_back(byte_);
        byte_ = 0;
        bits_ = 0;
      }
    }
  }
  void Put(const TFaxCode& c) { Put(c.bits, c.len); }

  // Example: r = 1800 writes the extended make-up for 1792 (m = 28 gives index 0) and then the
  // terminating code for 8. Runs longer than 2560 first repeat the 2560 code.
  void PutRun(bool black, int64_t r) {
    while (r > 2560) {
      Put(kExtMakeup[12]);
      r -= 2560;
    }
    if (r >= 64) {
      const int64_t m = r / 64;
      if (m >= 28) Put(kExtMakeup[m - 28]);
      else Put(black ? kBlackMakeup[m - 1] : kWhiteMakeup[m - 1]);
      r -= m * 64;
    }
    Put(black ? kBlackTerm[r] : kWhiteTerm[r]);
  }

  // Pads the partial byte with zero bits.
  void PadToByte() {
    if (bits_ > 0) {
      buf_.push_back(byte_);
      byte_ = 0;
      bits_ = 0;
    }
  }

  void Flush() {
    if (buf_.empty()) return;
    const int64_t n = static_cast<int64_t>(buf_.size());
    int64_t written = 0;
    try {
      // An ELXException from Write counts as nothing written. Either way the buffer is dropped,
      // and error_ is set when fewer bytes went out.
      written = stream_.Write(buf_.data(), n);
    } catch (const ELXException&) {
      written = 0;
    }
    if (written != n) error_ = true;
    buf_.clear();
  }

 private:
  TLXStream& stream_;
  bool lsbFirst_;
  bool& error_;
  int& bits_;
  uint8_t& byte_;
  std::vector<uint8_t> buf_;
};

constexpr int kEncBlackBit = 1;  // rows given to the encoders: 1 = black

// Runs start white, so a row whose first pixel is black begins with a white run of length 0.
void Encode1D(TFaxWriter& w, const uint8_t* row, int width) {
  int pos = 0;
  bool black = false;
  while (pos < width) {
    const int next = FindColor(row, width, pos, !black, kEncBlackBit);
    w.PutRun(black, next - pos);
    pos = next;
    black = !black;
  }
}

// The reference line must also use 1 for black. Pass is chosen when b2 lies before a1, vertical
// when a1 is within 3 of b1, and horizontal, with runs a0..a1 and a1..a2, otherwise.
void Encode2D(TFaxWriter& w, const uint8_t* row, const uint8_t* ref, int width) {
  int a0 = -1;
  bool black = false;
  while (a0 < width) {
    const int a1 = FindColor(row, width, a0 + 1, !black, kEncBlackBit);
    int b1 = 0, b2 = 0;
    FindB1B2(ref, width, a0, black, kEncBlackBit, b1, b2);
    if (b2 < a1) {
      w.Put(kPassCode);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      w.Put(kVerticalCodes[a1 - b1 + 3]);
      a0 = a1;
      black = !black;
    } else {
      const int a2 = FindColor(row, width, a1 + 1, black, kEncBlackBit);
      w.Put(kHorizontalCode);
      w.PutRun(black, a1 - std::max(a0, 0));
      w.PutRun(!black, a2 - a1);
      a0 = a2;
    }
  }
}

void KeepReference(std::vector<uint8_t>& refLine, const uint8_t* row, int width) {
  refLine.assign(row, row + RowBytes(width));
}

}  // namespace

void CcittEncodeMHRow(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error) {
  // Fresh pending state for every call makes each MH row start and end on a byte boundary, with no
  // EOL.
  int bits = 0;
  uint8_t pending = 0;
  TFaxWriter w(stream, fillOrder, error, bits, pending);
  if (row != nullptr && width > 0) Encode1D(w, row, width);
  w.PadToByte();
}

// pendingBits and pendingByte must persist across all rows of one strip; a null row pads out the
// last partial byte.
void CcittEncodeG3Row(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                      int& pendingBits, uint8_t& pendingByte) {
  TFaxWriter w(stream, fillOrder, error, pendingBits, pendingByte);
  if (row == nullptr) {
    w.PadToByte();
    return;
  }
  w.Put(kEOL);
  if (width > 0) Encode1D(w, row, width);
}

void CcittEncodeG3_2DRow(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                         std::vector<uint8_t>& refLine, int& pendingBits, uint8_t& pendingByte) {
  TFaxWriter w(stream, fillOrder, error, pendingBits, pendingByte);
  // A null row writes a closing EOL, pads to a byte, and empties refLine so that the next sequence
  // starts with a one-dimensional row.
  if (row == nullptr) {
    w.Put(kEOL);
    refLine.clear();
    refLine.shrink_to_fit();
    w.PadToByte();
    return;
  }
  if (width <= 0) return;
  w.Put(kEOL);
  // After the EOL, a tag bit of 1 marks a one-dimensional row. This happens whenever refLine does
  // not hold a row of this width, as on the first row. Otherwise 0 is written and the row is coded
  // against refLine.
  if (refLine.size() != static_cast<size_t>(RowBytes(width))) {
    w.Put(1, 1);
    Encode1D(w, row, width);
  } else {
    w.Put(0, 1);
    Encode2D(w, row, refLine.data(), width);
  }
  KeepReference(refLine, row, width);
}

void CcittEncodeG4Row(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                      std::vector<uint8_t>& refLine, int& pendingBits, uint8_t& pendingByte) {
  TFaxWriter w(stream, fillOrder, error, pendingBits, pendingByte);
  // A null row ends the G4 data with two EOLs, pads to a byte and resets refLine.
  if (row == nullptr) {
    w.Put(kEOL);
    w.Put(kEOL);
    w.PadToByte();
    refLine.clear();
    refLine.shrink_to_fit();
    return;
  }
  if (width <= 0) return;
  const size_t rowBytes = static_cast<size_t>(RowBytes(width));
  // 0x00 is an all-white reference here, since encoder rows use 1 for black.
  if (refLine.size() != rowBytes) refLine.assign(rowBytes, 0x00);  // all white
  Encode2D(w, row, refLine.data(), width);
  KeepReference(refLine, row, width);
}
