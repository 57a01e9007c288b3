#include "imaging/codecs/raw/rawstate.h"

#include <algorithm>

#include "imaging/model/lxprogress.h"
#include "imaging/model/lxstream.h"

namespace lxraw {

namespace {
constexpr int64_t kFetchBlock = 4096;
}

TRawData::TRawData(TLXStream& stream, int64_t limit) : stream_(&stream), limit_(limit) {
  base_ = stream.Position();
  size_ = std::max<int64_t>(0, stream.Size() - base_);
}

const uint8_t* TRawData::Ptr(int64_t at, int64_t count) const {
  if (!Has(at, count))
    throw ERawError("raw data out of range: " + std::to_string(count) + " bytes at offset " + std::to_string(at) +
                    " of " + std::to_string(Size()));
  return stream_ ? Fetch(at, count) : Bytes.data() + at;
}

const uint8_t* TRawData::Fetch(int64_t at, int64_t count) const {
  for (const auto& [from, bytes] : ranges_)
    if (at >= from && at + count <= from + static_cast<int64_t>(bytes.size())) return bytes.data() + (at - from);
  const int64_t from = at / kFetchBlock * kFetchBlock;
  const int64_t to = std::min(size_, (at + count + kFetchBlock - 1) / kFetchBlock * kFetchBlock);
  if (to - from > limit_ - fetched_)
    throw ERawError("identification would read more than " + std::to_string(limit_) + " bytes");
  std::vector<uint8_t> bytes(static_cast<size_t>(to - from));
  stream_->SetPosition(base_ + from);
  stream_->ReadBuffer(bytes.data(), to - from);
  fetched_ += to - from;
  ranges_.emplace_back(from, std::move(bytes));
  return ranges_.back().second.data() + (at - from);
}

uint16_t TRawData::Get2(int64_t at) const {
  if (BigEndian) return Get2BE(at);
  const uint8_t* p = Ptr(at, 2);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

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
    const char c = static_cast<char>(Get1(at + i));
    if (c == 0) break;
    s += c;
  }
  return s;
}

bool TRawData::Matches(int64_t at, const char* text) const {
  for (int64_t i = 0; text[i] != 0; ++i)
    if (at + i < 0 || at + i >= Size() || Get1(at + i) != static_cast<uint8_t>(text[i])) return false;
  return true;
}

uint32_t TBitReader::Get(int n) {
  if (n == 0) return 0;
  while (bits_ < n) {
    if (pos_ >= static_cast<int64_t>(data_.Bytes.size())) throw ERawError(std::string("truncated ") + what_);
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

void TMaskedBlack::Apply(TRawState& s) const {
  if (Count > 0) s.Black = static_cast<int>(Sum / Count);
}

std::string CameraName(const TRawState& s) { return s.Model.empty() ? s.Make : s.Make + " " + s.Model; }

}  // namespace lxraw
