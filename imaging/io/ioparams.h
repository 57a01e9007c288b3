// TIOParamsVals: the per-image parameter record shared by the I/O component, the
// codecs and their callers. A read fills it with what the file says about the
// image; a write takes from it how the file is to be written. Field names carry
// the upper-case prefix of their format.
//
// Plain fields are public members. The fields whose setters write several fields
// at once (DpiX, DpiY, ImageIndex, ImageCount, GetThumbnail, TIFF_Orientation)
// are read through a getter and written through Set...; ColorMap and the
// metadata objects are owned and reached through accessors.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/iolzwhooks.h"
#include "imaging/model/lxdatablock.h"
#include "imaging/model/lxiptc.h"
#include "imaging/model/lxmarkerlist.h"
#include "imaging/model/lxsetting.h"
#include "imaging/model/lxtypes.h"

class TLumivexIO;
class TIOParamsVals;
class TLXBitmap;

// The library's default resolution in dots per inch.
constexpr int LXDefaultDpi = 300;

// Registry description of a file type: full name + " (" + first extension in
// upper case + ")", or empty when the type has no entry. The format registry
// installs it at library start; while it is null FileTypeText has no prefix.
using TIOFileTypeDescFunc = std::string (*)(int fileType);
extern TLXSetting<TIOFileTypeDescFunc> IOFileTypeDescHook;

// What the record needs from the I/O component that owns it. Empty members mean
// "not available".
struct TIOParamsOwnerLink {
  // The size of the owner's image when that image is held in a platform bitmap;
  // returns false when it is not.
  std::function<bool(int& width, int& height)> PlatformBitmapSize;
  // Pass a new resolution on to the owner's attached view.
  std::function<void(int dpi)> SetViewDpiX;
  std::function<void(int dpi)> SetViewDpiY;
};

// One icon size to write.
struct TIOICOSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend constexpr bool operator==(const TIOICOSize&, const TIOICOSize&) = default;
};

// The EXIF block. Every field is zero or empty after ResetEXIF.
struct TIOExifFields {
  bool EXIF_HasEXIFData = false;                // EXIF data was read or is to be written
  std::string EXIF_ImageDescription;            // 270
  std::string EXIF_Make;                        // 271
  std::string EXIF_Model;                       // 272
  int32_t EXIF_Orientation = 0;                 // 274
  double EXIF_XResolution = 0.0;                // 282
  double EXIF_YResolution = 0.0;                // 283
  int32_t EXIF_ResolutionUnit = 0;              // 296: 2 inch, 3 centimetre
  std::string EXIF_Software;                    // 305
  std::string EXIF_Artist;                      // 315
  std::string EXIF_DateTime;                    // 306
  std::array<double, 2> EXIF_WhitePoint{};      // 318
  std::array<double, 6> EXIF_PrimaryChromaticities{};  // 319
  std::array<double, 3> EXIF_YCbCrCoefficients{};      // 529
  int32_t EXIF_YCbCrPositioning = 0;                   // 531
  std::array<double, 6> EXIF_ReferenceBlackWhite{};    // 532
  std::string EXIF_Copyright;                   // 33432
  double EXIF_ExposureTime = 0.0;               // 33434
  double EXIF_FNumber = 0.0;                    // 33437
  int32_t EXIF_ExposureProgram = 0;             // 34850
  std::array<int32_t, 2> EXIF_ISOSpeedRatings{};  // 34855
  std::string EXIF_ExifVersion;                 // 36864
  std::string EXIF_DateTimeOriginal;            // 36867
  std::string EXIF_DateTimeDigitized;           // 36868
  double EXIF_CompressedBitsPerPixel = 0.0;     // 37122
  double EXIF_ShutterSpeedValue = 0.0;          // 37377
  double EXIF_ApertureValue = 0.0;              // 37378
  double EXIF_BrightnessValue = 0.0;            // 37379
  double EXIF_ExposureBiasValue = 0.0;          // 37380
  double EXIF_MaxApertureValue = 0.0;           // 37381
  double EXIF_SubjectDistance = 0.0;            // 37382
  int32_t EXIF_MeteringMode = 0;                // 37383
  int32_t EXIF_LightSource = 0;                 // 37384
  int32_t EXIF_Flash = 0;                       // 37385
  double EXIF_FocalLength = 0.0;                // 37386
  std::string EXIF_SubsecTime;                  // 37520
  std::string EXIF_SubsecTimeOriginal;          // 37521
  std::string EXIF_SubsecTimeDigitized;         // 37522
  std::string EXIF_FlashPixVersion;             // 40960
  int32_t EXIF_ColorSpace = 0;                  // 40961
  int32_t EXIF_ExifImageWidth = 0;              // 40962
  int32_t EXIF_ExifImageHeight = 0;             // 40963
  std::string EXIF_RelatedSoundFile;            // 40964
  double EXIF_FocalPlaneXResolution = 0.0;      // 41486
  double EXIF_FocalPlaneYResolution = 0.0;      // 41487
  int32_t EXIF_FocalPlaneResolutionUnit = 0;    // 41488
  double EXIF_ExposureIndex = 0.0;              // 41493
  int32_t EXIF_SensingMethod = 0;               // 41495
  int32_t EXIF_FileSource = 0;                  // 41728
  int32_t EXIF_SceneType = 0;                   // 41729
  std::string EXIF_UserCommentCode;             // 37510: the first 8 bytes (character code)
  std::string EXIF_UserComment;                 // 37510: the rest
  TLXTagData EXIF_MakerNote;                    // 37500
  // 34853: the GPS directory as a small little-endian IFD image (entries,
  // next link, then their data; offsets from its start), as the maker note.
  TLXTagData EXIF_GPSInfo;
  std::u16string EXIF_XPTitle;                  // 40091
  std::u16string EXIF_XPComment;                // 40092
  std::u16string EXIF_XPAuthor;                 // 40093
  std::u16string EXIF_XPKeywords;               // 40094
  std::u16string EXIF_XPSubject;                // 40095
};

// Every copyable field with its default as set by SetDefaults. Kept apart from
// the owned objects so that the defaults live in one place and Assign copies
// every field without a hand-written list.
struct TIOParamsFields {
  // --- common
  int32_t BitsPerSample = 8;     // bits per channel sample (1, 4, 8, 16)
  int32_t SamplesPerPixel = 3;   // channels per pixel
  int32_t Width = 0;             // image size in pixels
  int32_t Height = 0;
  std::string FileName;          // file last read or written
  int32_t FileType = 0;          // file type code
  bool IsNativePixelFormat = false;  // readers keep the file's own pixel format

  // --- TIFF
  uint8_t TIFF_Compression = 0;        // 0 none .. 8 PackBits; 9 any other on reading
  int32_t TIFF_ImageIndex = 0;         // page to read
  int32_t TIFF_ImageCount = 0;         // pages found
  uint8_t TIFF_PhotometInterpret = 2;  // 0 WhiteIsZero .. 7 CIELab
  int32_t TIFF_PlanarConf = 1;         // 1 contiguous, 2 planar
  int32_t TIFF_XPos = 0;
  int32_t TIFF_YPos = 0;
  std::string TIFF_DocName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int32_t TIFF_PageNumber = -1;        // -1: absent
  int32_t TIFF_PageCount = -1;
  bool TIFF_EnableAdjustOrientation = false;
  int32_t TIFF_JPEGQuality = 80;
  uint8_t TIFF_JPEGColorSpace = 2;     // codes as JPEG_ColorSpace
  int32_t TIFF_FillOrder = 1;          // 1 MSB first, 2 LSB first
  TTIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
  TTIFFLZWCompFunc TIFF_LZWCompFunc = nullptr;

  // --- GIF
  std::string GIF_Version = "GIF89a";
  int32_t GIF_ImageIndex = 0;
  int32_t GIF_ImageCount = 0;
  int32_t GIF_XPos = 0;
  int32_t GIF_YPos = 0;
  int32_t GIF_DelayTime = 0;           // hundredths of a second
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  int32_t GIF_WinWidth = 0;
  int32_t GIF_WinHeight = 0;
  TRGB GIF_Background{0, 0, 0};
  int32_t GIF_Ratio = 0;
  std::vector<std::string> GIF_Comments;
  uint8_t GIF_Action = 2;              // disposal method
  TGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;
  TGIFLZWCompFunc GIF_LZWCompFunc = nullptr;

  // --- JPEG
  uint8_t JPEG_ColorSpace = 2;         // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int32_t JPEG_Quality = 80;
  uint8_t JPEG_DCTMethod = 0;          // 0 ISLOW, 1 IFAST, 2 FLOAT
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  uint8_t JPEG_Scale = 1;              // 0 automatic, 1 full, 2 half, 3 quarter, 4 eighth
  int32_t JPEG_ScaleUsed = 1;
  // Called by the JPEG reader (a file's own image, not a thumbnail or a TIFF
  // strip) once the header is read and before any row is decoded, with
  // JPEG_OriginalWidth/Height set and the EXIF orientation (1 when there is
  // none): may set JPEG_Scale, Width and Height to choose a reduced decode.
  std::function<void(TIOParamsVals& params, int orientation)> JPEG_OnHeader;
  int32_t JPEG_OriginalWidth = 0;
  int32_t JPEG_OriginalHeight = 0;
  // The quality the read file's quantization tables suggest (1..100; 0:
  // not read from a file). JPEG_Quality is the writer's setting.
  int32_t JPEG_EstimatedQuality = 0;
  int32_t JPEG_WarningTot = 0;         // not reset by SetDefaults
  int32_t JPEG_WarningCode = 0;        // not reset by SetDefaults
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;

  // --- JPEG 2000
  uint8_t J2000_ColorSpace = 1;        // 0 gray, 1 RGB, 2 YCbCr
  double J2000_Rate = 1.0;
  uint8_t J2000_ProgressionOrder = 0;  // 0 LRCP, 1 RLCP

  // --- JPEG XL
  int32_t JXL_BitDepth = 8;                // bits per color sample of the file (read)
  bool JXL_Alpha = false;                  // the file has an alpha channel (read)
  int32_t JXL_Frames = 0;                  // displayed frames of the file (read; 1 for a still image)
  bool JXL_Animation = false;              // the file is an animation (read)
  // What the header tells about the compression (read): 1 lossless (JPEG
  // reconstruction data: the DCT coefficients of a JPEG kept exactly), 0
  // lossy (the XYB colour transform), -1 not known (original colour space:
  // lossless or lossy).
  int32_t JXL_Lossless = -1;
  bool JXL_HasJpegReconstruction = false;  // a jbrd box: the original JPEG file can be restored (read)
  // Writing: the bytes of the source JPEG, handed over by the batch only when
  // the source was a JPEG and nothing changed its pixels; --jxl-from-jpeg
  // then recompresses them losslessly instead of encoding pixels.
  std::shared_ptr<const std::vector<uint8_t>> JXL_SourceJpeg;
  std::vector<std::string> JXL_WriteLog;   // writing: what the writer did, for the batch log

  // --- PCX, DCX, BMP
  int32_t PCX_Version = 5;
  uint8_t PCX_Compression = 1;         // 0 none, 1 run-length
  int32_t DCX_ImageIndex = 0;
  uint8_t BMP_Version = 1;             // 0 other, 1 Windows 40-byte, 2 OS/2 12-byte, 3 OS/2 64-byte
  uint8_t BMP_Compression = 0;         // 0 none, 1 run-length

  // --- icons and cursors
  int32_t ICO_ImageIndex = 0;
  TRGB ICO_Background{255, 255, 255};
  std::array<TIOICOSize, 16> ICO_Sizes{{{64, 64}}};  // written while Width > 0
  std::array<int32_t, 16> ICO_BitCount{{8}};
  int32_t CUR_ImageIndex = 0;
  int32_t CUR_XHotSpot = 0;
  int32_t CUR_YHotSpot = 0;
  TRGB CUR_Background{255, 255, 255};

  // --- PNG
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};
  uint8_t PNG_Filter = 0;
  int32_t PNG_Compression = 5;         // deflate level 0..9
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;
  // Colour statements of the PNG read besides an iCCP profile (which goes
  // into InputICC like every format's profile).
  int32_t PNG_SRGBIntent = -1;                // sRGB chunk's rendering intent 0..3; -1: no sRGB chunk
  double PNG_Gamma = 0.0;                     // gAMA as the file gamma (0.45455); 0: no gAMA
  std::array<double, 8> PNG_Chromaticities{}; // cHRM white x,y, red x,y, green x,y, blue x,y; all 0: none
  std::array<uint8_t, 4> PNG_CICP{};          // cICP primaries, transfer, matrix, full range; all 0: none
  int32_t PNG_Warnings = 0;                   // libpng warnings of the last read or write (none fails it)
  std::string PNG_Warning;                    // the last of them

  // --- WebP
  bool WEBP_Lossless = false;          // the file (its first frame) is lossless; the writer sets what it wrote
  bool WEBP_Alpha = false;             // the file has an alpha channel
  int32_t WEBP_Frames = 0;             // frames in the file (1: a still image)
  int32_t WEBP_LoopCount = 0;          // animation loops (0: forever)
  int32_t WEBP_OriginalWidth = 0;      // the image size in the file; Width and Height are the decoded size
  int32_t WEBP_OriginalHeight = 0;
  bool WEBP_EnableAdjustOrientation = false;  // turn the decoded image upright by its EXIF orientation
  // Called by the WebP reader for a still image once the header and the
  // metadata are read and before anything is decoded, with Width, Height and
  // WEBP_OriginalWidth/Height set to the size in the file and the EXIF
  // orientation (1 when there is none): may set Width and Height smaller to
  // have the decoder scale to that size.
  std::function<void(TIOParamsVals& params, int orientation)> WEBP_OnHeader;

  // --- Targa
  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_ImageName;
  std::string TGA_Author;
  std::string TGA_Descriptor;
  double TGA_Date = 0.0;               // days since 1899-12-30; today's date after a reset
  TRGB TGA_Background{0, 0, 0};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // --- PNM
  std::vector<std::string> PXM_Comments;

  // --- HEIF (HEIC, AVIF)
  std::string HEIF_Brand;               // major brand of the file read ("heic", "avif")
  std::string HEIF_Codec;               // coding of the image read: "HEVC", "AV1" (others by libheif's name)
  bool HEIF_Alpha = false;              // the image read has an alpha channel
  int32_t HEIF_BitDepth = 0;            // bits per luma sample of the image read
  bool HEIF_HasDepthMap = false;        // the image read has a depth image
  int32_t HEIF_Thumbnails = 0;          // thumbnails of the image read
  std::string HEIF_ColorProfile;        // "icc", "nclx P/T/M full|limited" or empty: what the image states

  // --- PostScript and PDF
  int32_t PS_PaperWidth = 595;         // points
  int32_t PS_PaperHeight = 842;
  uint8_t PS_Compression = 1;
  std::string PS_Title = "No Title";
  int32_t PDF_PaperWidth = 595;
  int32_t PDF_PaperHeight = 842;
  uint8_t PDF_Compression = 2;
  std::string PDF_Title;
  std::string PDF_Author;
  std::string PDF_Subject;
  std::string PDF_Keywords;
  std::string PDF_Creator;
  std::string PDF_Producer;

  // --- camera RAW
  bool RAW_HalfSize = false;
  // Called by the camera raw reader for a colour-filter sensor once the
  // camera is identified and before anything is decoded, with the size a
  // full decode gives (upright): may set RAW_HalfSize for this read.
  std::function<void(TIOParamsVals& params, int width, int height)> RAW_OnHeader;
  double RAW_Gamma = 0.6;
  double RAW_Bright = 1.0;
  double RAW_RedScale = 1.0;
  double RAW_BlueScale = 1.0;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  bool RAW_FourColorRGB = false;
  int32_t RAW_Interpolation = 0;  // 0 bilinear, 1 edge-directed (colour differences along the smoother axis)
  // The output curve: 0 by the file (sRGB for DNG, the gamma curve of
  // RAW_Gamma and RAW_Bright for the other cameras), 1 the gamma curve, 2 sRGB
  // through the camera's matrix with highlights clipped to white.
  int32_t RAW_Curve = 0;
  std::string RAW_Rendering;  // set by the reader: the curve it uses ("part", "srgb (matrices)")
  std::string RAW_Camera;
  bool RAW_GetExifThumbnail = false;
  bool RAW_ExifThumbnailOption = false;

  // --- raw pixel data
  uint8_t RAWPX_ChannelOrder = 0;      // 0: the reader swaps the first and third channel
  uint8_t RAWPX_Planes = 0;            // 0 interleaved, 1 one plane per channel
  int32_t RAWPX_RowAlign = 8;          // bits
  int32_t RAWPX_HeaderSize = 0;

  // --- formats without fields of their own: their writing options by name
  // (options without an Apply of their own are kept here for the writer)
  std::map<std::string, int> FormatOptions;

  // --- video and media files
  int32_t AVI_FrameCount = 0;
  int32_t AVI_FrameDelayTime = 0;      // milliseconds
  int32_t MEDIAFILE_FrameCount = 0;    // not reset by SetDefaults
  int32_t MEDIAFILE_FrameDelayTime = 0;  // not reset by SetDefaults

 protected:
  // Written only through the multi-field setters of TIOParamsVals.
  int32_t fDpiX = 0;
  int32_t fDpiY = 0;
  bool fDpiKnown = false;
  int32_t fImageIndex = 0;
  int32_t fImageCount = 0;
  bool fGetThumbnail = false;
  int32_t fTIFF_Orientation = 1;
};

class TIOParamsVals : public TIOParamsFields, public TIOExifFields {
 public:
  // Creates the record reset to its defaults. owner may be null; link tells the
  // record how to reach the owner's image and view.
  explicit TIOParamsVals(TLumivexIO* owner = nullptr, TIOParamsOwnerLink link = {});
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  // The I/O component that owns the record (a reference only).
  TLumivexIO* const Owner;

  // Every field to its default (see TIOParamsFields for the values); Width and
  // Height come from the owner's platform bitmap when it has one, DpiX and DpiY
  // become LXDefaultDpi when there is an owner (not known either way); the
  // EXIF block ends up empty.
  void SetDefaults();
  // Clears what a read fills beyond the plain fields: metadata lists and
  // objects, EXIF, comment and text lists, TIFF and TGA name strings, InputICC,
  // DpiKnown and the colour statements (PNG_SRGBIntent, _Gamma,
  // _Chromaticities, _CICP, HEIF_ColorProfile). Writing options are kept.
  void ResetInfo();
  // EXIF fields zero or empty, thumbnail and maker note freed, and the APP1
  // (EXIF) marker taken out of JPEG_MarkerList.
  void ResetEXIF();
  // Copies every field but Owner; owned lists and objects are deep-copied.
  void Assign(const TIOParamsVals& source);
  // Copies only the writing options.
  void AssignCompressionInfo(const TIOParamsVals& source);

  // --- multi-field setters
  int32_t DpiX() const { return fDpiX; }
  int32_t DpiY() const { return fDpiY; }
  // Also sets EXIF_XResolution and tells the owner's view.
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  // Truncate toward zero first (NaN gives 0; values beyond int32 are clamped).
  void SetDpiX(double v);
  void SetDpiY(double v);
  // Whether DpiX/DpiY are a resolution the file stated or a caller set (the
  // setters above), not the library default. Writers leave an optional
  // resolution out when it is not known.
  bool DpiKnown() const { return fDpiKnown; }
  void SetDpiKnown(bool v) { fDpiKnown = v; }
  // A file without a resolution: DpiX and DpiY become LXDefaultDpi, not known.
  void SetDpiUnknown();

  int32_t ImageIndex() const { return fImageIndex; }
  // Also sets TIFF_, DCX_, GIF_, ICO_ and CUR_ImageIndex.
  void SetImageIndex(int32_t v);
  int32_t ImageCount() const { return fImageCount; }
  // Also sets TIFF_ImageCount, GIF_ImageCount, AVI_FrameCount, MEDIAFILE_FrameCount.
  void SetImageCount(int32_t v);
  bool GetThumbnail() const { return fGetThumbnail; }
  // Also sets JPEG_GetExifThumbnail.
  void SetGetThumbnail(bool v);
  int32_t TIFF_Orientation() const { return fTIFF_Orientation; }
  // Also sets EXIF_Orientation.
  void SetTIFF_Orientation(int32_t v);

  // --- color map: exactly ColorMapCount entries, or none
  TRGB* ColorMap() { return colorMap_.empty() ? nullptr : colorMap_.data(); }
  const TRGB* ColorMap() const { return colorMap_.empty() ? nullptr : colorMap_.data(); }
  int32_t ColorMapCount() const { return static_cast<int32_t>(colorMap_.size()); }
  // Resizes the map to count entries (new entries black, existing ones kept);
  // count <= 0 frees it.
  void SetColorMapCount(int32_t count);
  // Replaces the map with a copy of count entries.
  void SetColorMap(const TRGB* entries, int32_t count);
  void FreeColorMap() { colorMap_.clear(); colorMap_.shrink_to_fit(); }

  // --- indexed EXIF arrays; an index out of range reads 0 and writes nothing
  int32_t GetEXIF_ISOSpeedRatings(int i) const;
  void SetEXIF_ISOSpeedRatings(int i, int32_t v);
  double GetEXIF_WhitePoint(int i) const;
  void SetEXIF_WhitePoint(int i, double v);
  double GetEXIF_PrimaryChromaticities(int i) const;
  void SetEXIF_PrimaryChromaticities(int i, double v);
  double GetEXIF_YCbCrCoefficients(int i) const;
  void SetEXIF_YCbCrCoefficients(int i, double v);
  double GetEXIF_ReferenceBlackWhite(int i) const;
  void SetEXIF_ReferenceBlackWhite(int i, double v);

  // --- owned metadata objects
  TLXMarkerList JPEG_MarkerList;         // APPn and COM markers kept for rewriting
  TLXIPTCInfoList IPTC_Info;             // IPTC datasets (JPEG APP13, TIFF)
  std::unique_ptr<TLXBitmap> EXIF_Bitmap;  // EXIF thumbnail, or none

  // Created on first access.
  TLXImagingAnnot* ImagingAnnot();
  TLXICCProfile* InputICC();
  const TLXICCProfile* InputICC() const { return inputICC_.get(); }  // null when none
  // Created empty on first access: the library carries no built-in profile.
  TLXICCProfile* DefaultICC();
  bool HasImagingAnnot() const { return imagingAnnot_ != nullptr; }
  bool HasInputICC() const { return inputICC_ != nullptr; }
  bool HasDefaultICC() const { return defaultICC_ != nullptr; }

  // Description of FileType and its main option, e.g. "TIFF Bitmap (TIF) LZW".
  std::string FileTypeText() const;

 private:
  TIOParamsOwnerLink link_;
  std::vector<TRGB> colorMap_;
  std::unique_ptr<TLXImagingAnnot> imagingAnnot_;
  std::unique_ptr<TLXICCProfile> inputICC_;
  std::unique_ptr<TLXICCProfile> defaultICC_;
};
