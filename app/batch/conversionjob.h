// A conversion job in the terms of the photos: where the outputs go and in
// which format, how each image is sized, coloured and adjusted, what metadata
// it keeps, how the inputs are read and how the run goes. The main window and
// the command line each build one from their own controls and options; the
// batch run knows neither.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "imaging/io/ioformat.h"
#include "imaging/processing/colormanage.h"
#include "imaging/processing/resample.h"

// The colour depth the outputs are converted to (the library's neutral
// choice, which every output format understands).
using TColorMode = TLXColorMode;

// How the output size follows from the source size (see BatchTargetSize).
enum class TSizeMode : uint8_t {
  None,      // no size step at all
  Exact,     // Width x Height as given
  Fit,       // the largest size inside Width x Height, aspect ratio kept
  LongSide,  // the longer side becomes LongSide, aspect ratio kept
  Percent,   // Percent of the source size
};

struct TSizeRule {
  TSizeMode Mode = TSizeMode::None;
  int Width = 0, Height = 0;  // Exact, Fit
  // Exact with one side 0 or -1 and the other positive: the missing side
  // follows the source's aspect ratio (without it nothing is resampled).
  bool KeepAspect = false;
  int LongSide = 0;
  double Percent = 100.0;
  bool ShrinkOnly = false;  // never enlarge: a smaller image keeps its size
};

inline TSizeRule SizeExact(int width, int height, bool keepAspect = false) {
  TSizeRule r;
  r.Mode = TSizeMode::Exact;
  r.Width = width;
  r.Height = height;
  r.KeepAspect = keepAspect;
  return r;
}
inline TSizeRule SizeFit(int width, int height) {
  TSizeRule r;
  r.Mode = TSizeMode::Fit;
  r.Width = width;
  r.Height = height;
  return r;
}
inline TSizeRule SizeLongSide(int side) {
  TSizeRule r;
  r.Mode = TSizeMode::LongSide;
  r.LongSide = side;
  return r;
}
inline TSizeRule SizePercent(double percent) {
  TSizeRule r;
  r.Mode = TSizeMode::Percent;
  r.Percent = percent;
  return r;
}

// Brightness and contrast as signed amounts (none: left alone), and a turn
// by 90 degrees.
struct TAdjustments {
  bool Rotate90 = false;
  std::optional<int> Brightness;
  std::optional<int> Contrast;
};

struct TMetadataPolicy {
  // JPEG and TIFF images are turned upright by their orientation tag before
  // anything else, and written with orientation 1.
  bool AutoOrient = true;
  // The source's EXIF, IPTC, XMP and ICC profile go into outputs that can
  // hold them.
  bool KeepMetadata = true;
  // Each output gets its input's modification time, or with TimeFromCapture
  // the capture date when the input states one.
  bool KeepFileTime = false;
  bool TimeFromCapture = false;
};

// Colour profiles (see batchprofile.h): no profile is dropped without
// converting the pixels.
struct TProfilePolicy {
  // nullptr (keep): an output that cannot hold the source's profile gets
  // its pixels in sRGB, the others keep pixels and profile. Otherwise every
  // output is converted to this profile and carries it.
  TLXColorProfile::Ptr Target;
  TLXIntent Intent = TLXIntent::Relative;
  // What sources that state no colour space are in (nullptr: sRGB).
  TLXColorProfile::Ptr Input;
};

struct TNaming {
  // Added to every output's base name after "_" (photo.jpg -> photo_TEXT.jpg).
  std::string Suffix;
  // An output file that already exists is left alone (and the input skipped).
  bool SkipExisting = false;
  // Not empty: outputs are named by this template (batchnaming.h) instead
  // of BASE[_SUFFIX]; the output extension is added.
  std::string Template;
};

// Headerless pixel data: what the bytes hold.
struct TRawLayout {
  int Width = 0, Height = 0;
  int PixelFormat = 0;   // a TLXPixelFormat
  int HeaderSize = 0;    // RAWPX_HeaderSize
  int RowAlign = 8;      // RAWPX_RowAlign, bits
  int Planes = 0;        // RAWPX_Planes
  int ChannelOrder = 0;  // RAWPX_ChannelOrder
};

// Camera raw sources: the RAW_ reading options.
struct TCameraRawOptions {
  bool HalfSize = false;  // RAW_HalfSize
  bool CameraWB = false;  // RAW_UseCameraWB
  bool AutoWB = false;    // RAW_UseAutoWB
  double Bright = 1.0;    // RAW_Bright
  double Gamma = 0.6;     // RAW_Gamma
  int Interpolation = 0;  // RAW_Interpolation: 0 bilinear, 1 edge-directed
  int Curve = 0;          // RAW_Curve: 0 by the file (DNG sRGB, others gamma), 1 gamma, 2 sRGB
};

struct TInputOptions {
  // Every input is read as this file type whatever its extension (0: by the
  // extension); raw pixel data (lxftRawPixels) with RawLayout.
  int Type = 0;
  // Which image of a multi-image source is read: the page of a TIFF or DCX,
  // the frame of a GIF or AVI, the icon of an ICO or CUR file.
  int ImageIndex = 0;
  // AVI files are sources too (the desktop program's list has no videos).
  bool ReadVideo = false;
  TRawLayout RawLayout;
  TCameraRawOptions CameraRaw;
  // A JPEG whose output is at most half its size in both directions is
  // decoded at the smallest DCT scale (1/2, 1/4, 1/8) that keeps at least
  // twice the output size, a camera raw file at half size, and the filter
  // does the rest: much faster, and pixels that differ slightly from a full
  // decode.
  bool ShrinkOnLoad = false;
};

// PostScript and PDF outputs.
struct TPageOptions {
  // The paper in points (0: the writers' own, 595 x 842).
  int PaperWidth = 0, PaperHeight = 0;
  // Not empty: every converted input becomes one page of this PostScript or
  // PDF document, in list order (files are then converted one at a time),
  // and no file is written per input. The document is put in place when the
  // run ends; a page that fails is logged and left out.
  std::filesystem::path CombineFile;
};

struct TRunOptions {
  // Files converted at the same time, each job with views of its own; the
  // log stays in list order and is the same as with one job.
  int Jobs = 1;
  // The source view keeps the decoded image (the desktop program's preview);
  // otherwise the image moves into the destination instead of being copied.
  // Runs with more than one job always move (their views are their own).
  bool KeepSourceImage = true;
  // Not empty: the log is saved there when the run ends.
  std::filesystem::path LogFile;
  // Limits (0: none). MaxPixels: pixels of one image, in place of the
  // library's LXMaxPixels. MaxMemoryMB: image buffers that the files in
  // progress plan together (a file waits for room; one over it alone
  // fails). TimeoutSeconds: time one file may take before it fails.
  int64_t MaxPixels = 0;
  int MaxMemoryMB = 0;
  double TimeoutSeconds = 0.0;
  // The run keeps every log line (Lines(), the log file) and every file's
  // result (TBatchResult::Files). The command line does not (its log goes
  // to standard output, and to --log FILE when asked): the memory of a long
  // run does not grow with its lines.
  bool KeepRecords = true;
  // Not empty: one JSON line per input is appended there as each file ends
  // (batchjsonl.h).
  std::filesystem::path ReportFile;
};

struct TConversionJob {
  std::filesystem::path OutputFolder;
  // The output extension without its dot ("jpg"); empty: outputs get none.
  std::string OutputFormat = "jpg";
  TSizeRule Size;
  // The resampling filter of the size step; none: the size step is left out.
  std::optional<TResampleFilter> Filter = rfNone;
  // The size step resamples in linear light (kernel filters).
  bool LinearLight = false;
  // Bits per sample of the outputs: 8, or 16 (sources of more than 8 bits
  // are read, sized and written with 16 where the output format holds them).
  int OutputDepth = 8;
  TColorMode Color = TColorMode::Unchanged;
  TAdjustments Adjust;
  TMetadataPolicy Metadata;
  TProfilePolicy Profile;
  TNaming Naming;
  TInputOptions Input;
  TPageOptions Pages;
  TRunOptions Run;
  // The writing options by the command line's option name without dashes:
  // "jpeg-quality" (0..100), "png-compression" (0..9), "png-filter" (0 none,
  // 1 sub, 2 paeth, 3 adaptive), "tiff-compression" (index of uncompressed,
  // ccitt1d, g3fax1d, g3fax2d, g4fax, lzw, packbits, deflate),
  // "ps-compression" and "pdf-compression" (0..5). An absent key leaves the
  // writer's own default.
  std::map<std::string, int> FormatOptions;
  // The resolution every output states, dots per inch (0: the source's,
  // when it stated one; outputs of sources without one state none).
  int Dpi = 0;
  // Unsharp mask amount after a reduction (0: none); see imaging/processing/sharpen.h.
  double Sharpen = 0.0;
  // How the size step's kernel filters sample and round (resample.h): the
  // desktop program keeps the library's classic arithmetic, the command line
  // takes the photo style (pixel centres, rounded sums).
  TLXResampleStyle ResampleStyle = TLXResampleStyle::Classic;
};
