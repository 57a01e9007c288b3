#include "imaging/codecs/raw/rawfoveon.h"

#include <algorithm>
#include <cmath>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"

namespace lxraw {

namespace {

// Layout (X3F format document): every number is a little-endian 32-bit
// word. The last 4 bytes of the file give the directory's offset; the
// directory is "SECd", version, entry count, then 12-byte entries: offset,
// length, 4-character type ("PROP", "IMAG", "IMA2", ...).
constexpr int64_t kDirHeader = 12, kDirEntry = 12;
// Property list: "SECp", version, entry count, character format (0:
// UTF-16), reserved, length of the character data in characters; then
// entries of name and value offsets (characters into the character data),
// then the zero-terminated UTF-16 strings.
constexpr int64_t kPropHeader = 24, kPropEntry = 8;
// Image section: "SECi", version, type, data format, columns, rows, row
// size in bytes; then the image data.
constexpr int64_t kImageHeader = 28;
constexpr int kMaxSide = 65535;

uint32_t Le4(const TRawData& d, int64_t at) {
  const uint8_t* p = d.Ptr(at, 4);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Where(int64_t at, int64_t len) {
  return std::to_string(len) + " bytes at offset " + std::to_string(at);
}

// A zero-terminated UTF-16LE string of at most count characters (and at
// most kMaxText: camera properties are short), as UTF-8.
constexpr int64_t kMaxText = 256;
std::string Utf16(const TRawData& d, int64_t at, int64_t count) {
  std::string out;
  for (int64_t i = 0; i < std::min(count, kMaxText); ++i) {
    uint32_t c = d.Get1(at + 2 * i) | d.Get1(at + 2 * i + 1) << 8;
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDFFF) c = '?';  // no surrogate pairs in camera properties
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void ReadProperties(const TRawData& d, int64_t at, int64_t len, TX3fFile& x3f) {
  if (len < kPropHeader || !d.Matches(at, "SECp"))
    throw ERawError("X3F property list expected at offset " + std::to_string(at));
  const uint32_t count = Le4(d, at + 8), format = Le4(d, at + 12), chars = Le4(d, at + 20);
  if (format != 0) throw ERawError("unsupported X3F property character format " + std::to_string(format));
  const int64_t textAt = at + kPropHeader + kPropEntry * int64_t(count);
  if (int64_t(count) > (len - kPropHeader) / kPropEntry || int64_t(chars) > (at + len - textAt) / 2)
    throw ERawError("X3F property list of " + std::to_string(count) + " entries and " + std::to_string(chars) +
                    " characters does not fit its section of " + std::to_string(len) + " bytes");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = Le4(d, at + kPropHeader + kPropEntry * i);
    const uint32_t value = Le4(d, at + kPropHeader + kPropEntry * i + 4);
    if (name >= chars || value >= chars)
      throw ERawError("X3F property " + std::to_string(i) + " points past its character data");
    x3f.Properties.emplace_back(Utf16(d, textAt + 2 * int64_t(name), chars - name),
                                Utf16(d, textAt + 2 * int64_t(value), chars - value));
  }
}

TX3fImage ReadImage(const TRawData& d, int64_t at, int64_t len) {
  if (len < kImageHeader || !d.Matches(at, "SECi"))
    throw ERawError("X3F image section expected at offset " + std::to_string(at));
  TX3fImage im;
  im.Type = Le4(d, at + 8);
  im.Format = Le4(d, at + 12);
  im.Columns = Le4(d, at + 16);
  im.Rows = Le4(d, at + 20);
  im.RowSize = Le4(d, at + 24);
  im.DataAt = at + kImageHeader;
  im.DataLength = len - kImageHeader;
  return im;
}

bool UncompressedPreview(const TRawData& d, const TX3fImage& im, TLXBitmap& bitmap) {
  const int64_t w = im.Columns, h = im.Rows, stride = im.RowSize;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > LXMaxPixels.Get()) return false;
  if (stride < 3 * w || stride * h > im.DataLength) return false;
  bitmap.Allocate(static_cast<int>(w), static_cast<int>(h), lx24RGB);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* src = d.Ptr(im.DataAt + y * stride, 3 * w);
    uint8_t* dst = bitmap.Scanline(static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x) {  // R, G, B in the file; B, G, R in lx24RGB rows
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return true;
}

bool JpegPreview(const TRawData& d, const TX3fImage& im, TLXBitmap& bitmap) {
  if (im.DataLength < 4 || d.Get1(im.DataAt) != 0xFF || d.Get1(im.DataAt + 1) != 0xD8) return false;
  TLXMemStream js(d.Ptr(im.DataAt, im.DataLength), im.DataLength);
  TIOParamsVals p;
  bool failed = false;
  TProgressRec pr;
  pr.Aborting = &failed;
  ReadJpegStream(js, nullptr, bitmap, false, false, false, false, pr, p);
  return !failed && !bitmap.IsEmpty();
}

}  // namespace

std::string TX3fFile::Property(const std::string& name) const {
  for (const auto& [n, v] : Properties)
    if (n == name) return v;
  return {};
}

TX3fFile ReadX3f(const TRawData& d) {
  TX3fFile x3f;
  const int64_t size = d.Size();
  if (size < 8) return x3f;
  const int64_t dir = Le4(d, size - 4);
  if (dir + kDirHeader > size - 4 || !d.Matches(dir, "SECd")) return x3f;
  x3f.HasDirectory = true;
  const uint32_t count = Le4(d, dir + 8);
  if (int64_t(count) > (size - 4 - dir - kDirHeader) / kDirEntry)
    throw ERawError("X3F directory of " + std::to_string(count) + " entries at offset " + std::to_string(dir) +
                    " runs past the end of the file");
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t e = dir + kDirHeader + kDirEntry * i;
    const int64_t at = Le4(d, e), len = Le4(d, e + 4);
    if (!d.Has(at, len))
      throw ERawError("X3F section " + std::to_string(i) + " (" + Where(at, len) + ") lies outside the file of " +
                      std::to_string(size) + " bytes");
    if (d.Matches(e + 8, "PROP")) ReadProperties(d, at, len, x3f);
    else if (d.Matches(e + 8, "IMAG") || d.Matches(e + 8, "IMA2")) x3f.Images.push_back(ReadImage(d, at, len));
    // Other sections (camera calibration data) are not used.
  }
  return x3f;
}

void ParseFoveon(TRawState& s, const TRawData& d) {
  s.Make = "SIGMA";
  s.Model = "SD9";
  const TX3fFile x3f = ReadX3f(d);
  // Property names (X3F format document): CAMMANUF the maker, CAMMODEL the model.
  if (const std::string make = x3f.Property("CAMMANUF"); !make.empty()) s.Make = make;
  if (const std::string model = x3f.Property("CAMMODEL"); !model.empty()) s.Model = model;
  for (const TX3fImage& im : x3f.Images)
    if (im.Type != kX3fPreviewType) {
      if (im.Columns > uint32_t(kMaxSide) || im.Rows > uint32_t(kMaxSide))
        throw ERawError("X3F sensor image of " + std::to_string(im.Columns) + " x " + std::to_string(im.Rows));
      s.RawWidth = static_cast<int>(im.Columns);
      s.RawHeight = static_cast<int>(im.Rows);
      s.DataOffset = im.DataAt;
      break;
    }
}

bool FoveonPreview(const TRawData& d, const TX3fFile& x3f, TLXBitmap& bitmap) {
  for (const TX3fImage& im : x3f.Images) {
    if (im.Type != kX3fPreviewType) continue;
    try {
      if (im.Format == kX3fUncompressedRgb && UncompressedPreview(d, im, bitmap)) return true;
      if (im.Format == kX3fJpeg && JpegPreview(d, im, bitmap)) return true;
    } catch (const std::exception&) {
      // A preview that does not decode is skipped.
    }
    bitmap.Free();
  }
  return false;
}

void FoveonInterpolate(TRawState& s) {
  const int range = s.Maximum - s.Black;
  if (range <= 0)
    throw ERawError("camera raw of " + CameraName(s) + ": black level " + std::to_string(s.Black) +
                    " not below the white level " + std::to_string(s.Maximum));
  for (auto& px : s.Image) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = std::max(0, px[c] - s.Black);
    for (int r = 0; r < 3; ++r) {
      double out = 0;
      if (s.UseCoeff) {
        for (int c = 0; c < 3; ++c) out += s.Coeff[r][c] * v[c];
      } else {
        out = v[r] * s.Multiplier[r];
      }
      px[r] = static_cast<uint16_t>(std::clamp(std::trunc(out), 0.0, double(range)));
    }
    px[3] = 0;
  }
  s.Maximum = range;
  s.Black = 0;
  s.UseCoeff = false;
}

}  // namespace lxraw
