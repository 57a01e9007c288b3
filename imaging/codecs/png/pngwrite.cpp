#include "imaging/codecs/png/pngwrite.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/coders/writeprep.h"
#include "imaging/codecs/coders/checkedwrite.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/metadata/xmp.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/numerics.h"
#include "imaging/model/quantizer.h"
#include "imaging/processing/sampledepth.h"

namespace {

const char* const kCreateError = "Error on creating PNG";

// How one output row is made from the working image.
enum TPngRowKind {
  rkPaletteCopy,   // lx8p row, index for index
  rkPaletteQuant,  // lx24RGB row, the quantizer's index per pixel
  rkPaletteMask,   // lx24RGB row: 0 where the mask is not 255, else index + 1
  rkRGBA,          // lx24RGB row plus the mask as alpha
  rkRGB,           // lx24RGB row as it is
  rkGray1,         // lx1g row as it is (set bit = white)
  rkGrayCopy,      // lx8g row byte for byte
  rkGrayQuant,     // lx24RGB row, the gray ramp index per pixel
  rkWide,          // lxRGB48 / lx16g row as it is (little-endian words)
  rkWideAlpha,     // lxRGB48 / lx16g row plus the mask as 16-bit alpha
};

// Everything the libpng calls share; it lives outside the frame that calls
// setjmp. Stream and Progress are what the write callback needs.
struct TPngWriteState {
  TLXStream* Stream = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  std::exception_ptr Pending;  // raised by the stream inside a callback

  TLXBitmap* Work = nullptr;
  const TLXMask* Mask = nullptr;
  TLXQuantizer* Quant = nullptr;
  TProgressRec* Progress = nullptr;
  TPngRowKind Kind = rkRGB;
  int ColorType = PNG_COLOR_TYPE_RGB;
  int Depth = 8;
  bool Interlaced = false;
  std::vector<png_color> Plte;
  bool TransparentEntry0 = false;
  bool HasBkgd = false;
  png_color_16 Bkgd{};
  png_uint_32 PpmX = 0;  // 0: no pHYs
  png_uint_32 PpmY = 0;
  int Filter = -1;  // libpng filter flag, -1 = libpng's choice
  int Level = 5;
  std::vector<png_text> Texts;
  std::vector<uint8_t> Icc;   // iCCP
  // Without a profile: sRGB (intent, -1 none), else gAMA (0 none) and cHRM (all 0 none).
  int SrgbIntent = -1;
  double Gamma = 0.0;
  std::array<double, 8> Chromaticities{};
  int Warnings = 0;
  std::string Warning;
  std::vector<uint8_t> Exif;  // eXIf: the TIFF structure of an EXIF block
  std::string Xmp;            // iTXt "XML:com.adobe.xmp"
  std::vector<uint8_t> Row;
};

// libpng error: its message becomes the failure reason; the writer then
// raises the create error.
void WriteError(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPngWriteState*>(png_get_error_ptr(png));
  if (s != nullptr && s->Progress != nullptr)
    s->Progress->Abort(std::string("PNG: ") + (message != nullptr ? message : "error"));
  png_longjmp(png, 1);
}

// Warnings, and the benign errors libpng reports as warnings (a profile it
// finds unfit is left out), never fail the write.
void RecordWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPngWriteState*>(png_get_error_ptr(png));
  if (s == nullptr) return;
  ++s->Warnings;
  s->Warning = message != nullptr ? message : "";
}

// A short write sets Aborting; nothing more is written after it.
void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<TPngWriteState*>(png_get_io_ptr(png));
  if (s->Progress->IsAborting()) return;
  try {
    LXWriteChecked(*s->Stream, data, static_cast<int64_t>(length), *s->Progress);
  } catch (...) {
    s->Pending = std::current_exception();
    png_longjmp(png, 1);
  }
}

void FlushData(png_structp /*png*/) {}

struct TPngWriteCleanup {
  TPngWriteState& S;
  ~TPngWriteCleanup() {
    if (S.Png != nullptr) png_destroy_write_struct(&S.Png, S.Info != nullptr ? &S.Info : nullptr);
  }
};

// Mask value of a pixel (255 outside the mask).
uint8_t MaskValue(const TLXMask& mask, const uint8_t* maskRow, int x) {
  if (maskRow == nullptr || x >= mask.Width()) return 255;
  if (mask.BitsPerPixel() == 8) return maskRow[x];
  return (maskRow[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
}

// The quantizer's color key of an lx24RGB pixel (blue, green, red bytes).
inline uint32_t PackedRGB(const uint8_t* bgr) {
  return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
}

// Fills s.Row with row y of the working image as libpng takes it; returns the row.
const uint8_t* BuildRow(TPngWriteState& s, int y) {
  TLXBitmap& work = *s.Work;
  const int w = work.Width();
  const uint8_t* src = work.Scanline(y);
  const uint8_t* maskRow = s.Mask != nullptr && y < s.Mask->Height() ? s.Mask->Scanline(y) : nullptr;
  uint8_t* out = s.Row.data();
  switch (s.Kind) {
    case rkRGB:
    case rkGray1:
    case rkWide:
      return src;
    case rkWideAlpha: {
      const int channels = work.PixelFormat() == lxRGB48 ? 3 : 1;
      for (int x = 0; x < w; ++x, src += 2 * channels, out += 2 * channels + 2) {
        std::memcpy(out, src, static_cast<size_t>(2 * channels));
        out[2 * channels] = out[2 * channels + 1] = MaskValue(*s.Mask, maskRow, x);  // v * 257
      }
      break;
    }
    case rkPaletteCopy:
    case rkGrayCopy:
      std::memcpy(out, src, static_cast<size_t>(w));
      break;
    case rkPaletteQuant:
    case rkGrayQuant:
      for (int x = 0; x < w; ++x, src += 3) out[x] = static_cast<uint8_t>(s.Quant->RGBIndex(PackedRGB(src)));
      break;
    case rkPaletteMask:
      for (int x = 0; x < w; ++x, src += 3)
        out[x] = MaskValue(*s.Mask, maskRow, x) != 255
                     ? 0
                     : static_cast<uint8_t>(s.Quant->RGBIndex(PackedRGB(src)) + 1);
      break;
    case rkRGBA:
      for (int x = 0; x < w; ++x, src += 3, out += 4) {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out[3] = MaskValue(*s.Mask, maskRow, x);
      }
      break;
  }
  return s.Row.data();
}

// The libpng part of the write. Only plain values live in this frame. True
// when libpng failed (or the stream raised, see s.Pending).
bool WriteWithLibpng(TPngWriteState& s) {
  s.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, &WriteError, &RecordWarning);
  if (s.Png == nullptr) return true;
  s.Info = png_create_info_struct(s.Png);
  if (s.Info == nullptr) return true;
  if (setjmp(png_jmpbuf(s.Png))) return true;
  // Benign errors are errors on writing unless said otherwise; the profile
  // goes out as it came, without libpng comparing it with sRGB profiles.
  png_set_benign_errors(s.Png, 1);
  png_set_option(s.Png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);

  png_set_write_fn(s.Png, &s, &WriteData, &FlushData);
  TLXBitmap& work = *s.Work;
  const png_uint_32 height = static_cast<png_uint_32>(work.Height());
  png_set_IHDR(s.Png, s.Info, static_cast<png_uint_32>(work.Width()), height, s.Depth, s.ColorType,
               s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.Plte.empty()) png_set_PLTE(s.Png, s.Info, s.Plte.data(), static_cast<int>(s.Plte.size()));
  if (s.TransparentEntry0) {
    png_byte zero = 0;
    png_set_tRNS(s.Png, s.Info, &zero, 1, nullptr);
  }
  if (s.PpmX > 0 && s.PpmY > 0) png_set_pHYs(s.Png, s.Info, s.PpmX, s.PpmY, PNG_RESOLUTION_METER);
  if (s.Filter >= 0) png_set_filter(s.Png, PNG_FILTER_TYPE_BASE, s.Filter);
  if (s.HasBkgd) png_set_bKGD(s.Png, s.Info, &s.Bkgd);
  png_set_compression_level(s.Png, s.Level);
  if (!s.Texts.empty()) png_set_text(s.Png, s.Info, s.Texts.data(), static_cast<int>(s.Texts.size()));
  if (!s.Icc.empty()) {
    // A profile libpng finds unfit (bad header, gray profile on a color
    // image) is left out rather than failing the image.
    png_set_iCCP(s.Png, s.Info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, s.Icc.data(),
                 static_cast<png_uint_32>(s.Icc.size()));
  } else if (s.SrgbIntent >= 0 && s.SrgbIntent <= 3) {
    png_set_sRGB_gAMA_and_cHRM(s.Png, s.Info, s.SrgbIntent);
  } else {
    if (s.Gamma > 0.0) png_set_gAMA(s.Png, s.Info, s.Gamma);
    const std::array<double, 8>& c = s.Chromaticities;
    if (std::any_of(c.begin(), c.end(), [](double v) { return v != 0.0; }))
      png_set_cHRM(s.Png, s.Info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  }
  if (!s.Exif.empty()) png_set_eXIf_1(s.Png, s.Info, static_cast<png_uint_32>(s.Exif.size()), s.Exif.data());

  png_write_info(s.Png, s.Info);
  if (s.Depth == 16)
    png_set_swap(s.Png);  // the image's words are little-endian, red first
  else
    png_set_bgr(s.Png);
  if (s.Depth == 2 || s.Depth == 4) png_set_packing(s.Png);
  const int passes = png_set_interlace_handling(s.Png);
  TProgressRec& progress = *s.Progress;
  progress.SetUnits(passes * static_cast<int>(height));
  progress.Counter = 0;
  for (int pass = 0; pass < passes && !progress.IsAborting(); ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_write_row(s.Png, BuildRow(s, static_cast<int>(y)));
      progress.Tick();
      if (progress.IsAborting()) break;
    }
  }
  // Every chunk went out before the image data: with the info record libpng
  // 1.6.39 would write the eXIf chunk a second time after it.
  if (!progress.IsAborting()) png_write_end(s.Png, nullptr);
  return false;
}

// One bit per pixel: an image of exactly two colors keeps them apart (the
// darker black, the other white); any other image is converted to lx1g.
std::unique_ptr<TLXBitmap> ReduceToOneBit(TLXBitmap& source) {
  std::unique_ptr<TLXBitmap> rgb;
  TLXBitmap* src = &source;
  if (src->PixelFormat() != lx24RGB) {
    rgb = LXConvertedCopy(source, lx24RGB);
    src = rgb.get();
  }
  TRGB two[2];
  std::unique_ptr<TLXBitmap> bw = LXTwoColorReduce(*src, two);
  return bw != nullptr ? std::move(bw) : LXConvertedCopy(source, lx1g);
}

png_color ToPng(TRGB c) {
  png_color p;
  p.red = c.r;
  p.green = c.g;
  p.blue = c.b;
  return p;
}

}  // namespace

void WritePngStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, const TLXMask* alphaMask,
                    TProgressRec& progress) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Abort("empty image");
    return;
  }
  const TLXMask* mask = alphaMask != nullptr && !alphaMask->Full && alphaMask->Bits() != nullptr ? alphaMask : nullptr;
  const TRGB background = params.PNG_Background;

  // The working image.
  TLXBitmap* work = &bitmap;
  std::unique_ptr<TLXBitmap> copy;
  auto convert = [&](TLXPixelFormat f) {
    if (work->PixelFormat() == f) return;
    copy = LXConvertedCopy(*work, f);
    work = copy.get();
  };
  if (params.BitsPerSample == 1) {
    if (bitmap.PixelFormat() != lx1g) {
      copy = ReduceToOneBit(bitmap);
      work = copy.get();
    }
  } else if (bitmap.PixelFormat() == lx1g) {
    convert(lx24RGB);
  }

  TPngWriteState s;
  s.Stream = &stream;
  s.Progress = &progress;
  s.Interlaced = params.PNG_Interlaced;
  std::unique_ptr<TLXQuantizer> quant;
  std::vector<TRGB> palette;

  if (params.SamplesPerPixel == 1 && work->PixelFormat() == lx1g) {
    s.ColorType = PNG_COLOR_TYPE_GRAY;
    s.Depth = 1;
    s.Kind = rkGray1;
    s.HasBkgd = true;
    s.Bkgd.gray = LXGrayLevel(background.r, background.g, background.b) >= 128 ? 1 : 0;
  } else if (params.BitsPerSample == 16 && LXIs16BitFormat(work->PixelFormat())) {
    const bool gray = work->PixelFormat() == lx16g;
    s.ColorType = gray ? (mask != nullptr ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                       : (mask != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    s.Depth = 16;
    s.Kind = mask != nullptr ? rkWideAlpha : rkWide;
    s.HasBkgd = true;
    s.Bkgd.gray = static_cast<png_uint_16>(LXGrayLevel(background.r, background.g, background.b) * 257);
    s.Bkgd.red = static_cast<png_uint_16>(background.r * 257);
    s.Bkgd.green = static_cast<png_uint_16>(background.g * 257);
    s.Bkgd.blue = static_cast<png_uint_16>(background.b * 257);
  } else if (params.SamplesPerPixel == 1) {
    // Palette depths are 2, 4 and 8; wider requests write 8 bits.
    const int bps = params.BitsPerSample;
    s.Depth = bps <= 2 ? 2 : (bps <= 4 ? 4 : 8);
    if (mask != nullptr) {
      // Entry 0 is the transparent background, entries 1..n the image's colors.
      convert(lx24RGB);
      const int n = std::min(1 << s.Depth, 255);
      s.Depth = 8;
      palette.assign(static_cast<size_t>(n), TRGB());
      quant = std::make_unique<TLXQuantizer>(*work, 0, -1, n, 255, palette.data());
      s.ColorType = PNG_COLOR_TYPE_PALETTE;
      s.Kind = rkPaletteMask;
      s.Plte.push_back(ToPng(background));
      for (const TRGB& c : palette) s.Plte.push_back(ToPng(c));
      s.TransparentEntry0 = true;
      s.HasBkgd = true;
      s.Bkgd.index = 0;
    } else {
      const int colors = 1 << s.Depth;
      const bool keepFormat = s.Depth == 8 && (work->PixelFormat() == lx8p || work->PixelFormat() == lx8g);
      if (!keepFormat) convert(lx24RGB);
      palette.assign(static_cast<size_t>(colors), TRGB());
      quant = std::make_unique<TLXQuantizer>(*work, 0, -1, colors, 255, palette.data());
      if (quant->IsGray() && work->PixelFormat() == lx8p) {
        // A gray palette image is written as gray levels.
        quant.reset();
        convert(lx24RGB);
        quant = std::make_unique<TLXQuantizer>(*work, 0, -1, colors, 255, palette.data());
      }
      if (quant->IsGray()) {
        s.ColorType = PNG_COLOR_TYPE_GRAY;
        s.Kind = work->PixelFormat() == lx8g ? rkGrayCopy : rkGrayQuant;
        const uint8_t level = static_cast<uint8_t>(LXGrayLevel(background.r, background.g, background.b));
        s.HasBkgd = true;
        s.Bkgd.gray = static_cast<png_uint_16>(quant->RGBIndex(TRGB(level, level, level)));
      } else {
        s.ColorType = PNG_COLOR_TYPE_PALETTE;
        s.Kind = work->PixelFormat() == lx8p ? rkPaletteCopy : rkPaletteQuant;
        for (const TRGB& c : palette) s.Plte.push_back(ToPng(c));
        const int index = quant->RGBIndex(background);
        s.HasBkgd = index >= 0 && index < colors;
        s.Bkgd.index = static_cast<png_byte>(index >= 0 ? index : 0);
      }
    }
  } else {
    convert(lx24RGB);
    s.ColorType = mask != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    s.Depth = 8;
    s.Kind = mask != nullptr ? rkRGBA : rkRGB;
    s.HasBkgd = true;
    s.Bkgd.red = background.r;
    s.Bkgd.green = background.g;
    s.Bkgd.blue = background.b;
  }
  s.Work = work;
  s.Mask = mask;
  s.Quant = quant.get();
  s.Row.assign(static_cast<size_t>(work->Width()) * 8, 0);

  auto ppm = [](int dpi) {
    return dpi > 0 ? static_cast<png_uint_32>(LXRound(static_cast<long double>(dpi) * 100.0L / 2.54L)) : 0u;
  };
  // A resolution only when the source had one or the caller set it.
  if (params.DpiKnown()) {
    s.PpmX = ppm(params.DpiX());
    s.PpmY = ppm(params.DpiY());
  }
  switch (params.PNG_Filter) {
    case 0: s.Filter = PNG_FILTER_NONE; break;
    case 1: s.Filter = PNG_FILTER_SUB; break;
    case 2: s.Filter = PNG_FILTER_PAETH; break;
    default: s.Filter = -1; break;
  }
  s.Level = LXClamp(params.PNG_Compression, 0, 9);
  const size_t texts = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  for (size_t i = 0; i < texts; ++i) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(params.PNG_TextKeys[i].c_str());
    t.text = const_cast<char*>(params.PNG_TextValues[i].c_str());
    t.text_length = params.PNG_TextValues[i].size();
    s.Texts.push_back(t);
  }
  // The metadata a JPEG source carried: profile, EXIF block, XMP packet.
  if (params.HasInputICC() && !params.InputICC()->IsEmpty() && params.InputICC()->Size() < 0x7FFFFFFF)
    s.Icc = params.InputICC()->Bytes();
  s.SrgbIntent = params.PNG_SRGBIntent;
  s.Gamma = params.PNG_Gamma;
  s.Chromaticities = params.PNG_Chromaticities;
  if (params.EXIF_HasEXIFData) s.Exif = ExifBuildTiff(params);
  s.Xmp = XmpPacket(params.JPEG_MarkerList);
  if (!s.Xmp.empty()) {
    png_text t{};
    t.compression = PNG_ITXT_COMPRESSION_NONE;
    t.key = const_cast<char*>("XML:com.adobe.xmp");
    t.text = s.Xmp.data();
    t.text_length = 0;
    t.itxt_length = s.Xmp.size();
    t.lang = const_cast<char*>("");
    t.lang_key = const_cast<char*>("");
    s.Texts.push_back(t);
  }

  bool failed;
  {
    TPngWriteCleanup cleanup{s};
    failed = WriteWithLibpng(s);
  }
  params.PNG_Warnings = s.Warnings;
  params.PNG_Warning = s.Warning;
  if (s.Pending) std::rethrow_exception(s.Pending);
  if (failed) throw EInvalidGraphic(kCreateError);
}

void IOWritePng(TIOCodecCall& call) {
  if (!call.Bitmap.HasAlphaChannel()) {
    WritePngStream(call.Stream, call.Bitmap, call.Params, nullptr, call.Progress);
    return;
  }
  TLXMask mask;
  TLXBitmap* alpha = call.Bitmap.AlphaChannel();
  if (alpha == nullptr || !alpha->AlphaToMask(mask)) {
    WritePngStream(call.Stream, call.Bitmap, call.Params, nullptr, call.Progress);
    return;
  }
  mask.SyncFull();  // an all-opaque channel writes no alpha
  WritePngStream(call.Stream, call.Bitmap, call.Params, &mask, call.Progress);
}
