/*
 * Implements the parameter record's resets, copies, multi-field setters and lazily created
 * metadata objects. SetDefaults rebuilds the plain fields from a default-constructed
 * TIOParamsFields, keeps a few fields across the reset, and reloads the LZW coders from the global
 * hooks. ResetInfo clears only what a read fills. The DPI setters keep fDpiX/fDpiY, the EXIF
 * resolutions and the owner's view (through link_) in step, and Assign goes through them so a copy
 * stays in step as well. Owned objects are deep-copied, never shared.
 */
#include "imaging/io/ioparams.h"

#include <cmath>
#include <limits>

#include "imaging/io/ioformats.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxdatetime.h"

// Null until the registry installs it; FileTypeText then gives only the format's own part.
constinit TLXSetting<TIOFileTypeDescFunc> IOFileTypeDescHook{nullptr};

namespace {

constexpr uint8_t kApp1Marker = 225;  // EXIF block

// Trunc toward zero into int32, refusing what has no int32 value.
int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(v));
}

// Out-of-range reads give T{}; for example, EXIF_WhitePoint has 2 entries, so i = 2 or i = -1
// reads 0.0. SetAt ignores such writes.
template <typename T, size_t N>
T GetAt(const std::array<T, N>& a, int i) {
  return (i >= 0 && static_cast<size_t>(i) < N) ? a[static_cast<size_t>(i)] : T{};
}
template <typename T, size_t N>
void SetAt(std::array<T, N>& a, int i, T v) {
  if (i >= 0 && static_cast<size_t>(i) < N) a[static_cast<size_t>(i)] = v;
}

// Deep copy of an optional owned object: none in the source frees the target's.
template <typename T>
void CopyOptional(std::unique_ptr<T>& target, const std::unique_ptr<T>& source) {
  if (!source) {
    target.reset();
    return;
  }
  // An existing target object is reused, so a pointer already handed out by an accessor stays
  // valid after the copy.
  if (!target) target = std::make_unique<T>();
  target->Assign(*source);
}

}  // namespace

TIOParamsVals::TIOParamsVals(TLumivexIO* owner, TIOParamsOwnerLink link)
    : Owner(owner), link_(std::move(link)) {
  // link_ is already set here, so SetDefaults can reach the view through the DPI setters.
  SetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
  // Fields a reset leaves alone.
  const int32_t width = Width, height = Height;
  const int32_t dpiX = fDpiX, dpiY = fDpiY;
  const int32_t warningTot = JPEG_WarningTot, warningCode = JPEG_WarningCode;
  const int32_t mediaFrames = MEDIAFILE_FrameCount, mediaDelay = MEDIAFILE_FrameDelayTime;

  // colorMap_ is not part of TIOParamsFields, so the assignment below would not clear it.
  FreeColorMap();
  // This also resets the protected fDpi, index, count and orientation fields, and drops any
  // JPEG_OnHeader, WEBP_OnHeader or RAW_OnHeader callback.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  Width = width;
  Height = height;
  fDpiX = dpiX;
  fDpiY = dpiY;
  JPEG_WarningTot = warningTot;
  JPEG_WarningCode = warningCode;
  MEDIAFILE_FrameCount = mediaFrames;
  MEDIAFILE_FrameDelayTime = mediaDelay;

  // Without an owner, Width, Height and the DPI values keep their saved values.
  if (Owner != nullptr) {
    int w = 0, h = 0;
    if (link_.PlatformBitmapSize && link_.PlatformBitmapSize(w, h)) {
      Width = w;
      Height = h;
    }
    SetDpiX(LXDefaultDpi);
    SetDpiY(LXDefaultDpi);
  }
  // The setters above mark the DPI as known, so the flag is cleared only after them.
  fDpiKnown = false;
  JPEG_EstimatedQuality = 0;

  // The hooks are copied at reset time. A later change to a global hook reaches this record only
  // at its next SetDefaults.
  TIFF_LZWDecompFunc = TiffLzwDecompressHook;
  TIFF_LZWCompFunc = TiffLzwCompressHook;
  GIF_LZWDecompFunc = GifLzwDecompressHook;
  GIF_LZWCompFunc = GifLzwCompressHook;
  TGA_Date = LXDateToday();

  JPEG_MarkerList.Clear();
  IPTC_Info.Clear();
  inputICC_.reset();
  defaultICC_.reset();
  imagingAnnot_.reset();
  // Last, so that the EXIF resolutions the DPI setters wrote end up zero too.
  ResetEXIF();
}

void TIOParamsVals::ResetInfo() {
  IPTC_Info.Clear();
  imagingAnnot_.reset();
  JPEG_MarkerList.Clear();
  ResetEXIF();
  GIF_Comments.clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  PXM_Comments.clear();
  TIFF_DocName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TGA_ImageName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  inputICC_.reset();
  // Only the flag is cleared; DpiX and DpiY keep their values.
  fDpiKnown = false;
  JPEG_EstimatedQuality = 0;
  // The colour statements of a read, which only some readers set: one file's
  // colour space must not stand for the next file's.
  PNG_SRGBIntent = -1;
  PNG_Gamma = 0.0;
  PNG_Chromaticities = {};
  PNG_CICP = {};
  HEIF_ColorProfile.clear();
}

void TIOParamsVals::ResetEXIF() {
  // This also zeroes EXIF_XResolution, EXIF_YResolution and EXIF_Orientation, while fDpiX, fDpiY
  // and fTIFF_Orientation keep their values.
  static_cast<TIOExifFields&>(*this) = TIOExifFields{};
  EXIF_Bitmap.reset();
  // The marker IndexOf finds is deleted, so a JPEG rewrite carries no stale EXIF block.
  const int app1 = JPEG_MarkerList.IndexOf(kApp1Marker);
  if (app1 >= 0) JPEG_MarkerList.DeleteMarker(app1);
}

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  // Returns early on self-assignment.
  if (&source == this) return;
  // These slice assignments copy the protected fields too. The setters below then run again so
  // that the view and the EXIF mirrors follow.
  static_cast<TIOParamsFields&>(*this) = source;
  static_cast<TIOExifFields&>(*this) = source;
  colorMap_ = source.colorMap_;
  JPEG_MarkerList.Assign(source.JPEG_MarkerList);
  IPTC_Info.Assign(source.IPTC_Info);
  if (source.EXIF_Bitmap) {
    if (!EXIF_Bitmap) EXIF_Bitmap = std::make_unique<TLXBitmap>();
    EXIF_Bitmap->Assign(source.EXIF_Bitmap.get());
  } else {
    EXIF_Bitmap.reset();
  }
  CopyOptional(imagingAnnot_, source.imagingAnnot_);
  CopyOptional(inputICC_, source.inputICC_);
  CopyOptional(defaultICC_, source.defaultICC_);
  // Through the setters: the view hears of the resolution, and the EXIF
  // resolution and orientation follow the source's DPI and TIFF orientation.
  SetDpiX(source.fDpiX);
  SetDpiY(source.fDpiY);
  // Restored after the setters, which would otherwise always leave the flag true.
  fDpiKnown = source.fDpiKnown;
  SetTIFF_Orientation(source.fTIFF_Orientation);
}

void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& source) {
  // Width, Height, DPI, metadata, the colour map and read results are left as they are.
  BitsPerSample = source.BitsPerSample;
  SamplesPerPixel = source.SamplesPerPixel;
  TIFF_Compression = source.TIFF_Compression;
  TIFF_PhotometInterpret = source.TIFF_PhotometInterpret;
  TIFF_PlanarConf = source.TIFF_PlanarConf;
  SetTIFF_Orientation(source.fTIFF_Orientation);
  TIFF_LZWDecompFunc = source.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = source.TIFF_LZWCompFunc;
  TIFF_EnableAdjustOrientation = source.TIFF_EnableAdjustOrientation;
  TIFF_JPEGQuality = source.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = source.TIFF_JPEGColorSpace;
  TIFF_FillOrder = source.TIFF_FillOrder;
  GIF_Interlaced = source.GIF_Interlaced;
  GIF_LZWDecompFunc = source.GIF_LZWDecompFunc;
  GIF_LZWCompFunc = source.GIF_LZWCompFunc;
  JPEG_ColorSpace = source.JPEG_ColorSpace;
  JPEG_Quality = source.JPEG_Quality;
  JPEG_DCTMethod = source.JPEG_DCTMethod;
  JPEG_OptimalHuffman = source.JPEG_OptimalHuffman;
  JPEG_Smooth = source.JPEG_Smooth;
  JPEG_Progressive = source.JPEG_Progressive;
  J2000_ColorSpace = source.J2000_ColorSpace;
  J2000_Rate = source.J2000_Rate;
  J2000_ProgressionOrder = source.J2000_ProgressionOrder;
  PCX_Version = source.PCX_Version;
  PCX_Compression = source.PCX_Compression;
  BMP_Version = source.BMP_Version;
  BMP_Compression = source.BMP_Compression;
  PNG_Interlaced = source.PNG_Interlaced;
  PNG_Filter = source.PNG_Filter;
  PNG_Compression = source.PNG_Compression;
  TGA_Compressed = source.TGA_Compressed;
  TGA_GrayLevel = source.TGA_GrayLevel;
  FormatOptions = source.FormatOptions;
}

void TIOParamsVals::SetDpiX(int32_t v) {
  fDpiX = v;
  fDpiKnown = true;
  // The integer goes into a double EXIF field; for example, 300 becomes 300.0.
  EXIF_XResolution = v;
  if (link_.SetViewDpiX) link_.SetViewDpiX(v);
}

void TIOParamsVals::SetDpiY(int32_t v) {
  fDpiY = v;
  fDpiKnown = true;
  EXIF_YResolution = v;
  if (link_.SetViewDpiY) link_.SetViewDpiY(v);
}

void TIOParamsVals::SetDpiX(double v) { SetDpiX(TruncToInt32(v)); }
void TIOParamsVals::SetDpiY(double v) { SetDpiY(TruncToInt32(v)); }

void TIOParamsVals::SetDpiUnknown() {
  // For example, both become 300 and DpiKnown() then reads false.
  SetDpiX(LXDefaultDpi);
  SetDpiY(LXDefaultDpi);
  fDpiKnown = false;
}

void TIOParamsVals::SetImageIndex(int32_t v) {
  // One index serves every multi-image format, so a read of any of them sees the same page.
  fImageIndex = v;
  TIFF_ImageIndex = v;
  DCX_ImageIndex = v;
  GIF_ImageIndex = v;
  ICO_ImageIndex = v;
  CUR_ImageIndex = v;
}

void TIOParamsVals::SetImageCount(int32_t v) {
  fImageCount = v;
  TIFF_ImageCount = v;
  GIF_ImageCount = v;
  AVI_FrameCount = v;
  MEDIAFILE_FrameCount = v;
}

void TIOParamsVals::SetGetThumbnail(bool v) {
  fGetThumbnail = v;
  JPEG_GetExifThumbnail = v;
}

void TIOParamsVals::SetTIFF_Orientation(int32_t v) {
  fTIFF_Orientation = v;
  EXIF_Orientation = v;
}

void TIOParamsVals::SetColorMapCount(int32_t count) {
  if (count <= 0) {
    FreeColorMap();
    return;
  }
  // Shrinking keeps the leading entries (256 down to 16 keeps entries 0..15). New entries are
  // value-initialised, and shrink_to_fit drops spare capacity.
  colorMap_.resize(static_cast<size_t>(count));
  colorMap_.shrink_to_fit();
}

void TIOParamsVals::SetColorMap(const TRGB* entries, int32_t count) {
  // entries must hold at least count items; a null pointer or a count of 0 or less empties the
  // map.
  if (entries == nullptr || count <= 0) {
    FreeColorMap();
    return;
  }
  colorMap_.assign(entries, entries + count);
  colorMap_.shrink_to_fit();
}

int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int i) const { return GetAt(EXIF_ISOSpeedRatings, i); }
void TIOParamsVals::SetEXIF_ISOSpeedRatings(int i, int32_t v) { SetAt(EXIF_ISOSpeedRatings, i, v); }
double TIOParamsVals::GetEXIF_WhitePoint(int i) const { return GetAt(EXIF_WhitePoint, i); }
void TIOParamsVals::SetEXIF_WhitePoint(int i, double v) { SetAt(EXIF_WhitePoint, i, v); }
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int i) const {
  return GetAt(EXIF_PrimaryChromaticities, i);
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int i, double v) {
  SetAt(EXIF_PrimaryChromaticities, i, v);
}
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int i) const { return GetAt(EXIF_YCbCrCoefficients, i); }
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int i, double v) { SetAt(EXIF_YCbCrCoefficients, i, v); }
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int i) const {
  return GetAt(EXIF_ReferenceBlackWhite, i);
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int i, double v) {
  SetAt(EXIF_ReferenceBlackWhite, i, v);
}

TLXImagingAnnot* TIOParamsVals::ImagingAnnot() {
  // The object lives until SetDefaults or ResetInfo resets it, or until the record is destroyed.
  // Use HasImagingAnnot to test without creating it.
  if (!imagingAnnot_) imagingAnnot_ = std::make_unique<TLXImagingAnnot>();
  return imagingAnnot_.get();
}

TLXICCProfile* TIOParamsVals::InputICC() {
  if (!inputICC_) inputICC_ = std::make_unique<TLXICCProfile>();
  return inputICC_.get();
}

TLXICCProfile* TIOParamsVals::DefaultICC() {
  if (!defaultICC_) defaultICC_ = std::make_unique<TLXICCProfile>();
  return defaultICC_.get();
}

std::string TIOParamsVals::FileTypeText() const {
  // The hook is read once into a local variable, so the null test and the call see the same
  // function even if the hook is swapped meanwhile.
  const TIOFileTypeDescFunc describe = IOFileTypeDescHook;
  std::string s = describe != nullptr ? describe(FileType) : std::string();
  // The format's own part: its main option.
  const TLXFormatDescriptor* f = LXFindFormat(FileType);
  // The result is empty when neither the hook nor the format supplies text.
  if (f != nullptr && f->TypeText != nullptr) s += f->TypeText(*this);
  return s;
}
