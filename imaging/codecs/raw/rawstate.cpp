#include "imaging/codecs/raw/rawstate.h"

#include "imaging/io/lxprogress.h"

namespace lxraw {

const uint8_t* TRawData::Ptr(int64_t at, int64_t count) const {
  if (!Has(at, count))
    throw ERawError("raw data out of range: " + std::to_string(count) + " bytes at offset " + std::to_string(at) +
                    " of " + std::to_string(Size()));
  return Bytes.data() + at;
}

uint16_t TRawData::Get2(int64_t at) const { return BigEndian ? Get2BE(at) : static_cast<uint16_t>(Ptr(at, 2)[0] | Ptr(at, 2)[1] << 8); }

uint32_t TRawData::Get4(int64_t at) const {
  if (BigEndian) return Get4BE(at);
  const uint8_t* p = Ptr(at, 4);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t TRawData::Get2BE(int64_t at) const {
  const uint8_t* p = Ptr(at, 2);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t TRawData::Get4BE(int64_t at) const {
  const uint8_t* p = Ptr(at, 4);
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::string TRawData::Text(int64_t at, int64_t max) const {
  std::string s;
  for (int64_t i = 0; i < max && at + i >= 0 && at + i < Size(); ++i) {
    const char c = static_cast<char>(Bytes[at + i]);
    if (c == 0) break;
    s += c;
  }
  return s;
}

bool TRawData::Matches(int64_t at, const char* text) const {
  for (int64_t i = 0; text[i] != 0; ++i)
    if (at + i < 0 || at + i >= Size() || Bytes[at + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

uint32_t TBitReader::Get(int n) {
  if (n == 0) return 0;
  while (bits_ < n) {
    if (pos_ >= data_.Size()) throw ERawError(std::string("truncated ") + what_);
    buf_ = buf_ << 8 | data_.Bytes[pos_++];
    bits_ += 8;
  }
  bits_ -= n;
  return static_cast<uint32_t>(buf_ >> bits_) & ((1u << n) - 1);
}

void TRawState::Progress(TProgressRec& progress, int row, int rows) const {
  if (progress.Handler && rows > 0)
    progress.Handler(progress.Sender, static_cast<int>(static_cast<int64_t>(row) * 100 / rows / 2));
}

std::string CameraName(const TRawState& s) { return s.Make + " " + s.Model; }

}  // namespace lxraw
