#include "imaging/codecs/png/pngread.h"
#include "imaging/codecs/png/pngwrite.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/iccinfo.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/sampledepth.h"

bool IsPngStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[8];
  if (LXReadUpTo(stream, h, 8) != 8) return false;
  return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}

namespace {

// Largest image side libpng may announce, and the largest single ancillary
// chunk (text, profile) it may allocate; a few hundred ancillary chunks at most.
constexpr png_uint_32 kMaxSide = 1000000;
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;
constexpr png_uint_32 kMaxCachedChunks = 128;
// Largest single block libpng may allocate: a row of the widest image at 16
// bits per sample fits; a chunk that claims more (libpng sizes its buffer
// from the chunk's length field before reading it) is refused.
constexpr png_alloc_size_t kMaxBlockBytes = 16u << 20;
// Deflate cannot expand data by more than about 1032:1; image data that would
// need more than this from the bytes left cannot be in the file.
constexpr int64_t kMaxInflateRatio = 1100;
constexpr png_byte kCicpChunk[5] = {'c', 'I', 'C', 'P', '\0'};

// Everything the libpng calls share. It lives outside the frame that calls
// setjmp, so nothing in it is lost when libpng jumps back.
struct TPngReadState {
  TLXStream* Stream = nullptr;
  TLXBitmap* Bitmap = nullptr;
  TIOParamsVals* Params = nullptr;
  TProgressRec* Progress = nullptr;
  bool ParamsOnly = false;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  // Exception raised by our own code inside a libpng callback; raised again
  // once libpng is left.
  std::exception_ptr Pending;
  std::vector<uint8_t> Scratch;  // RGBA rows before the alpha split
  // Set once the image is allocated: from then on data that ends early keeps
  // the rows decoded so far; before it, there is no image and the read fails.
  bool RowsStarted = false;
};

// libpng error: the read failed (Aborting) and is abandoned.
void ReadError(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPngReadState*>(png_get_error_ptr(png));
  if (s != nullptr) s->Progress->Abort(std::string("PNG: ") + (message != nullptr ? message : "error"));
  png_longjmp(png, 1);
}

// libpng warnings, and the benign errors it reports as warnings (an ancillary
// chunk it drops), never fail a read: they are counted in the record.
void RecordWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPngReadState*>(png_get_error_ptr(png));
  if (s == nullptr) return;
  ++s->Params->PNG_Warnings;
  s->Params->PNG_Warning = message != nullptr ? message : "";
}

void* LimitedAlloc(png_structp /*png*/, png_alloc_size_t size) {
  return size <= kMaxBlockBytes ? std::malloc(size) : nullptr;
}

void LimitedFree(png_structp /*png*/, png_voidp block) { std::free(block); }

// Stream reader: data that ends early abandons the read, without Aborting
// once image rows are being read.
void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<TPngReadState*>(png_get_io_ptr(png));
  int64_t got = 0;
  try {
    got = LXReadUpTo(*s->Stream, data, static_cast<int64_t>(length));
  } catch (...) {
    s->Pending = std::current_exception();
    png_longjmp(png, 1);
  }
  if (got != static_cast<int64_t>(length)) {
    if (!s->RowsStarted) s->Progress->Abort("PNG data ends before the image data");
    png_longjmp(png, 1);
  }
}

// Destroys the libpng structures however the read ends.
struct TPngReadCleanup {
  TPngReadState& S;
  ~TPngReadCleanup() {
    if (S.Png != nullptr) png_destroy_read_struct(&S.Png, S.Info != nullptr ? &S.Info : nullptr, nullptr);
  }
};

// The palette of one-bit files that load as lx1g: entry 0 black, 1 white.
bool IsBlackAndWhite(png_const_colorp plte, int count) {
  return count == 2 && plte[0].red == 0 && plte[0].green == 0 && plte[0].blue == 0 && plte[1].red == 255 &&
         plte[1].green == 255 && plte[1].blue == 255;
}

// "W x H" for failure reasons. Only as a temporary: a libpng jump skips the
// destructors of the reading frame.
std::string SizeText(png_uint_32 width, png_uint_32 height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

int DpiFromPpm(png_uint_32 ppm) {
  return static_cast<int>(LXRound(static_cast<long double>(ppm) / 100.0L * 2.54L));
}

// What the file says about its colours: the iCCP profile into InputICC, the
// sRGB, gAMA, cHRM and cICP chunks into their fields. An sRGB chunk brings
// its own gamma and chromaticities with it (libpng fills them in).
void ReadColourStatements(png_structp png, png_infop info, TIOParamsVals& params) {
  params.PNG_SRGBIntent = -1;
  params.PNG_Gamma = 0.0;
  params.PNG_Chromaticities = {};
  params.PNG_CICP = {};
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr && length > 0)
    params.InputICC()->LoadFromBuffer(profile, length);
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) != 0) params.PNG_SRGBIntent = intent;
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0) params.PNG_Gamma = gamma / 100000.0;
  std::array<double, 8>& c = params.PNG_Chromaticities;
  if (png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) == 0) c = {};
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(chunks[i].name, kCicpChunk, 4) != 0) continue;
    if (chunks[i].size != 4) {
      RecordWarning(png, ("cICP chunk of " + std::to_string(chunks[i].size) + " bytes instead of 4 ignored").c_str());
      continue;
    }
    std::memcpy(params.PNG_CICP.data(), chunks[i].data, 4);
  }
}

// The libpng part of the read. Only plain values live in this frame: state
// kept across a libpng jump is in s.
void ReadWithLibpng(TPngReadState& s) {
  TProgressRec& progress = *s.Progress;
  TIOParamsVals& params = *s.Params;
  params.PNG_Warnings = 0;
  params.PNG_Warning.clear();
  s.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, &ReadError, &RecordWarning, nullptr, &LimitedAlloc,
                                   &LimitedFree);
  if (s.Png == nullptr) {
    progress.Abort("could not create the PNG reader");
    return;
  }
  s.Info = png_create_info_struct(s.Png);
  if (s.Info == nullptr) {
    progress.Abort("could not create the PNG reader");
    return;
  }
  if (setjmp(png_jmpbuf(s.Png))) return;

  png_set_read_fn(s.Png, &s, &ReadData);
  png_set_user_limits(s.Png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(s.Png, kMaxChunkBytes);
  png_set_chunk_cache_max(s.Png, kMaxCachedChunks);
  png_set_benign_errors(s.Png, 1);
  // A profile is kept as the file has it; libpng need not compare it with
  // the sRGB profiles it knows.
  png_set_option(s.Png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  // libpng has no cICP call of its own: the chunk is kept as an unknown one.
  png_set_keep_unknown_chunks(s.Png, PNG_HANDLE_CHUNK_ALWAYS, kCicpChunk, 1);

  png_read_info(s.Png, s.Info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(s.Png, s.Info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);

  // Text chunks before the image data.
  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  png_textp text = nullptr;
  int textCount = 0;
  png_get_text(s.Png, s.Info, &text, &textCount);
  for (int i = 0; i < textCount; ++i) {
    const size_t length = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
    params.PNG_TextKeys.emplace_back(text[i].key != nullptr ? text[i].key : "");
    params.PNG_TextValues.emplace_back(text[i].text != nullptr ? std::string(text[i].text, length) : std::string());
  }

  const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  const bool gray = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool native = params.IsNativePixelFormat && depth == 8 && (palette || colorType == PNG_COLOR_TYPE_GRAY);
  png_colorp plte = nullptr;
  int plteCount = 0;
  if (palette && png_get_PLTE(s.Png, s.Info, &plte, &plteCount) == 0) plteCount = 0;
  // One-bit files load as lx1g, except palette files whose two colors are not
  // black and white: those load like the other palette depths.
  const bool blackWhite = depth == 1 && (!palette || IsBlackAndWhite(plte, plteCount));
  // 16-bit files keep their samples with IsNativePixelFormat: lxRGB48 or
  // lx16g, little-endian words red first; alpha (or tRNS) goes to the 8-bit
  // alpha channel rounded.
  const bool wide = params.IsNativePixelFormat && depth == 16;
  if (wide) {
    if (png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(s.Png);
    png_set_swap(s.Png);
  } else if (!native && !blackWhite) {
    // png_set_expand also turns a tRNS chunk of palette and low-depth gray
    // files into an alpha channel; png_set_tRNS_to_alpha does it for the
    // color key of the other gray and RGB files.
    if (palette) png_set_expand(s.Png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand(s.Png);
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB) &&
        png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) != 0)
      png_set_tRNS_to_alpha(s.Png);
    if (depth == 16) png_set_strip_16(s.Png);
    if (depth < 8) png_set_packing(s.Png);
    if (gray) png_set_gray_to_rgb(s.Png);
    png_set_bgr(s.Png);
  }
  const int passes = png_set_interlace_handling(s.Png);
  png_read_update_info(s.Png, s.Info);

  params.Width = static_cast<int32_t>(width);
  params.Height = static_cast<int32_t>(height);
  params.BitsPerSample = depth;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: params.SamplesPerPixel = 1; break;
  }
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  const bool phys = png_get_pHYs(s.Png, s.Info, &ppmX, &ppmY, &unit) != 0 && unit == PNG_RESOLUTION_METER;
  const int dpiX = phys ? DpiFromPpm(ppmX) : 0;
  const int dpiY = phys ? DpiFromPpm(ppmY) : 0;
  if (dpiX > 0 && dpiY > 0) {
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
  } else {
    params.SetDpiUnknown();
  }

  params.FreeColorMap();
  if (plteCount > 0) {
    params.SetColorMapCount(plteCount);
    TRGB* map = params.ColorMap();
    for (int i = 0; i < plteCount; ++i) map[i] = TRGB(plte[i].blue, plte[i].green, plte[i].red);
  }
  params.PNG_Interlaced = interlace != PNG_INTERLACE_NONE;
  ReadColourStatements(s.Png, s.Info, params);
  if (s.ParamsOnly) return;

  // Refuse an image the remaining bytes cannot hold even at deflate's best
  // ratio (a huge header over a few bytes of data).
  int fileChannels = 1;
  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) fileChannels = 2;
  if (colorType == PNG_COLOR_TYPE_RGB) fileChannels = 3;
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) fileChannels = 4;
  const int64_t fileRowBytes = (static_cast<int64_t>(width) * depth * fileChannels + 7) / 8;
  const int64_t rawBytes = static_cast<int64_t>(height) * (1 + fileRowBytes);
  if (rawBytes / kMaxInflateRatio > s.Stream->Remaining() + 64) {
    progress.Abort("PNG image of " + SizeText(width, height) + " needs more data than the file holds");
    return;
  }
  if (static_cast<int64_t>(width) * height > LXMaxPixels) {
    progress.Abort("image of " + SizeText(width, height) + " exceeds the pixel limit");
    return;
  }

  TLXBitmap& bitmap = *s.Bitmap;
  if (blackWhite) {
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), lx1g);
  } else if (native && palette) {
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), lx8p);
    bitmap.PaletteColors = 256;
    TRGB* own = bitmap.Palette();
    const int count = params.ColorMapCount() < 256 ? params.ColorMapCount() : 256;
    if (own != nullptr)
      for (int i = 0; i < count; ++i) own[i] = params.ColorMap()[i];
  } else if (native) {
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), lx8g);
  } else if (wide) {
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), gray ? lx16g : lxRGB48);
  } else {
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), lx24RGB);
  }
  if (bitmap.IsEmpty()) {
    progress.Abort("could not allocate an image of " + SizeText(width, height));
    return;
  }

  s.RowsStarted = true;
  progress.SetUnits(static_cast<int>(height) * passes);
  progress.Counter = 0;
  // Rows with alpha are read whole and split: colour samples into the
  // image, alpha into its channel.
  const int channels = png_get_channels(s.Png, s.Info);
  const bool split = wide ? channels == 2 || channels == 4 : channels == 4;
  const int sampleBytes = wide ? 2 : 1;
  const size_t pixelBytes = static_cast<size_t>(channels) * sampleBytes;
  const size_t colorBytes = pixelBytes - sampleBytes;
  TLXBitmap* alpha = nullptr;
  if (split) {
    const size_t rows = interlace != PNG_INTERLACE_NONE ? height : 1;
    s.Scratch.assign(static_cast<size_t>(width) * pixelBytes * rows, 0);
    alpha = bitmap.AlphaChannel();
    if (alpha != nullptr) alpha->Full = false;
  }
  for (int pass = 0; pass < passes && !progress.IsAborting(); ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = bitmap.Scanline(static_cast<int>(y));
      if (split) {
        uint8_t* src =
            s.Scratch.data() + (interlace != PNG_INTERLACE_NONE ? static_cast<size_t>(y) * width * pixelBytes : 0);
        png_read_row(s.Png, src, nullptr);
        uint8_t* a = alpha != nullptr ? alpha->Scanline(static_cast<int>(y)) : nullptr;
        for (png_uint_32 x = 0; x < width; ++x, src += pixelBytes) {
          std::memcpy(row + colorBytes * x, src, colorBytes);
          if (a != nullptr)
            a[x] = wide ? LXRound16To8(static_cast<uint16_t>(src[colorBytes] | (src[colorBytes + 1] << 8)))
                        : src[colorBytes];
        }
      } else {
        png_read_row(s.Png, row, nullptr);
      }
      progress.Tick();
      if (progress.IsAborting()) break;
    }
  }
  s.Scratch.clear();
  s.Scratch.shrink_to_fit();
  if (!progress.IsAborting()) png_read_end(s.Png, nullptr);
}

}  // namespace

void ReadPngStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                   bool paramsOnly) {
  TPngReadState s;
  s.Stream = &stream;
  s.Bitmap = &bitmap;
  s.Params = &params;
  s.Progress = &progress;
  s.ParamsOnly = paramsOnly;
  {
    TPngReadCleanup cleanup{s};
    ReadWithLibpng(s);
  }
  if (s.Pending) std::rethrow_exception(s.Pending);
}

void IOReadPng(TIOCodecCall& call) {
  ReadPngStream(call.Stream, call.Bitmap, call.Params, call.Progress, call.ParamsOnly);
}

// --- format descriptor ------------------------------------------------------------------

namespace {
bool IsPngSignature(TLXStream& stream, const TLXDetectHead& h) { return h.Size > 8 && IsPngStream(stream); }

// What the file states about its colours: the profile's description (or
// "sRGB"), the gamma and the cICP code points.
void PngInfoFields(const TIOParamsVals& p, TLXInfoFields& f) {
  // Compression level and filter are writer settings a file does not record.
  f = {LXBoolField("PNG_Interlaced", p.PNG_Interlaced)};
  const TLXICCProfile* icc = p.InputICC();
  if (icc != nullptr && !icc->IsEmpty()) {
    const std::string description = IccDescription(icc->Data(), icc->Size());
    f.push_back(LXTextField("PNG_ColorProfile", description.empty() ? "ICC profile" : description));
  } else if (p.PNG_SRGBIntent >= 0) {
    f.push_back(LXTextField("PNG_ColorProfile", "sRGB"));
  }
  if (p.PNG_Gamma > 0.0) {
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.5f", p.PNG_Gamma);
    f.push_back(LXTextField("PNG_Gamma", gamma));
  }
  const std::array<uint8_t, 4>& c = p.PNG_CICP;
  if (c != std::array<uint8_t, 4>{})
    f.push_back(LXTextField("PNG_CICP", std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" +
                                            std::to_string(c[2]) + (c[3] != 0 ? " full" : " limited")));
}
}  // namespace

namespace {
const TLXFormatOption kPngOptions[] = {
    {
        .Name = "png-compression",
        .Value = "L",
        .Min = 0,
        .Max = 9,
        .Default = 5,
        .Help = "PNG compression level 0..9 [5]",
        .Apply = [](TIOParamsVals& p, int v) { p.PNG_Compression = v; },
    },
    {
        .Name = "png-filter",
        .Value = "F",
        .Choices = "none;sub;paeth;adaptive",
        .Default = 0,
        .Help = "PNG row filter: none | sub | paeth | adaptive [none]; none is the fastest\n"
                "and largest, adaptive the smallest and slowest",
        .Apply = [](TIOParamsVals& p, int v) { p.PNG_Filter = static_cast<uint8_t>(v); },
    },
};
}  // namespace

const TLXFormatDescriptor PngFormat = {
    .Code = lxftPNG,
    .Name = "Portable Network Graphics",
    .Extensions = "PNG",
    .SaveExtensions = "png",
    .DialogPages = ioppPNG,
    .Read = &IOReadPng,
    .Write = &IOWritePng,
    .ParamsOnlyRead = true,
    .Writes16Bit = true,
    .WritesIcc = true,
    .Tests = {{&IsPngSignature, TLXDetectPriority::Signature}},
    .TypeText = [](const TIOParamsVals& p) { return std::string(p.PNG_Interlaced ? " Interlaced" : ""); },
    .InfoFields = &PngInfoFields,
    .WrittenLog = [](const TIOParamsVals& p, std::vector<std::string>& lines) {
      lines.push_back("PNG Compression: " + std::to_string(p.PNG_Compression) + " ...");
    },
    .Options = kPngOptions,
};
