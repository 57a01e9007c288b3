// Writing TIFF directories, below the codecs: the write-behind buffer a TIFF
// structure goes out through and the entry list of one little-endian IFD. The
// TIFF codec writes its pages with them, the EXIF module
// (imaging/metadata/exif.h) the TIFF structure of an EXIF block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/metadata/tiffdir.h"
#include "imaging/model/lxstream.h"

// Offsets in a TIFF are 32-bit: data that would end beyond them is refused.
constexpr int64_t kMaxTiffOffset = 0xFFFFFFF0LL;

// Write-behind buffer in front of the output stream, so that coders that
// write a few bytes at a time do not reach the file for each of them. A
// short write of the stream below makes every later write fail.
class TTIFFOutBuffer : public TLXStream {
 public:
  // The buffer grows with what is written (up to kSize), so that a small
  // file does not cost a large block.
  explicit TTIFFOutBuffer(TLXStream& target);
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* data, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  void SetSize(int64_t) override {}
  // Writes what is buffered; false once any write fell short.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  static constexpr int64_t kSize = 1 << 18;
  TLXStream& target_;
  int64_t pos_;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

// Collects the entries of one IFD. Values that do not fit in the 4-byte
// field are written to the stream (at an even position) when the entry is
// made; the entry then holds their offset. base is the stream position of
// the TIFF header: offsets count from there.
class TTIFFDirWriter {
 public:
  TTIFFDirWriter(TTIFFOutBuffer& out, int64_t base) : out_(out), base_(base) {}

  TTIFFOutBuffer& Out() const { return out_; }
  int64_t Base() const { return base_; }

  bool Ok() const { return ok_ && !out_.Failed(); }
  void Fail(const char* why);
  // Why the directory failed.
  std::string Reason() const { return out_.Failed() || reason_.empty() ? "short write of TIFF data" : reason_; }

  // Offset of the stream position from the start of the TIFF.
  uint32_t Here();
  void PadEven();
  void Write(const void* data, int64_t n);
  // Writes data at the next even position and returns its offset.
  uint32_t WriteData(const void* data, int64_t n);

  // An entry whose value is n bytes of data in file order; it replaces an
  // entry of the same tag.
  void Raw(uint16_t tag, uint16_t type, uint32_t count, const void* data, int64_t n);
  void Long(uint16_t tag, uint32_t v);
  void Short(uint16_t tag, uint32_t v) { Shorts(tag, {static_cast<uint16_t>(v)}); }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& v);
  void Longs(uint16_t tag, const std::vector<uint32_t>& v);
  void Rational(uint16_t tag, int64_t num, uint32_t den, uint16_t type = kTiffRational);
  // Each value through TiffDoubleToRational.
  void Rationals(uint16_t tag, const double* v, int n, uint16_t type = kTiffRational);
  void Double(uint16_t tag, double v, uint16_t type = kTiffRational) { Rationals(tag, &v, 1, type); }
  // The text with its NUL. Empty text makes no entry unless `always`.
  void Ascii(uint16_t tag, const std::string& s, bool always = false);
  // UTF-16 little-endian with a NUL character, as BYTE data.
  void Wide(uint16_t tag, const std::u16string& s);

  // Writes the IFD (entries sorted by tag) at the next even position and
  // returns its offset.
  uint32_t WriteIfd(uint32_t next);
  bool Empty() const { return entries_.empty(); }

 private:
  struct TEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
  };
  void Remove(uint16_t tag);

  TTIFFOutBuffer& out_;
  int64_t base_;
  bool ok_ = true;
  std::string reason_;
  std::vector<TEntry> entries_;
};

// A double as a TIFF rational: denominator 1000000, divided by 10 while
// value x denominator exceeds 2147483640; numerator rounded.
void TiffDoubleToRational(double value, int64_t& numerator, uint32_t& denominator);

// An old-style JPEG page's pixel data: one complete JPEG interchange stream
// (written here) for an image of `height` rows, with its tags (513, 514, a
// single strip from the start-of-scan marker on, JPEGProc 1, YCbCr 2 x 2
// subsampling).
void TiffWriteJpegInterchange(TTIFFDirWriter& t, const std::vector<uint8_t>& jpeg, int height);
