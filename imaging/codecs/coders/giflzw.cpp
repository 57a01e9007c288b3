#include "imaging/codecs/coders/giflzw.h"

#include <array>
#include <cstring>
#include <vector>

#include "imaging/codecs/coders/lzwhash.h"
#include "imaging/model/lxstream.h"

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeBits = 12;

// GIF interlace passes: first row and row step.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

// Walks the rows of a frame in storage order (top to bottom, or the four
// interlace passes). Row() is height once every row has been visited.
class TGifRowWalker {
 public:
  TGifRowWalker(int height, bool interlaced) : height_(height), interlaced_(interlaced) {
    row_ = 0;
    if (interlaced_) SkipEmptyPasses();
  }
  int Row() const { return row_; }
  void Next() {
    if (row_ >= height_) return;
    if (!interlaced_) {
      ++row_;
      return;
    }
    row_ += kPassStep[pass_];
    SkipEmptyPasses();
  }

 private:
  void SkipEmptyPasses() {
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      row_ = kPassStart[pass_];
    }
    if (row_ >= height_) row_ = height_;
  }
  int height_;
  bool interlaced_;
  int pass_ = 0;
  int row_ = 0;
};

// Least-significant-bit-first code reader over the collected sub-block bytes.
class TGifCodeReader {
 public:
  explicit TGifCodeReader(const std::vector<uint8_t>& data) : data_(data) {}
  // False when fewer than bits bits are left.
  bool Read(int bits, int& code) {
    while (held_ < bits) {
      if (pos_ >= data_.size()) return false;
      acc_ |= static_cast<uint32_t>(data_[pos_++]) << held_;
      held_ += 8;
    }
    code = static_cast<int>(acc_ & ((1u << bits) - 1));
    acc_ >>= bits;
    held_ -= bits;
    return true;
  }
  bool BytesLeft() const { return pos_ < data_.size(); }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int held_ = 0;
};

}  // namespace

void GifLzwDecompress(TLXStream& stream, int height, int width, uint8_t* pixels, bool interlaced) {
  const int64_t start = stream.Position();
  auto fail = [&]() { stream.SetPosition(start); };

  uint8_t minCodeSize = 0;
  if (!stream.TryReadByte(minCodeSize) || minCodeSize < 2 || minCodeSize > 9) {
    fail();
    return;
  }

  // Collect the data sub-blocks up to the zero terminator (or the end of the stream).
  std::vector<uint8_t> data;
  for (;;) {
    uint8_t len = 0;
    if (!stream.TryReadByte(len) || len == 0) break;
    const size_t old = data.size();
    data.resize(old + len);
    const int64_t got = stream.Read(data.data() + old, len);
    data.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    if (got < len) break;
  }
  if (data.empty()) return;

  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (pixels == nullptr) width = height = 0;

  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  int codeSize = minCodeSize + 1;
  int nextCode = clearCode + 2;
  int limit = 1 << codeSize;
  bool tableFull = false;

  // Table: prefix code, last byte and first byte of each string. On the
  // stack: a small image should not pay for fresh heap pages each time.
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{}, first{};
  for (int i = 0; i < clearCode; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = static_cast<uint8_t>(i);
  }
  std::array<uint8_t, kMaxCodes> stack{};

  TGifRowWalker rows(height, interlaced);
  int column = 0;
  uint8_t* rowPtr = (height > 0 && width > 0) ? pixels + static_cast<size_t>(rows.Row()) * width : nullptr;

  auto putPixel = [&](uint8_t value) {
    if (rowPtr == nullptr) return;
    rowPtr[column] = value;
    if (++column == width) {
      column = 0;
      rows.Next();
      rowPtr = rows.Row() < height ? pixels + static_cast<size_t>(rows.Row()) * width : nullptr;
    }
  };
  // Outputs the string of a code that is in the table.
  auto outputString = [&](int code) {
    int depth = 0;
    while (code >= clearCode) {
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    putPixel(static_cast<uint8_t>(code));
    while (depth > 0) putPixel(stack[--depth]);
  };
  // Adds previous string + byte; grows the code size when the limit is reached.
  auto addString = [&](int prev, uint8_t byte) {
    if (tableFull) return;
    prefix[nextCode] = static_cast<uint16_t>(prev);
    suffix[nextCode] = byte;
    first[nextCode] = first[prev];
    ++nextCode;
    if (nextCode >= limit) {
      if (codeSize < kMaxCodeBits) {
        ++codeSize;
        limit <<= 1;
      } else {
        tableFull = true;
      }
    }
  };

  TGifCodeReader reader(data);
  int prev = -1;
  int code = 0;
  while (reader.Read(codeSize, code)) {
    if (code == endCode) break;
    if (code == clearCode) {
      codeSize = minCodeSize + 1;
      nextCode = clearCode + 2;
      limit = 1 << codeSize;
      tableFull = false;
      bool more = true;
      do {
        more = reader.Read(codeSize, code);
      } while (more && code == clearCode);
      if (!more) break;
      if (code == endCode) {
        if (reader.BytesLeft()) fail();
        return;
      }
      if (code >= nextCode) code = 0;
      outputString(code);
      prev = code;
      continue;
    }
    if (code < nextCode) {
      outputString(code);
      if (prev >= 0) addString(prev, first[code]);
    } else if (code == nextCode && prev >= 0 && !tableFull) {
      addString(prev, first[prev]);
      outputString(code);
    } else {
      fail();
      return;
    }
    prev = code;
  }
}

namespace {

// Collects output bytes into GIF data sub-blocks of up to 254 bytes.
class TGifBlockWriter {
 public:
  explicit TGifBlockWriter(TLXStream& stream) : stream_(stream) {}
  void Put(uint8_t b) {
    block_[1 + count_++] = b;
    if (count_ == 254) Flush();
  }
  void Flush() {
    if (count_ == 0) return;
    block_[0] = static_cast<uint8_t>(count_);
    stream_.WriteBuffer(block_, count_ + 1);
    count_ = 0;
  }

 private:
  TLXStream& stream_;
  uint8_t block_[255];
  int count_ = 0;
};

}  // namespace

void GifLzwCompress(TLXStream& stream, int height, int width, int bitsPerPixel, const uint8_t* pixels,
                    bool interlaced) {
  int m = bitsPerPixel < 2 ? 2 : (bitsPerPixel > 8 ? 8 : bitsPerPixel);
  stream.WriteByte(static_cast<uint8_t>(m));
  if (width < 0 || height < 0 || pixels == nullptr) width = height = 0;

  const int initBits = m + 1;
  const int clearCode = 1 << m;
  const int endCode = clearCode + 1;
  const uint8_t pixelMask = static_cast<uint8_t>(clearCode - 1);
  int nextCode = clearCode + 2;
  int nBits = initBits;
  int maxCode = (1 << nBits) - 1;
  bool clearFlag = false;

  TLZWHashTable table;

  TGifBlockWriter out(stream);
  uint32_t acc = 0;
  int accBits = 0;

  auto emit = [&](int code) {
    acc |= static_cast<uint32_t>(code) << accBits;
    accBits += nBits;
    while (accBits >= 8) {
      out.Put(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      accBits -= 8;
    }
    if (clearFlag) {
      nBits = initBits;
      maxCode = (1 << nBits) - 1;
      clearFlag = false;
    } else if (nextCode > maxCode) {
      ++nBits;
      maxCode = nBits == kMaxCodeBits ? kMaxCodes : (1 << nBits) - 1;
    }
  };

  emit(clearCode);

  const int64_t total = static_cast<int64_t>(width) * height;
  if (total > 0) {
    TGifRowWalker rows(height, interlaced);
    const uint8_t* rowPtr = pixels + static_cast<size_t>(rows.Row()) * width;
    int column = 0;
    auto nextPixel = [&]() -> uint8_t {
      const uint8_t p = rowPtr[column] & pixelMask;
      if (++column == width) {
        column = 0;
        rows.Next();
        rowPtr = rows.Row() < height ? pixels + static_cast<size_t>(rows.Row()) * width : nullptr;
      }
      return p;
    };

    int prefix = nextPixel();
    for (int64_t k = 1; k < total; ++k) {
      const int p = nextPixel();
      int slot = 0;
      const int code = table.Find(prefix, p, slot);
      if (code >= 0) {
        prefix = code;
        continue;
      }
      emit(prefix);
      if (nextCode <= kMaxCodes - 1) {
        table.Add(slot, prefix, p, nextCode++);
      } else {
        table.Clear();
        nextCode = clearCode + 2;
        clearFlag = true;
        emit(clearCode);
      }
      prefix = p;
    }
    emit(prefix);
  }
  emit(endCode);
  if (accBits > 0) out.Put(static_cast<uint8_t>(acc & 0xFF));
  out.Flush();
  stream.WriteByte(0);
}
