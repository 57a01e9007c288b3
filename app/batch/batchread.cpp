#include "app/batch/batchread.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "app/batch/batchcolor.h"
#include "app/batch/batchprofile.h"
#include "app/batch/batchsize.h"
#include "app/batch/batchvideo.h"
#include "app/batch/conversionjob.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/processing/sampledepth.h"
#include "imaging/view/lumivexview.h"

namespace {

// Whether the reader of the type turns images upright by their orientation tag.
bool TurnsUprightOnRead(int fileType) {
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  return f != nullptr && f->OrientsOnRead;
}

// The output size of the size step for a source of w x h (upright), as that
// step computes it; false when it resamples nothing.
bool ResampleTarget(const TConversionJob& job, int w, int h, int& tw, int& th) {
  if (!job.Filter) return false;
  if (!BatchTargetSize(job.Size, w, h, tw, th)) return false;
  if (static_cast<int64_t>(tw) * th > LXMaxPixels) return false;
  return tw != w || th != h || (job.Size.Mode == TSizeMode::Exact && !job.Size.ShrinkOnly);
}

// Shrink on load: when the output is at most half the size a full decode
// gives in both directions, a JPEG is decoded at the strongest DCT scale that
// keeps twice the output size, a still WebP image at twice the output size,
// and a camera raw file of a colour-filter sensor at half size. The readers call back once they know the size, so the
// header is read once. Installs the readers' header hooks for one read; they
// are removed again when the read is over (they refer to the plan).
class TShrinkOnLoad {
 public:
  TShrinkOnLoad(const TConversionJob& job, TIOParamsVals& p, const std::string& file) : params_(p) {
    p.JPEG_Scale = 1;
    p.JPEG_OnHeader = nullptr;
    p.RAW_OnHeader = nullptr;
    p.WEBP_OnHeader = nullptr;
    p.META_OnHeader = nullptr;
    int type = job.Input.Type;
    if (type == 0) {
      const TIOFormatEntry* entry = FindFormatByExtension(LXExtractFileExt(file));
      type = entry != nullptr ? entry->FileType : lxftUnknown;
    }
    // A metafile is drawn at the output size, whatever shrink on load says:
    // a drawing loses nothing by it and needs no larger canvas.
    if (type == lxftWMF || type == lxftEMF)
      p.META_OnHeader = [&job, this](TIOParamsVals&, int w, int h, int& dw, int& dh) { PlanMetafile(job, w, h, dw, dh); };
    if (!job.Input.ShrinkOnLoad) return;
    if (type == lxftJPEG)
      p.JPEG_OnHeader = [&job, this](TIOParamsVals& params, int orientation) { PlanJpeg(job, params, orientation); };
    // Animations are never scaled: the reader calls only for still images.
    if (type == lxftWEBP)
      p.WEBP_OnHeader = [&job, this](TIOParamsVals& params, int orientation) { PlanWebp(job, params, orientation); };
    // Half size asked for is what a full decode gives already.
    if (type == lxftRAW && !job.Input.CameraRaw.HalfSize)
      p.RAW_OnHeader = [&job, this](TIOParamsVals& params, int w, int h) { PlanRaw(job, params, w, h); };
  }
  ~TShrinkOnLoad() { Done(); }
  TShrinkOnLoad(const TShrinkOnLoad&) = delete;
  TShrinkOnLoad& operator=(const TShrinkOnLoad&) = delete;

  // After the read: the plan when the reader did decode at a reduced size.
  const TShrinkPlan& Done() {
    if (!done_) {
      done_ = true;
      if (jpeg_ && params_.JPEG_ScaleUsed <= 1) plan_ = {};
      if (raw_) params_.RAW_HalfSize = false;
      if (webp_ && params_.Width >= params_.WEBP_OriginalWidth && params_.Height >= params_.WEBP_OriginalHeight)
        plan_ = {};
      params_.JPEG_OnHeader = nullptr;
      params_.RAW_OnHeader = nullptr;
      params_.WEBP_OnHeader = nullptr;
      params_.META_OnHeader = nullptr;
      params_.JPEG_Scale = 1;
    }
    return plan_;
  }

 private:
  // The output size for a full decode of w x h, when it is at most half of it.
  static bool HalfOrLess(const TConversionJob& job, int w, int h, int& tw, int& th) {
    if (w <= 0 || h <= 0 || !ResampleTarget(job, w, h, tw, th)) return false;
    return int64_t(tw) * 2 <= w && int64_t(th) * 2 <= h;
  }

  void PlanRaw(const TConversionJob& job, TIOParamsVals& p, int w, int h) {
    int tw = 0, th = 0;
    if (!HalfOrLess(job, w, h, tw, th)) return;
    p.RAW_HalfSize = true;
    raw_ = true;
    plan_ = {true, tw, th};
  }

  // The output size for a stored size of w x h (turned upright when the
  // reader will turn it), when it is at most half of it: then w and h become
  // twice the output size in the stored orientation, the size a reduced
  // decode asks for.
  static bool HalfOrLessUpright(const TConversionJob& job, int orientation, int& w, int& h, int& tw, int& th) {
    const bool sideways = job.Metadata.AutoOrient && orientation >= 5 && orientation <= 8;
    if (sideways) std::swap(w, h);
    if (!HalfOrLess(job, w, h, tw, th)) return false;
    w = sideways ? th * 2 : tw * 2;
    h = sideways ? tw * 2 : th * 2;
    return true;
  }

  void PlanJpeg(const TConversionJob& job, TIOParamsVals& p, int orientation) {
    int w = p.JPEG_OriginalWidth, h = p.JPEG_OriginalHeight;
    int tw = 0, th = 0;
    if (!HalfOrLessUpright(job, orientation, w, h, tw, th)) return;
    // The reader picks the strongest reduction that still covers this size.
    p.JPEG_Scale = 0;
    p.Width = w;
    p.Height = h;
    jpeg_ = true;
    plan_ = {true, tw, th};
  }

  void PlanMetafile(const TConversionJob& job, int w, int h, int& dw, int& dh) {
    int tw = 0, th = 0;
    if (!ResampleTarget(job, w, h, tw, th)) return;
    dw = tw;
    dh = th;
    plan_ = {true, tw, th};
  }

  // WebP scales to any size while it decodes: twice the output size, and
  // the size step does the rest.
  void PlanWebp(const TConversionJob& job, TIOParamsVals& p, int orientation) {
    int w = p.WEBP_OriginalWidth, h = p.WEBP_OriginalHeight;
    int tw = 0, th = 0;
    if (!HalfOrLessUpright(job, orientation, w, h, tw, th)) return;
    p.Width = w;
    p.Height = h;
    webp_ = true;
    plan_ = {true, tw, th};
  }

  TIOParamsVals& params_;
  TShrinkPlan plan_;
  bool jpeg_ = false, raw_ = false, webp_ = false;
  bool done_ = false;
};

// Whether the file holds more than 8 bits per sample, by its header (camera
// raw files always do).
bool HasWideSamples(const TConversionJob& job, const std::string& file) {
  if (job.Input.Type == lxftRawPixels || ReadsAsVideo(job, file)) return false;
  TLumivexIO probe;
  probe.Params().SetImageIndex(job.Input.ImageIndex);
  if (job.Input.Type == 0)
    probe.ReadFileParams(file);
  else
    probe.ReadFileParamsAs(file, job.Input.Type);
  const TIOParamsVals& p = probe.Params();
  return !probe.Aborting && (p.FileType == lxftRAW || p.BitsPerSample > 8);
}

// The reading options of the job that are fields of the reading parameters.
void SetReadOptions(const TConversionJob& job, TIOParamsVals& p) {
  p.IsNativePixelFormat = false;
  p.JPEG_EnableAdjustOrientation = job.Metadata.AutoOrient;
  p.TIFF_EnableAdjustOrientation = job.Metadata.AutoOrient;
  p.WEBP_EnableAdjustOrientation = job.Metadata.AutoOrient;
  p.SetImageIndex(job.Input.ImageIndex);
  const TCameraRawOptions& raw = job.Input.CameraRaw;
  p.RAW_HalfSize = raw.HalfSize;
  p.RAW_UseCameraWB = raw.CameraWB;
  p.RAW_UseAutoWB = raw.AutoWB;
  p.RAW_Bright = raw.Bright;
  p.RAW_Gamma = raw.Gamma;
  p.RAW_Interpolation = raw.Interpolation;
  p.RAW_Curve = raw.Curve;
}

// Raw pixel data are read into an image already of their size and format,
// with the layout in the reading component's parameters.
void PrepareRawInput(TLumivexView& source, const TRawLayout& raw) {
  source.ImageBuffer()->Allocate(raw.Width, raw.Height, static_cast<TLXPixelFormat>(raw.PixelFormat));
  TIOParamsVals& p = source.IO().Params();
  p.RAWPX_HeaderSize = raw.HeaderSize;
  p.RAWPX_RowAlign = raw.RowAlign;
  p.RAWPX_Planes = static_cast<uint8_t>(raw.Planes);
  p.RAWPX_ChannelOrder = static_cast<uint8_t>(raw.ChannelOrder);
}

// Loads file by its extension or as the job's input type; false with a
// reason when nothing usable was read.
bool Load(const TConversionJob& job, const std::string& file, TLumivexView& source, std::string& reason) {
  TLumivexIO& io = source.IO();
  if (job.Input.Type == 0) {
    io.LoadImageFile(file);
  } else {
    if (job.Input.Type == lxftRawPixels) PrepareRawInput(source, job.Input.RawLayout);
    io.LoadImageFileAs(file, job.Input.Type);
  }
  if (io.Aborting) {
    reason = io.AbortReason.empty() ? "the file could not be read" : io.AbortReason;
    return false;
  }
  // A video frame index beyond the frames loads nothing and says nothing.
  if (ReadsAsVideo(job, file)) reason = VideoFrameReason(job.Input.ImageIndex, io.Params().AVI_FrameCount);
  return reason.empty();
}

// The decoded image goes into the destination view without a copy; the
// source view is left empty. Only between buffers of the same kind (a
// platform bitmap stays where it is).
bool MoveImage(TLumivexView& source, TLumivexView& dest) {
  TLXBitmap* from = source.ImageBuffer();
  TLXBitmap* to = dest.ImageBuffer();
  if (from->Location() != to->Location() || from->Location() == lxTBitmap) return false;
  const int64_t threshold = to->MemoryThreshold;
  from->MoveTo(*to);
  to->MemoryThreshold = threshold;
  dest.TLXView::SetBackground(source.Background());
  dest.SetDPI(source.DpiX(), source.DpiY());
  dest.Update();
  dest.ImageChange();
  return true;
}

// A profile for RGB data (header bytes 16..19); other profiles do not
// describe what the batch writes.
bool IsRGBProfile(const TLXICCProfile& icc) {
  return icc.Size() >= 128 && std::memcmp(icc.Data() + 16, "RGB ", 4) == 0;
}

// The source's metadata into the destination's writing parameters: EXIF
// (orientation 1 when the pixels were turned; the thumbnail, which would show
// the stored pixels, dropped), IPTC, the markers a JPEG carried (XMP among
// them) and the ICC profile when it fits what is written.
void CarryMetadata(TIOParamsVals& from, TIOParamsVals& to, bool turned, bool grayOutput) {
  static_cast<TIOExifFields&>(to) = static_cast<const TIOExifFields&>(from);
  to.EXIF_Bitmap.reset();
  to.SetTIFF_Orientation(turned ? 1 : from.TIFF_Orientation());
  to.IPTC_Info.Assign(from.IPTC_Info);
  to.IPTC_Info.Changed = false;
  to.JPEG_MarkerList.Assign(from.JPEG_MarkerList);
  // A PNG's colour statements besides a profile (the PNG writer uses them
  // when there is no profile).
  to.PNG_SRGBIntent = from.PNG_SRGBIntent;
  to.PNG_Gamma = from.PNG_Gamma;
  to.PNG_Chromaticities = from.PNG_Chromaticities;
  const bool icc = from.HasInputICC() && IsRGBProfile(*from.InputICC()) && !grayOutput;
  if (icc) {
    to.InputICC()->Assign(*from.InputICC());
  } else {
    for (int i = to.JPEG_MarkerList.Count() - 1; i >= 0; --i)
      if (IsIccMarker(to.JPEG_MarkerList, i)) to.JPEG_MarkerList.DeleteMarker(i);
  }
}

}  // namespace

bool ReadsAsVideo(const TConversionJob& job, const std::string& file) {
  return job.Input.Type == 0 && job.Input.ReadVideo && IsVideoFile(file);
}

bool IsSourceFile(const TConversionJob& job, const std::string& file) {
  return job.Input.Type != 0 || IsReadableFile(file) || ReadsAsVideo(job, file);
}

bool TurnsUpright(const TConversionJob& job, const TIOParamsVals& read) {
  const int o = read.TIFF_Orientation();
  return job.Metadata.AutoOrient && TurnsUprightOnRead(read.FileType) && o >= 2 && o <= 8;
}

bool ReadInput(const TConversionJob& job, const std::string& file, TLumivexView& source, TLumivexView& dest,
               bool move, TShrinkPlan& shrink, std::string& reason) {
  try {
    TLumivexIO& io = source.IO();
    io.ClearAbort();
    SetReadOptions(job, io.Params());
    // A 16-bit run reads sources of more than 8 bits in their own 16-bit
    // format; anything else such a read gives goes on as 24-bit RGB.
    const bool wide = job.OutputDepth == 16 && HasWideSamples(job, file);
    io.Params().IsNativePixelFormat = wide;
    TShrinkOnLoad shrinkOnLoad(job, io.Params(), file);
    // Platform bitmaps hold no CMYK: there the reader's formula stays.
    const bool cmyk = source.ImageBuffer()->Location() != lxTBitmap && dest.ImageBuffer()->Location() != lxTBitmap;
    ReadCmykThroughProfile(job, io.Params(), cmyk);
    const bool read = Load(job, file, source, reason);
    shrink = shrinkOnLoad.Done();
    io.Params().IsNativePixelFormat = false;
    if (!read) return false;
    TLXBitmap& image = *source.ImageBuffer();
    if (wide && !LXIs16BitFormat(image.PixelFormat()) && image.PixelFormat() != lx24RGB && !image.IsEmpty())
      image.SetPixelFormat(lx24RGB);
    // One copy of the photo where the source view is not shown.
    if (!(move && MoveImage(source, dest))) dest.Assign(&source);
    // The resolution goes along, and whether the source stated one.
    dest.IO().Params().SetDpiKnown(io.Params().DpiKnown());
    if (job.Metadata.KeepMetadata)
      CarryMetadata(io.Params(), dest.IO().Params(), TurnsUpright(job, io.Params()), IsGrayMode(job.Color));
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
}
