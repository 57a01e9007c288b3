// JPEG codec (module jpegcodec) over libjpeg: the start search that file type
// recognition uses, the reader with DCT scaling and marker keeping, and the
// writer.
#pragma once

#include "imaging/io/ioformat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/lxprogress.h"
#include "imaging/model/lxtypes.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOCodecCall;

// A fatal error of the JPEG library; the message is the library's text for
// the error with every parameter shown as "?".
class ELXJpegException : public ELXException {
 public:
  using ELXException::ELXException;
};

// The text ELXJpegException carries for a libjpeg message code ("Corrupted"
// for codes without one).
std::string JpegMessageText(int msgCode);

// Looks for FF D8 FF starting at each of the 100 positions from the current
// one and returns the absolute position of the first match, or -1.
// The position is restored.
int64_t FindJpegStart(TLXStream& stream);

// Reads one JPEG datastream from the stream's position into bitmap.
// tables: a stream holding abbreviated table data read first (TIFF JPEGTables),
// or null. invertCMYK: Adobe-style inverted CMYK/YCCK data (TIFF passes true).
// readMetadata: parse APP1 (EXIF) and APP13 (IPTC) into params. componentsAreRGB:
// the three components are RGB, not YCbCr. paramsOnly: fill params, leave the
// bitmap untouched. Failure sets progress.Aborting; no exception leaves for bad data.
void ReadJpegStream(TLXStream& stream, TLXStream* tables, TLXBitmap& bitmap, bool invertCMYK, bool readMetadata,
                    bool componentsAreRGB, bool paramsOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes one complete JPEG datastream of bitmap (lx24RGB or lx1g) at the
// stream's position. A failure sets progress.Aborting.
void WriteJpegStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Bytes from the current position to the end of the first EOI marker (or to
// the end of the stream). The position is restored.
int64_t JpegStreamLength(TLXStream& stream);

// Collects an ICC profile stored in APP2 chunks ("ICC_PROFILE") from the JPEG
// data at the stream's position into params.InputICC, the chunks joined in
// sequence-number order. Leaves InputICC alone when there is none. The
// position is restored.
void ReadJpegIccProfile(TLXStream& stream, TIOParamsVals& params);

// The EXIF thumbnail coders (TExifThumbnailDecoder and TExifThumbnailEncoder,
// imaging/metadata/exif.h), installed there when the library starts. The
// decoder reads the whole of data as one datastream (true color unless
// bilevel, no metadata); false when the read fails, the image is then to be
// discarded. The encoder writes an lx24RGB copy of anything else, YCbCr at
// the given quality, without density or markers; empty on failure.
bool JpegDecodeExifThumbnail(const uint8_t* data, size_t size, TLXBitmap& image);
std::vector<uint8_t> JpegEncodeExifThumbnail(TLXBitmap& image, int quality);

// The I/O component's JPEG load and save. The save converts the image to
// lx24RGB unless it is lx24RGB or lx1g and refreshes the APP13 (IPTC) and
// APP1 (EXIF) entries of JPEG_MarkerList from the parameters before writing.
void IOReadJpeg(TIOCodecCall& call);
void IOWriteJpeg(TIOCodecCall& call);

// A bare libjpeg decompressor over a stream, for decoders that carry JPEG data
// of their own (camera RAW). Errors raise ELXJpegException after setting the
// Aborting flag given at creation (when not null).
class TLXJpegDecompressor {
 public:
  explicit TLXJpegDecompressor(TLXAbortRef aborting = {});
  ~TLXJpegDecompressor();
  TLXJpegDecompressor(const TLXJpegDecompressor&) = delete;
  TLXJpegDecompressor& operator=(const TLXJpegDecompressor&) = delete;

  // Reads from the stream's position; a second call switches streams.
  void SetSource(TLXStream& stream);
  // libjpeg's jpeg_read_header result (JPEG_HEADER_OK, JPEG_HEADER_TABLES_ONLY ...).
  int ReadHeader(bool requireImage);
  bool Start();
  // Reads up to count rows; returns how many were read.
  int ReadScanlines(uint8_t** rows, int count);
  int OutputWidth() const;
  int OutputHeight() const;
  int OutputComponents() const;
  // The next row ReadScanlines returns.
  int OutputScanline() const;
  void Finish();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

extern const TLXFormatDescriptor JpegFormat;

// The JPEG quality option; the page formats' JPEG-coded pages follow it too.
void ApplyJpegQuality(TIOParamsVals& params, int quality);
inline constexpr TLXFormatOption JpegQualityOption = {
    .Name = "jpeg-quality",
    .Value = "Q",
    .Min = 0,
    .Max = 100,
    .Default = 90,
    .Help = "JPEG quality 0..100 [90]",
    .Apply = &ApplyJpegQuality,
};
