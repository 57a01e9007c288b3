#include "imaging/metadata/tiffdirwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/model/lxbytes.h"
#include "imaging/model/numerics.h"

// --- write-behind buffer --------------------------------------------------------

TTIFFOutBuffer::TTIFFOutBuffer(TLXStream& target) : target_(target), pos_(target.Position()) { buf_.reserve(4096); }

int64_t TTIFFOutBuffer::Write(const void* data, int64_t count) {
  if (failed_ || count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  if (static_cast<int64_t>(buf_.size()) + count > kSize && !Flush()) return 0;
  if (count >= kSize) {
    const int64_t done = target_.Write(p, count);
    if (done != count) failed_ = true;
    pos_ += std::max<int64_t>(done, 0);
    return std::max<int64_t>(done, 0);
  }
  buf_.insert(buf_.end(), p, p + count);
  pos_ += count;
  return count;
}

int64_t TTIFFOutBuffer::Seek(int64_t offset, int origin) {
  if (origin == soFromCurrent && offset == 0) return pos_;
  Flush();
  pos_ = target_.Seek(offset, origin);
  return pos_;
}

int64_t TTIFFOutBuffer::Size() { return std::max(target_.Size(), pos_); }

bool TTIFFOutBuffer::Flush() {
  if (!failed_ && !buf_.empty()) {
    const int64_t n = static_cast<int64_t>(buf_.size());
    if (target_.Write(buf_.data(), n) != n) failed_ = true;
  }
  buf_.clear();
  return !failed_;
}

// --- one directory --------------------------------------------------------------

void TTIFFDirWriter::Fail(const char* why) {
  if (ok_ && !out_.Failed()) reason_ = why;
  ok_ = false;
}

uint32_t TTIFFDirWriter::Here() {
  const int64_t rel = out_.Position() - base_;
  if (rel < 0 || rel > kMaxTiffOffset) {
    Fail("TIFF data would pass the 4 GB offset limit");
    return 0;
  }
  return static_cast<uint32_t>(rel);
}

void TTIFFDirWriter::PadEven() {
  if (Here() % 2 != 0) Write("", 1);
}

void TTIFFDirWriter::Write(const void* data, int64_t n) {
  if (n > 0 && out_.Write(data, n) != n) ok_ = false;
}

uint32_t TTIFFDirWriter::WriteData(const void* data, int64_t n) {
  PadEven();
  const uint32_t at = Here();
  Write(data, n);
  return at;
}

void TTIFFDirWriter::Raw(uint16_t tag, uint16_t type, uint32_t count, const void* data, int64_t n) {
  TEntry e{tag, type, count, 0};
  if (n <= 4) {
    uint8_t v[4] = {0, 0, 0, 0};
    if (n > 0) std::memcpy(v, data, static_cast<size_t>(n));
    e.value = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
  } else {
    e.value = WriteData(data, n);
  }
  Remove(tag);
  entries_.push_back(e);
}

void TTIFFDirWriter::Long(uint16_t tag, uint32_t v) {
  uint8_t b[4];
  LXPutDWordLE(b, v);
  Raw(tag, kTiffLong, 1, b, 4);
}

void TTIFFDirWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b(v.size() * 2);
  for (size_t i = 0; i < v.size(); ++i) LXPutWordLE(&b[2 * i], v[i]);
  Raw(tag, kTiffShort, static_cast<uint32_t>(v.size()), b.data(), static_cast<int64_t>(b.size()));
}

void TTIFFDirWriter::Longs(uint16_t tag, const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) LXPutDWordLE(&b[4 * i], v[i]);
  Raw(tag, kTiffLong, static_cast<uint32_t>(v.size()), b.data(), static_cast<int64_t>(b.size()));
}

void TTIFFDirWriter::Rational(uint16_t tag, int64_t num, uint32_t den, uint16_t type) {
  uint8_t b[8];
  LXPutDWordLE(b, static_cast<uint32_t>(num));
  LXPutDWordLE(b + 4, den);
  Raw(tag, type, 1, b, 8);
}

void TTIFFDirWriter::Rationals(uint16_t tag, const double* v, int n, uint16_t type) {
  std::vector<uint8_t> b(static_cast<size_t>(n) * 8);
  for (int i = 0; i < n; ++i) {
    int64_t num;
    uint32_t den;
    TiffDoubleToRational(v[i], num, den);
    LXPutDWordLE(&b[8 * i], static_cast<uint32_t>(num));
    LXPutDWordLE(&b[8 * i + 4], den);
  }
  Raw(tag, type, static_cast<uint32_t>(n), b.data(), static_cast<int64_t>(b.size()));
}

void TTIFFDirWriter::Ascii(uint16_t tag, const std::string& s, bool always) {
  if (s.empty() && !always) return;
  // ASCII values end in a NUL, short ones too (peers warn otherwise).
  Raw(tag, kTiffAscii, static_cast<uint32_t>(s.size() + 1), s.c_str(), static_cast<int64_t>(s.size() + 1));
}

void TTIFFDirWriter::Wide(uint16_t tag, const std::u16string& s) {
  if (s.empty()) return;
  std::vector<uint8_t> b((s.size() + 1) * 2, 0);
  for (size_t i = 0; i < s.size(); ++i) LXPutWordLE(&b[2 * i], s[i]);
  Raw(tag, kTiffByte, static_cast<uint32_t>(b.size()), b.data(), static_cast<int64_t>(b.size()));
}

uint32_t TTIFFDirWriter::WriteIfd(uint32_t next) {
  std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> b(2 + entries_.size() * 12 + 4);
  LXPutWordLE(b.data(), static_cast<uint32_t>(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* p = &b[2 + 12 * i];
    LXPutWordLE(p, entries_[i].tag);
    LXPutWordLE(p + 2, entries_[i].type);
    LXPutDWordLE(p + 4, entries_[i].count);
    LXPutDWordLE(p + 8, entries_[i].value);
  }
  LXPutDWordLE(&b[b.size() - 4], next);
  return WriteData(b.data(), static_cast<int64_t>(b.size()));
}

void TTIFFDirWriter::Remove(uint16_t tag) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [tag](const TEntry& e) { return e.tag == tag; }),
                 entries_.end());
}

// --- values -----------------------------------------------------------------------

void TiffDoubleToRational(double value, int64_t& numerator, uint32_t& denominator) {
  uint32_t den = 1000000;
  if (!std::isfinite(value)) value = 0;
  while (den > 1 && value * den > 2147483640.0) den /= 10;
  const long double n = std::clamp<long double>(static_cast<long double>(value) * den, -2147483648.0L,
                                                4294967295.0L);
  numerator = LXRound(n);
  denominator = den;
}

void TiffWriteJpegInterchange(TTIFFDirWriter& t, const std::vector<uint8_t>& d, int height) {
  size_t sos = 0;
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] == 0xFF && d[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  }
  const uint32_t at = t.WriteData(d.data(), static_cast<int64_t>(d.size()));
  t.Long(kTagJPEGInterchangeFormat, at);
  t.Long(kTagJPEGInterchangeFormatLength, static_cast<uint32_t>(d.size()));
  t.Long(kTagRowsPerStrip, static_cast<uint32_t>(height));
  t.Long(kTagStripOffsets, at + static_cast<uint32_t>(sos));
  t.Long(kTagStripByteCounts, static_cast<uint32_t>(d.size() - sos));
  t.Short(kTagJPEGProc, 1);
  t.Shorts(kTagYCbCrSubSampling, {2, 2});
}
