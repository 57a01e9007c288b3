/*
 * Writes one image as a little-endian TIFF page, either as a new file at the stream's position or
 * as a page linked into the IFD chain of an existing file, with every offset counted from that
 * position. WriteTiffStream and IOWriteTiff go through WriteTiffPage, which rejects empty bitmaps,
 * to WritePage. WritePage finds the insertion link when appending and lets PreparePage settle
 * pixel layout and compression, normalising the parameters. It then collects EXIF and pixel tags
 * in a TTIFFDirWriter, writes the pixel data through per-strip TStripCoder objects fed by MakeRow,
 * writes the IFD and only then patches the header or link to point at it.
 */
#include "imaging/codecs/tiff/tiffwrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/coders/writeprep.h"
#include "imaging/codecs/coders/checkedwrite.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/codecs/coders/ccitt.h"
#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/metadata/iptcdata.h"
#include "imaging/metadata/tiffdir.h"
#include "imaging/metadata/tiffdirwriter.h"
#include "imaging/metadata/xmp.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxconvert.h"
#include "imaging/model/lxpixelconv.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/numerics.h"
#include "imaging/model/quantizer.h"

namespace {

// Strips hold about this many bytes of image rows.
constexpr int64_t kStripBytes = 524288;

// --- the page -------------------------------------------------------------------

// Output photometric codes (TIFF_PhotometInterpret values; 7 is CIELab).
constexpr int kOutGray = 1, kOutRGB = 2, kOutPalette = 3, kOutCMYK = 5, kOutYCbCr = 6, kOutLab = 7;

// The decisions PreparePage makes, read by every later step. image points either at the caller's
// bitmap or at owned, and the row builder and the tag writers derive samples, bits and row size
// from image's pixel format together with code.
struct TPage {
  TLXBitmap* image = nullptr;          // what is written
  std::unique_ptr<TLXBitmap> owned;    // a converted copy, when one was needed
  TLXBitmap* alpha = nullptr;          // alpha channel written as a fourth sample
  int bits = 8;                        // bits per sample of palette and gray pages
  int code = kOutRGB;                  // output photometric code
  int compression = kTiffCompNone;     // tag value
  bool g3TwoD = false;
  bool invert = false;                 // bilevel rows inverted (WhiteIsZero)
  int predictor = 1;
  TTIFFLZWCompFunc lzw = nullptr;
  std::unique_ptr<TLXQuantizer> quantizer;
  std::vector<TRGB> palette;
};

// The conversion reads the current image before owned is replaced, so a second UseCopy can convert
// from an earlier copy.
void UseCopy(TPage& pg, TLXPixelFormat format) {
  pg.owned = LXConvertedCopy(*pg.image, format);
  pg.image = pg.owned.get();
}

// Chooses what is written from the parameters, normalising them in place.
void PreparePage(TPage& pg, TLXBitmap& source, TIOParamsVals& p) {
  pg.image = &source;
  TLXPixelFormat f = source.PixelFormat();
  // Formats without rows of their own in a TIFF go out as true color.
  if (f == lx8p || f == lx32f || f == lxCIELab || ((f == lx8g || f == lx16g) && p.SamplesPerPixel != 1))
    UseCopy(pg, lx24RGB);

  // 1. Bilevel.
  if (!(p.BitsPerSample == 1 && p.SamplesPerPixel == 1)) {
    // A bilevel bitmap that is not asked to be written as one 1-bit sample is widened to true
    // color.
    if (pg.image->PixelFormat() == lx1g) UseCopy(pg, lx24RGB);
  } else if (pg.image->PixelFormat() != lx1g) {
    // Bilevel requested: the image is first brought to lx24RGB. LXTwoColorReduce's result is used
    // when it returns a bitmap; otherwise a plain lx1g conversion is used.
    if (pg.image->PixelFormat() != lx24RGB) UseCopy(pg, lx24RGB);
    TRGB colors[2];
    std::unique_ptr<TLXBitmap> two = LXTwoColorReduce(*pg.image, colors);
    if (two) {
      pg.owned = std::move(two);
      pg.image = pg.owned.get();
    } else {
      UseCopy(pg, lx1g);
    }
  }
  // 2. Palette and gray pages.
  const int bps = p.BitsPerSample;
  // Bits 1 is excluded here, since it was handled above. colors is 2^bps clamped to 256: bps 4
  // gives 16 and bps 16 gives 256. The quantizer fills pg.palette and later supplies MakeRow's
  // indexes.
  if (p.SamplesPerPixel == 1 && ((bps >= 2 && bps <= 8) || bps == 16)) {
    const int colors = std::min(1 << bps, 256);
    pg.palette.assign(static_cast<size_t>(colors), TRGB());
    pg.quantizer = std::make_unique<TLXQuantizer>(*pg.image, 0, -1, colors, 0, pg.palette.data());
    // Palette and gray pages keep only LZW, PackBits or Deflate; any other compression request
    // becomes uncompressed.
    if (p.TIFF_Compression != 5 && p.TIFF_Compression != 8 && p.TIFF_Compression != 9) p.TIFF_Compression = 0;
    if (pg.quantizer->IsGray()) {
      p.TIFF_PhotometInterpret = 1;
    } else {
      p.TIFF_PhotometInterpret = 3;
      // A colour palette holds at most 256 entries, so a 16-bit palette request drops to 8 bits.
      if (p.BitsPerSample == 16) p.BitsPerSample = 8;
    }
  }
  f = pg.image->PixelFormat();
  auto set = [&p](int spp, int bits, int photometric) {
    p.SamplesPerPixel = spp;
    p.BitsPerSample = bits;
    p.TIFF_PhotometInterpret = static_cast<uint8_t>(photometric);
  };
  // A palette with more than one sample per pixel becomes RGB.
  if (p.TIFF_PhotometInterpret == 3 && p.SamplesPerPixel > 1) p.TIFF_PhotometInterpret = 2;    // 3
  // RGB48 always forces three 16-bit RGB samples.
  if (f == lxRGB48) set(3, 16, 2);                                                              // 4
  // Several samples above 8 bits become 8-bit RGB; this also undoes the 16 bits that step 4 set
  // for RGB48, which is why step 10 repeats it.
  if (p.BitsPerSample > 8 && p.SamplesPerPixel > 1) set(3, 8, 2);                               // 5
  // Three 8-bit samples with a gray photometric interpretation are written as RGB.
  if (p.TIFF_PhotometInterpret <= 1 && p.BitsPerSample == 8 && p.SamplesPerPixel == 3)          // 6
    p.TIFF_PhotometInterpret = 2;
  // One 1-bit sample marked RGB is written as gray.
  if (p.TIFF_PhotometInterpret == 2 && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)          // 7
    p.TIFF_PhotometInterpret = 1;
  // YCbCr survives only with new-style JPEG compression (value 7).
  if (p.TIFF_PhotometInterpret == 6 && p.TIFF_Compression != 7) p.TIFF_PhotometInterpret = 2;  // 8
  if (p.TIFF_PhotometInterpret == 2 && p.SamplesPerPixel > 3) p.SamplesPerPixel = 3;           // 9
  if (f == lxRGB48) set(3, 16, 2);                                                              // 10
  if (f == lxCMYK) set(4, 8, 5);

  // Photometric values 0 and 1 both give gray. Anything other than 3, 5 or 7 gives RGB, including
  // 6, which only the JPEG branch below can turn back into YCbCr.
  switch (p.TIFF_PhotometInterpret) {
    case 0: case 1: pg.code = kOutGray; break;
    case 3: pg.code = kOutPalette; break;
    case 5: pg.code = kOutCMYK; break;
    case 7: pg.code = kOutLab; break;
    default: pg.code = kOutRGB; break;
  }
  // Formats whose rows fix the photometric interpretation.
  if (f == lx1g || f == lx8g || f == lx16g) pg.code = kOutGray;
  if (f == lxRGB48) pg.code = kOutRGB;
  if (f == lxCMYK) pg.code = kOutCMYK;
  // A palette or gray page needs the quantizer's indexes; without them
  // (more than one sample asked for) the page is written as RGB.
  if (f == lx24RGB && (pg.code == kOutGray || pg.code == kOutPalette) && !pg.quantizer) {
    pg.code = kOutRGB;
    set(3, 8, 2);
  }
  // Taken after every normalisation above, so palette and gray rows use the final bit count.
  pg.bits = p.BitsPerSample;

  // Compression.
  switch (p.TIFF_Compression) {
    case 0: pg.compression = kTiffCompNone; break;
    case 1: pg.compression = kTiffCompCCITTRLE; break;
    case 2: pg.compression = kTiffCompCCITTFax3; break;
    case 3: pg.compression = kTiffCompCCITTFax3; pg.g3TwoD = true; break;
    case 4: pg.compression = kTiffCompCCITTFax4; break;
    case 5: pg.compression = kTiffCompLZW; break;
    case 6: pg.compression = kTiffCompOJPEG; break;
    case 7: pg.compression = kTiffCompJPEG; break;
    case 8: pg.compression = kTiffCompPackBits; break;
    case 9: pg.compression = kTiffCompDeflate; break;  // also what the reader gives Deflate pages
    default: pg.compression = kTiffCompNone; break;
  }
  // CCITT coding is kept only for lx1g images, whose rows are then inverted and tagged
  // WhiteIsZero. Any other format falls back to uncompressed.
  if (pg.compression >= kTiffCompCCITTRLE && pg.compression <= kTiffCompCCITTFax4) {
    if (f == lx1g) {
      pg.invert = true;
    } else {
      pg.compression = kTiffCompNone;
      pg.g3TwoD = false;
    }
  }
  if (pg.compression == kTiffCompLZW) {
    // The hook in the parameters takes priority over the library hook. With neither available, LZW
    // quietly becomes no compression.
    pg.lzw = p.TIFF_LZWCompFunc != nullptr ? p.TIFF_LZWCompFunc : TiffLzwCompressHook;
    if (pg.lzw == nullptr) pg.compression = kTiffCompNone;
  }
  // JPEG pages are always 8-bit true color rows. TIFF_JPEGColorSpace 1 gives gray. Only new-style
  // JPEG (7) also honours 2 as YCbCr and 3 as CMYK, and these only change the photometric tag and
  // sample count.
  if (pg.compression == kTiffCompOJPEG || pg.compression == kTiffCompJPEG) {
    if (f != lx24RGB) UseCopy(pg, lx24RGB);
    pg.bits = 8;
    pg.code = p.TIFF_JPEGColorSpace == 1 ? kOutGray : kOutRGB;
    if (pg.compression == kTiffCompJPEG) {
      if (p.TIFF_JPEGColorSpace == 2) pg.code = kOutYCbCr;
      if (p.TIFF_JPEGColorSpace == 3) pg.code = kOutCMYK;
    }
  }
  // Read again because the JPEG branch may have replaced the image.
  f = pg.image->PixelFormat();
  const bool hasAlpha = source.HasAlphaChannel();
  // Horizontal differencing only for LZW or Deflate on plain 8-bit three-sample RGB without alpha;
  // MakeRow applies it only on its three-sample path.
  if ((pg.compression == kTiffCompLZW || pg.compression == kTiffCompDeflate) && pg.bits == 8 &&
      p.SamplesPerPixel == 3 && pg.code == kOutRGB && !hasAlpha)
    pg.predictor = 2;
  // An alpha channel becomes a fourth sample only for uncompressed, LZW, PackBits or Deflate true
  // color RGB pages. The mask must match the image's size and have its Full flag clear.
  if ((pg.compression == kTiffCompNone || pg.compression == kTiffCompLZW || pg.compression == kTiffCompPackBits ||
       pg.compression == kTiffCompDeflate) &&
      f == lx24RGB && pg.code == kOutRGB && hasAlpha) {
    TLXBitmap* a = source.AlphaChannel();
    if (a != nullptr && !a->Full && a->Width() == pg.image->Width() && a->Height() == pg.image->Height())
      pg.alpha = a;
  }
}

// Inverted bilevel rows are tagged WhiteIsZero so that readers recover the original colours.
int PhotometricTag(const TPage& pg) {
  switch (pg.code) {
    case kOutGray: return pg.invert ? kTiffPhotoWhiteIsZero : kTiffPhotoBlackIsZero;
    case kOutPalette: return kTiffPhotoPalette;
    case kOutCMYK: return kTiffPhotoSeparated;
    case kOutYCbCr: return kTiffPhotoYCbCr;
    case kOutLab: return kTiffPhotoCIELab;
    default: return kTiffPhotoRGB;
  }
}

// Gray formats and gray or palette codes have one sample, CMYK or an alpha channel gives four, and
// everything else gives three.
int SamplesOf(const TPage& pg) {
  const TLXPixelFormat f = pg.image->PixelFormat();
  if (f == lx1g || f == lx8g || f == lx16g || pg.code == kOutGray || pg.code == kOutPalette) return 1;
  if (pg.code == kOutCMYK || pg.alpha != nullptr) return 4;
  return 3;
}

// Formats with their own row layout fix the tag. Otherwise gray and palette pages give one entry
// of pg.bits (bits 4 gives {4}), and RGB gives 8 per sample (with alpha {8,8,8,8}).
std::vector<uint16_t> BitsTag(const TPage& pg) {
  switch (pg.image->PixelFormat()) {
    case lx1g: return {1};
    case lx8g: return {8};
    case lx16g: return {16};
    case lxCMYK: return {8, 8, 8, 8};
    case lxRGB48: return {16, 16, 16};
    default: break;
  }
  if (pg.code == kOutGray || pg.code == kOutPalette) return {static_cast<uint16_t>(pg.bits)};
  return std::vector<uint16_t>(static_cast<size_t>(SamplesOf(pg)), 8);
}

// Bytes of one output row.
int64_t RowBytes(const TPage& pg) {
  const int64_t w = pg.image->Width();
  switch (pg.image->PixelFormat()) {
    case lx1g: return (w + 7) / 8;
    case lx8g: return w;
    case lx16g: return 2 * w;
    case lxCMYK: return 4 * w;
    case lxRGB48: return 6 * w;
    default: break;
  }
  if (pg.code == kOutGray || pg.code == kOutPalette) return (w * pg.bits + 7) / 8;
  return w * SamplesOf(pg);
}

// Packs values of `bits` bits, most significant bit first.
void PackBits(const std::vector<int>& idx, int bits, uint8_t* out, int64_t rowBytes) {
  std::memset(out, 0, static_cast<size_t>(rowBytes));
  int64_t bit = 0;
  const uint32_t mask = (1u << bits) - 1;
  for (int v : idx) {
    uint32_t value = static_cast<uint32_t>(v) & mask;
    for (int k = bits - 1; k >= 0; --k, ++bit)
      if (value >> k & 1) out[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
  }
}

// Builds output row y.
void MakeRow(TPage& pg, int y, uint8_t* out, int64_t rowBytes, std::vector<int>& idx) {
  TLXBitmap& img = *pg.image;
  const int w = img.Width();
  const uint8_t* src = img.Scanline(y);
  switch (img.PixelFormat()) {
    case lx1g:
      std::memcpy(out, src, static_cast<size_t>(rowBytes));
      if (pg.invert)
        for (int64_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
      return;
    case lx8g:
    case lx16g:
    case lxRGB48:
      std::memcpy(out, src, static_cast<size_t>(rowBytes));
      return;
    case lxCMYK:
      for (int64_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~src[i]);
      return;
    default:
      break;
  }
  const TRGB* px = reinterpret_cast<const TRGB*>(src);
  switch (pg.code) {
    case kOutCMYK:
      for (int x = 0; x < w; ++x) {
        const TCMYK c = LXRGB2CMYK(px[x]);
        out[4 * x] = static_cast<uint8_t>(~c.c);
        out[4 * x + 1] = static_cast<uint8_t>(~c.m);
        out[4 * x + 2] = static_cast<uint8_t>(~c.y);
        out[4 * x + 3] = static_cast<uint8_t>(~c.k);
      }
      return;
    case kOutLab:
      for (int x = 0; x < w; ++x) {
        const TCIELab c = LXRGB2CIELab(px[x]);
        out[3 * x] = c.l;
        out[3 * x + 1] = static_cast<uint8_t>(c.a);
        out[3 * x + 2] = static_cast<uint8_t>(c.b);
      }
      return;
    case kOutGray:
    case kOutPalette:
      // 16-bit samples spread the 8-bit index over the full range, so index 255 becomes 65535,
      // stored little-endian.
      if (pg.bits == 8) {
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(pg.quantizer->RGBIndex(px[x]));
      } else if (pg.bits == 16) {
        for (int x = 0; x < w; ++x) LXPutWordLE(out + 2 * x, static_cast<uint32_t>(pg.quantizer->RGBIndex(px[x]) * 257));
      } else {
        idx.resize(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) idx[static_cast<size_t>(x)] = pg.quantizer->RGBIndex(px[x]);
        PackBits(idx, pg.bits, out, rowBytes);
      }
      return;
    default:
      break;
  }
  if (pg.alpha != nullptr) {
    const uint8_t* a = pg.alpha->Scanline(y);
    for (int x = 0; x < w; ++x) {
      out[4 * x] = px[x].r;
      out[4 * x + 1] = px[x].g;
      out[4 * x + 2] = px[x].b;
      out[4 * x + 3] = a[x];
    }
    return;
  }
  for (int x = 0; x < w; ++x) {
    out[3 * x] = px[x].r;
    out[3 * x + 1] = px[x].g;
    out[3 * x + 2] = px[x].b;
  }
  // Runs backwards so each byte subtracts its left neighbour's original value. The first pixel
  // (bytes 0 to 2) stays unchanged. Red values 10, 20 become 10, 10.
  if (pg.predictor == 2)
    for (int64_t i = rowBytes - 1; i >= 3; --i) out[i] = static_cast<uint8_t>(out[i] - out[i - 3]);
}

// The coder of one strip.
class TStripCoder {
 public:
  TStripCoder(TPage& pg, TLXStream& out, int fillOrder, bool& error)
      : pg_(pg), out_(out), fill_(fillOrder), error_(error) {}
  void Row(const uint8_t* row, int64_t n) {
    const int w = pg_.image->Width();
    switch (pg_.compression) {
      case kTiffCompLZW: pg_.lzw(row, static_cast<int>(n), out_, lzwState_); break;
      case kTiffCompPackBits:
        packed_.clear();
        // Each row is packed on its own, so no run crosses a row boundary.
        TiffPackBitsRow(row, static_cast<int>(n), packed_);
        if (out_.Write(packed_.data(), static_cast<int64_t>(packed_.size())) != static_cast<int64_t>(packed_.size()))
          error_ = true;
        break;
      case kTiffCompCCITTRLE: CcittEncodeMHRow(row, w, out_, fill_, error_); break;
      case kTiffCompCCITTFax3:
        // pendingBits_ and pendingByte_ carry a partly filled byte from one row to the next. ref_
        // holds the reference line for 2-D and Group 4 coding.
        if (pg_.g3TwoD)
          CcittEncodeG3_2DRow(row, w, out_, fill_, error_, ref_, pendingBits_, pendingByte_);
        else
          CcittEncodeG3Row(row, w, out_, fill_, error_, pendingBits_, pendingByte_);
        break;
      case kTiffCompCCITTFax4: CcittEncodeG4Row(row, w, out_, fill_, error_, ref_, pendingBits_, pendingByte_); break;
      case kTiffCompDeflate: Deflate(row, n, Z_NO_FLUSH); break;
      default:
        if (out_.Write(row, n) != n) error_ = true;
        break;
    }
  }
  // Ends the strip: the coder's closing call.
  void Finish() {
    const int w = pg_.image->Width();
    switch (pg_.compression) {
      case kTiffCompLZW:
        if (lzwState_ != nullptr) pg_.lzw(nullptr, 0, out_, lzwState_);
        break;
      case kTiffCompCCITTFax3:
        if (pg_.g3TwoD)
          CcittEncodeG3_2DRow(nullptr, w, out_, fill_, error_, ref_, pendingBits_, pendingByte_);
        else
          CcittEncodeG3Row(nullptr, w, out_, fill_, error_, pendingBits_, pendingByte_);
        break;
      case kTiffCompCCITTFax4: CcittEncodeG4Row(nullptr, w, out_, fill_, error_, ref_, pendingBits_, pendingByte_); break;
      case kTiffCompDeflate:
        Deflate(nullptr, 0, Z_FINISH);
        if (zOpen_) deflateEnd(&z_);
        zOpen_ = false;
        break;
      default: break;
    }
    ref_.clear();
    pendingBits_ = 0;
    pendingByte_ = 0;
  }
  // Runs when a strip stops early. The LZW closing call goes to a throwaway memory stream, and its
  // exceptions are swallowed so the destructor never throws while unwinding.
  ~TStripCoder() {
    if (zOpen_) deflateEnd(&z_);
    // A strip left by an error still releases the LZW state.
    if (lzwState_ != nullptr) {
      try {
        TLXMemoryStream sink;
        pg_.lzw(nullptr, 0, sink, lzwState_);
      } catch (...) {
      }
    }
  }
  TStripCoder(const TStripCoder&) = delete;
  TStripCoder& operator=(const TStripCoder&) = delete;

 private:
  // Feeds n bytes to the strip's zlib stream (opened on the first row) and
  // writes what it gives; Z_FINISH ends the stream.
  void Deflate(const uint8_t* data, int64_t n, int flush) {
    if (error_) return;
    if (!zOpen_) {
      z_ = z_stream{};
      if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error_ = true;
        return;
      }
      zOpen_ = true;
    }
    uint8_t buf[16384];
    do {
      const uInt piece = uInt(std::min<int64_t>(n, 1 << 30));
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = piece;
      const int mode = piece == n ? flush : Z_NO_FLUSH;
      do {
        z_.next_out = buf;
        z_.avail_out = sizeof buf;
        if (deflate(&z_, mode) == Z_STREAM_ERROR) {
          error_ = true;
          return;
        }
        const int64_t have = int64_t(sizeof buf - z_.avail_out);
        if (have > 0 && out_.Write(buf, have) != have) {
          error_ = true;
          return;
        }
      } while (z_.avail_out == 0);
      if (data != nullptr) data += piece;
      n -= piece;
    } while (n > 0);
  }

  z_stream z_{};
  bool zOpen_ = false;
  TPage& pg_;
  TLXStream& out_;
  int fill_;
  bool& error_;
  TTIFFLZWCompState* lzwState_ = nullptr;
  std::vector<uint8_t> ref_;
  int pendingBits_ = 0;
  uint8_t pendingByte_ = 0;
  std::vector<uint8_t> packed_;
};

// Percent done, computed in 64 bits so row times 100 cannot overflow: row 50 of 200 gives 25.
// Height is above zero here because WriteTiffPage rejects empty bitmaps.
void ReportRow(TProgressRec& progress, int row, int height) {
  if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(int64_t(row) * 100 / height));
}

// Rows in strips; adds the strip tags.
void WriteStrips(TPage& pg, TTIFFDirWriter& t, TTIFFOutBuffer& out, TIOParamsVals& p, TProgressRec& progress) {
  TLXBitmap& img = *pg.image;
  const int h = img.Height();
  const int64_t rowBytes = RowBytes(pg);
  int64_t rowsPerStrip = h;
  if (pg.compression != kTiffCompJPEG) {
    const int64_t n = std::max<int64_t>(1, int64_t(h) * img.RowLength() / kStripBytes);
    rowsPerStrip = std::max<int64_t>(1, h / n);
  }
  std::vector<uint32_t> offsets, counts;
  if (pg.compression == kTiffCompJPEG) {
    TLXMemoryStream js;
    TIOParamsVals jp(nullptr);
    jp.JPEG_Quality = p.TIFF_JPEGQuality;
    jp.JPEG_ColorSpace = p.TIFF_JPEGColorSpace == 4 ? 0 : p.TIFF_JPEGColorSpace;
    jp.SetDpiX(p.DpiX());
    jp.SetDpiY(p.DpiY());
    WriteJpegStream(js, img, jp, progress);
    if (progress.IsAborting()) return;
    t.PadEven();
    offsets.push_back(t.Here());
    t.Write(js.Data().data(), static_cast<int64_t>(js.Data().size()));
    counts.push_back(static_cast<uint32_t>(js.Data().size()));
  } else {
    bool error = false;
    const int fill = p.TIFF_FillOrder == 2 ? 2 : 1;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<int> idx;
    int y = 0;
    while (y < h && !error && t.Ok() && !progress.IsAborting()) {
      // Every strip starts at an even offset. Its byte count is how far t.Here() advanced while
      // the coder wrote to out.
      t.PadEven();
      const uint32_t start = t.Here();
      TStripCoder coder(pg, out, fill, error);
      const int end = static_cast<int>(std::min<int64_t>(h, y + rowsPerStrip));
      for (; y < end && !error && !out.Failed() && !progress.IsAborting(); ++y) {
        ReportRow(progress, y, h);
        MakeRow(pg, y, row.data(), rowBytes, idx);
        coder.Row(row.data(), rowBytes);
      }
      coder.Finish();
      offsets.push_back(start);
      counts.push_back(t.Here() - start);
    }
    if (error || out.Failed()) t.Fail("short write of TIFF strip data");
    // Stopping before the last row leaves the strip tags out; the failure was already recorded in
    // t or in progress.
    if (y < h) return;
  }
  t.Long(kTagRowsPerStrip, static_cast<uint32_t>(rowsPerStrip));
  // A single strip is written as one LONG rather than as an array.
  if (offsets.size() == 1) {
    t.Long(kTagStripOffsets, offsets[0]);
    t.Long(kTagStripByteCounts, counts[0]);
  } else {
    t.Longs(kTagStripOffsets, offsets);
    t.Longs(kTagStripByteCounts, counts);
  }
}

// The whole image as one old-style JPEG stream.
void WriteOldJpeg(TPage& pg, TTIFFDirWriter& t, TIOParamsVals& p, TProgressRec& progress) {
  TLXMemoryStream js;
  TIOParamsVals jp(nullptr);
  jp.JPEG_Quality = p.TIFF_JPEGQuality;
  jp.JPEG_ColorSpace = p.TIFF_JPEGColorSpace;
  jp.SetDpiX(p.DpiX());
  jp.SetDpiY(p.DpiY());
  WriteJpegStream(js, *pg.image, jp, progress);
  if (progress.IsAborting()) return;
  TiffWriteJpegInterchange(t, js.Data(), pg.image->Height());
}

// The pixel data is written between the first and the remaining tags. An abort or writer failure
// returns before any later tag is added.
void AddPixelTags(TPage& pg, TTIFFDirWriter& t, TTIFFOutBuffer& out, TIOParamsVals& p, TProgressRec& progress) {
  TLXBitmap& img = *pg.image;
  t.Long(kTagImageWidth, static_cast<uint32_t>(img.Width()));
  t.Long(kTagImageLength, static_cast<uint32_t>(img.Height()));
  t.Shorts(kTagBitsPerSample, BitsTag(pg));
  t.Short(kTagCompression, static_cast<uint32_t>(pg.compression));
  t.Short(kTagPhotometric, static_cast<uint32_t>(PhotometricTag(pg)));
  t.Ascii(kTagDocumentName, p.TIFF_DocName);
  const bool ccitt = pg.compression >= kTiffCompCCITTRLE && pg.compression <= kTiffCompCCITTFax4;
  if (ccitt) {
    t.Short(kTagFillOrder, p.TIFF_FillOrder == 2 ? 2 : 1);
    t.Short(kTagPlanarConfig, 1);
    t.Short(327, 0);  // CleanFaxData
  }
  if (pg.compression == kTiffCompOJPEG)
    WriteOldJpeg(pg, t, p, progress);
  else
    WriteStrips(pg, t, out, p, progress);
  if (progress.IsAborting() || !t.Ok()) return;

  t.Short(kTagSamplesPerPixel, static_cast<uint32_t>(SamplesOf(pg)));
  if (pg.alpha != nullptr) t.Short(kTagExtraSamples, 2);  // unassociated alpha
  if (pg.predictor == 2) t.Short(kTagPredictor, 2);
  t.Ascii(kTagPageName, p.TIFF_PageName);
  if (p.TIFF_XPos != 0) t.Rational(kTagXPosition, int64_t(p.TIFF_XPos) * 10000, 10000);
  if (p.TIFF_YPos != 0) t.Rational(kTagYPosition, int64_t(p.TIFF_YPos) * 10000, 10000);
  // Each fax option tag belongs to its own compression only.
  if (pg.compression == kTiffCompCCITTFax3) t.Long(kTagT4Options, pg.g3TwoD ? 1 : 0);
  if (pg.compression == kTiffCompCCITTFax4) t.Long(kTagT6Options, 0);
  t.Long(kTagNewSubfileType, 0);
  if (p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0)
    t.Shorts(kTagPageNumber, {static_cast<uint16_t>(p.TIFF_PageNumber), static_cast<uint16_t>(p.TIFF_PageCount)});
  std::vector<uint8_t> iptc = IptcEncodeDatasets(p.IPTC_Info);
  if (!iptc.empty()) {
    // The count is in LONGs rounded up: 10 bytes give count 3, and the data is padded to 12 bytes.
    const uint32_t count = static_cast<uint32_t>((iptc.size() + 3) / 4);
    // Padded with zeros to the declared length: readers take count x 4 bytes.
    iptc.resize(size_t(count) * 4, 0);
    t.Raw(kTagIPTC, kTiffLong, count, iptc.data(), static_cast<int64_t>(iptc.size()));
  }
  if (p.HasInputICC() && !p.InputICC()->IsEmpty()) {
    const TLXICCProfile& icc = *p.InputICC();
    t.Raw(kTagICCProfile, kTiffUndefined, static_cast<uint32_t>(icc.Size()), icc.Data(),
          static_cast<int64_t>(icc.Size()));
  }
  if (const std::string xmp = XmpPacket(p.JPEG_MarkerList); !xmp.empty())
    t.Raw(kTagXMP, kTiffByte, static_cast<uint32_t>(xmp.size()), xmp.data(), static_cast<int64_t>(xmp.size()));
  if (p.HasImagingAnnot() && !p.ImagingAnnot()->IsEmpty()) {
    const TLXImagingAnnot& a = *p.ImagingAnnot();
    t.Raw(kTagImagingAnnot, kTiffByte, static_cast<uint32_t>(a.Size()), a.Data(), static_cast<int64_t>(a.Size()));
  }
  // ColorMap is three planes (all reds, then greens, then blues) of 16-bit values, with 8-bit
  // components scaled by 257 so 255 becomes 65535.
  if (pg.code == kOutPalette) {
    const size_t n = pg.palette.size();
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; ++i) {
      map[i] = static_cast<uint16_t>(pg.palette[i].r * 257);
      map[n + i] = static_cast<uint16_t>(pg.palette[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(pg.palette[i].b * 257);
    }
    t.Shorts(kTagColorMap, map);
  }
}

// Where the new IFD is linked into an existing file.
struct TInsertPoint {
  int64_t link = 4;   // offset of the link field to rewrite
  uint32_t next = 0;  // what the new IFD points to
  int pages = 0;      // IFDs in the chain
};

// Walks the little-endian IFD chain from base. Each IFD is a 2-byte entry count, 12 bytes per
// entry and a 4-byte next offset. links[i] is where the pointer to IFD i sits (links[0] is the
// header field) and targets[i] is the value stored there. The walk stops at an offset below 8,
// past the end, on a short read, or on an offset already seen, so cycles end.
bool FindInsertPoint(TLXStream& s, int64_t base, int index, TInsertPoint& ip) {
  const int64_t size = s.Size();
  uint8_t h[8];
  s.SetPosition(base);
  if (LXReadUpTo(s, h, 8) != 8 || h[0] != 'I' || h[1] != 'I') return false;
  std::vector<int64_t> links{4};
  std::vector<uint32_t> targets{LXGetDWordLE(h + 4)};
  std::set<uint32_t> seen;
  uint32_t off = targets[0];
  while (off >= 8 && base + int64_t(off) + 2 <= size && seen.insert(off).second) {
    uint8_t c[2];
    s.SetPosition(base + off);
    if (LXReadUpTo(s, c, 2) != 2) break;
    const int64_t nextPos = int64_t(off) + 2 + 12 * int64_t(LXGetWordLE(c));
    uint8_t n[4];
    if (base + nextPos + 4 > size) break;
    s.SetPosition(base + nextPos);
    if (LXReadUpTo(s, n, 4) != 4) break;
    ++ip.pages;
    links.push_back(nextPos);
    off = LXGetDWordLE(n);
    targets.push_back(off);
  }
  // index is clamped, so a negative index links the page first and a too-large index links it
  // last. With three pages, index 1 rewrites IFD 0's next field and points the new IFD at the old
  // page 1, so the new page becomes page 1.
  const size_t k = static_cast<size_t>(std::clamp<int64_t>(index, 0, int64_t(links.size()) - 1));
  ip.link = links[k];
  // The last link's target is 0, or a broken link that the new page ends.
  ip.next = k + 1 < links.size() ? targets[k] : 0;
  return true;
}

// Offsets count from the starting position. Appended page data goes to the end of the stream. A
// new file first gets an 8-byte header with a zero IFD offset. The header or the chosen link is
// rewritten only after the IFD is written and flushed, so an earlier failure never links a partial
// page into an appended file's chain.
int WritePage(TLXStream& stream, bool append, TLXBitmap* bitmap, TProgressRec& progress, TIOParamsVals& p) {
  const int64_t base = stream.Position();
  TInsertPoint ip;
  if (append) {
    if (!FindInsertPoint(stream, base, p.TIFF_ImageIndex, ip)) {
      stream.SetPosition(base);
      progress.Abort("cannot add a page: not a little-endian TIFF");
      return 0;
    }
    stream.Seek(0, soFromEnd);
  }
  TPage pg;
  if (bitmap != nullptr) PreparePage(pg, *bitmap, p);

  TTIFFOutBuffer out(stream);
  TTIFFDirWriter t(out, base);
  if (!append) {
    const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    t.Write(placeholder, 8);
  }
  ExifWriteMainTags(t, p);
  if (pg.image != nullptr) AddPixelTags(pg, t, out, p, progress);
  if (!t.Ok()) progress.Abort(t.Reason());
  // Buffered output is flushed before returning, and the header or link is left unpatched.
  if (progress.IsAborting()) {
    out.Flush();
    return 0;
  }
  t.PadEven();
  const uint32_t ifd = t.WriteIfd(append ? ip.next : 0);
  const int64_t end = out.Position();
  if (!out.Flush() || !t.Ok()) {
    progress.Abort(t.Reason());
    return 0;
  }
  // Holds the whole header for a new file; appending writes only its last four bytes, the IFD
  // offset.
  uint8_t link[8] = {'I', 'I', 42, 0};
  LXPutDWordLE(link + 4, ifd);
  if (append) {
    stream.SetPosition(base + ip.link);
    LXWriteChecked(stream, link + 4, 4, progress);
  } else {
    stream.SetPosition(base);
    LXWriteChecked(stream, link, 8, progress);
  }
  // The stream is left after the written page rather than at the patched link or header.
  stream.SetPosition(end);
  if (progress.IsAborting()) return 0;
  return append ? ip.pages + 1 : 1;
}

}  // namespace

// PackBits coding. A run of 4 to 128 equal bytes becomes the header byte 1 - run followed by that
// byte; shorter runs collect into literal blocks of up to 128 bytes with the header n - 1. The
// bytes 7,7,7,7,9 give FD 07 00 09, and a zero count gives nothing.
void TiffPackBitsRow(const uint8_t* row, int count, std::vector<uint8_t>& out) {
  int litStart = 0, litLen = 0;
  auto flushLiterals = [&]() {
    while (litLen > 0) {
      const int n = std::min(litLen, 128);
      out.push_back(static_cast<uint8_t>(n - 1));
      out.insert(out.end(), row + litStart, row + litStart + n);
      litStart += n;
      litLen -= n;
    }
  };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      flushLiterals();
      out.push_back(static_cast<uint8_t>(1 - run));
      out.push_back(row[i]);
      i += run;
      litStart = i;
    } else {
      if (litLen == 0) litStart = i;
      litLen += run;
      i += run;
      // Runs added here are below 4, so litLen reaches at most 130. The first 128 bytes are
      // flushed, which advances litStart, and up to 2 bytes stay pending.
      if (litLen >= 128) {
        const int keep = litLen - 128;
        litLen = 128;
        flushLiterals();
        litLen = keep;
      }
    }
  }
  flushLiterals();
}

namespace {

// A null bitmap passes through, so only tags are written, whereas a bitmap with no pixels aborts.
int WriteTiffPage(TLXStream& stream, bool append, TLXBitmap* bitmap, TProgressRec& progress, TIOParamsVals& params) {
  if (bitmap != nullptr && (bitmap->IsEmpty() || bitmap->Width() <= 0 || bitmap->Height() <= 0)) {
    progress.Abort("empty image");
    return 0;
  }
  return WritePage(stream, append, bitmap, progress, params);
}

}  // namespace

// For callers that rely on the writer not throwing (pages added to a file):
// stream errors and codec failures end the page with their text as the reason.
int WriteTiffStream(TLXStream& stream, bool append, TLXBitmap* bitmap, TProgressRec& progress,
                    TIOParamsVals& params) {
  try {
    return WriteTiffPage(stream, append, bitmap, progress, params);
  } catch (const ELXException& e) {
    progress.Abort(e.what());
    return 0;
  }
}

// The I/O dispatch catches what the writer throws.
void IOWriteTiff(TIOCodecCall& call) { WriteTiffPage(call.Stream, false, &call.Bitmap, call.Progress, call.Params); }
