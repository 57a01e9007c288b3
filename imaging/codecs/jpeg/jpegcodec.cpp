#include "imaging/codecs/jpeg/jpegcodec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/codecs/coders/checkedwrite.h"
#include "imaging/codecs/coders/commonoptions.h"
#include "imaging/codecs/coders/writeprep.h"
#include "imaging/codecs/jpeg/jpegquality.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/metadata/iptcdata.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/orientation.h"
#include "imaging/processing/sampledepth.h"

namespace {

constexpr size_t kIOBufferSize = 65536;   // source and destination buffers
constexpr size_t kScanBufferSize = 8192;  // marker pre-scans
constexpr int kMarkerAPP0 = 224;
constexpr int kMarkerAPP1 = 225;
constexpr int kMarkerAPP2 = 226;
constexpr int kMarkerAPP13 = 237;
constexpr int kMarkerAPP14 = 238;

// --- error manager -------------------------------------------------------------------

// Message texts by the library's message identity (the codes of libjpeg-turbo
// may differ from those of the original library), parameters as "?".
struct TMessageText {
  int code;
  const char* text;
};
const TMessageText kMessageTexts[] = {
    {JMSG_NOMESSAGE, "Bogus message code ?"},
    {JERR_ARITH_NOTIMPL, "Sorry, there are legal restrictions on arithmetic coding"},
    {JERR_BAD_ALIGN_TYPE, "ALIGN_TYPE is wrong, please fix"},
    {JERR_BAD_ALLOC_CHUNK, "MAX_ALLOC_CHUNK is wrong, please fix"},
    {JERR_BAD_BUFFER_MODE, "Bogus buffer control mode"},
    {JERR_BAD_COMPONENT_ID, "Invalid component ID ? in SOS"},
    {JERR_BAD_DCT_COEF, "DCT coefficient out of range"},
    {JERR_BAD_DCTSIZE, "IDCT output block size ? not supported"},
    {JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
    {JERR_BAD_IN_COLORSPACE, "Bogus input colorspace"},
    {JERR_BAD_J_COLORSPACE, "Bogus JPEG colorspace"},
    {JERR_BAD_LENGTH, "Bogus marker length"},
    {JERR_BAD_LIB_VERSION, "Wrong JPEG library version: library is ?, caller expects ?"},
    {JERR_BAD_MCU_SIZE, "Sampling factors too large for interleaved scan"},
    {JERR_BAD_POOL_ID, "Invalid memory pool code ?"},
    {JERR_BAD_PRECISION, "Unsupported JPEG data precision ?"},
    {JERR_BAD_PROGRESSION, "Invalid progressive parameters Ss=? Se=? Ah=? Al=?"},
    {JERR_BAD_PROG_SCRIPT, "Invalid progressive parameters at scan script entry ?"},
    {JERR_BAD_SAMPLING, "Bogus sampling factors"},
    {JERR_BAD_SCAN_SCRIPT, "Invalid scan script at entry ?"},
    {JERR_BAD_STATE, "Improper call to JPEG library in state ?"},
    {JERR_BAD_STRUCT_SIZE, "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?"},
    {JERR_BAD_VIRTUAL_ACCESS, "Bogus virtual array access"},
    {JERR_BUFFER_SIZE, "Buffer passed to JPEG library is too small"},
    {JERR_CANT_SUSPEND, "Suspension not allowed here"},
    {JERR_CCIR601_NOTIMPL, "CCIR601 sampling not implemented yet"},
    {JERR_COMPONENT_COUNT, "Too many color components: ?, max ?"},
    {JERR_CONVERSION_NOTIMPL, "Unsupported color conversion request"},
    {JERR_DAC_INDEX, "Bogus DAC index ?"},
    {JERR_DAC_VALUE, "Bogus DAC value 0x?"},
    {JERR_DHT_INDEX, "Bogus DHT index ?"},
    {JERR_DQT_INDEX, "Bogus DQT index ?"},
    {JERR_EMPTY_IMAGE, "Empty JPEG image (DNL not supported)"},
    {JERR_EMS_READ, "Read from EMS failed"},
    {JERR_EMS_WRITE, "Write to EMS failed"},
    {JERR_EOI_EXPECTED, "Didn't expect more than one scan"},
    {JERR_FILE_READ, "Input file read error"},
    {JERR_FILE_WRITE, "Output file write error --- out of disk space?"},
    {JERR_FRACT_SAMPLE_NOTIMPL, "Fractional sampling not implemented yet"},
    {JERR_HUFF_CLEN_OVERFLOW, "Huffman code size table overflow"},
    {JERR_HUFF_MISSING_CODE, "Missing Huffman code table entry"},
    {JERR_IMAGE_TOO_BIG, "Maximum supported image dimension is ? pixels"},
    {JERR_INPUT_EMPTY, "Empty input file"},
    {JERR_INPUT_EOF, "Premature end of input file"},
    {JERR_MISMATCHED_QUANT_TABLE, "Cannot transcode due to multiple use of quantization table ?"},
    {JERR_MISSING_DATA, "Scan script does not transmit all data"},
    {JERR_MODE_CHANGE, "Invalid color quantization mode change"},
    {JERR_NOTIMPL, "Not implemented yet"},
    {JERR_NOT_COMPILED, "Requested feature was omitted at compile time"},
    {JERR_NO_BACKING_STORE, "Backing store not supported"},
    {JERR_NO_HUFF_TABLE, "Huffman table was not defined"},
    {JERR_NO_IMAGE, "JPEG datastream contains no image"},
    {JERR_NO_QUANT_TABLE, "Quantization table was not defined"},
    {JERR_NO_SOI, "Not a JPEG file: starts with ?"},
    {JERR_OUT_OF_MEMORY, "Insufficient memory (case ?)"},
    {JERR_QUANT_COMPONENTS, "Cannot quantize more than ? color components"},
    {JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than ? colors"},
    {JERR_QUANT_MANY_COLORS, "Cannot quantize to more than ? colors"},
    {JERR_SOF_DUPLICATE, "Invalid JPEG file structure: two SOF markers"},
    {JERR_SOF_NO_SOS, "Invalid JPEG file structure: missing SOS marker"},
    {JERR_SOF_UNSUPPORTED, "Unsupported JPEG process: SOF type ?"},
    {JERR_SOI_DUPLICATE, "Invalid JPEG file structure: two SOI markers"},
    {JERR_SOS_NO_SOF, "Invalid JPEG file structure: SOS before SOF"},
    {JERR_TFILE_CREATE, "Failed to create temporary file ?"},
    {JERR_TFILE_READ, "Read failed on temporary file"},
    {JERR_TFILE_SEEK, "Seek failed on temporary file"},
    {JERR_TFILE_WRITE, "Write failed on temporary file --- out of disk space?"},
    {JERR_TOO_LITTLE_DATA, "Application transferred too few scanlines"},
    {JERR_UNKNOWN_MARKER, "Unsupported marker type ?"},
    {JERR_VIRTUAL_BUG, "Virtual array controller messed up"},
    {JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
    {JERR_XMS_READ, "Read from XMS failed"},
    {JERR_XMS_WRITE, "Write to XMS failed"},
};

// The error manager record; pub must stay the first member. progress is the
// call's record (its Aborting flag and reason); it may carry no flag at all.
struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  TProgressRec* progress = nullptr;
  // libjpeg's own message formatter (the installed one stays silent).
  void (*libraryFormat)(j_common_ptr, char*) = nullptr;
  // While set, fatal errors leave Aborting alone (finishing a read).
  bool quiet = false;
  int warnings = 0;
  int lastWarning = 0;
};

TJpegErrorMgr* ErrorMgrOf(j_common_ptr cinfo) { return reinterpret_cast<TJpegErrorMgr*>(cinfo->err); }

// Fails the call with libjpeg's message, parameters filled in ("JPEG: Not a
// JPEG file: starts with 0x89 0x50"); the exception keeps the fixed text.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  TJpegErrorMgr* err = ErrorMgrOf(cinfo);
  if (err->progress != nullptr && !err->quiet) {
    char text[JMSG_LENGTH_MAX] = {};
    if (err->libraryFormat != nullptr) err->libraryFormat(cinfo, text);
    err->progress->Abort(std::string("JPEG: ") + (text[0] != 0 ? text : JpegMessageText(cinfo->err->msg_code).c_str()));
  }
  throw ELXJpegException(JpegMessageText(cinfo->err->msg_code));
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  TJpegErrorMgr* err = ErrorMgrOf(cinfo);
  ++err->warnings;
  err->lastWarning = cinfo->err->msg_code;
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

void ResetErrorMgr(j_common_ptr cinfo) {
  TJpegErrorMgr* err = ErrorMgrOf(cinfo);
  err->warnings = 0;
  err->lastWarning = 0;
  cinfo->err->msg_code = 0;
}

void InitErrorMgr(TJpegErrorMgr& err, TProgressRec* progress) {
  jpeg_std_error(&err.pub);
  err.libraryFormat = err.pub.format_message;
  err.pub.error_exit = &ErrorExit;
  err.pub.emit_message = &EmitMessage;
  err.pub.output_message = &OutputMessage;
  err.pub.format_message = &FormatMessage;
  err.pub.reset_error_mgr = &ResetErrorMgr;
  err.progress = progress;
}

// libjpeg allocates its large work arrays (the coefficients of a progressive
// image) against this budget and fails with "Backing store not supported"
// beyond it, so a forged frame header cannot make it allocate without bound.
// The budget follows the library-wide pixel limit: 8 bytes per pixel holds
// the coefficients of four full-resolution components.
void LimitMemory(j_common_ptr cinfo) {
  const int64_t pixels = std::max<int64_t>(LXMaxPixels, 0);
  const int64_t budget = pixels > (INT64_MAX - (64 << 20)) / 8 ? INT64_MAX : pixels * 8 + (64 << 20);
  cinfo->mem->max_memory_to_use = static_cast<long>(budget);
}

// --- source manager ----------------------------------------------------------------------

// pub must stay the first member.
struct TJpegSource {
  jpeg_source_mgr pub;
  TLXStream* stream = nullptr;
  bool startOfFile = true;
  TProgressRec* progress = nullptr;
  std::vector<JOCTET> buffer = std::vector<JOCTET>(kIOBufferSize);
};

TJpegSource* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<TJpegSource*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) { SourceOf(cinfo)->startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJpegSource* src = SourceOf(cinfo);
  int64_t n = src->stream->Read(src->buffer.data(), static_cast<int64_t>(kIOBufferSize));
  if (n <= 0) {
    // No data at all, or the end came early: a fake EOI lets libjpeg end cleanly.
    if (src->startOfFile && src->progress != nullptr) src->progress->Abort("JPEG: no data to read");
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->startOfFile = false;
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  TJpegSource* src = SourceOf(cinfo);
  size_t n = static_cast<size_t>(count);
  while (n > src->pub.bytes_in_buffer) {
    n -= src->pub.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

// Points the decompressor at a stream; a record already in place is reused
// with its buffer emptied.
void SetSource(j_decompress_ptr cinfo, TJpegSource& src, TLXStream& stream, TProgressRec* progress) {
  src.stream = &stream;
  src.progress = progress;
  src.pub.init_source = &InitSource;
  src.pub.fill_input_buffer = &FillInputBuffer;
  src.pub.skip_input_data = &SkipInputData;
  src.pub.resync_to_restart = &jpeg_resync_to_restart;
  src.pub.term_source = &TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  cinfo->src = &src.pub;
}

// --- destination manager -----------------------------------------------------------------

struct TJpegDest {
  jpeg_destination_mgr pub;
  TLXStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  std::vector<JOCTET> buffer;
};

TJpegDest* DestOf(j_compress_ptr cinfo) { return reinterpret_cast<TJpegDest*>(cinfo->dest); }

void InitDestination(j_compress_ptr cinfo) {
  TJpegDest* dest = DestOf(cinfo);
  dest->buffer.resize(kIOBufferSize);
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = kIOBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TJpegDest* dest = DestOf(cinfo);
  LXWriteChecked(*dest->stream, dest->buffer.data(), static_cast<int64_t>(kIOBufferSize), *dest->progress);
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = kIOBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TJpegDest* dest = DestOf(cinfo);
  const size_t used = kIOBufferSize - dest->pub.free_in_buffer;
  LXWriteChecked(*dest->stream, dest->buffer.data(), static_cast<int64_t>(used), *dest->progress);
}

// --- marker scans ---------------------------------------------------------------------------

// Reads a stream in 8 KiB blocks for the marker scans; counts what it consumed.
class TMarkerScanner {
 public:
  explicit TMarkerScanner(TLXStream& stream) : stream_(stream) {}

  bool Next(uint8_t& b) {
    if (pos_ == len_ && !Fill()) return false;
    b = buf_[pos_++];
    return true;
  }
  // Moves past the next 0xFF byte; false at the end of the data.
  bool SkipPastFF() {
    for (;;) {
      if (pos_ == len_ && !Fill()) return false;
      const void* hit = std::memchr(buf_ + pos_, 0xFF, len_ - pos_);
      if (hit != nullptr) {
        pos_ = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_) + 1;
        return true;
      }
      pos_ = len_;
    }
  }
  // The byte after one or more 0xFF fill bytes; false at the end.
  bool MarkerCode(uint8_t& m) {
    do {
      if (!Next(m)) return false;
    } while (m == 0xFF);
    return true;
  }
  bool Read(uint8_t* dst, size_t count) {
    while (count > 0) {
      if (pos_ == len_ && !Fill()) return false;
      const size_t n = std::min(count, len_ - pos_);
      std::memcpy(dst, buf_ + pos_, n);
      dst += n;
      pos_ += n;
      count -= n;
    }
    return true;
  }
  bool Skip(size_t count) {
    while (count > 0) {
      if (pos_ == len_ && !Fill()) return false;
      const size_t n = std::min(count, len_ - pos_);
      pos_ += n;
      count -= n;
    }
    return true;
  }
  // A big-endian marker length; false at the end.
  bool Length(uint32_t& length) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    length = LXGetWordBE(b);
    return true;
  }
  // Bytes consumed from the start.
  int64_t Consumed() const { return read_ - static_cast<int64_t>(len_ - pos_); }

 private:
  bool Fill() {
    const int64_t n = stream_.Read(buf_, static_cast<int64_t>(kScanBufferSize));
    if (n <= 0) return false;
    read_ += n;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  TLXStream& stream_;
  uint8_t buf_[kScanBufferSize];
  size_t pos_ = 0;
  size_t len_ = 0;
  int64_t read_ = 0;
};

// Markers that carry a length field in the stream-length scan.
bool HasLength(uint8_t m) { return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE); }

// --- reading ---------------------------------------------------------------------------------

// The decompressor of one read with its managers; destroyed with it.
struct TJpegDecoder {
  jpeg_decompress_struct cinfo{};
  TJpegErrorMgr err;
  TJpegSource src;
  bool created = false;

  explicit TJpegDecoder(TProgressRec* progress) {
    InitErrorMgr(err, progress);
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    created = true;
    LimitMemory(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  ~TJpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  TJpegDecoder(const TJpegDecoder&) = delete;
  TJpegDecoder& operator=(const TJpegDecoder&) = delete;
};

// The first APP1 entry holding an EXIF block, -1 if none. Other APP1 blocks
// (XMP) are left to themselves.
int ExifMarkerIndex(const TLXMarkerList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != kMarkerAPP1 || list.MarkerLength(i) < 5) continue;
    if (std::memcmp(list.MarkerData(i), "Exif\0", 5) == 0) return i;
  }
  return -1;
}

// How one decoded row reaches the target.
enum class TRowMode { Direct, CMYKToRGB };

// Pixels of a CMYK row (stored as 255 minus the ink, as Adobe writes them)
// as B, G, R.
void CMYKRowToBGR(const uint8_t* src, uint8_t* dst, int width, bool invert) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    int c = src[0], m = src[1], y = src[2], k = src[3];
    if (invert) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    dst[0] = static_cast<uint8_t>(y * k / 255);
    dst[1] = static_cast<uint8_t>(m * k / 255);
    dst[2] = static_cast<uint8_t>(c * k / 255);
  }
}

// The denominator of a JPEG_Scale choice; 0 picks the strongest reduction
// that still covers the requested size.
int ScaleDenominator(int scale, int64_t fullW, int64_t fullH, int wantW, int wantH) {
  switch (scale) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 0:
      if (wantW > 0 && wantH > 0) {
        for (int n = 3; n >= 0; --n)
          if ((fullW >> n) >= wantW && (fullH >> n) >= wantH) return 1 << n;
      }
      return 1;
    default: return 1;
  }
}

J_DCT_METHOD DctMethod(uint8_t method, J_DCT_METHOD current) {
  switch (method) {
    case 0: return JDCT_ISLOW;
    case 1: return JDCT_IFAST;
    case 2: return JDCT_FLOAT;
    default: return current;
  }
}

// The orientation of the first EXIF block among the markers the header pass
// kept (1 when there is none).
int SavedExifOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != kMarkerAPP1 || m->data_length < 5 || std::memcmp(m->data, "Exif\0", 5) != 0) continue;
    return ExifPayloadOrientation(m->data, m->data_length);
  }
  return 1;
}

// The quality the tables of the first two components suggest (0 when the
// first has none).
int EstimatedQuality(const jpeg_decompress_struct& cinfo) {
  auto table = [&](int component) -> const uint16_t* {
    if (component >= cinfo.num_components) return nullptr;
    const int n = cinfo.comp_info[component].quant_tbl_no;
    if (n < 0 || n >= NUM_QUANT_TBLS || cinfo.quant_tbl_ptrs[n] == nullptr) return nullptr;
    return cinfo.quant_tbl_ptrs[n]->quantval;
  };
  return JpegEstimateQuality(table(0), table(1));
}

// Steps 5 to 11 of a read: header, parameters, scaling and the rows. Any
// exception leaves to the caller, which turns it into Aborting; what was
// decoded until then stays in the image. With onHeader, JPEG_OnHeader may
// choose the scale once the header is known.
void DecodeImage(TJpegDecoder& dec, TLXBitmap& bitmap, bool invertCMYK, bool componentsAreRGB, bool paramsOnly,
                 bool onHeader, TProgressRec& progress, TIOParamsVals& params) {
  jpeg_decompress_struct& cinfo = dec.cinfo;
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(&cinfo, JPEG_APP0 + i, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);

  // Color spaces: what the file holds and what the rows are asked for in.
  params.BitsPerSample = 8;
  J_COLOR_SPACE out = JCS_UNKNOWN;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JPEG_ColorSpace = 1;
      params.SamplesPerPixel = 1;
      // Gray rows for an lx24RGB target are expanded by libjpeg itself.
      out = params.IsNativePixelFormat ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_RGB:
      params.JPEG_ColorSpace = 0;
      params.SamplesPerPixel = 3;
      out = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      params.JPEG_ColorSpace = 2;
      params.SamplesPerPixel = 3;
      out = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      params.JPEG_ColorSpace = 3;
      params.SamplesPerPixel = 4;
      out = JCS_CMYK;
      break;
    case JCS_YCCK:
      params.JPEG_ColorSpace = 4;
      params.SamplesPerPixel = 4;
      out = JCS_CMYK;
      break;
    default: break;
  }
  // Three components that hold R, G and B as they are (TIFF says so): no
  // conversion but the byte order.
  if (componentsAreRGB && cinfo.num_components == 3) {
    cinfo.jpeg_color_space = JCS_RGB;
    out = JCS_EXT_BGR;
  }
  cinfo.out_color_space = out;
  cinfo.dct_method = DctMethod(params.JPEG_DCTMethod, cinfo.dct_method);

  // Density unit 0 (and no JFIF header: 1 by 1) gives only an aspect ratio,
  // kept as it is but not a resolution (the I/O component turns values below
  // 2 into the default); another unit leaves the values alone.
  switch (cinfo.density_unit) {
    case 0:
    case 1:
      params.SetDpiX(static_cast<int32_t>(cinfo.X_density));
      params.SetDpiY(static_cast<int32_t>(cinfo.Y_density));
      break;
    case 2:
      params.SetDpiX(static_cast<int32_t>(LXTrunc(cinfo.X_density * 2.54)));
      params.SetDpiY(static_cast<int32_t>(LXTrunc(cinfo.Y_density * 2.54)));
      break;
    default: break;
  }
  params.SetDpiKnown((cinfo.density_unit == 1 || cinfo.density_unit == 2) && cinfo.X_density > 0 &&
                     cinfo.Y_density > 0);

  params.FreeColorMap();
  params.JPEG_Progressive = cinfo.progressive_mode != 0;
  params.JPEG_OriginalWidth = static_cast<int32_t>(cinfo.image_width);
  params.JPEG_OriginalHeight = static_cast<int32_t>(cinfo.image_height);
  params.JPEG_EstimatedQuality = EstimatedQuality(cinfo);
  if (onHeader) params.JPEG_OnHeader(params, SavedExifOrientation(cinfo));
  const int denom =
      ScaleDenominator(params.JPEG_Scale, cinfo.image_width, cinfo.image_height, params.Width, params.Height);
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denom);
  params.JPEG_ScaleUsed = denom;
  // The output size without decoding anything yet.
  jpeg_calc_output_dimensions(&cinfo);
  params.Width = static_cast<int32_t>(cinfo.output_width);
  params.Height = static_cast<int32_t>(cinfo.output_height);
  if (paramsOnly) return;

  // A file the target image cannot hold is refused before libjpeg decodes
  // (and, for progressive files, buffers) anything.
  const int64_t pixels = static_cast<int64_t>(cinfo.output_width) * cinfo.output_height;
  if (pixels > LXMaxPixels) {
    progress.Abort("JPEG: image of " + std::to_string(cinfo.output_width) + " x " +
                   std::to_string(cinfo.output_height) + " exceeds the pixel limit");
    return;
  }
  TLXPixelFormat format = lx24RGB;
  TRowMode mode = TRowMode::Direct;
  switch (out) {
    case JCS_GRAYSCALE: format = lx8g; break;
    case JCS_EXT_BGR: format = lx24RGB; break;
    case JCS_CMYK:
      if (params.IsNativePixelFormat)
        format = lxCMYK;
      else
        mode = TRowMode::CMYKToRGB;
      break;
    default:
      // Component layouts without a pixel format (two components, say).
      progress.Abort("JPEG: no pixel format for " + std::to_string(cinfo.num_components) + " components");
      return;
  }

  jpeg_start_decompress(&cinfo);
  params.Width = static_cast<int32_t>(cinfo.output_width);
  params.Height = static_cast<int32_t>(cinfo.output_height);
  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  std::vector<uint8_t> scratch(mode == TRowMode::Direct ? 0 : static_cast<size_t>(width) * 4);
  bitmap.Allocate(width, height, format);
  TLXAccessScope access(bitmap, lxaWrite);
  progress.Step = height > 0 ? 100.0 / height : 0.0;
  progress.Counter = 0;
  int stored = 0;
  while (cinfo.output_scanline < cinfo.output_height && stored < bitmap.Height()) {
    uint8_t* row = bitmap.Scanline(stored);
    JSAMPROW dst = mode == TRowMode::Direct ? row : scratch.data();
    const JDIMENSION lines = jpeg_read_scanlines(&cinfo, &dst, 1);
    if (lines == 0) break;
    if (mode == TRowMode::CMYKToRGB) CMYKRowToBGR(scratch.data(), row, width, invertCMYK);
    ++stored;
    progress.Counter += static_cast<int>(lines);
    if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(LXTrunc(progress.Counter * progress.Step)));
    if (progress.IsAborting()) break;
  }
  if (stored < height)
    progress.Abort("JPEG: only " + std::to_string(stored) + " of " + std::to_string(height) + " rows decoded");
}

// Turns the image by an EXIF orientation value.
void AdjustOrientation(TLXBitmap& bitmap, int orientation) {
  if (bitmap.Width() > 0 && bitmap.Height() > 0) LXAdjustOrientation(bitmap, orientation);
}

// Step 14: the IPTC and EXIF blocks, the resolution EXIF gives when JFIF gave
// none, and the upright turn.
void ReadMetadata(TLXBitmap& bitmap, bool paramsOnly, TIOParamsVals& params) {
  const int iptc = params.JPEG_MarkerList.IndexOf(kMarkerAPP13);
  if (iptc >= 0) {
    IptcParseApp13Payload(params.JPEG_MarkerList.MarkerData(iptc),
                          static_cast<size_t>(params.JPEG_MarkerList.MarkerLength(iptc)), params.IPTC_Info);
  }
  const int exif = ExifMarkerIndex(params.JPEG_MarkerList);
  if (exif >= 0) {
    const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
    const bool known = params.DpiKnown();
    // The parse may turn the thumbnail, and copies the payload it reads.
    const std::vector<uint8_t> payload(
        params.JPEG_MarkerList.MarkerData(exif),
        params.JPEG_MarkerList.MarkerData(exif) + params.JPEG_MarkerList.MarkerLength(exif));
    const bool ok = ExifParsePayload(payload.data(), payload.size(), params);
    // EXIF's resolution stands in for a JFIF header that states none.
    const double f = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
    const double x = params.EXIF_XResolution * f, y = params.EXIF_YResolution * f;
    if (ok && !known && x >= 1.0 && y >= 1.0) {
      params.SetDpiX(x);
      params.SetDpiY(y);
    } else {
      params.SetDpiX(dpiX);
      params.SetDpiY(dpiY);
      params.SetDpiKnown(known);
    }
  }
  if (params.JPEG_EnableAdjustOrientation && !paramsOnly) AdjustOrientation(bitmap, params.EXIF_Orientation);
}

// Reads one datastream (the work of ReadJpegStream after the thumbnail step).
void ReadImage(TLXStream& stream, TLXStream* tables, TLXBitmap& bitmap, bool invertCMYK, bool readMetadata,
               bool componentsAreRGB, bool paramsOnly, TProgressRec& progress, TIOParamsVals& params) {
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  const int64_t start = FindJpegStart(stream);
  if (start < 0) {
    progress.Abort("JPEG: no start of image in the first 100 bytes");
    return;
  }
  stream.SetPosition(start);
  ReadJpegIccProfile(stream, params);

  // The TIFF reader relies on this reader not throwing for bad data: what
  // fails is reported through the progress record (libjpeg's errors with
  // their own text, see ErrorExit).
  std::unique_ptr<TJpegDecoder> dec;
  try {
    dec = std::make_unique<TJpegDecoder>(&progress);
    if (tables != nullptr && tables != &stream) {
      SetSource(&dec->cinfo, dec->src, *tables, &progress);
      jpeg_read_header(&dec->cinfo, FALSE);
    }
    SetSource(&dec->cinfo, dec->src, stream, &progress);
  } catch (const std::exception& e) {
    // Unreadable tables (or no memory for a decompressor): nothing is decoded.
    progress.Abort(std::string("JPEG: ") + e.what());
    return;
  }

  bool started = false;
  try {
    const bool onHeader = readMetadata && !paramsOnly && params.JPEG_OnHeader != nullptr;
    DecodeImage(*dec, bitmap, invertCMYK, componentsAreRGB, paramsOnly, onHeader, progress, params);
    started = dec->cinfo.global_state != 0 && dec->cinfo.output_scanline > 0;
  } catch (const std::exception& e) {
    progress.Abort(std::string("JPEG: ") + e.what());
  }

  // The markers libjpeg kept, in file order, but for the first APP0: the
  // writer puts its own JFIF header there.
  params.JPEG_MarkerList.Clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = dec->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == kMarkerAPP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JPEG_MarkerList.AddMarker(m->marker, m->data, m->data_length);
  }

  if (!progress.IsAborting() && !paramsOnly && started) {
    dec->err.quiet = true;
    try {
      jpeg_finish_decompress(&dec->cinfo);
    } catch (...) {
      // A damaged tail does not fail a read whose rows are all there.
    }
    dec->err.quiet = false;
  }
  const int warnings = dec->err.warnings, lastWarning = dec->err.lastWarning;
  dec.reset();
  if (warnings > 0) {
    params.JPEG_WarningTot = warnings;
    params.JPEG_WarningCode = lastWarning;
  }
  if (readMetadata) ReadMetadata(bitmap, paramsOnly, params);
}

// --- writing ----------------------------------------------------------------------------------

struct TJpegEncoder {
  jpeg_compress_struct cinfo{};
  TJpegErrorMgr err;
  TJpegDest dest;
  bool created = false;

  TJpegEncoder(TLXStream& stream, TProgressRec& progress) {
    InitErrorMgr(err, &progress);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    created = true;
    dest.stream = &stream;
    dest.progress = &progress;
    dest.pub.init_destination = &InitDestination;
    dest.pub.empty_output_buffer = &EmptyOutputBuffer;
    dest.pub.term_destination = &TermDestination;
    cinfo.dest = &dest.pub;
  }
  ~TJpegEncoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  TJpegEncoder(const TJpegEncoder&) = delete;
  TJpegEncoder& operator=(const TJpegEncoder&) = delete;
};

// A CMYK row as Adobe stores it (255 minus the ink) from B, G, R.
void BGRRowToCMYK(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 3, dst += 4) {
    const int b = src[0], g = src[1], r = src[2];
    int k = std::max(r, std::max(g, b));
    if (k == 0) k = 1;
    dst[0] = static_cast<uint8_t>(r * 255 / k);
    dst[1] = static_cast<uint8_t>(g * 255 / k);
    dst[2] = static_cast<uint8_t>(b * 255 / k);
    dst[3] = static_cast<uint8_t>(k);
  }
}

// A JFIF density: DpiX/DpiY, the library default for 0, kept within 16 bits.
UINT16 Density(int32_t dpi) {
  if (dpi == 0) dpi = LXDefaultDpi;
  return static_cast<UINT16>(std::clamp(dpi, 1, 65535));
}

// The chroma sampling of a YCbCr file by the jpeg-subsampling option: 0 auto
// (4:4:4 from quality 90, 4:2:0 below), 1 4:2:0, 2 4:2:2, 3 4:4:4; anything
// else leaves the library's 4:2:0.
void SetSubsampling(jpeg_compress_struct& cinfo, int choice, int quality) {
  if (choice == 0) choice = quality >= 90 ? 3 : 1;
  if (choice < 1 || choice > 3 || cinfo.num_components < 1) return;
  cinfo.comp_info[0].h_samp_factor = choice == 3 ? 1 : 2;
  cinfo.comp_info[0].v_samp_factor = choice == 1 ? 2 : 1;
  for (int c = 1; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

// The JFIF density: dots per inch when the resolution is known, else unit 0
// with a square aspect (no resolution).
void SetDensity(jpeg_compress_struct& cinfo, const TIOParamsVals& params) {
  if (!params.DpiKnown()) {
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    return;
  }
  cinfo.density_unit = 1;
  cinfo.X_density = Density(params.DpiX());
  cinfo.Y_density = Density(params.DpiY());
}

}  // namespace

// --- public entry points ------------------------------------------------------------------

std::string JpegMessageText(int msgCode) {
  for (const TMessageText& t : kMessageTexts)
    if (t.code == msgCode) return t.text;
  return "Corrupted";
}

int64_t FindJpegStart(TLXStream& stream) {
  constexpr int kStarts = 100;
  TLXStreamPosGuard guard(stream);
  uint8_t buf[kStarts + 2];
  const int64_t n = LXReadUpTo(stream, buf, sizeof buf);
  for (int64_t i = 0; i + 2 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return guard.Start() + i;
  return -1;
}

void ReadJpegIccProfile(TLXStream& stream, TIOParamsVals& params) {
  TLXStreamPosGuard guard(stream);
  TMarkerScanner scan(stream);
  std::map<int, std::vector<uint8_t>> chunks;  // by sequence number
  std::vector<uint8_t> payload;
  int count = 0;
  for (;;) {
    uint8_t m;
    if (!scan.SkipPastFF() || !scan.MarkerCode(m)) break;
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8)) continue;
    if (m == 0xD9) break;
    uint32_t length;
    if (!scan.Length(length)) break;
    const size_t body = length >= 2 ? length - 2 : 0;
    if (m != 0xE2) {
      if (!scan.Skip(body)) break;
      continue;
    }
    payload.resize(body);
    if (!scan.Read(payload.data(), body)) break;
    if (body < 14 || std::memcmp(payload.data(), "ICC_PROFILE\0", 12) != 0 || payload[12] == 0) continue;
    // A repeated sequence number replaces the earlier chunk.
    chunks[payload[12]].assign(payload.begin() + 14, payload.end());
    ++count;
    if (count >= payload[13]) break;
  }
  size_t total = 0;
  for (const auto& [seq, data] : chunks) total += data.size();
  if (total == 0) return;
  std::vector<uint8_t> profile;
  profile.reserve(total);
  for (const auto& [seq, data] : chunks) profile.insert(profile.end(), data.begin(), data.end());
  params.InputICC()->LoadFromBuffer(profile.data(), profile.size());
}

int64_t JpegStreamLength(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  TMarkerScanner scan(stream);
  for (;;) {
    uint8_t m;
    if (!scan.SkipPastFF() || !scan.MarkerCode(m)) break;
    if (m == 0xD9) break;
    if (!HasLength(m)) continue;
    uint32_t length;
    if (!scan.Length(length) || !scan.Skip(length >= 2 ? length - 2 : 0)) break;
  }
  return scan.Consumed();
}

void ReadJpegStream(TLXStream& stream, TLXStream* tables, TLXBitmap& bitmap, bool invertCMYK, bool readMetadata,
                    bool componentsAreRGB, bool paramsOnly, TProgressRec& progress, TIOParamsVals& params) {
  if (params.JPEG_GetExifThumbnail) {
    // The metadata first: when EXIF carries a thumbnail, that is the image.
    const int64_t start = stream.Position();
    params.EXIF_Bitmap.reset();
    params.SetGetThumbnail(false);
    ReadImage(stream, tables, bitmap, invertCMYK, true, componentsAreRGB, true, progress, params);
    stream.SetPosition(start);
    params.SetGetThumbnail(true);
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
      bitmap.Assign(params.EXIF_Bitmap.get());
      return;
    }
  }
  ReadImage(stream, tables, bitmap, invertCMYK, readMetadata, componentsAreRGB, paramsOnly, progress, params);
}

void WriteJpegStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // Anything but lx24RGB is encoded from an lx24RGB copy; the source stays as it is.
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != lx24RGB && !bitmap.IsEmpty()) {
    copy = std::make_unique<TLXBitmap>();
    copy->Assign(&bitmap);
    LXReduceTo8Bit(*copy);  // 16-bit samples rounded, not cut
    copy->SetPixelFormat(lx24RGB);
    source = copy.get();
  }
  const int width = source->Width(), height = source->Height();
  if (width <= 0 || height <= 0) {
    progress.Abort("JPEG: no image to write");
    return;
  }

  TJpegEncoder enc(stream, progress);
  if (progress.IsAborting()) return;
  jpeg_compress_struct& cinfo = enc.cinfo;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  J_COLOR_SPACE jcs = JCS_RGB;
  switch (params.JPEG_ColorSpace) {
    case 1: jcs = JCS_GRAYSCALE; break;
    case 2: jcs = JCS_YCbCr; break;
    case 3:
      cinfo.input_components = 4;
      cinfo.in_color_space = JCS_CMYK;
      jcs = JCS_CMYK;
      break;
    case 4:
      cinfo.input_components = 4;
      cinfo.in_color_space = JCS_CMYK;
      jcs = JCS_YCCK;
      break;
    default: break;
  }
  const bool cmykInput = cinfo.in_color_space == JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, jcs);
  SetDensity(cinfo, params);
  cinfo.dct_method = DctMethod(params.JPEG_DCTMethod, cinfo.dct_method);
  cinfo.optimize_coding = params.JPEG_OptimalHuffman ? TRUE : FALSE;
  cinfo.smoothing_factor = std::clamp(params.JPEG_Smooth, 0, 100);
  jpeg_set_quality(&cinfo, params.JPEG_Quality, TRUE);
  if (jcs == JCS_YCbCr) SetSubsampling(cinfo, LXFormatOptionValue(params, "jpeg-subsampling", -1), params.JPEG_Quality);
  // CMYK files carry the JFIF header beside the Adobe marker.
  if (params.JPEG_ColorSpace == 3) cinfo.write_JFIF_header = TRUE;
  if (params.JPEG_Progressive) jpeg_simple_progression(&cinfo);

  jpeg_start_compress(&cinfo, TRUE);
  const TLXMarkerList& markers = params.JPEG_MarkerList;
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == kMarkerAPP14) continue;
    jpeg_write_marker(&cinfo, markers.MarkerType(i), markers.MarkerData(i),
                      static_cast<unsigned>(markers.MarkerLength(i)));
  }

  TLXAccessScope access(*source, lxaRead);
  std::vector<uint8_t> scratch(cmykInput ? static_cast<size_t>(width) * 4 : 0);
  progress.Step = 100.0 / height;
  progress.Counter = 0;
  for (int y = 0; y < height && !progress.IsAborting(); ++y) {
    uint8_t* row = source->Scanline(y);
    JSAMPROW src = row;
    if (cmykInput) {
      BGRRowToCMYK(row, scratch.data(), width);
      src = scratch.data();
    }
    const JDIMENSION lines = jpeg_write_scanlines(&cinfo, &src, 1);
    progress.Counter += static_cast<int>(lines);
    if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(LXTrunc(progress.Counter * progress.Step)));
  }
  if (!progress.IsAborting()) jpeg_finish_compress(&cinfo);
}

// --- EXIF thumbnails ---------------------------------------------------------------------------

bool JpegDecodeExifThumbnail(const uint8_t* data, size_t size, TLXBitmap& image) {
  TLXMemStream js(data, static_cast<int64_t>(size));
  TIOParamsVals params(nullptr);
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadJpegStream(js, nullptr, image, false, false, false, false, progress, params);
  return !aborting;
}

std::vector<uint8_t> JpegEncodeExifThumbnail(TLXBitmap& image, int quality) {
  try {
    std::unique_ptr<TLXBitmap> copy;
    TLXBitmap* source = &image;
    if (image.PixelFormat() != lx24RGB) {
      copy = LXConvertedCopy(image, lx24RGB);
      source = copy.get();
    }
    TLXMemoryStream js;
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = quality;
    params.JPEG_ColorSpace = 2;
    TLXAbortFlag aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteJpegStream(js, *source, params, progress);
    if (aborting) return {};
    return js.Data();
  } catch (const ELXException&) {
    return {};
  }
}

namespace {
// EXIF blocks decode and encode their thumbnails through this codec.
const bool kExifThumbnailCodersInstalled = [] {
  ExifThumbnailDecoder = &JpegDecodeExifThumbnail;
  ExifThumbnailEncoder = &JpegEncodeExifThumbnail;
  return true;
}();
}  // namespace

// --- the I/O component's glue -----------------------------------------------------------------

void IOReadJpeg(TIOCodecCall& call) {
  ReadJpegStream(call.Stream, nullptr, call.Bitmap, false, true, false, call.ParamsOnly, call.Progress, call.Params);
}

namespace {

// A profile read from another format (InputICC) goes out as APP2
// "ICC_PROFILE" chunks when the markers carry none of their own.
void AddIccMarkers(TIOParamsVals& params) {
  if (!params.HasInputICC() || params.InputICC()->IsEmpty()) return;
  TLXMarkerList& markers = params.JPEG_MarkerList;
  for (int i = 0; i < markers.Count(); ++i)
    if (markers.MarkerType(i) == kMarkerAPP2 && markers.MarkerLength(i) >= 12 &&
        std::memcmp(markers.MarkerData(i), "ICC_PROFILE", 12) == 0)
      return;
  const std::vector<uint8_t>& icc = params.InputICC()->Bytes();
  constexpr size_t kChunk = 65519;  // a marker's 65533 bytes less the 14-byte chunk header
  const size_t count = (icc.size() + kChunk - 1) / kChunk;
  if (count > 255) return;
  for (size_t n = 0; n < count; ++n) {
    const size_t at = n * kChunk, len = std::min(kChunk, icc.size() - at);
    std::vector<uint8_t> payload(14 + len);
    std::memcpy(payload.data(), "ICC_PROFILE", 12);
    payload[12] = static_cast<uint8_t>(n + 1);
    payload[13] = static_cast<uint8_t>(count);
    std::memcpy(payload.data() + 14, icc.data() + at, len);
    markers.AddMarker(kMarkerAPP2, payload.data(), payload.size());
  }
}

}  // namespace

void IOWriteJpeg(TIOCodecCall& call) {
  TLXBitmap& bitmap = call.Bitmap;
  TIOParamsVals& params = call.Params;
  LXReduceTo8Bit(bitmap);  // 16-bit samples rounded, not cut
  if (bitmap.PixelFormat() != lx24RGB && bitmap.PixelFormat() != lx1g) bitmap.SetPixelFormat(lx24RGB);
  TLXMarkerList& markers = params.JPEG_MarkerList;
  // IPTC: rebuilt when the list was edited, or when there is no marker to keep.
  if (params.IPTC_Info.Changed || (params.IPTC_Info.Count() > 0 && markers.Count() == 0)) {
    const std::vector<uint8_t> payload = IptcBuildApp13Payload(params.IPTC_Info);
    if (!payload.empty()) {
      const int i = markers.IndexOf(kMarkerAPP13);
      if (i >= 0)
        markers.SetMarker(i, kMarkerAPP13, payload.size(), payload.data());
      else
        markers.AddMarker(kMarkerAPP13, payload.data(), payload.size());
    }
  }
  if (params.EXIF_HasEXIFData) {
    const std::vector<uint8_t> payload = ExifBuildPayload(params);
    if (!payload.empty()) {
      const int i = ExifMarkerIndex(markers);
      if (i >= 0)
        markers.SetMarker(i, kMarkerAPP1, payload.size(), payload.data());
      else
        markers.AddMarker(kMarkerAPP1, payload.data(), payload.size());
    }
  }
  AddIccMarkers(params);
  WriteJpegStream(call.Stream, bitmap, params, call.Progress);
}

// --- bare decompressor -----------------------------------------------------------------------

struct TLXJpegDecompressor::TImpl {
  explicit TImpl(TLXAbortRef aborting) : progress(MakeProgress(aborting)), dec(&progress) {}
  static TProgressRec MakeProgress(TLXAbortRef aborting) {
    TProgressRec p;
    p.Aborting = aborting;
    return p;
  }
  TProgressRec progress;  // before dec, which points at it
  TJpegDecoder dec;
};

TLXJpegDecompressor::TLXJpegDecompressor(TLXAbortRef aborting) : impl_(std::make_unique<TImpl>(aborting)) {}
TLXJpegDecompressor::~TLXJpegDecompressor() = default;

void TLXJpegDecompressor::SetSource(TLXStream& stream) {
  ::SetSource(&impl_->dec.cinfo, impl_->dec.src, stream, &impl_->progress);
}
int TLXJpegDecompressor::ReadHeader(bool requireImage) {
  return jpeg_read_header(&impl_->dec.cinfo, requireImage ? TRUE : FALSE);
}
bool TLXJpegDecompressor::Start() { return jpeg_start_decompress(&impl_->dec.cinfo) != 0; }
int TLXJpegDecompressor::ReadScanlines(uint8_t** rows, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(jpeg_read_scanlines(&impl_->dec.cinfo, rows, static_cast<JDIMENSION>(count)));
}
int TLXJpegDecompressor::OutputWidth() const { return static_cast<int>(impl_->dec.cinfo.output_width); }
int TLXJpegDecompressor::OutputHeight() const { return static_cast<int>(impl_->dec.cinfo.output_height); }
int TLXJpegDecompressor::OutputComponents() const { return impl_->dec.cinfo.output_components; }
int TLXJpegDecompressor::OutputScanline() const { return static_cast<int>(impl_->dec.cinfo.output_scanline); }
void TLXJpegDecompressor::Finish() { jpeg_finish_decompress(&impl_->dec.cinfo); }

// --- format descriptor ------------------------------------------------------------------

namespace {
bool IsJpegHeaderStream(TLXStream&, const TLXDetectHead& h) { return h.Size > 12 && h.Text(5) == "JFIF"; }
bool HasJpegStart(TLXStream& stream, const TLXDetectHead&) { return FindJpegStart(stream) >= 0; }
}  // namespace

namespace {
const char* const kJpegTypeTexts[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
}  // namespace

void ApplyJpegQuality(TIOParamsVals& params, int quality) { params.JPEG_Quality = quality; }

namespace {
const TLXFormatOption kJpegOptions[] = {
    JpegQualityOption,
    {
        .Name = "jpeg-subsampling",
        .Value = "S",
        .Choices = "auto;420;422;444",
        .Default = 0,
        .Help = "JPEG chroma subsampling: auto | 420 | 422 | 444 [auto]; auto keeps the full\n"
                "colour resolution (444) from quality 90 on and halves it both ways (420) below",
    },
    {
        .Name = "jpeg-optimize",
        .Value = "",
        .Max = 1,
        .Help = "JPEG: optimal Huffman tables (a smaller file, the same pixels)",
        .Apply = [](TIOParamsVals& p, int v) { p.JPEG_OptimalHuffman = v != 0; },
    },
    {
        .Name = "jpeg-progressive",
        .Value = "",
        .Max = 1,
        .Help = "JPEG: progressive instead of baseline",
        .Apply = [](TIOParamsVals& p, int v) { p.JPEG_Progressive = v != 0; },
    },
};
}  // namespace

const TLXFormatDescriptor JpegFormat = {
    .Code = lxftJPEG,
    .Name = "JPEG Bitmap",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .SaveExtensions = "jpg;jpeg;jpe;jif",
    .DialogPages = ioppJPEG,
    .Read = &IOReadJpeg,
    .Write = &IOWriteJpeg,
    .ParamsOnlyRead = true,
    .OrientsOnRead = true,
    .WritesIcc = true,
    .HeaderMagic = std::string_view("JFIF\0", 5),
    .HeaderAlwaysLooked = true,
    .Tests = {{&IsJpegHeaderStream, TLXDetectPriority::Signature}, {&HasJpegStart, TLXDetectPriority::Search}},
    .TypeText = [](const TIOParamsVals& p) { return std::string(LXTextAt(kJpegTypeTexts, p.JPEG_ColorSpace)); },
    .InfoFields = [](const TIOParamsVals& p, TLXInfoFields& f) {
      // The quality estimated from the file's tables, not the writer's setting.
      f = {LXNumberField("JPEG_ColorSpace", p.JPEG_ColorSpace), LXBoolField("JPEG_Progressive", p.JPEG_Progressive)};
      if (p.JPEG_EstimatedQuality > 0) f.insert(f.begin(), LXNumberField("JPEG_Quality", p.JPEG_EstimatedQuality));
    },
    .WrittenLog = [](const TIOParamsVals& p, std::vector<std::string>& lines) {
      lines.push_back("JPEG Quality: " + std::to_string(p.JPEG_Quality) + " ...");
    },
    .Options = kJpegOptions,
    .ApplyChoices = [](const TLXWriteChoices& c, TIOParamsVals& p) {
      if (c.Color == TLXColorMode::Gray256) p.JPEG_ColorSpace = 1;
    },
};
