#include "imaging/codecs/raw/rawloaders.h"

#include <cstdlib>
#include <string>

namespace lxraw {

namespace {

// Bytes from the data offset on; a loader needing more fails before decoding.
void Need(const TRawState& s, const TRawData& d, int64_t bytes, const char* what) {
  if (bytes < 0 || !d.Has(s.DataOffset, bytes))
    throw ERawError(std::string("truncated ") + what + " data: " + std::to_string(bytes) + " bytes needed at offset " +
                    std::to_string(s.DataOffset) + " of a file of " + std::to_string(d.Size()));
}

// 10-bit samples, MSB first, 8 in 10 bytes, one row of count samples at p.
void Unpack10(const uint8_t* p, int count, uint16_t* out) {
  for (int i = 0; i + 8 <= count; i += 8, p += 10) {
    uint64_t hi = 0;
    for (int b = 0; b < 8; ++b) hi = hi << 8 | p[b];
    const unsigned lo = static_cast<unsigned>(p[8]) << 8 | p[9];
    // 80 bits: hi holds bits 79..16, lo bits 15..0.
    for (int k = 0; k < 8; ++k) {
      const int shift = 70 - 10 * k;  // position of the sample's lowest bit
      unsigned sample;
      if (shift >= 16) sample = static_cast<unsigned>(hi >> (shift - 16)) & 0x3FF;
      else sample = static_cast<unsigned>(((hi << (16 - shift)) | (lo >> shift)) & 0x3FF);
      out[i + k] = static_cast<uint16_t>(sample);
    }
  }
}

}  // namespace

void LoadPowerShot600(TRawState& s, const TRawData& d, TProgressRec& progress) {
  constexpr int kRowBytes = 1120, kSamples = 896;
  Need(s, d, static_cast<int64_t>(kRowBytes) * s.RawHeight, "PowerShot 600");
  std::vector<uint16_t> row(kSamples);
  TMaskedBlack black;
  const int half = (s.RawHeight + 1) / 2;
  for (int i = 0; i < s.RawHeight; ++i) {
    Unpack10(d.Ptr(s.DataOffset + static_cast<int64_t>(i) * kRowBytes, kRowBytes), kSamples, row.data());
    const int r = i < half ? 2 * i : 2 * (i - half) + 1;
    for (int c = 0; c < kSamples; ++c) s.PutRaw(r, c, row[c] * 16u, black);
    s.Progress(progress, i, s.RawHeight);
  }
  black.Apply(s);
}

void LoadA5(TRawState& s, const TRawData& d, TProgressRec& progress) {
  const int64_t rowBytes = static_cast<int64_t>(s.RawWidth) * 10 / 8;
  Need(s, d, rowBytes * s.RawHeight, "PowerShot A5");
  std::vector<uint16_t> row(s.RawWidth + 8);
  TMaskedBlack black;
  for (int r = 0; r < s.RawHeight; ++r) {
    Unpack10(d.Ptr(s.DataOffset + r * rowBytes, rowBytes), s.RawWidth, row.data());
    for (int c = 0; c < s.RawWidth; ++c) s.PutRaw(r, c, (row[c] & 0x3FFu) * 16u, black);
    s.Progress(progress, r, s.RawHeight);
  }
  black.Apply(s);
}

void LoadPacked12(TRawState& s, const TRawData& d, TProgressRec& progress) {
  const int64_t used = static_cast<int64_t>(s.Width) * 3 / 2;
  if (used > s.RawWidth)
    throw ERawError("packed 12-bit rows of " + std::to_string(s.RawWidth) + " bytes cannot hold " +
                    std::to_string(s.Width) + " samples");
  Need(s, d, static_cast<int64_t>(s.RawWidth) * s.RawHeight, "packed 12-bit");
  for (int r = 0; r < s.RawHeight; ++r) {
    TBitReader bits(d, s.DataOffset + static_cast<int64_t>(r) * s.RawWidth, "packed 12-bit data");
    for (int c = 0; c < s.Width; ++c) s.Put(r - s.TopMargin, c - s.LeftMargin, bits.Get(12) << 2);
    s.Progress(progress, r, s.RawHeight);
  }
}

void LoadNikonPacked(TRawState& s, const TRawData& d, TProgressRec& progress) {
  const bool skip = s.TiffCompression == 34713;
  const int64_t samples = static_cast<int64_t>(s.RawWidth) * s.RawHeight;
  const int64_t bits = samples * 12 + (skip ? samples / 10 * 8 : 0);
  Need(s, d, (bits + 7) / 8, "Nikon packed");
  const bool split = !s.Model.empty() && s.Model[0] == 'E' && std::atoi(s.Model.c_str() + 1) < 5000;
  const int half = (s.RawHeight + 1) / 2;
  TBitReader reader(d, s.DataOffset, "Nikon packed data");
  TMaskedBlack black;
  int64_t n = 0;
  for (int i = 0; i < s.RawHeight; ++i) {
    const int r = split ? (i < half ? 2 * i : 2 * (i - half) + 1) : i;
    for (int c = 0; c < s.RawWidth; ++c) {
      const unsigned v = reader.Get(12);
      if (skip && ++n % 10 == 0) reader.SkipBits(8);
      s.PutRaw(r, c, v << 2, black);
    }
    s.Progress(progress, i, s.RawHeight);
  }
  black.Apply(s);
}

void LoadUnpacked(TRawState& s, const TRawData& d, TProgressRec& progress) {
  const int64_t rowBytes = static_cast<int64_t>(s.RawWidth) * 2;
  Need(s, d, rowBytes * s.RawHeight, "unpacked");
  TMaskedBlack black;
  for (int r = 0; r < s.RawHeight; ++r) {
    const uint8_t* p = d.Ptr(s.DataOffset + r * rowBytes, rowBytes);
    for (int c = 0; c < s.RawWidth; ++c, p += 2) {
      unsigned v = s.UnpackLittle ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
      v = s.UnpackShift >= 0 ? v << s.UnpackShift : v >> -s.UnpackShift;
      s.PutRaw(r, c, v, black);
    }
    s.Progress(progress, r, s.RawHeight);
  }
  black.Apply(s);
}

void LoadEightBit(TRawState& s, const TRawData& d, TProgressRec& progress) {
  Need(s, d, static_cast<int64_t>(s.RawWidth) * s.RawHeight, "eight-bit");
  TMaskedBlack black;
  for (int r = 0; r < s.RawHeight; ++r) {
    const uint8_t* p = d.Ptr(s.DataOffset + static_cast<int64_t>(r) * s.RawWidth, s.RawWidth);
    for (int c = 0; c < s.RawWidth; ++c) s.PutRaw(r, c, static_cast<unsigned>(p[c]) << 6, black);
    s.Progress(progress, r, s.RawHeight);
  }
  black.Apply(s);
}

void LoadCanonCompressed(TRawState& s, const TRawData&, TProgressRec&) {
  throw ERawError(CameraName(s) + ": Canon compressed raw data is not supported (its Huffman tables are not available)");
}

void LoadNikonCompressed(TRawState& s, const TRawData&, TProgressRec&) {
  throw ERawError(CameraName(s) + ": Nikon compressed raw data is not supported (its Huffman table is not available)");
}

}  // namespace lxraw
