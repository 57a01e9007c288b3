/*
 * Reads TIFF pages into bitmaps. A directory-chain walk finds the page that TIFF_ImageIndex asks
 * for. Its tags go into a TTIFFVars record and into the parameters, and size, depth and layout
 * checks run before any pixel buffer is allocated. TTiffReader then decodes strips, planar strips,
 * tiles or JPEG data into the bitmap and an optional 8-bit alpha mask, using TRowDecoder for each
 * row and ConvertRow for each pixel. Refusals and data errors are reported through progress.Abort
 * with a reason, and rows decoded before that stay in the bitmap. ReadTiffStream wraps the reader
 * for callers that need no exceptions, and the file also installs the EXIF thumbnail decoder and
 * the format descriptor.
 */
#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/codecs/tiff/tiffwrite.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/codecs/coders/ccitt.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/metadata/iptcdata.h"
#include "imaging/metadata/tiffdir.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxpixelconv.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/lxtypes.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/orientation.h"

// Quick signature test. It needs more than 8 bytes, an II or MM byte-order mark, and a
// first-directory offset that lies before the end of the stream; big-endian streams are also
// refused when their ninth byte has the value tested. The guard restores the position.
bool IsTiffStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  int64_t size = stream.Size();
  if (size <= 8) return false;
  uint8_t h[9] = {};
  // Nine bytes are asked for but eight are enough; h starts zeroed, so an unread ninth byte counts
  // as 0.
  if (LXReadUpTo(stream, h, 9) < 8) return false;
  if (h[0] == 'I' && h[1] == 'I') return LXGetDWordLE(h + 4) < static_cast<uint64_t>(size);
  if (h[0] == 'M' && h[1] == 'M')
    return LXGetDWordBE(h + 4) < static_cast<uint64_t>(size) && !(h[8] == 0xBA);
  return false;
}

namespace {

// TIFF field types used when reading raw entries: 1 is BYTE, 3 is SHORT, 4 is LONG.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// One 12-byte directory entry as stored: tag, type and count are decoded, and the 4-byte value
// field stays raw because how it is read depends on the type.
struct TRawEntry {
  uint16_t tag, type;
  uint32_t count;
  uint8_t value[4];  // the value field in file order
};

// A count-1 SHORT or LONG value held in the value field.
uint32_t EntryValue(const TRawEntry& e, bool bigEndian) {
  if (e.type == kTypeShort) return bigEndian ? LXGetWordBE(e.value) : LXGetWordLE(e.value);
  if (e.type == kTypeLong) return bigEndian ? LXGetDWordBE(e.value) : LXGetDWordLE(e.value);
  // Any other type gives the first byte of the field, which is the value of a count-1 BYTE entry.
  return e.value[0];
}

}  // namespace

// Only the first directory is examined. It is taken as camera raw when it has a 4-byte BYTE tag
// 50706, a photometric value of 32803 or 34892, or both tags 330 and 37398 with width and length
// under 200. A short read or a missing byte-order mark gives false, and the guard restores the
// position.
bool IsCameraRawTiff(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  const int64_t base = guard.Start();
  const int64_t size = stream.Size();
  uint8_t h[8];
  if (LXReadUpTo(stream, h, 8) != 8) return false;
  bool be;
  if (h[0] == 'I' && h[1] == 'I')
    be = false;
  else if (h[0] == 'M' && h[1] == 'M')
    be = true;
  else
    return false;
  uint32_t ifd = be ? LXGetDWordBE(h + 4) : LXGetDWordLE(h + 4);
  // The entry count word must lie inside the stream; offsets count from where the stream stood on
  // entry.
  if (base + int64_t(ifd) + 2 > size) return false;
  stream.SetPosition(base + ifd);
  uint8_t c[2];
  if (LXReadUpTo(stream, c, 2) != 2) return false;
  const uint32_t count = be ? LXGetWordBE(c) : LXGetWordLE(c);
  // Only the entries the stream really holds are read.
  const int64_t avail = (size - (base + ifd + 2)) / 12;
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, avail));
  std::vector<uint8_t> dir(size_t(n) * 12);
  if (n > 0 && LXReadUpTo(stream, dir.data(), int64_t(dir.size())) != int64_t(dir.size())) return false;

  bool hasSubIfds = false, hasEpId = false;
  uint32_t width = 0, length = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = dir.data() + size_t(i) * 12;
    TRawEntry e;
    e.tag = be ? LXGetWordBE(p) : LXGetWordLE(p);
    e.type = be ? LXGetWordBE(p + 2) : LXGetWordLE(p + 2);
    e.count = be ? LXGetDWordBE(p + 4) : LXGetDWordLE(p + 4);
    for (int k = 0; k < 4; ++k) e.value[k] = p[8 + k];
    switch (e.tag) {
      case 50706:  // DNGVersion
        if (e.type == kTypeByte && e.count == 4) return true;
        break;
      case 262:  // PhotometricInterpretation
        if (e.type == kTypeShort && e.count == 1) {
          uint32_t v = EntryValue(e, be);
          if (v == 32803 || v == 34892) return true;
        }
        break;
      case 256:
        width = EntryValue(e, be);
        break;
      case 257:
        length = EntryValue(e, be);
        break;
      case 330:
        hasSubIfds = true;
        break;
      case 37398:
        hasEpId = true;
        break;
      default:
        break;
    }
  }
  // Both tags must be present and the first image small; a missing width or length stays 0 and
  // passes the size test.
  return hasSubIfds && hasEpId && width < 200 && length < 200;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The decoding context of one page.
struct TTIFFVars {
  int64_t ImageWidth = 0;
  int64_t ImageLength = 0;
  int SamplesPerPixel = 1;
  int BitsPerSample = 1;
  // ReadVars sets this to the image length when the tag is missing, not positive or too large.
  int64_t RowsPerStrip = 0;
  // -1 means no tile tag; Decode takes the tile path when either tile dimension is positive.
  int64_t TileWidth = -1;
  int64_t TileLength = -1;
  int Photometric = 2;
  int PlanarConfig = 1;
  int Orientation = 1;
  int Compression = 1;
  std::vector<uint32_t> StripOffsets;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint32_t> TileOffsets;
  std::vector<uint32_t> TileByteCounts;
  std::vector<uint8_t> ColorMap;  // 3 bytes per entry: blue, green, red
  // Number of entries in ColorMap; 0 when the page has none, which UnsupportedLayout refuses for
  // palette pages.
  int ColorMapCount = 0;
  std::vector<uint16_t> TransferFunction;
  int ResolutionUnit = 2;
  int Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  int FillOrder = 1;
  std::string Software;
  int InkSet = 1;
  int NumberOfInks = 4;
  int JPEGProc = 0;
  int64_t JPEGInterchangeFormat = 0;
  int64_t JPEGInterchangeFormatLength = 0;
  int JPEGRestartInterval = 0;
  int JPEGLosslessPredictors[7] = {};
  int JPEGPointTransforms[7] = {};
  int JPEGQTables[7] = {};
  int JPEGDCTables[7] = {};
  int JPEGACTables[7] = {};
  // Set only for LZW pages, from the parameters' hook or the library's default.
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool BigEndian = false;
  TIOParamsVals* Params = nullptr;
  // The mask that ConvertRow writes alpha into, or null.
  TLXMask* AlphaMask = nullptr;
  bool NoAlpha = false;
  // First value of the ExtraSamples tag. A value of 1 makes ConvertRow unpremultiply colors, and 1
  // or 2 on a 4-sample page asks for a mask.
  int ExtraSamples = 0;
};

// TIFF_Compression codes of the parameters.
uint8_t CompressionCode(int compression, uint32_t t4Options) {
  switch (compression) {
    case 1: return 0;
    case 2: return 1;
    // Group 3 with bit 0 of T4Options set (2-D coding) is code 3; otherwise it is code 2.
    case 3: return (t4Options & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case kTiffCompPackBits: return 8;
    // Deflate and every compression without a code of its own share 9.
    default: return 9;
  }
}

// Saturates to the int32 range; for example 5,000,000,000 becomes 2,147,483,647.
int32_t ClampInt(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Old-style JPEG: one interchange-format stream holds the whole page.
bool IsOldJpeg(const TTIFFVars& v) {
  // A JPEGInterchangeFormat offset alone is enough whatever the Compression tag says, but JPEGProc
  // must be 0 (tag absent) or 1.
  return (v.Compression == kTiffCompOJPEG || v.JPEGInterchangeFormat != 0) && v.JPEGProc <= 1;
}

bool IsDeflate(int compression) {
  return compression == kTiffCompDeflate || compression == kTiffCompDeflateOld;
}

// Compressions whose strips are stored with the bits of each byte reversed
// when FillOrder is 2 (the CCITT coders read either order themselves; JPEG
// data are never reversed).
bool ReversedByFillOrder(int compression) {
  return compression == kTiffCompNone || compression == kTiffCompLZW || compression == kTiffCompPackBits ||
         IsDeflate(compression);
}

// Reverses the bit order of every byte through a 256-entry table built once on first use; for
// example 0x01 becomes 0x80 and 0x06 becomes 0x60.
void ReverseBits(std::vector<uint8_t>& data) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      t[size_t(i)] = uint8_t(r);
    }
    return t;
  }();
  for (uint8_t& b : data) b = table[b];
}

// Decompresses the rows of one strip or tile, one call per row.
class TRowDecoder {
 public:
  // data and size must stay valid for the decoder's life: Next reads them in place and zlib keeps
  // pointing into them.
  TRowDecoder(const TTIFFVars& v, const uint8_t* data, int64_t size, int width)
      : v_(v), data_(data), size_(size), width_(width) {}
  // A live LZW state is handed back to the hook with null data, and a zlib stream that was opened
  // is ended; a decoder that was never used touches neither.
  ~TRowDecoder() {
    if (lzwState_ != nullptr && v_.LZWDecompFunc != nullptr) v_.LZWDecompFunc(nullptr, 0, 0, lzwState_);
    if (zOpen_) inflateEnd(&z_);
  }
  TRowDecoder(const TRowDecoder&) = delete;
  TRowDecoder& operator=(const TRowDecoder&) = delete;

  // Decodes the next row into row (rowLen bytes). Returns false when the
  // strip holds no more rows; then `failed` and `reason` tell corrupt or
  // truncated data from the plain end of CCITT data.
  bool Next(uint8_t* row, int64_t rowLen) {
    switch (v_.Compression) {
      case kTiffCompNone: {
        // Uncompressed rows are copied straight; fewer bytes left than one row is an error, not a
        // clean end.
        if (size_ - pos_ < rowLen) return Fail("truncated TIFF strip");
        std::memcpy(row, data_ + pos_, size_t(rowLen));
        pos_ += rowLen;
        return true;
      }
      case kTiffCompCCITTRLE:
        if (pos_ >= size_) return false;
        // The MH decoder's byte count is taken as at least 1, so every row moves forward through
        // the data.
        pos_ += std::max<int64_t>(1, CcittDecodeMHRow(row, data_ + pos_, size_ - pos_, v_.FillOrder, width_));
        return true;
      case kTiffCompCCITTFax3:
        // Group 3 and 4 track a bit position: each row decoder returns the next bit position, and
        // refLine_ carries state from one row to the next.
        if (bitPos_ >= size_ * 8) return false;
        if (v_.T4Options & 1)
          bitPos_ = CcittDecode2DRow(row, data_, size_, 1, v_.FillOrder, bitPos_, refLine_, width_);
        else
          bitPos_ = CcittDecode1DRow(row, data_, size_, v_.FillOrder, bitPos_, width_);
        return true;
      case kTiffCompCCITTFax4: {
        if (bitPos_ >= size_ * 8) return false;
        const int64_t before = bitPos_;
        bitPos_ = CcittDecode2DRow(row, data_, size_, int((v_.T4Options >> 2) & 1), v_.FillOrder, bitPos_,
                                   refLine_, width_);
        // All-white rows of G4 data can take no bits at the very end.
        if (bitPos_ == before && bitPos_ >= size_ * 8) return false;
        return true;
      }
      case kTiffCompLZW: {
        // A null result from the hook is taken as a bad code; otherwise rowLen bytes are copied
        // from what it returns, with lzwState_ kept across rows.
        if (v_.LZWDecompFunc == nullptr) return Fail("no LZW decoder installed");
        if (rowLen > INT32_MAX) return Fail("TIFF row too long for the LZW decoder");
        const uint8_t* out = v_.LZWDecompFunc(data_, size_, int(rowLen), lzwState_);
        if (out == nullptr) return Fail("bad LZW code");
        std::memcpy(row, out, size_t(rowLen));
        return true;
      }
      case kTiffCompDeflate:
      case kTiffCompDeflateOld:
        return Inflate(row, rowLen);
      case kTiffCompPackBits: {
        int64_t done = 0;
        // PackBits runs: a byte n of 0 to 127 copies the next n+1 bytes, -1 to -127 repeats the
        // next byte 1-n times, and -128 is skipped. For example FE 41 gives 41 41 41.
        while (done < rowLen && pos_ < size_) {
          const int n = int8_t(data_[pos_++]);
          if (n >= 0) {
            const int64_t len = std::min<int64_t>(n + 1, size_ - pos_);
            // A run is cut at the row's end, but pos_ still moves past the whole literal run.
            const int64_t keep = std::min(len, rowLen - done);
            std::memcpy(row + done, data_ + pos_, size_t(keep));
            done += keep;
            pos_ += len;
          } else if (n != -128) {
            if (pos_ >= size_) break;
            const uint8_t b = data_[pos_++];
            const int64_t keep = std::min<int64_t>(1 - n, rowLen - done);
            std::memset(row + done, b, size_t(keep));
            done += keep;
          }
        }
        // Data that ends before the row is full is an error.
        if (done < rowLen) return Fail("truncated TIFF strip");
        return true;
      }
      default:
        // JPEG strips and tiles never reach here: DecodeStrips and DecodeTiles send them to
        // DecodeJpegChunk.
        return Fail("unsupported TIFF compression " + std::to_string(v_.Compression));
    }
  }

  // Set together with reason by Fail; a false Next with failed unset is a clean end of CCITT data.
  bool failed = false;
  std::string reason;

 private:
  bool Fail(std::string why) {
    failed = true;
    reason = std::move(why);
    return false;
  }

  // One row of a zlib stream; the stream is opened on the first row.
  bool Inflate(uint8_t* row, int64_t rowLen) {
    // The whole chunk is handed to zlib once, capped at what uInt can count; each later row
    // continues where the previous one stopped.
    if (!zOpen_) {
      z_ = z_stream{};
      if (inflateInit(&z_) != Z_OK) return Fail("cannot start the Deflate decoder");
      zOpen_ = true;
      z_.next_in = const_cast<Bytef*>(data_);
      z_.avail_in = uInt(std::min<int64_t>(size_, UINT32_MAX));
    }
    int64_t done = 0;
    while (done < rowLen) {
      if (zEnded_) return Fail("truncated TIFF strip");
      // Output goes out in pieces of at most 2^30 bytes so that each count fits a uInt.
      const uInt chunk = uInt(std::min<int64_t>(rowLen - done, 1 << 30));
      z_.next_out = row + done;
      z_.avail_out = chunk;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      done += chunk - z_.avail_out;
      // The stream's end is remembered; if the row is still short, the next pass of the loop fails
      // as truncated.
      if (rc == Z_STREAM_END) {
        zEnded_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress was possible: the input is used up.
        return Fail(z_.avail_in == 0 ? "truncated TIFF strip" : "bad Deflate data");
      } else if (rc != Z_OK) {
        return Fail("bad Deflate data");
      }
    }
    return true;
  }

  const TTIFFVars& v_;
  const uint8_t* data_;
  int64_t size_;
  int width_;
  int64_t pos_ = 0;
  // Bit offset into data_ for the Group 3 and 4 coders; pos_ is the byte offset used by the other
  // coders.
  int64_t bitPos_ = 0;
  std::vector<uint8_t> refLine_;
  TTIFFLZWDecompState* lzwState_ = nullptr;
  z_stream z_{};
  bool zOpen_ = false;
  bool zEnded_ = false;
};

// Decodes one page's pixel data into the bitmap from the tags in TTIFFVars. Decode picks the pixel
// format and then the strip, planar, tile or old-JPEG path.
class TTiffReader {
 public:
  TTiffReader(TLXStream& stream, int64_t base, TTIFFVars& v, TLXBitmap& bitmap, TProgressRec& progress)
      : stream_(stream), base_(base), size_(stream.Size()), v_(v), bmp_(bitmap), progress_(progress) {}

  void Decode(TIOParamsVals& params);

 private:
  bool ReadAt(int64_t pos, uint8_t* out, int64_t n);
  bool ReadBlock(uint32_t offset, uint32_t count, std::vector<uint8_t>& out);
  int64_t RowBytes(int64_t width, int samples) const;
  const uint8_t* Unpack(uint8_t* row, int64_t width, int samples, std::vector<uint8_t>& out);
  void ConvertRow(const uint8_t* s, int64_t y, int64_t x0, int64_t n);
  void DecodeChunk(const uint8_t* data, int64_t size, int64_t x0, int64_t y0, int64_t width, int64_t rows,
                   bool tick);
  void DecodeStrips();
  void DecodePlanarStrips();
  void DecodeTiles();
  void DecodeJpegChunk(const uint8_t* data, int64_t size, int64_t x0, int64_t y0, bool ownProgress);
  void DecodeOldJpeg();
  // With a handler the progress record ticks itself; without one only the counter rises.
  void Tick() {
    if (progress_.Handler) progress_.Tick();
    else ++progress_.Counter;
  }

  TLXStream& stream_;
  // Added to every offset taken from the tags, so pages with relative offsets can start
  // mid-stream.
  int64_t base_;
  int64_t size_;
  TTIFFVars& v_;
  TLXBitmap& bmp_;
  TProgressRec& progress_;
  // Set by Decode; both JPEG paths read IsNativePixelFormat from it.
  TIOParamsVals* params_ = nullptr;
  TLXPixelFormat fmt_ = lx24RGB;
  int64_t width_ = 0, height_ = 0;
  // True when the Software tag starts with the string tested in Decode; 16-bit gray is then
  // shifted down by 4 bits instead of 8.
  bool lookAtMolli_ = false;
};

// Reads n bytes at pos in pieces no larger than a file's read-ahead buffer,
// so that a buffered stream keeps its buffer instead of growing it to each
// larger strip (a new large allocation each time, and a second copy of a
// one-strip page).
bool TTiffReader::ReadAt(int64_t pos, uint8_t* out, int64_t n) {
  // Example: a 200,000-byte strip is read as three pieces of 65,536 bytes and one of 3,392.
  constexpr int64_t kPiece = 65536;
  stream_.SetPosition(pos);
  for (int64_t done = 0; done < n;) {
    const int64_t piece = std::min(kPiece, n - done);
    // Any short piece fails the whole read.
    if (LXReadUpTo(stream_, out + done, piece) != piece) return false;
    done += piece;
  }
  return true;
}

// Reads a strip's or tile's bytes: a count that is missing, 0 or runs past
// the end means the rest of the stream. False when the offset is outside.
bool TTiffReader::ReadBlock(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
  const int64_t pos = base_ + int64_t(offset);
  // An offset at or past the end fails; an offset inside the stream with a count of 0 or one that
  // runs too far reads to the end of the stream.
  if (pos >= size_) return false;
  int64_t n = count;
  if (n == 0 || n > size_ - pos) n = size_ - pos;
  out.resize(size_t(n));
  if (!ReadAt(pos, out.data(), n)) return false;
  // Bits are reversed here, before decoding, and only for the compressions whose coders expect the
  // usual order.
  if (v_.FillOrder == 2 && ReversedByFillOrder(v_.Compression)) ReverseBits(out);
  return true;
}

// Bytes of one packed row of width pixels of `samples` samples each.
int64_t TTiffReader::RowBytes(int64_t width, int samples) const {
  // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take 2 bytes, and 10 pixels of
  // three 8-bit samples take 30.
  return (int64_t(samples) * width * v_.BitsPerSample + 7) / 8;
}

// Spreads sub-byte samples to one per byte (into out), undoes the predictor
// and scales 4-bit gray; leaves 8- and 16-bit samples as they are, undoing
// the predictor in row itself. Returns where the samples are.
const uint8_t* TTiffReader::Unpack(uint8_t* row, int64_t width, int samples, std::vector<uint8_t>& out) {
  const int bits = v_.BitsPerSample;
  const int64_t nSamples = width * samples;
  if (bits < 8) {
    out.resize(size_t(nSamples));
    const int mask = (1 << bits) - 1;
    int64_t bit = 0;
    // Each sample is cut from a 16-bit window made of the byte it starts in and the next one. For
    // a 4-bit sample at bit 4 the shift is 16-4-4 = 8, giving the low nibble of the first byte.
    // The row buffer has one spare byte so the last window stays in bounds.
    for (int64_t i = 0; i < nSamples; ++i, bit += bits) {
      // Samples of 3, 5, 6 or 7 bits may straddle two bytes.
      const int w = (row[bit >> 3] << 8) | row[(bit >> 3) + 1];
      out[size_t(i)] = uint8_t((w >> (16 - bits - (bit & 7))) & mask);
    }
    if (v_.Photometric <= 1 && samples == 1) {
      // Gray: 4-bit shifted up, other depths stretched to 0..255.
      for (uint8_t& s : out) s = bits == 4 ? uint8_t(s << 4) : uint8_t(s * 255 / mask);
    }
    return out.data();
  }
  uint8_t* const samplesAt = row;
  // Horizontal differencing is undone only for LZW and Deflate: each sample adds the same sample
  // of the pixel to its left. Sub-byte samples never get here.
  if (v_.Predictor == 2 && (v_.Compression == kTiffCompLZW || IsDeflate(v_.Compression))) {
    if (bits == 8 && samples == 3) {
      // The common photo layout: the running sums stay in registers.
      uint8_t r = row[0], g = row[1], b = row[2];
      for (int64_t i = 3; i + 2 < nSamples; i += 3) {
        row[i] = r = uint8_t(r + row[i]);
        row[i + 1] = g = uint8_t(g + row[i + 1]);
        row[i + 2] = b = uint8_t(b + row[i + 2]);
      }
    } else if (bits == 8) {
      for (int64_t i = samples; i < nSamples; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (bits == 16) {
      uint8_t* p = row;
      for (int64_t i = samples; i < nSamples; ++i) {
        uint8_t* c = p + i * 2;
        const uint8_t* l = p + (i - samples) * 2;
        // 16-bit sums are read and written back in the file's byte order and wrap at 65536.
        uint16_t v = v_.BigEndian ? LXGetWordBE(c) : LXGetWordLE(c);
        v = uint16_t(v + (v_.BigEndian ? LXGetWordBE(l) : LXGetWordLE(l)));
        if (v_.BigEndian)
          LXPutWordBE(c, v);
        else
          LXPutWordLE(c, v);
      }
    }
  }
  return samplesAt;
}

// A color sample stored multiplied by alpha (associated alpha), back to its
// own value; max is the largest sample value.
uint32_t Unpremultiply(uint32_t c, uint32_t a, uint32_t max) {
  // Zero alpha gives 0; otherwise the result is rounded and capped at max. For example c 64, a
  // 128, max 255 gives (16320 + 64) / 128 = 128.
  if (a == 0) return 0;
  return std::min<uint32_t>(max, uint32_t((uint64_t(c) * max + a / 2) / a));
}
uint8_t Unpremultiply8(uint8_t c, uint8_t a) { return uint8_t(Unpremultiply(c, a, 255)); }

// Converts n pixels of unpacked samples into row y from column x0, dropping
// what lies outside the image.
void TTiffReader::ConvertRow(const uint8_t* s, int64_t y, int64_t x0, int64_t n) {
  // Rows outside the image and columns past its width are dropped, so tiles that overhang the
  // right or bottom edge are clipped here.
  if (y < 0 || y >= height_ || x0 >= width_) return;
  n = std::min(n, width_ - x0);
  if (n <= 0) return;
  const int P = v_.Photometric, S = v_.SamplesPerPixel, B = v_.BitsPerSample;
  const bool be = v_.BigEndian;
  uint8_t* dst = bmp_.Scanline(int(y));
  TLXMask* mask = v_.AlphaMask;
  uint8_t* mrow = nullptr;
  // Alpha goes only into an 8-bit mask that exists, is allowed and is tall enough for this row.
  if (mask != nullptr && !v_.NoAlpha && y < mask->Height() && mask->BitsPerPixel() == 8) mrow = mask->Scanline(int(y));
  auto alpha = [&](int64_t x, uint8_t a) {
    if (mrow == nullptr) return;
    // The first alpha value written clears Full, even when that value is 255.
    if (mask->Full) mask->Full = false;
    if (x < mask->Width()) mrow[x] = a;
  };
  auto word = [be](const uint8_t* p) -> uint16_t { return be ? LXGetWordBE(p) : LXGetWordLE(p); };
  // Associated alpha: the colors are stored multiplied by alpha.
  const bool premultiplied = v_.ExtraSamples == 1;

  if (fmt_ == lx1g) {
    // Packed rows; 1 = white in the image.
    const bool invert = (P == kTiffPhotoWhiteIsZero && (v_.Compression == 1 || v_.Compression >= 5)) ||
                        (P == kTiffPhotoBlackIsZero && v_.Compression >= 2 && v_.Compression <= 4);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t x = x0 + i;
      bool bit = (s[i >> 3] >> (7 - (i & 7))) & 1;
      if (invert) bit = !bit;
      uint8_t& d = dst[x >> 3];
      const uint8_t m = uint8_t(0x80 >> (x & 7));
      d = bit ? uint8_t(d | m) : uint8_t(d & ~m);
    }
    return;
  }
  // Most paths address pixels as TRGB starting at x0; the lx8g, lx8p, lx16g and lxCMYK paths index
  // dst themselves.
  TRGB* rgb = reinterpret_cast<TRGB*>(dst) + x0;
  switch (P) {
    case kTiffPhotoRGB:
      if (S == 3 && B == 8) {
        // The common photo layout, without the alpha cases.
        for (int64_t i = 0; i < n; ++i, s += 3) rgb[i] = TRGB{s[2], s[1], s[0]};
      } else if (S >= 3 && B == 8) {
        for (int64_t i = 0; i < n; ++i, s += S) {
          if (S == 4 && premultiplied) {
            rgb[i].r = Unpremultiply8(s[0], s[3]);
            rgb[i].g = Unpremultiply8(s[1], s[3]);
            rgb[i].b = Unpremultiply8(s[2], s[3]);
          } else {
            rgb[i].r = s[0];
            rgb[i].g = s[1];
            rgb[i].b = s[2];
          }
          if (S == 4) alpha(x0 + i, s[3]);
        }
      } else if (S >= 3 && B == 16) {
        // lxRGB48 keeps the full 16-bit words; alpha is not read on this path.
        if (fmt_ == lxRGB48) {
          TRGB48* p = reinterpret_cast<TRGB48*>(dst) + x0;
          for (int64_t i = 0; i < n; ++i, s += 2 * S) p[i] = TRGB48{word(s), word(s + 2), word(s + 4)};
        } else {
          for (int64_t i = 0; i < n; ++i, s += 2 * S) {
            uint32_t r = word(s), g = word(s + 2), b = word(s + 4);
            if (S == 4) {
              const uint32_t a = word(s + 6);
              if (premultiplied) {
                r = Unpremultiply(r, a, 65535);
                g = Unpremultiply(g, a, 65535);
                b = Unpremultiply(b, a, 65535);
              }
              alpha(x0 + i, uint8_t(a >> 8));
            }
            // Other formats keep the high byte of each 16-bit word.
            rgb[i] = TRGB{uint8_t(b >> 8), uint8_t(g >> 8), uint8_t(r >> 8)};
          }
        }
      } else if (S == 1 && B == 16) {
        for (int64_t i = 0; i < n; ++i, s += 2) {
          const uint16_t v = LXGetWordLE(s);
          rgb[i].r = uint8_t((v / 1024) * 8);
          rgb[i].g = uint8_t(((v / 32) & 31) * 8);
          rgb[i].b = uint8_t((v & 0xFF) * 8);
        }
      }
      break;
    case kTiffPhotoWhiteIsZero:
    case kTiffPhotoBlackIsZero: {
      const bool wiz = P == kTiffPhotoWhiteIsZero;
      if (B <= 8 && (S == 1 || (S == 2 && B == 8))) {
        for (int64_t i = 0; i < n; ++i, s += S) {
          // WhiteIsZero is inverted before unpremultiplying; for gray, alpha is the second sample.
          uint8_t g = wiz ? uint8_t(255 - s[0]) : s[0];
          if (S == 2 && premultiplied) g = Unpremultiply8(g, s[1]);
          if (fmt_ == lx8g)
            dst[x0 + i] = g;
          else
            rgb[i] = TRGB{g, g, g};
          if (S == 2) alpha(x0 + i, s[1]);
        }
      } else if (S == 2 && B == 16) {
        for (int64_t i = 0; i < n; ++i, s += 4) {
          uint32_t g = word(s);
          const uint32_t a = word(s + 2);
          if (wiz) g = 65535 - g;
          if (premultiplied) g = Unpremultiply(g, a, 65535);
          rgb[i] = TRGB{uint8_t(g >> 8), uint8_t(g >> 8), uint8_t(g >> 8)};
          alpha(x0 + i, uint8_t(a >> 8));
        }
      } else if (S == 1 && B == 16) {
        for (int64_t i = 0; i < n; ++i, s += 2) {
          const uint16_t v = word(s);
          if (fmt_ == lx16g) {
            // lx16g keeps the raw word, inverted for WhiteIsZero, written into dst as uint16_t.
            reinterpret_cast<uint16_t*>(dst)[x0 + i] = wiz ? uint16_t(~v) : v;
          } else {
            const uint32_t g = wiz ? 65535u - v : v;
            // For example a 12-bit value of 4000 >> 4 gives 250; results above 255 are capped.
            const uint8_t g8 = uint8_t(std::min<uint32_t>(255, lookAtMolli_ ? g >> 4 : g >> 8));
            rgb[i] = TRGB{g8, g8, g8};
          }
        }
      }
      break;
    }
    case kTiffPhotoPalette:
      if (B <= 8 && (S == 1 || (S == 2 && B == 8))) {
        const int count = v_.ColorMapCount;
        for (int64_t i = 0; i < n; ++i, s += S) {
          if (fmt_ == lx8p) {
            dst[x0 + i] = s[0];
          } else if (s[0] < count) {
            const uint8_t* c = v_.ColorMap.data() + 3 * s[0];
            rgb[i] = TRGB{c[0], c[1], c[2]};
          }
          if (S == 2) alpha(x0 + i, s[1]);
        }
      }
      break;
    case kTiffPhotoSeparated:
      if (S >= 4 && (B == 8 || B == 16)) {
        const int step = B == 16 ? 2 : 1;
        // For 16-bit inks the high byte is taken: it comes first in big-endian files and second in
        // little-endian ones.
        const int hi = B == 16 && !be ? 1 : 0;
        for (int64_t i = 0; i < n; ++i, s += S * step) {
          // Each ink is subtracted from 255; samples past the fourth are skipped by the stride.
          const TCMYK c{uint8_t(255 - s[hi]), uint8_t(255 - s[step + hi]), uint8_t(255 - s[2 * step + hi]),
                        uint8_t(255 - s[3 * step + hi])};
          if (fmt_ == lxCMYK)
            reinterpret_cast<TCMYK*>(dst)[x0 + i] = c;
          else
            rgb[i] = LXCMYK2RGB(c);
        }
      }
      break;
    case kTiffPhotoCIELab:
      if (S == 3 && B == 8) {
        // L is read unsigned; a and b are signed bytes.
        for (int64_t i = 0; i < n; ++i, s += 3) rgb[i] = LXCIELab2RGB(TCIELab{s[0], int8_t(s[1]), int8_t(s[2])});
      }
      break;
    default:
      break;
  }
}

// Decodes `rows` rows of `width` pixels (one strip or tile, planar 1) placed
// at (x0, y0).
void TTiffReader::DecodeChunk(const uint8_t* data, int64_t size, int64_t x0, int64_t y0, int64_t width,
                              int64_t rows, bool tick) {
  const int S = v_.SamplesPerPixel;
  const int64_t rowLen = RowBytes(width, S);
  // The spare byte past rowLen lets Unpack read its two-byte window at the row's end.
  std::vector<uint8_t> row(size_t(rowLen) + 1), samples;
  // A new decoder for each strip or tile, so coder state starts afresh on each.
  TRowDecoder dec(v_, data, size, int(width));
  const bool packed = fmt_ == lx1g;
  for (int64_t r = 0; r < rows && !progress_.IsAborting(); ++r) {
    // A clean end, with no failure, stops this chunk silently and leaves its remaining rows
    // untouched.
    if (!dec.Next(row.data(), rowLen)) {
      if (dec.failed) progress_.Abort(dec.reason + " at row " + std::to_string(y0 + r));
      return;
    }
    // lx1g rows stay packed, and ConvertRow reads their bits directly.
    if (packed) {
      ConvertRow(row.data(), y0 + r, x0, width);
    } else {
      ConvertRow(Unpack(row.data(), width, S, samples), y0 + r, x0, width);
    }
    // Strips tick once per row; tiles tick once per row of tiles in DecodeTiles.
    if (tick) Tick();
  }
}

void TTiffReader::DecodeStrips() {
  std::vector<uint8_t> data;
  int64_t done = 0;
  const int64_t rps = v_.RowsPerStrip;
  // Strip i starts at row i*RowsPerStrip; strips past the image height are ignored.
  for (size_t i = 0; i < v_.StripOffsets.size() && done < height_ && !progress_.IsAborting(); ++i) {
    // A missing byte count makes ReadBlock read to the end of the stream.
    const uint32_t count = i < v_.StripByteCounts.size() ? v_.StripByteCounts[i] : 0;
    if (!ReadBlock(v_.StripOffsets[i], count, data)) {
      progress_.Abort("TIFF strip " + std::to_string(i) + " lies outside the file");
      return;
    }
    const int64_t rows = std::min(rps, height_ - done);
    // A single JPEG strip reports through the page's own handler; otherwise each strip ticks once.
    if (v_.Compression == kTiffCompJPEG)
      DecodeJpegChunk(data.data(), int64_t(data.size()), 0, done, v_.StripOffsets.size() == 1);
    else
      DecodeChunk(data.data(), int64_t(data.size()), 0, done, width_, rows, true);
    // done moves by a full RowsPerStrip, so after the last strip it may pass the height.
    done += rps;
  }
  // Too few strips for the height: for example RowsPerStrip 16, height 100 and 6 strips stop at
  // row 96 and abort.
  if (done < height_ && !progress_.IsAborting())
    progress_.Abort("TIFF strips end at row " + std::to_string(done) + " of " + std::to_string(height_));
}

// Planar configuration 2: one group of strips per sample; each plane's rows
// are decoded on their own and interleaved into pixels.
void TTiffReader::DecodePlanarStrips() {
  const int S = v_.SamplesPerPixel;
  const int B = v_.BitsPerSample;
  // Plane p's strip i sits at index p * perPlane + i, so all strips of the first sample come
  // first.
  const size_t perPlane = v_.StripOffsets.size() / size_t(S);
  const int64_t rowLen = RowBytes(width_, 1);
  // UnsupportedLayout allows separate planes only at 8 or 16 bits, so bytes is 1 or 2.
  const int bytes = B / 8;
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(S));
  std::vector<uint8_t> row(size_t(rowLen) + 1), plane, pixels(size_t(width_ * S * bytes));
  int64_t done = 0;
  const int64_t rps = v_.RowsPerStrip;
  for (size_t i = 0; i < perPlane && done < height_ && !progress_.IsAborting(); ++i) {
    // One decoder per plane for this strip index, each kept alive across the strip's rows.
    std::vector<std::unique_ptr<TRowDecoder>> dec;
    for (int p = 0; p < S; ++p) {
      const size_t k = size_t(p) * perPlane + i;
      const uint32_t count = k < v_.StripByteCounts.size() ? v_.StripByteCounts[k] : 0;
      if (!ReadBlock(v_.StripOffsets[k], count, data[size_t(p)])) {
        progress_.Abort("TIFF strip " + std::to_string(k) + " lies outside the file");
        return;
      }
      dec.push_back(std::make_unique<TRowDecoder>(v_, data[size_t(p)].data(),
                                                  int64_t(data[size_t(p)].size()), int(width_)));
    }
    const int64_t rows = std::min(rps, height_ - done);
    for (int64_t r = 0; r < rows && !progress_.IsAborting(); ++r) {
      for (int p = 0; p < S; ++p) {
        if (!dec[size_t(p)]->Next(row.data(), rowLen)) {
          if (dec[size_t(p)]->failed) progress_.Abort(dec[size_t(p)]->reason + " at row " + std::to_string(done + r));
          return;
        }
        // Each plane is unpacked as one sample per pixel, so the predictor works within the plane.
        const uint8_t* samples = Unpack(row.data(), width_, 1, plane);
        // Sample p of pixel x goes to (x * S + p) * bytes, giving the interleaved order that
        // ConvertRow expects.
        for (int64_t x = 0; x < width_; ++x)
          std::memcpy(&pixels[size_t((x * S + p) * bytes)], samples + x * bytes, size_t(bytes));
      }
      ConvertRow(pixels.data(), done + r, 0, width_);
      Tick();
    }
    done += rps;
  }
  if (done < height_ && !progress_.IsAborting())
    progress_.Abort("TIFF strips end at row " + std::to_string(done) + " of " + std::to_string(height_));
}

void TTiffReader::DecodeTiles() {
  // Without tile tags, the strip tags hold the tile offsets and byte counts.
  const std::vector<uint32_t>& offsets = v_.TileOffsets.empty() ? v_.StripOffsets : v_.TileOffsets;
  const std::vector<uint32_t>& counts = v_.TileOffsets.empty() ? v_.StripByteCounts : v_.TileByteCounts;
  const int64_t tw = v_.TileWidth, tl = v_.TileLength;
  // No writer pads a tile to more than twice the image; larger ones are
  // refused rather than allocated.
  if (tw <= 0 || tl <= 0 || tw > 2 * width_ + 64 || tl > 2 * height_ + 64) {
    progress_.Abort("bad TIFF tile size " + std::to_string(tw) + " x " + std::to_string(tl));
    return;
  }
  // For example width 1000 with 256-wide tiles gives 4 tiles across; the last one overhangs and
  // ConvertRow clips it.
  const int64_t across = (width_ + tw - 1) / tw;
  const int64_t down = (height_ + tl - 1) / tl;
  // Progress here counts rows of tiles, not image rows.
  progress_.SetUnits(int(std::min<int64_t>(INT32_MAX, down)));
  std::vector<uint8_t> data;
  // Tiles run left to right and then down, so i follows that order through the offsets.
  size_t i = 0;
  for (int64_t ty = 0; ty < down && !progress_.IsAborting(); ++ty) {
    for (int64_t tx = 0; tx < across && !progress_.IsAborting(); ++tx, ++i) {
      if (i >= offsets.size()) {
        progress_.Abort("TIFF tiles end at tile " + std::to_string(i) + " of " + std::to_string(across * down));
        return;
      }
      const uint32_t count = i < counts.size() ? counts[i] : 0;
      if (!ReadBlock(offsets[i], count, data)) {
        progress_.Abort("TIFF tile " + std::to_string(i) + " lies outside the file");
        return;
      }
      if (v_.Compression == kTiffCompJPEG)
        DecodeJpegChunk(data.data(), int64_t(data.size()), tx * tw, ty * tl, offsets.size() == 1);
      else
        DecodeChunk(data.data(), int64_t(data.size()), tx * tw, ty * tl, tw, tl, false);
    }
    Tick();
  }
}

// One strip or tile of new-style JPEG data.
void TTiffReader::DecodeJpegChunk(const uint8_t* data, int64_t size, int64_t x0, int64_t y0, bool ownProgress) {
  TLXMemStream js(data, size);
  std::unique_ptr<TLXMemStream> tables;
  // Shared JPEGTables are passed as a separate stream when the page has them.
  if (!v_.JPEGTables.empty()) tables = std::make_unique<TLXMemStream>(v_.JPEGTables.data(), int64_t(v_.JPEGTables.size()));
  TIOParamsVals jp;
  jp.IsNativePixelFormat = params_->IsNativePixelFormat;
  TLXBitmap part;
  TProgressRec pr;
  // The chunk's reader shares the page's abort flag, so an abort inside it stops the page.
  pr.Aborting = progress_.Aborting;
  if (ownProgress) {
    pr.Handler = progress_.Handler;
    pr.Sender = progress_.Sender;
  }
  ReadJpegStream(js, tables.get(), part, true, false, v_.Photometric == kTiffPhotoRGB, false, pr, jp);
  if (progress_.IsAborting()) return;
  if (!ownProgress) Tick();
  const int64_t w = std::min<int64_t>(part.Width(), width_ - x0);
  const int64_t h = std::min<int64_t>(part.Height(), height_ - y0);
  for (int64_t y = 0; y < h; ++y) {
    // When the formats match, rows are copied as bytes; lx1g is excluded because its bytes each
    // hold eight pixels.
    if (part.PixelFormat() == fmt_ && fmt_ != lx1g) {
      const int bpp = LXBitsOf(fmt_) / 8;
      std::memcpy(bmp_.Scanline(int(y0 + y)) + x0 * bpp, part.Scanline(int(y)), size_t(w * bpp));
      continue;
    }
    // Otherwise each pixel goes through RGB; gray targets get the gray level of the color.
    for (int64_t x = 0; x < w; ++x) {
      const TRGB c = part.PixelAsRGB(int(x), int(y));
      switch (fmt_) {
        case lx8g:
          bmp_.SetPixel8(int(x0 + x), int(y0 + y), uint8_t(LXGrayLevel(c.r, c.g, c.b)));
          break;
        case lx24RGB:
          bmp_.SetPixel24(int(x0 + x), int(y0 + y), c);
          break;
        default:
          break;
      }
    }
  }
}

// Old-style JPEG: one interchange-format stream for the whole page.
void TTiffReader::DecodeOldJpeg() {
  // JPEGInterchangeFormat is used first; without it the first strip offset is taken.
  int64_t offset = v_.JPEGInterchangeFormat;
  if (offset == 0 && !v_.StripOffsets.empty()) offset = v_.StripOffsets[0];
  const int64_t pos = base_ + offset;
  if (offset <= 0 || pos >= size_) {
    progress_.Abort("TIFF JPEG stream lies outside the file");
    return;
  }
  stream_.SetPosition(pos);
  // JpegStreamLength measures from pos; a length that is not positive or runs past the stream's
  // end is refused.
  const int64_t len = JpegStreamLength(stream_);
  if (len <= 0 || len > size_ - pos) {
    progress_.Abort("TIFF JPEG stream has no end");
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(len));
  // The read restarts at pos, whatever position the measuring left.
  stream_.SetPosition(pos);
  if (LXReadUpTo(stream_, data.data(), len) != len) {
    progress_.Abort("TIFF JPEG stream cannot be read");
    return;
  }
  TLXMemStream js(data.data(), len);
  TIOParamsVals jp;
  jp.IsNativePixelFormat = params_->IsNativePixelFormat;
  // Decodes straight into the page bitmap with the page's progress; the JPEG reader sizes it.
  ReadJpegStream(js, nullptr, bmp_, true, false, false, false, progress_, jp);
}

void TTiffReader::Decode(TIOParamsVals& params) {
  params_ = &params;
  width_ = v_.ImageWidth;
  height_ = v_.ImageLength;
  // rfind from position 0 is a prefix test on the Software tag.
  lookAtMolli_ = v_.Software.rfind("Look@Molli v1.1", 0) == 0;
  // One-sample 1-bit non-palette pages are always lx1g. Without IsNativePixelFormat everything
  // else becomes lx24RGB. Native pages keep 8-bit palette, 8- and 16-bit gray, CMYK and 48-bit
  // RGB; for example 16-bit 4-sample Separated gives lxCMYK.
  const int P = v_.Photometric, S = v_.SamplesPerPixel, B = v_.BitsPerSample;

  // Pixel format of the image.
  if (B == 1 && S == 1 && P != kTiffPhotoPalette)
    fmt_ = lx1g;
  else if (!params.IsNativePixelFormat)
    fmt_ = lx24RGB;
  else if (B == 8 && S == 1 && P == kTiffPhotoPalette)
    fmt_ = lx8p;
  else if (B == 8 && S == 1 && P <= 1)
    fmt_ = lx8g;
  else if (B == 16 && S == 1 && P <= 1)
    fmt_ = lx16g;
  else if (B == 8 && S > 3 && P == kTiffPhotoSeparated)
    fmt_ = lxCMYK;
  else if (B == 16 && S == 4 && P == kTiffPhotoSeparated)
    fmt_ = lxCMYK;
  else if (B == 16 && S == 3 && P == kTiffPhotoRGB)
    fmt_ = lxRGB48;
  else
    fmt_ = lx24RGB;

  if (IsOldJpeg(v_)) {
    // The JPEG reader sizes the image itself.
    DecodeOldJpeg();
  } else {
    // The bitmap is allocated before any path writes to it; for lx8p the palette is copied, capped
    // at 256 entries.
    bmp_.Allocate(int(width_), int(height_), fmt_);
    if (fmt_ == lx8p) {
      TRGB* pal = bmp_.Palette();
      for (int i = 0; i < std::min(256, v_.ColorMapCount); ++i) {
        const uint8_t* c = v_.ColorMap.data() + 3 * i;
        pal[i] = TRGB{c[0], c[1], c[2]};
      }
    }
    // Progress restarts at zero with one unit per image row; DecodeTiles resets the units to rows
    // of tiles.
    progress_.Counter = 0;
    progress_.SetUnits(int(height_));
    // Either tile dimension being positive picks tiles, even when the tile offsets live in the
    // strip tags.
    if (v_.TileWidth > 0 || v_.TileLength > 0)
      DecodeTiles();
    else if (!v_.StripOffsets.empty() && v_.PlanarConfig == 2 && v_.SamplesPerPixel > 1 &&
             v_.Compression != kTiffCompJPEG)
      DecodePlanarStrips();  // one sample per pixel is the same data either way
    else if (!v_.StripOffsets.empty())
      DecodeStrips();
    else
      progress_.Abort("TIFF page without pixel data");
  }
}

// The tags of the page into TTIFFVars.
void ReadVars(const TTIFFDir& d, TTIFFVars& v) {
  v.ImageWidth = d.Integer(kTagImageWidth, 0, 0);
  v.ImageLength = d.Integer(kTagImageLength, 0, 0);
  // Clamped to 0 to 65535; ReadTiffStreamImpl refuses 0 later.
  v.SamplesPerPixel = int(std::clamp<int64_t>(d.Integer(kTagSamplesPerPixel, 0, 1), 0, 0xFFFF));
  v.BitsPerSample = int(d.Integer(kTagBitsPerSample, 0, 1));
  v.Compression = int(d.Integer(kTagCompression, 0, 1));
  v.Photometric = int(d.Integer(kTagPhotometric, 0, 2));
  v.FillOrder = int(d.Integer(kTagFillOrder, 0, 1));
  v.Orientation = int(d.Integer(kTagOrientation, 0, 1));
  v.PlanarConfig = int(d.Integer(kTagPlanarConfig, 0, 1));
  // Defaults to the image length; 0xFFFFFFFF, values that are not positive and values that are too
  // large also mean one strip for the whole page.
  v.RowsPerStrip = d.Integer(kTagRowsPerStrip, 0, v.ImageLength);
  if (v.RowsPerStrip == 0xFFFFFFFF || v.RowsPerStrip <= 0 || v.RowsPerStrip > v.ImageLength)
    v.RowsPerStrip = v.ImageLength;
  v.T4Options = uint32_t(d.Integer(kTagT4Options));
  v.T6Options = uint32_t(d.Integer(kTagT6Options));
  v.ResolutionUnit = int(d.Integer(kTagResolutionUnit, 0, 2));
  v.Predictor = int(d.Integer(kTagPredictor, 0, 1));
  d.String(kTagSoftware, v.Software);
  v.TileWidth = d.Integer(kTagTileWidth, 0, -1);
  v.TileLength = d.Integer(kTagTileLength, 0, -1);
  v.InkSet = int(d.Integer(kTagInkSet, 0, 1));
  v.NumberOfInks = int(d.Integer(kTagNumberOfInks, 0, 4));
  v.ExtraSamples = int(d.Integer(kTagExtraSamples, 0, 0));
  v.JPEGProc = int(d.Integer(kTagJPEGProc));
  v.JPEGInterchangeFormat = d.Integer(kTagJPEGInterchangeFormat);
  v.JPEGInterchangeFormatLength = d.Integer(kTagJPEGInterchangeFormatLength);
  v.JPEGRestartInterval = int(d.Integer(kTagJPEGRestartInterval));
  for (uint32_t i = 0; i < 7; ++i) {
    v.JPEGLosslessPredictors[i] = int(d.Integer(kTagJPEGLosslessPredictors, i));
    v.JPEGPointTransforms[i] = int(d.Integer(kTagJPEGPointTransforms, i));
    v.JPEGQTables[i] = int(d.Integer(kTagJPEGQTables, i));
    v.JPEGDCTables[i] = int(d.Integer(kTagJPEGDCTables, i));
    v.JPEGACTables[i] = int(d.Integer(kTagJPEGACTables, i));
  }
  v.StripOffsets = d.Integers(kTagStripOffsets, UINT32_MAX);
  v.StripByteCounts = d.Integers(kTagStripByteCounts, UINT32_MAX);
  v.TileOffsets = d.Integers(kTagTileOffsets, UINT32_MAX);
  v.TileByteCounts = d.Integers(kTagTileByteCounts, UINT32_MAX);
  v.JPEGTables = d.Blob(kTagJPEGTables);
  if (v.BitsPerSample >= 1 && v.BitsPerSample <= 16) {
    // The transfer function holds three curves of 2^bits entries, so 8-bit samples read 3 << 8 =
    // 768 values.
    const std::vector<uint32_t> tf = d.Integers(kTagTransferFunction, 3u << v.BitsPerSample);
    v.TransferFunction.assign(tf.begin(), tf.end());
  }
  v.ColorMap.clear();
  v.ColorMapCount = 0;
  if (d.Has(kTagColorMap) && v.BitsPerSample >= 1 && v.BitsPerSample <= 16) {
    const int n = 1 << v.BitsPerSample;
    std::vector<uint32_t> c = d.Integers(kTagColorMap, uint32_t(3 * n));
    // A short tag is padded with zeros so that every entry exists.
    c.resize(size_t(3 * n), 0);
    // When every value is under 256 the map is taken as bytes; otherwise each 16-bit value keeps
    // its high byte, so 65535 gives 255 and 32768 gives 128.
    const bool small = std::all_of(c.begin(), c.end(), [](uint32_t x) { return x < 256; });
    v.ColorMap.resize(size_t(3 * n));
    for (int i = 0; i < n; ++i) {
      auto byte = [&](uint32_t x) { return uint8_t(small ? x : (x >> 8)); };
      // The tag lists all reds, then all greens, then all blues; each entry here is stored blue,
      // green, red.
      v.ColorMap[size_t(3 * i)] = byte(c[size_t(2 * n + i)]);
      v.ColorMap[size_t(3 * i + 1)] = byte(c[size_t(n + i)]);
      v.ColorMap[size_t(3 * i + 2)] = byte(c[size_t(i)]);
    }
    v.ColorMapCount = n;
  }
  // One-sample 1-bit pages marked RGB with Compression 1 to 4 are read as WhiteIsZero.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == kTiffPhotoRGB)
    v.Photometric = kTiffPhotoWhiteIsZero;
}

// The tags of the page into the parameters.
void CopyParams(const TTIFFDir& d, const TTIFFVars& v, TIOParamsVals& p) {
  p.Width = ClampInt(v.ImageWidth);
  p.Height = ClampInt(v.ImageLength);
  p.BitsPerSample = v.BitsPerSample;
  p.SamplesPerPixel = v.SamplesPerPixel;
  p.TIFF_Compression = CompressionCode(v.Compression, v.T4Options);
  // Values 0 to 6 pass through and CIELab becomes code 7; any other value leaves the field as it
  // was.
  if (v.Photometric >= 0 && v.Photometric <= 6)
    p.TIFF_PhotometInterpret = uint8_t(v.Photometric);
  else if (v.Photometric == kTiffPhotoCIELab)
    p.TIFF_PhotometInterpret = 7;
  p.TIFF_PlanarConf = v.PlanarConfig;
  p.SetTIFF_Orientation(v.Orientation);
  p.TIFF_FillOrder = v.FillOrder;
  d.String(kTagDocumentName, p.TIFF_DocName);
  d.String(kTagImageDescription, p.TIFF_ImageDescription);
  d.String(kTagPageName, p.TIFF_PageName);
  if (d.Has(kTagPageNumber)) {
    p.TIFF_PageNumber = ClampInt(d.Integer(kTagPageNumber, 0));
    p.TIFF_PageCount = ClampInt(d.Integer(kTagPageNumber, 1));
  }
  // ResolutionUnit 3 is centimeters, so values are scaled by 2.54; for example 100 per centimeter
  // gives 254.
  const double factor = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  auto scaled = [&](double x) {
    // Values that are not finite give 0; others are clamped to ±2e9 and truncated toward zero.
    return std::isfinite(x) ? ClampInt(int64_t(std::clamp(x * factor, -2e9, 2e9))) : 0;
  };
  if (d.Has(kTagXPosition)) p.TIFF_XPos = scaled(d.Rational(kTagXPosition));
  if (d.Has(kTagYPosition)) p.TIFF_YPos = scaled(d.Rational(kTagYPosition));
  const int32_t dpiX = d.Has(kTagXResolution) ? scaled(d.Rational(kTagXResolution)) : 0;
  const int32_t dpiY = d.Has(kTagYResolution) ? scaled(d.Rational(kTagYResolution)) : 0;
  // A resolution tag that is present but 0 stores LXDefaultDpi instead.
  if (d.Has(kTagXResolution)) p.SetDpiX(dpiX == 0 ? LXDefaultDpi : dpiX);
  if (d.Has(kTagYResolution)) p.SetDpiY(dpiY == 0 ? LXDefaultDpi : dpiY);
  // A resolution of 0, or none in either direction, is no resolution.
  p.SetDpiKnown(dpiX > 0 && dpiY > 0);
  // The EXIF fields of the first directory (after the resolution setters,
  // which write EXIF_XResolution and EXIF_YResolution as whole dots).
  ExifReadMainTags(d, p);
  // The parameters' color map is either replaced or freed, so a page without one drops the map of
  // a previous page.
  if (v.ColorMapCount > 0) {
    std::vector<TRGB> map(size_t(v.ColorMapCount));
    for (int i = 0; i < v.ColorMapCount; ++i)
      map[size_t(i)] = TRGB{v.ColorMap[size_t(3 * i)], v.ColorMap[size_t(3 * i + 1)], v.ColorMap[size_t(3 * i + 2)]};
    p.SetColorMap(map.data(), v.ColorMapCount);
  } else {
    p.FreeColorMap();
  }
  // IPTC data is cleared when its tag is absent; annotations and the ICC profile are only loaded
  // when present.
  if (d.Has(kTagIPTC)) {
    const std::vector<uint8_t> b = d.Blob(kTagIPTC);
    IptcDecodeDatasets(b.data(), b.size(), p.IPTC_Info);
  } else {
    p.IPTC_Info.Clear();
  }
  if (d.Has(kTagImagingAnnot)) {
    const std::vector<uint8_t> b = d.Blob(kTagImagingAnnot);
    p.ImagingAnnot()->LoadFromBuffer(b.data(), b.size());
  }
  if (d.Has(kTagICCProfile)) {
    const std::vector<uint8_t> b = d.Blob(kTagICCProfile);
    p.InputICC()->LoadFromBuffer(b.data(), b.size());
  }
}

// Turns the mask the same way as the image.
void OrientMask(TLXMask& mask, int orientation) {
  // Mask rows are copied as one byte per pixel into an 8-bit gray bitmap, turned with the image's
  // orientation routine, and copied back into the reallocated mask. Full is saved before Allocate
  // and set again after.
  TLXBitmap m(mask.Width(), mask.Height(), lx8g);
  for (int y = 0; y < mask.Height(); ++y) std::memcpy(m.Scanline(y), mask.Scanline(y), size_t(mask.Width()));
  LXAdjustOrientation(m, orientation);
  const bool full = mask.Full;
  mask.Allocate(m.Width(), m.Height(), 8);
  for (int y = 0; y < m.Height(); ++y) std::memcpy(mask.Scanline(y), m.Scanline(y), size_t(m.Width()));
  mask.SyncRect();
  mask.Full = full;
}

std::string Num(int64_t v) { return std::to_string(v); }

// Why the page cannot be decoded into pixels, or empty when it can: every
// compression, photometric interpretation and sample layout that the row
// conversions do not understand is refused here rather than turned into
// pixels. JPEG pages are left to the JPEG reader.
std::string UnsupportedLayout(const TTIFFDir& d, const TTIFFVars& v) {
  const int C = v.Compression, P = v.Photometric, S = v.SamplesPerPixel, B = v.BitsPerSample;
  // Old-style JPEG goes whole to the JPEG reader, so none of the checks below apply to it.
  if (IsOldJpeg(v)) return {};
  // OJPEG compression with a JPEGProc above 1.
  if (C == kTiffCompOJPEG) return "unsupported TIFF JPEG process " + Num(v.JPEGProc);
  const bool ccitt = C >= kTiffCompCCITTRLE && C <= kTiffCompCCITTFax4;
  if (!(C == kTiffCompNone || ccitt || C == kTiffCompLZW || C == kTiffCompJPEG || C == kTiffCompPackBits ||
        IsDeflate(C)))
    return "unsupported TIFF compression " + Num(C);
  if (v.PlanarConfig != 1 && v.PlanarConfig != 2)
    return "unsupported TIFF planar configuration " + Num(v.PlanarConfig);
  if (v.PlanarConfig == 2 && (v.TileWidth > 0 || v.TileLength > 0))
    return "unsupported TIFF layout: tiles in separate planes";
  const bool planes = v.PlanarConfig == 2 && S > 1;
  // New-style JPEG is checked only for separate planes; its colors come from the JPEG reader.
  if (C == kTiffCompJPEG) {
    if (planes) return "unsupported TIFF layout: JPEG data in separate planes";
    return {};
  }
  // The SampleFormat tag is read for every sample; only formats 1 and 4 are accepted.
  for (uint32_t f : d.Integers(kTagSampleFormat, uint32_t(S))) {
    if (f == 3) return "unsupported TIFF sample format 3 (floating point)";
    if (f == 2) return "unsupported TIFF sample format 2 (signed integers)";
    if (f != 1 && f != 4) return "unsupported TIFF sample format " + Num(f);
  }
  if (ccitt && !(B == 1 && S == 1)) return "unsupported TIFF layout: CCITT data of " + Num(S) + " x " + Num(B) + " bits";
  if ((C == kTiffCompLZW || IsDeflate(C)) && v.Predictor != 1) {
    if (v.Predictor != 2) return "unsupported TIFF predictor " + Num(v.Predictor);
    if (B != 8 && B != 16) return "unsupported TIFF predictor 2 on " + Num(B) + "-bit samples";
  }
  bool known = false;
  switch (P) {
    case kTiffPhotoWhiteIsZero:
    case kTiffPhotoBlackIsZero:
      known = (S == 1 && (B <= 8 || B == 16)) || (S == 2 && (B == 8 || B == 16));
      break;
    case kTiffPhotoRGB:
      known = (S >= 3 && (B == 8 || B == 16)) || (S == 1 && B == 16);
      break;
    case kTiffPhotoPalette:
      // A palette page needs a color map.
      if (v.ColorMapCount == 0) return "TIFF palette image without a color map";
      known = (S == 1 && B <= 8) || (S == 2 && B == 8);
      break;
    case kTiffPhotoSeparated:
      known = S >= 4 && (B == 8 || B == 16);
      break;
    case kTiffPhotoCIELab:
      known = S == 3 && B == 8;
      break;
    default:
      return "unsupported TIFF photometric interpretation " + Num(P);
  }
  if (!known)
    return "unsupported TIFF layout: photometric interpretation " + Num(P) + " with " + Num(S) + " samples of " +
           Num(B) + " bits";
  // Separate planes are interleaved by whole bytes, so depths below 8 bits are refused.
  if (planes && B != 8 && B != 16) return "unsupported TIFF layout: separate planes of " + Num(B) + "-bit samples";
  return {};
}

void ReadTiffStreamImpl(TLXBitmap* bitmap, TLXStream& stream, int& imageCount, bool thumbnail, bool noAlpha,
                        bool relativeOffsets, TLXMask*& alphaMask, bool paramsOnly, TProgressRec& progress,
                        TIOParamsVals* params) {
  imageCount = 0;
  // With relative offsets every offset counts from the current position; otherwise it counts from
  // the start of the stream.
  const int64_t base = relativeOffsets ? stream.Position() : 0;
  const int wanted = params != nullptr ? params->TIFF_ImageIndex : -1;
  int64_t pageOffset = -1;
  // Walks the whole directory chain to count the pages, remembering the offset of the page that
  // TIFF_ImageIndex asks for.
  const TTIFFChainInfo chain = TiffWalkChain(stream, base, [&](int index, int64_t offset) {
    if (index == wanted) pageOffset = offset;
    return true;
  });
  imageCount = chain.Count;
  if (!chain.Valid) {
    progress.Abort("not a TIFF file");
    return;
  }
  // Without parameters only the page count is wanted, as in TiffPageCount.
  if (params == nullptr) return;
  if (pageOffset < 0) {
    progress.Abort("TIFF page " + Num(wanted) + " not found (the file holds " + Num(chain.Count) + ")");
    return;
  }
  TTIFFDir dir(stream, base, chain.BigEndian);
  dir.Load(pageOffset);

  // The EXIF sub-directory fields are read before the page's own tags go into the parameters.
  ExifReadSubDirectory(dir, *params);

  TTIFFVars v;
  v.BigEndian = chain.BigEndian;
  v.Params = params;
  v.NoAlpha = noAlpha;
  ReadVars(dir, v);
  CopyParams(dir, v, *params);
  params->SetImageCount(chain.Count);

  // Differing bits per sample: the page is not decoded.
  const std::vector<uint32_t> bps = dir.Integers(kTagBitsPerSample, uint32_t(std::max(1, v.SamplesPerPixel)));
  // BitsPerSample holds only the first value; for example 8, 8, 16 on three samples marks the page
  // as mixed.
  const bool sameBits = std::all_of(bps.begin(), bps.end(), [&](uint32_t b) { return int(b) == v.BitsPerSample; });

  // A thumbnail may lack a size here because old-style JPEG data can supply it.
  if (!((params->Width != 0 && params->Height != 0) || thumbnail)) {
    progress.Abort("TIFF page without an image size (" + Num(v.ImageWidth) + " x " + Num(v.ImageLength) + ")");
    return;
  }
  // The parameters' own LZW hook is used before the library's.
  if (v.Compression == kTiffCompLZW) {
    v.LZWDecompFunc = params->TIFF_LZWDecompFunc != nullptr ? params->TIFF_LZWDecompFunc : TiffLzwDecompressHook;
    if (v.LZWDecompFunc == nullptr) {
      progress.Abort("no LZW decoder installed");
      return;
    }
  }
  // The parameters are complete at this point, so a params-only read stops here.
  if (paramsOnly || bitmap == nullptr) return;
  // Old-style JPEG skips the depth, size and layout checks; a thumbnail's 400 limit is tested
  // after decoding.
  if (IsOldJpeg(v)) {
    // The JPEG stream gives the size (EXIF thumbnails carry none).
    TTiffReader reader(stream, base, v, *bitmap, progress);
    reader.Decode(*params);
    if (thumbnail && (bitmap->Width() > 400 || bitmap->Height() > 400))
      progress.Abort("thumbnail of " + Num(bitmap->Width()) + " x " + Num(bitmap->Height()) + " exceeds 400 x 400");
    if (params->TIFF_EnableAdjustOrientation && v.Orientation >= 2 && v.Orientation <= 8)
      LXAdjustOrientation(*bitmap, v.Orientation);
    return;
  }
  if (!sameBits) {
    progress.Abort("TIFF samples of differing bit depths");
    return;
  }
  if (v.BitsPerSample < 1 || v.BitsPerSample > 16) {
    progress.Abort("unsupported TIFF bit depth " + Num(v.BitsPerSample));
    return;
  }
  if (v.SamplesPerPixel < 1) {
    progress.Abort("TIFF page without samples");
    return;
  }
  if (v.ImageWidth <= 0 || v.ImageLength <= 0 || v.ImageWidth > INT32_MAX || v.ImageLength > INT32_MAX) {
    progress.Abort("bad TIFF image size " + Num(v.ImageWidth) + " x " + Num(v.ImageLength));
    return;
  }
  if (thumbnail && (v.ImageWidth > 400 || v.ImageLength > 400)) {
    progress.Abort("thumbnail of " + Num(v.ImageWidth) + " x " + Num(v.ImageLength) + " exceeds 400 x 400");
    return;
  }
  // Refuse a page larger than any image, a pixel wider than 32 16-bit samples,
  // and pages the stream cannot hold (at the best ratio of their coding),
  // before anything is allocated.
  if (v.ImageWidth * v.ImageLength > LXMaxPixels) {
    progress.Abort("image of " + Num(v.ImageWidth) + " x " + Num(v.ImageLength) + " exceeds the pixel limit");
    return;
  }
  if (v.SamplesPerPixel * v.BitsPerSample > 512) {
    progress.Abort("TIFF pixel of " + Num(v.SamplesPerPixel) + " samples is too wide");
    return;
  }
  const std::string unsupported = UnsupportedLayout(dir, v);
  if (!unsupported.empty()) {
    progress.Abort(unsupported);
    return;
  }
  // For example a 10000 x 10000 8-bit RGB page needs 300,000,000 bytes, so Deflate data of fewer
  // than 290,697 bytes is refused.
  const int64_t imageBytes = (int64_t(v.SamplesPerPixel) * v.ImageWidth * v.BitsPerSample + 7) / 8 * v.ImageLength;
  const int64_t dataBytes = stream.Size() - base;
  if ((v.Compression == kTiffCompNone && imageBytes > dataBytes) ||
      (v.Compression == kTiffCompPackBits && imageBytes / 64 > dataBytes) ||
      (IsDeflate(v.Compression) && imageBytes / 1032 > dataBytes)) {
    progress.Abort("truncated TIFF: " + Num(dataBytes) + " bytes cannot hold a " + Num(v.ImageWidth) + " x " +
                   Num(v.ImageLength) + " page");
    return;
  }

  // Alpha mask.
  if (!noAlpha) {
    const int S = v.SamplesPerPixel, B = v.BitsPerSample;
    // Alpha is expected for 4 samples with ExtraSamples 1 or 2, for 4-sample RGB, and for 2
    // samples of 8 bits or of 16-bit gray.
    const bool wantAlpha = (S == 4 && (v.ExtraSamples == 1 || v.ExtraSamples == 2)) ||
                           (S == 2 && (B == 8 || (B == 16 && v.Photometric <= kTiffPhotoBlackIsZero))) ||
                           (S == 4 && v.Photometric == kTiffPhotoRGB);
    if (alphaMask == nullptr && wantAlpha) alphaMask = new TLXMask();
    // A mask the caller passed in is reused even when the page has no alpha. It is sized to the
    // page, filled with 255 and marked Full, and stays Full unless ConvertRow writes alpha into
    // it.
    if (alphaMask != nullptr) {
      alphaMask->Allocate(int(v.ImageWidth), int(v.ImageLength), 8);
      alphaMask->Fill(255);
      alphaMask->Full = true;
      alphaMask->SyncRect();
    }
  }
  v.AlphaMask = alphaMask;

  TTiffReader reader(stream, base, v, *bitmap, progress);
  reader.Decode(*params);

  // The mask is turned too, but only when alpha was allowed.
  if (params->TIFF_EnableAdjustOrientation && v.Orientation >= 2 && v.Orientation <= 8) {
    LXAdjustOrientation(*bitmap, v.Orientation);
    if (alphaMask != nullptr && !noAlpha) OrientMask(*alphaMask, v.Orientation);
  }
}

}  // namespace

// For callers inside the library (the EXIF thumbnail, the page counter) that
// rely on the reader not throwing: an error becomes the reason.
void ReadTiffStream(TLXBitmap* bitmap, TLXStream& stream, int& imageCount, bool thumbnail, bool noAlpha,
                    bool relativeOffsets, TLXMask*& alphaMask, bool paramsOnly, TProgressRec& progress,
                    TIOParamsVals* params) {
  // Zeroed here as well, so imageCount is 0 if the reader throws before counting.
  imageCount = 0;
  try {
    ReadTiffStreamImpl(bitmap, stream, imageCount, thumbnail, noAlpha, relativeOffsets, alphaMask, paramsOnly,
                       progress, params);
  } catch (const std::bad_alloc&) {
    progress.Abort("out of memory reading TIFF");
  } catch (const std::exception& e) {
    progress.Abort(e.what());
  }
}

// Counts the pages: with no parameters the reader stops after walking the chain, and the guard
// restores the stream position.
int TiffPageCount(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  int count = 0;
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TLXMask* mask = nullptr;
  // Offsets count from the current position; the mask stays null because the reader returns before
  // the alpha step.
  ReadTiffStream(nullptr, stream, count, false, true, true, mask, false, progress, nullptr);
  delete mask;
  return count;
}

// Decodes page `page` as a thumbnail: no alpha, at most 400 x 400 pixels, offsets relative to the
// current position. Returns true unless the reader aborted.
bool TiffDecodeExifThumbnail(TLXStream& tiff, int page, TLXBitmap& image) {
  TIOParamsVals params(nullptr);
  params.SetImageIndex(page);
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TLXMask* mask = nullptr;
  int count = 0;
  ReadTiffStream(&image, tiff, count, true, true, true, mask, false, progress, &params);
  delete mask;
  return !aborting;
}

namespace {
// EXIF blocks decode their thumbnail pages through this reader.
const bool kExifThumbnailPageDecoderInstalled = [] {
  // Set during this file's static initialization, so EXIF blocks can reach the TIFF reader through
  // a pointer.
  ExifThumbnailPageDecoder = &TiffDecodeExifThumbnail;
  return true;
}();
}  // namespace

// The I/O dispatch catches what the reader throws.
void IOReadTiff(TIOCodecCall& call) {
  int count = 0;
  // Alpha is allowed and offsets count from the stream's current position.
  ReadTiffStreamImpl(&call.Bitmap, call.Stream, count, false, false, true, TMaskSlot(call.Mask), call.ParamsOnly,
                     call.Progress, &call.Params);
}

// --- format descriptor ------------------------------------------------------------------

namespace {
// Detects the stream by the head's text TIFF once more than 12 bytes are there.
bool IsTiffHeaderStream(TLXStream&, const TLXDetectHead& h) { return h.Size > 12 && h.Text(5) == "TIFF"; }
// Any TIFF signature that IsCameraRawTiff does not mark as camera raw.
bool IsPlainTiffStream(TLXStream& stream, const TLXDetectHead&) {
  return IsTiffStream(stream) && !IsCameraRawTiff(stream);
}
}  // namespace

namespace {
// Indexed by TIFF_Compression codes 0 to 8; each text starts with a space.
const char* const kTiffTypeTexts[] = {" Uncompressed", " Huffman",   " Group 3 Fax",
                                      " Group 3 Fax 2D", " Group 4 Fax", " LZW",
                                      " Jpeg v.5",     " Jpeg",      " PackBits RLE"};
std::string TiffTypeText(const TIOParamsVals& p) { return LXTextAt(kTiffTypeTexts, p.TIFF_Compression); }

void TiffInfoFields(const TIOParamsVals& p, TLXInfoFields& f) {
  f = {LXNumberField("TIFF_Compression", p.TIFF_Compression),
       LXNumberField("TIFF_PhotometInterpret", p.TIFF_PhotometInterpret),
       LXNumberField("TIFF_ImageCount", p.TIFF_ImageCount)};
  // The JPEG quality is a writer setting; JPEG-coded pages show the estimate.
  if (p.JPEG_EstimatedQuality > 0) f.push_back(LXNumberField("TIFF_JPEGQuality", p.JPEG_EstimatedQuality));
}

// The log's name of a TIFF_Compression code ("" for codes without one).
std::string TiffCompressionName(int code) {
  // Codes 6 and 7 (the JPEG codes) have no log name and give an empty string.
  switch (code) {
    case 0: return "Uncompressed TIFF";
    case 1: return "TIFF_CCITT1D Bilevel Huffman compression";
    case 2: return "Bilevel Group 3 CCITT compression, monodimensional";
    case 3: return "Bilevel Group 3 CCITT compression, bidimensional";
    case 4: return "Bilevel Group 4 CCITT compression, bidimensional";
    case 5: return "LZW compression";
    case 8: return "RLE compression";
    case 9: return "Deflate compression";
    default: return "";
  }
}

void TiffWrittenLog(const TIOParamsVals& p, std::vector<std::string>& lines) {
  lines.push_back("TIFF Compression: " + TiffCompressionName(p.TIFF_Compression) + " ...");
  lines.push_back("TIFF JPEGQuality: " + std::to_string(p.TIFF_JPEGQuality) + " ...");
}

// The compression words in the order of the desktop program's list, then
// Deflate; their TIFF_Compression codes.
constexpr uint8_t kCompressionCodes[] = {0, 1, 2, 3, 4, 5, 8, 9};
// The choice index maps through kCompressionCodes: index 7 (deflate) gives code 9, index 6
// (packbits) gives code 8, and the default index 5 is lzw. An index outside the table changes
// nothing.
const TLXFormatOption kTiffOptions[] = {{
    .Name = "tiff-compression",
    .Value = "C",
    .Choices = "uncompressed;ccitt1d;g3fax1d;g3fax2d;g4fax;lzw;packbits;deflate",
    .Default = 5,
    .Help = "uncompressed | ccitt1d | g3fax1d | g3fax2d | g4fax | lzw | packbits | deflate [lzw]",
    .Apply = [](TIOParamsVals& p, int v) {
      if (v >= 0 && v < static_cast<int>(std::size(kCompressionCodes))) p.TIFF_Compression = kCompressionCodes[v];
    },
}};
}  // namespace

// The TIFF entry in the format table, tying together the readers, the writer, the two detection
// tests, the display hooks and the compression option.
const TLXFormatDescriptor TiffFormat = {
    .Code = lxftTIFF,
    .Name = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .SaveExtensions = "tif;tiff;fax;g3f;g3n",
    .DialogPages = ioppTIFF,
    .Read = &IOReadTiff,
    .Write = &IOWriteTiff,
    .ParamsOnlyRead = true,
    .OrientsOnRead = true,
    .Writes16Bit = true,
    .WritesIcc = true,
    .HeaderMagic = std::string_view("TIFF\0", 5),
    .Tests = {{&IsTiffHeaderStream, TLXDetectPriority::Signature}, {&IsPlainTiffStream, TLXDetectPriority::Signature}},
    .TypeText = &TiffTypeText,
    .InfoFields = &TiffInfoFields,
    .WrittenLog = &TiffWrittenLog,
    .Options = kTiffOptions,
};
