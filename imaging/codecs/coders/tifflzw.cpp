#include "imaging/codecs/coders/tifflzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/coders/lzwhash.h"
#include "imaging/model/lxstream.h"

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
constexpr int kTableSize = 4097;

// Up to 8 bytes from p on, most significant first; bytes at or past end read
// as zeros.
uint64_t LoadBitsBE(const uint8_t* p, const uint8_t* end) {
  if (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (p + i < end ? p[i] : 0u);
  return v;
}

// One released coder state per thread, taken again by the next strip: a new
// strip then costs no allocation (a state holds tables of some 24 KB).
template <class T>
struct TSpareState {
  static T* Take() {
    T* s = Slot().release();
    if (s == nullptr) return new T();
    s->Reset();
    return s;
  }
  static void Give(T* s) {
    if (s == nullptr) return;
    if (Slot() == nullptr) Slot().reset(s);
    else delete s;
  }
  static std::unique_ptr<T>& Slot() {
    thread_local std::unique_ptr<T> slot;
    return slot;
  }
};

}  // namespace

// Decoder state of one strip. Strings are kept as (prefix code, last byte,
// first byte, length) and written backwards straight into the output buffer.
struct TTIFFLZWDecompState {
  const uint8_t* data = nullptr;
  int64_t dataSize = 0;
  int64_t bitPos = 0;
  int width = 9;
  int prev = -1;
  int nextCode = kFirstCode;
  bool ended = false;  // end code met or data used up
  bool error = false;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];
  std::vector<uint8_t> out;
  int64_t held = 0;      // decoded bytes in out
  int64_t returned = 0;  // bytes of out handed out by the previous call

  TTIFFLZWDecompState() {
    for (int i = 0; i < 256; ++i) {
      prefix[i] = 0;
      suffix[i] = first[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
  }

  // Back to the start of a strip; the entries of the single bytes are never
  // changed, the others are written before they are read.
  void Reset() {
    data = nullptr;
    dataSize = bitPos = 0;
    width = 9;
    prev = -1;
    nextCode = kFirstCode;
    ended = error = false;
    held = returned = 0;
  }

  // Decodes until n bytes are held, the strip ends or an error shows. The
  // hot state lives in locals and is stored back on the way out.
  void Fill(int64_t n) {
    if (ended || error) return;
    const uint8_t* const d = data;
    const uint8_t* const dEnd = data + dataSize;
    const int64_t totalBits = dataSize * 8;
    int64_t bp = bitPos;
    int w = width, nc = nextCode, pv = prev;
    uint8_t* const o = out.data();
    int64_t h = held;
    bool end = false, err = false;

    // Most significant bit first; false when the data hold no whole code.
    auto readCode = [&](int& code) {
      if (bp + w > totalBits) return false;
      const uint64_t win = LoadBitsBE(d + (bp >> 3), dEnd);
      code = static_cast<int>((win << (bp & 7)) >> (64 - w));
      bp += w;
      return true;
    };
    auto output = [&](int code) {
      if (code < 256) {
        o[h++] = static_cast<uint8_t>(code);
        return;
      }
      const int len = length[code];
      uint8_t* dst = o + h + len;
      while (code >= 256) {
        *--dst = suffix[code];
        code = prefix[code];
      }
      *--dst = static_cast<uint8_t>(code);
      h += len;
    };
    // Adds the string of pv followed by byte; false when it cannot.
    auto add = [&](uint8_t byte) {
      if (!(pv < 256 || (pv >= kFirstCode && pv < nc)) || nc >= kTableSize - 1) return false;
      prefix[nc] = static_cast<uint16_t>(pv);
      suffix[nc] = byte;
      first[nc] = first[pv];
      length[nc] = static_cast<uint16_t>(length[pv] + 1);
      ++nc;
      if (nc == 511) w = 10;
      else if (nc == 1023) w = 11;
      else if (nc == 2047) w = 12;
      return true;
    };

    while (h < n) {
      int code = 0;
      if (!readCode(code)) {
        end = true;
        break;
      }
      if (code == kClearCode) {
        nc = kFirstCode;
        w = 9;
        do {
          if (!readCode(code)) {
            end = true;
            break;
          }
        } while (code == kClearCode);
        if (end) break;
        if (code == kEndCode) {
          end = true;
          break;
        }
        if (code >= 256) {
          err = true;
          break;
        }
        output(code);
        pv = code;
        continue;
      }
      if (code == kEndCode) {
        end = true;
        break;
      }
      if (pv < 0) {
        // A strip that does not start with a clear code: fresh table.
        if (code >= 256) {
          err = true;
          break;
        }
        output(code);
      } else if (code < nc) {
        if (!(code < 256 || code >= kFirstCode)) {
          err = true;
          break;
        }
        output(code);
        if (!add(first[code])) {
          err = true;
          break;
        }
      } else if (code == nc) {
        if (!add(first[pv])) {
          err = true;
          break;
        }
        output(code);
      } else {
        err = true;
        break;
      }
      pv = code;
    }
    bitPos = bp;
    width = w;
    nextCode = nc;
    prev = pv;
    held = h;
    ended = end;
    error = err;
  }
};

uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataSize, int n, TTIFFLZWDecompState*& state) {
  if (data == nullptr) {
    TSpareState<TTIFFLZWDecompState>::Give(state);
    state = nullptr;
    return nullptr;
  }
  if (n < 0 || dataSize < 0) return nullptr;
  if (state == nullptr) state = TSpareState<TTIFFLZWDecompState>::Take();
  TTIFFLZWDecompState& s = *state;
  s.data = data;
  s.dataSize = dataSize;
  if (s.error) return nullptr;

  // Bytes decoded beyond what the previous call returned move to the front.
  const int64_t keep = s.held - s.returned;
  if (keep > 0 && s.returned > 0) std::memmove(s.out.data(), s.out.data() + s.returned, static_cast<size_t>(keep));
  s.held = keep;
  s.returned = 0;
  const size_t need = static_cast<size_t>(n) + kTableSize;
  if (s.out.size() < need) s.out.resize(need);

  s.Fill(n);
  if (s.error) return nullptr;
  if (s.held < n) {
    std::memset(s.out.data() + s.held, 0, static_cast<size_t>(n - s.held));
    s.held = n;
  }
  s.returned = n;
  return s.out.data();
}

bool TiffLzwDecompressEnded(const TTIFFLZWDecompState* state) {
  return state != nullptr && state->ended && state->held <= state->returned;
}

// Encoder state of one strip.
struct TTIFFLZWCompState {
  TLZWHashTable table;
  int prefix = -1;  // -1 until the first byte
  int width = 9;
  int maxCode = 511;
  int nextCode = kFirstCode;
  bool clearFlag = false;
  uint32_t acc = 0;
  int accBits = 0;
  uint8_t chunk[254];
  int chunkLen = 0;

  void Reset() {
    table.Clear();
    prefix = -1;
    width = 9;
    maxCode = 511;
    nextCode = kFirstCode;
    clearFlag = false;
    acc = 0;
    accBits = chunkLen = 0;
  }

  void Put(TLXStream& stream, uint8_t b) {
    chunk[chunkLen++] = b;
    if (chunkLen == static_cast<int>(sizeof(chunk))) FlushChunk(stream);
  }
  void FlushChunk(TLXStream& stream) {
    if (chunkLen > 0) stream.WriteBuffer(chunk, chunkLen);
    chunkLen = 0;
  }

  // Most significant bit first; the width grows one code early.
  void Emit(TLXStream& stream, int code) {
    acc = (acc << width) | static_cast<uint32_t>(code);
    accBits += width;
    while (accBits >= 8) {
      Put(stream, static_cast<uint8_t>(acc >> (accBits - 8)));
      accBits -= 8;
    }
    acc &= (1u << accBits) - 1;
    if (clearFlag) {
      width = 9;
      maxCode = 511;
      clearFlag = false;
    } else if (nextCode >= maxCode && width < 12) {
      ++width;
      maxCode = width == 12 ? 4095 : (1 << width) - 1;
    }
  }

  void Code(TLXStream& stream, const uint8_t* row, int count) {
    int i0 = 0;
    if (prefix < 0) {
      if (count <= 0) return;
      prefix = row[0];
      i0 = 1;
    }
    for (int k = i0; k < count; ++k) {
      const int c = row[k];
      int slot = 0;
      const int code = table.Find(prefix, c, slot);
      if (code >= 0) {
        prefix = code;
        continue;
      }
      Emit(stream, prefix);
      if (nextCode > 4093) {
        table.Clear();
        nextCode = kFirstCode;
        clearFlag = true;
        Emit(stream, kClearCode);
      } else {
        table.Add(slot, prefix, c, nextCode++);
      }
      prefix = c;
    }
  }

  void Finish(TLXStream& stream) {
    if (prefix >= 0) Emit(stream, prefix);
    Emit(stream, kEndCode);
    if (accBits > 0) Put(stream, static_cast<uint8_t>(acc << (8 - accBits)));
    accBits = 0;
    FlushChunk(stream);
  }
};

void TiffLzwCompress(const uint8_t* row, int count, TLXStream& stream, TTIFFLZWCompState*& state) {
  if (row == nullptr) {
    if (state == nullptr) return;
    struct TGiveBack {
      TTIFFLZWCompState* s;
      ~TGiveBack() { TSpareState<TTIFFLZWCompState>::Give(s); }
    } owned{state};
    state = nullptr;
    owned.s->Finish(stream);
    return;
  }
  if (state == nullptr) {
    state = TSpareState<TTIFFLZWCompState>::Take();
    state->Emit(stream, kClearCode);
  }
  state->Code(stream, row, count);
}
