// The I/O parameter record: defaults, what ResetInfo clears and keeps, the
// multi-field setters, Assign / AssignCompressionInfo and ownership.
#include "imaging/io/ioparams.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "imaging/io/iolzwhooks.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxdatetime.h"

namespace {

// Stand-ins for the coders: only their addresses matter here.
void FakeGifDecomp(TLXStream&, int, int, uint8_t*, bool) {}
void FakeGifComp(TLXStream&, int, int, int, const uint8_t*, bool) {}
uint8_t* FakeTiffDecomp(const uint8_t*, int64_t, int, TTIFFLZWDecompState*&) { return nullptr; }
void FakeTiffComp(const uint8_t*, int, TLXStream&, TTIFFLZWCompState*&) {}
// A second GIF decoder with a different address. It shows that a record keeps the hook it copied
// until its next SetDefaults.
void OtherGifDecomp(TLXStream&, int, int, uint8_t*, bool) {}

// The record only keeps the owner as a reference; it never dereferences it.
alignas(64) char gOwnerStorage[64];
TLumivexIO* const kOwner = reinterpret_cast<TLumivexIO*>(gOwnerStorage);

// A fake owner: an image held (or not) in a platform bitmap and a view that
// records the resolutions it is told.
struct FakeOwner {
  // When false, PlatformBitmapSize returns false and leaves w and h untouched, so the record keeps
  // whatever size it had.
  bool hasPlatformBitmap = false;
  int bmpWidth = 0, bmpHeight = 0;
  std::vector<int> viewDpiX, viewDpiY;

  // The lambdas capture this, so the FakeOwner must outlive every record built from its link.
  TIOParamsOwnerLink Link() {
    TIOParamsOwnerLink link;
    link.PlatformBitmapSize = [this](int& w, int& h) {
      if (!hasPlatformBitmap) return false;
      w = bmpWidth;
      h = bmpHeight;
      return true;
    };
    // Each call appends, so a test can check both the last value and how many times the view was
    // told.
    link.SetViewDpiX = [this](int dpi) { viewDpiX.push_back(dpi); };
    link.SetViewDpiY = [this](int dpi) { viewDpiY.push_back(dpi); };
    return link;
  }
};

// Saves and restores the library-wide hooks around each test.
class IOParamsTest : public ::testing::Test {
 protected:
  // The hooks are library-wide globals. Saving them here and restoring them in TearDown keeps
  // fakes installed by one test out of every later test.
  void SetUp() override {
    saved_ = {GifLzwDecompressHook, GifLzwCompressHook, TiffLzwDecompressHook, TiffLzwCompressHook};
    savedDesc_ = IOFileTypeDescHook;
  }
  void TearDown() override {
    GifLzwDecompressHook = saved_.gd;
    GifLzwCompressHook = saved_.gc;
    TiffLzwDecompressHook = saved_.td;
    TiffLzwCompressHook = saved_.tc;
    IOFileTypeDescHook = savedDesc_;
  }
  // Only records reset after this call pick up the fakes; records built earlier keep the hooks
  // they copied.
  static void InstallFakeHooks() {
    GifLzwDecompressHook = FakeGifDecomp;
    GifLzwCompressHook = FakeGifComp;
    TiffLzwDecompressHook = FakeTiffDecomp;
    TiffLzwCompressHook = FakeTiffComp;
  }

 private:
  struct {
    TGIFLZWDecompFunc gd;
    TGIFLZWCompFunc gc;
    TTIFFLZWDecompFunc td;
    TTIFFLZWCompFunc tc;
  } saved_{};
  TIOFileTypeDescFunc savedDesc_ = nullptr;
};

// One numeric field: how to read it, its default, and how to move it away
// from the default.
struct FieldCase {
  const char* name;
  // Returns a double so that bools, integers, floating values and colours all compare through one
  // EXPECT_DOUBLE_EQ.
  std::function<double(const TIOParamsVals&)> get;
  double expected;
  // Must leave the field different from expected; SetDefaultsRestoresEveryFieldButTheUnresetOnes
  // checks this for every row before it resets.
  std::function<void(TIOParamsVals&)> change;
};

// Stringizes the field name for failure messages; def and other must differ for the row to test
// anything.
#define NUM(field, def, other) \
  FieldCase { #field, [](const TIOParamsVals& p) { return double(p.field); }, double(def), \
              [](TIOParamsVals& p) { p.field = other; } }
// Packs the colour through TRGB2TColor so one double carries all three channels. The change always
// writes TRGB(1, 2, 3), which differs from each default used here: all zero or all 255.
#define RGB(field, b, g, r)                                                                 \
  FieldCase {                                                                               \
    #field, [](const TIOParamsVals& p) { return double(TRGB2TColor(p.field)); },            \
        double(TRGB2TColor(TRGB(b, g, r))), [](TIOParamsVals& p) { p.field = TRGB(1, 2, 3); } \
  }

// Every numeric, boolean and color field with its default (owner present, no
// platform bitmap).
std::vector<FieldCase> NumericDefaults() {
  // Builds a fresh list on each call; no lambda captures anything, so the rows can be applied to
  // any record. DpiX and DpiY default to 300 only for a record with an owner, since an ownerless
  // record reads 0. The EXIF rows expect 0 even though the DPI and orientation setters write EXIF
  // fields, because ResetEXIF runs after them.
  return {
      NUM(BitsPerSample, 8, 16), NUM(SamplesPerPixel, 3, 1), NUM(FileType, 0, 5),
      NUM(IsNativePixelFormat, false, true),
      {"DpiX", [](const TIOParamsVals& p) { return double(p.DpiX()); }, 300,
       [](TIOParamsVals& p) { p.SetDpiX(72); }},
      {"DpiY", [](const TIOParamsVals& p) { return double(p.DpiY()); }, 300,
       [](TIOParamsVals& p) { p.SetDpiY(96); }},
      {"ImageIndex", [](const TIOParamsVals& p) { return double(p.ImageIndex()); }, 0,
       [](TIOParamsVals& p) { p.SetImageIndex(3); }},
      {"ImageCount", [](const TIOParamsVals& p) { return double(p.ImageCount()); }, 0,
       [](TIOParamsVals& p) { p.SetImageCount(4); }},
      {"GetThumbnail", [](const TIOParamsVals& p) { return double(p.GetThumbnail()); }, 0,
       [](TIOParamsVals& p) { p.SetGetThumbnail(true); }},
      {"ColorMapCount", [](const TIOParamsVals& p) { return double(p.ColorMapCount()); }, 0,
       [](TIOParamsVals& p) { p.SetColorMapCount(16); }},
      // TIFF
      NUM(TIFF_Compression, 0, 5), NUM(TIFF_ImageIndex, 0, 2), NUM(TIFF_ImageCount, 0, 2),
      NUM(TIFF_PhotometInterpret, 2, 5), NUM(TIFF_PlanarConf, 1, 2), NUM(TIFF_XPos, 0, 7),
      NUM(TIFF_YPos, 0, 7), NUM(TIFF_PageNumber, -1, 1), NUM(TIFF_PageCount, -1, 3),
      {"TIFF_Orientation", [](const TIOParamsVals& p) { return double(p.TIFF_Orientation()); }, 1,
       [](TIOParamsVals& p) { p.SetTIFF_Orientation(6); }},
      NUM(TIFF_EnableAdjustOrientation, false, true), NUM(TIFF_JPEGQuality, 80, 50),
      NUM(TIFF_JPEGColorSpace, 2, 1), NUM(TIFF_FillOrder, 1, 2),
      // GIF
      NUM(GIF_ImageIndex, 0, 1), NUM(GIF_ImageCount, 0, 1), NUM(GIF_XPos, 0, 1),
      NUM(GIF_YPos, 0, 1), NUM(GIF_DelayTime, 0, 10), NUM(GIF_FlagTranspColor, false, true),
      RGB(GIF_TranspColor, 0, 0, 0), NUM(GIF_Interlaced, false, true), NUM(GIF_WinWidth, 0, 9),
      NUM(GIF_WinHeight, 0, 9), RGB(GIF_Background, 0, 0, 0), NUM(GIF_Ratio, 0, 49),
      NUM(GIF_Action, 2, 1),
      // JPEG
      NUM(JPEG_ColorSpace, 2, 1), NUM(JPEG_Quality, 80, 95), NUM(JPEG_DCTMethod, 0, 2),
      NUM(JPEG_OptimalHuffman, false, true), NUM(JPEG_Smooth, 0, 10),
      NUM(JPEG_Progressive, false, true), NUM(JPEG_Scale, 1, 0), NUM(JPEG_ScaleUsed, 1, 8),
      NUM(JPEG_OriginalWidth, 0, 800), NUM(JPEG_OriginalHeight, 0, 600), NUM(JPEG_EstimatedQuality, 0, 75),
      NUM(JPEG_EnableAdjustOrientation, false, true), NUM(JPEG_GetExifThumbnail, false, true),
      // JPEG 2000
      NUM(J2000_ColorSpace, 1, 2), NUM(J2000_Rate, 1.0, 0.5), NUM(J2000_ProgressionOrder, 0, 1),
      // PCX, DCX, BMP
      NUM(PCX_Version, 5, 3), NUM(PCX_Compression, 1, 0), NUM(DCX_ImageIndex, 0, 2),
      NUM(BMP_Version, 1, 2), NUM(BMP_Compression, 0, 1),
      // icons and cursors
      NUM(ICO_ImageIndex, 0, 2), RGB(ICO_Background, 255, 255, 255),
      {"ICO_Sizes[0].Width", [](const TIOParamsVals& p) { return double(p.ICO_Sizes[0].Width); },
       64, [](TIOParamsVals& p) { p.ICO_Sizes[0].Width = 16; }},
      {"ICO_Sizes[0].Height", [](const TIOParamsVals& p) { return double(p.ICO_Sizes[0].Height); },
       64, [](TIOParamsVals& p) { p.ICO_Sizes[0].Height = 16; }},
      {"ICO_Sizes[15].Width", [](const TIOParamsVals& p) { return double(p.ICO_Sizes[15].Width); },
       0, [](TIOParamsVals& p) { p.ICO_Sizes[15].Width = 48; }},
      {"ICO_BitCount[0]", [](const TIOParamsVals& p) { return double(p.ICO_BitCount[0]); }, 8,
       [](TIOParamsVals& p) { p.ICO_BitCount[0] = 32; }},
      {"ICO_BitCount[1]", [](const TIOParamsVals& p) { return double(p.ICO_BitCount[1]); }, 0,
       [](TIOParamsVals& p) { p.ICO_BitCount[1] = 4; }},
      NUM(CUR_ImageIndex, 0, 1), NUM(CUR_XHotSpot, 0, 5), NUM(CUR_YHotSpot, 0, 6),
      RGB(CUR_Background, 255, 255, 255),
      // PNG
      NUM(PNG_Interlaced, false, true), RGB(PNG_Background, 0, 0, 0), NUM(PNG_Filter, 0, 3),
      NUM(PNG_Compression, 5, 9),
      // Targa
      NUM(TGA_XPos, 0, 3), NUM(TGA_YPos, 0, 3), NUM(TGA_Compressed, true, false),
      RGB(TGA_Background, 0, 0, 0), NUM(TGA_AspectRatio, 1.0, 2.0), NUM(TGA_Gamma, 2.2, 1.0),
      NUM(TGA_GrayLevel, false, true),
      // PostScript and PDF
      NUM(PS_PaperWidth, 595, 612), NUM(PS_PaperHeight, 842, 792), NUM(PS_Compression, 1, 0),
      NUM(PDF_PaperWidth, 595, 612), NUM(PDF_PaperHeight, 842, 792), NUM(PDF_Compression, 2, 5),
      // camera RAW
      NUM(RAW_HalfSize, false, true), NUM(RAW_Gamma, 0.6, 1.0), NUM(RAW_Bright, 1.0, 2.0),
      NUM(RAW_RedScale, 1.0, 1.5), NUM(RAW_BlueScale, 1.0, 1.5),
      NUM(RAW_QuickInterpolate, true, false), NUM(RAW_UseAutoWB, false, true),
      NUM(RAW_UseCameraWB, false, true), NUM(RAW_FourColorRGB, false, true), NUM(RAW_Interpolation, 0, 1),
      NUM(RAW_Curve, 0, 2),
      NUM(RAW_GetExifThumbnail, false, true), NUM(RAW_ExifThumbnailOption, false, true),
      // raw pixel data
      NUM(RAWPX_ChannelOrder, 0, 1), NUM(RAWPX_Planes, 0, 1), NUM(RAWPX_RowAlign, 8, 32),
      NUM(RAWPX_HeaderSize, 0, 128),
      // video
      NUM(AVI_FrameCount, 0, 10), NUM(AVI_FrameDelayTime, 0, 40),
      // EXIF (all zero after a reset, whatever the DPI and orientation setters wrote)
      NUM(EXIF_HasEXIFData, false, true), NUM(EXIF_Orientation, 0, 3),
      NUM(EXIF_XResolution, 0, 72.5), NUM(EXIF_YResolution, 0, 72.5),
      NUM(EXIF_ResolutionUnit, 0, 2), NUM(EXIF_YCbCrPositioning, 0, 1),
      NUM(EXIF_ExposureTime, 0, 0.01), NUM(EXIF_FNumber, 0, 2.8), NUM(EXIF_ExposureProgram, 0, 2),
      NUM(EXIF_CompressedBitsPerPixel, 0, 4), NUM(EXIF_ShutterSpeedValue, 0, 1),
      NUM(EXIF_ApertureValue, 0, 1), NUM(EXIF_BrightnessValue, 0, 1),
      NUM(EXIF_ExposureBiasValue, 0, 1), NUM(EXIF_MaxApertureValue, 0, 1),
      NUM(EXIF_SubjectDistance, 0, 1), NUM(EXIF_MeteringMode, 0, 1), NUM(EXIF_LightSource, 0, 1),
      NUM(EXIF_Flash, 0, 1), NUM(EXIF_FocalLength, 0, 50), NUM(EXIF_ColorSpace, 0, 1),
      NUM(EXIF_ExifImageWidth, 0, 640), NUM(EXIF_ExifImageHeight, 0, 480),
      NUM(EXIF_FocalPlaneXResolution, 0, 1), NUM(EXIF_FocalPlaneYResolution, 0, 1),
      NUM(EXIF_FocalPlaneResolutionUnit, 0, 2), NUM(EXIF_ExposureIndex, 0, 1),
      NUM(EXIF_SensingMethod, 0, 2), NUM(EXIF_FileSource, 0, 3), NUM(EXIF_SceneType, 0, 1),
      {"EXIF_ISOSpeedRatings[1]", [](const TIOParamsVals& p) { return double(p.EXIF_ISOSpeedRatings[1]); },
       0, [](TIOParamsVals& p) { p.EXIF_ISOSpeedRatings[1] = 200; }},
      {"EXIF_WhitePoint[1]", [](const TIOParamsVals& p) { return p.EXIF_WhitePoint[1]; }, 0,
       [](TIOParamsVals& p) { p.EXIF_WhitePoint[1] = 0.3; }},
      {"EXIF_PrimaryChromaticities[5]",
       [](const TIOParamsVals& p) { return p.EXIF_PrimaryChromaticities[5]; }, 0,
       [](TIOParamsVals& p) { p.EXIF_PrimaryChromaticities[5] = 0.06; }},
      {"EXIF_YCbCrCoefficients[2]", [](const TIOParamsVals& p) { return p.EXIF_YCbCrCoefficients[2]; },
       0, [](TIOParamsVals& p) { p.EXIF_YCbCrCoefficients[2] = 0.114; }},
      {"EXIF_ReferenceBlackWhite[5]",
       [](const TIOParamsVals& p) { return p.EXIF_ReferenceBlackWhite[5]; }, 0,
       [](TIOParamsVals& p) { p.EXIF_ReferenceBlackWhite[5] = 255; }},
  };
}

// Every string and list field with its default.
struct TextCase {
  const char* name;
  // Every value is read as a string. Lists and containers are reported as their size in decimal,
  // so "0" means empty.
  std::function<std::string(const TIOParamsVals&)> get;
  std::string expected;
  std::function<void(TIOParamsVals&)> change;
};
// (Assigns a std::string, not the literal: GCC 12 at -O3 warns falsely about
// assigning a one-character literal.)
#define STR(field, def) \
  TextCase { #field, [](const TIOParamsVals& p) { return std::string(p.field); }, def, \
             [](TIOParamsVals& p) { p.field = std::string("x"); } }
// After the change, one "x" is pushed, so the size reads "1".
#define LIST(field)                                                                       \
  TextCase {                                                                              \
    #field, [](const TIOParamsVals& p) { return std::to_string(p.field.size()); }, "0", \
        [](TIOParamsVals& p) { p.field.push_back("x"); }                                   \
  }
// UTF-16 fields are compared by length, so the default reads "0" and u"x" reads "1".
#define WSTR(field) \
  TextCase { #field, [](const TIOParamsVals& p) { return std::to_string(p.field.size()); }, "0", \
             [](TIOParamsVals& p) { p.field = u"x"; } }

// GIF_Version ("GIF89a") and PS_Title ("No Title") are the only plain strings here whose default
// is not empty. The last three rows report the maker note's byte size, the marker count and the
// IPTC entry count.
std::vector<TextCase> TextDefaults() {
  return {
      STR(FileName, ""), STR(TIFF_DocName, ""), STR(TIFF_ImageDescription, ""),
      STR(TIFF_PageName, ""), STR(GIF_Version, "GIF89a"), LIST(GIF_Comments),
      LIST(PNG_TextKeys), LIST(PNG_TextValues), STR(TGA_ImageName, ""), STR(TGA_Author, ""),
      STR(TGA_Descriptor, ""), LIST(PXM_Comments), STR(PS_Title, "No Title"), STR(PDF_Title, ""),
      STR(PDF_Author, ""), STR(PDF_Subject, ""), STR(PDF_Keywords, ""), STR(PDF_Creator, ""),
      STR(PDF_Producer, ""), STR(RAW_Camera, ""), STR(RAW_Rendering, ""), STR(EXIF_ImageDescription, ""),
      STR(EXIF_Make, ""), STR(EXIF_Model, ""), STR(EXIF_Software, ""), STR(EXIF_Artist, ""),
      STR(EXIF_DateTime, ""), STR(EXIF_Copyright, ""), STR(EXIF_ExifVersion, ""),
      STR(EXIF_DateTimeOriginal, ""), STR(EXIF_DateTimeDigitized, ""), STR(EXIF_SubsecTime, ""),
      STR(EXIF_SubsecTimeOriginal, ""), STR(EXIF_SubsecTimeDigitized, ""),
      STR(EXIF_FlashPixVersion, ""), STR(EXIF_RelatedSoundFile, ""),
      STR(EXIF_UserCommentCode, ""), STR(EXIF_UserComment, ""), WSTR(EXIF_XPTitle),
      WSTR(EXIF_XPComment), WSTR(EXIF_XPAuthor), WSTR(EXIF_XPKeywords), WSTR(EXIF_XPSubject),
      {"EXIF_MakerNote", [](const TIOParamsVals& p) { return std::to_string(p.EXIF_MakerNote.Size()); },
       "0", [](TIOParamsVals& p) { p.EXIF_MakerNote.LoadFromBuffer("abcd", 4); }},
      {"JPEG_MarkerList", [](const TIOParamsVals& p) { return std::to_string(p.JPEG_MarkerList.Count()); },
       "0", [](TIOParamsVals& p) { p.JPEG_MarkerList.AddMarker(254, "c", 1); }},
      {"IPTC_Info", [](const TIOParamsVals& p) { return std::to_string(p.IPTC_Info.Count()); }, "0",
       [](TIOParamsVals& p) { p.IPTC_Info.Add(2, 120, "cap", 3); }},
  };
}

// Besides every table row, checks that the colour map, EXIF thumbnail and the three lazily created
// objects are all absent.
void ExpectDefaults(const TIOParamsVals& p) {
  for (const FieldCase& c : NumericDefaults())
    EXPECT_DOUBLE_EQ(c.get(p), c.expected) << c.name;
  for (const TextCase& c : TextDefaults()) EXPECT_EQ(c.get(p), c.expected) << c.name;
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap, nullptr);
  EXPECT_FALSE(p.HasInputICC());
  EXPECT_FALSE(p.HasDefaultICC());
  EXPECT_FALSE(p.HasImagingAnnot());
}

// Each view log holds exactly one 300, so building the record called each DPI setter once.
TEST_F(IOParamsTest, NewRecordOfAnOwnerHasTheTableDefaults) {
  FakeOwner owner;
  TIOParamsVals p(kOwner, owner.Link());
  EXPECT_EQ(p.Owner, kOwner);
  ExpectDefaults(p);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  // The DPI setters told the view, and ResetEXIF ran after them.
  EXPECT_EQ(owner.viewDpiX, std::vector<int>{300});
  EXPECT_EQ(owner.viewDpiY, std::vector<int>{300});
  const double today = LXDateToday();
  // The day may roll over between building the record and reading the clock, so yesterday is also
  // accepted.
  EXPECT_TRUE(p.TGA_Date == today || p.TGA_Date == today - 1) << p.TGA_Date;
}

// Without an owner there is no platform bitmap and no default resolution, so everything reads 0.
TEST_F(IOParamsTest, RecordWithoutOwnerHasNoSizeNorResolution) {
  TIOParamsVals p;
  EXPECT_EQ(p.Owner, nullptr);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.DpiY(), 0);
  // A reset without owner leaves size and resolution as they were.
  p.Width = 10;
  p.Height = 20;
  p.SetDpiX(72);
  p.SetDpiY(96);
  p.SetDefaults();
  EXPECT_EQ(p.Width, 10);
  EXPECT_EQ(p.Height, 20);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 96);
  // SetDpiX wrote 72 into EXIF_XResolution, and the reset cleared it again even though DpiX itself
  // was kept.
  EXPECT_EQ(p.EXIF_XResolution, 0.0);
}

// At construction the size comes from the owner's platform bitmap. Once the owner reports none, a
// reset leaves Width and Height as they are.
TEST_F(IOParamsTest, SizeComesFromTheOwnersPlatformBitmapOnly) {
  FakeOwner owner;
  owner.hasPlatformBitmap = true;
  owner.bmpWidth = 640;
  owner.bmpHeight = 480;
  TIOParamsVals p(kOwner, owner.Link());
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);

  owner.hasPlatformBitmap = false;  // the image moved out of the platform bitmap
  p.Width = 33;
  p.Height = 44;
  p.SetDefaults();
  EXPECT_EQ(p.Width, 33);
  EXPECT_EQ(p.Height, 44);
}

// Moves every table field, checks that each move took, resets, and expects the table defaults
// again. The TGA date is set back to the current day, so 1.5 must not survive.
TEST_F(IOParamsTest, SetDefaultsRestoresEveryFieldButTheUnresetOnes) {
  FakeOwner owner;
  TIOParamsVals p(kOwner, owner.Link());
  for (const FieldCase& c : NumericDefaults()) c.change(p);
  for (const TextCase& c : TextDefaults()) c.change(p);
  p.EXIF_Bitmap = std::make_unique<TLXBitmap>(4, 4, lx24RGB);
  p.InputICC()->LoadFromBuffer("icc", 3);
  p.DefaultICC()->LoadFromBuffer("icc", 3);
  p.ImagingAnnot()->LoadFromBuffer("an", 2);
  p.TGA_Date = 1.5;
  // These survive a reset.
  p.JPEG_WarningTot = 3;
  p.JPEG_WarningCode = 120;
  p.MEDIAFILE_FrameCount = 12;
  p.MEDIAFILE_FrameDelayTime = 40;

  // The changes took (guards the table against a change that misses its field).
  for (const FieldCase& c : NumericDefaults()) EXPECT_NE(c.get(p), c.expected) << c.name;
  for (const TextCase& c : TextDefaults()) EXPECT_NE(c.get(p), c.expected) << c.name;

  p.SetDefaults();
  ExpectDefaults(p);
  EXPECT_NE(p.TGA_Date, 1.5);
  EXPECT_EQ(p.JPEG_WarningTot, 3);
  EXPECT_EQ(p.JPEG_WarningCode, 120);
  EXPECT_EQ(p.MEDIAFILE_FrameCount, 12);
  EXPECT_EQ(p.MEDIAFILE_FrameDelayTime, 40);
}

// Hooks are copied only by SetDefaults, including the one the constructor runs; ResetInfo does not
// copy them. p was built with null hooks. Its later SetDefaults picks up FakeTiffComp, because
// only the GIF decoder hook was changed since the fakes went in.
TEST_F(IOParamsTest, ResetsCopyTheLibraryWideLzwHooks) {
  GifLzwDecompressHook = nullptr;
  GifLzwCompressHook = nullptr;
  TiffLzwDecompressHook = nullptr;
  TiffLzwCompressHook = nullptr;
  TIOParamsVals p;
  EXPECT_EQ(p.GIF_LZWDecompFunc, nullptr);
  EXPECT_EQ(p.TIFF_LZWCompFunc, nullptr);

  InstallFakeHooks();
  TIOParamsVals q;
  EXPECT_EQ(q.GIF_LZWDecompFunc, &FakeGifDecomp);
  EXPECT_EQ(q.GIF_LZWCompFunc, &FakeGifComp);
  EXPECT_EQ(q.TIFF_LZWDecompFunc, &FakeTiffDecomp);
  EXPECT_EQ(q.TIFF_LZWCompFunc, &FakeTiffComp);

  // The record keeps its copy until the next reset.
  GifLzwDecompressHook = OtherGifDecomp;
  EXPECT_EQ(q.GIF_LZWDecompFunc, &FakeGifDecomp);
  q.ResetInfo();
  EXPECT_EQ(q.GIF_LZWDecompFunc, &FakeGifDecomp);
  q.SetDefaults();
  EXPECT_EQ(q.GIF_LZWDecompFunc, &OtherGifDecomp);
  p.SetDefaults();
  EXPECT_EQ(p.TIFF_LZWCompFunc, &FakeTiffComp);
}

// ResetInfo clears everything a read of a file fills in, and keeps size, pixel format, resolution,
// file name, type, colour map and every writing option.
TEST_F(IOParamsTest, ResetInfoClearsWhatAReadFillsAndKeepsWritingOptions) {
  FakeOwner owner;
  TIOParamsVals p(kOwner, owner.Link());
  // What a read fills.
  p.IPTC_Info.Add(2, 120, "caption", 7);
  p.ImagingAnnot()->LoadFromBuffer("annot", 5);
  p.JPEG_MarkerList.AddMarker(224, "JFIF", 4);
  p.JPEG_MarkerList.AddMarker(254, "comment", 7);
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Maker";
  p.EXIF_FNumber = 2.8;
  p.EXIF_XPTitle = u"title";
  p.EXIF_MakerNote.LoadFromBuffer("\x01\x00", 2);
  p.EXIF_Bitmap = std::make_unique<TLXBitmap>(8, 8, lx24RGB);
  p.GIF_Comments = {"a", "b"};
  p.PNG_TextKeys = {"Title"};
  p.PNG_TextValues = {"T"};
  p.PXM_Comments = {"c"};
  p.TIFF_DocName = "doc";
  p.TIFF_ImageDescription = "desc";
  p.TIFF_PageName = "page";
  p.TGA_ImageName = "id";
  p.TGA_Descriptor = "job";
  p.TGA_Author = "me";
  p.InputICC()->LoadFromBuffer("profile", 7);
  // Intent 0 is a real value, distinct from the -1 that ResetInfo uses for "no intent stated".
  p.PNG_SRGBIntent = 0;
  p.PNG_Gamma = 0.45455;
  p.PNG_Chromaticities = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.PNG_CICP = {12, 13, 0, 1};
  p.HEIF_ColorProfile = "nclx 12/13/6 full";
  p.JPEG_EstimatedQuality = 75;
  // Writing options and plain fields.
  p.DefaultICC()->LoadFromBuffer("target", 6);
  p.Width = 320;
  p.Height = 200;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.SetDpiX(150);
  p.FileName = "/tmp/a.jpg";
  p.FileType = 3;
  p.SetColorMapCount(2);
  p.JPEG_Quality = 95;
  p.PNG_Compression = 9;
  p.TIFF_Compression = 5;
  p.GIF_Version = "GIF87a";
  p.PS_Title = "Doc";
  p.PDF_Author = "Author";
  p.RAW_Camera = "Cam";
  p.SetTIFF_Orientation(6);

  p.ResetInfo();

  EXPECT_EQ(p.IPTC_Info.Count(), 0);
  EXPECT_FALSE(p.HasImagingAnnot());
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_EQ(p.JPEG_EstimatedQuality, 0);
  EXPECT_EQ(p.EXIF_Make, "");
  EXPECT_EQ(p.EXIF_FNumber, 0.0);
  EXPECT_EQ(p.EXIF_XPTitle, u"");
  EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
  EXPECT_EQ(p.EXIF_Bitmap, nullptr);
  EXPECT_EQ(p.EXIF_XResolution, 0.0);
  EXPECT_EQ(p.EXIF_Orientation, 0);
  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_TRUE(p.PNG_TextKeys.empty());
  EXPECT_TRUE(p.PNG_TextValues.empty());
  EXPECT_TRUE(p.PXM_Comments.empty());
  EXPECT_EQ(p.TIFF_DocName, "");
  EXPECT_EQ(p.TIFF_ImageDescription, "");
  EXPECT_EQ(p.TIFF_PageName, "");
  EXPECT_EQ(p.TGA_ImageName, "");
  EXPECT_EQ(p.TGA_Descriptor, "");
  EXPECT_EQ(p.TGA_Author, "");
  EXPECT_FALSE(p.HasInputICC());
  // The colour statements: none, so that no file's space stands for the next one's.
  EXPECT_EQ(p.PNG_SRGBIntent, -1);
  EXPECT_EQ(p.PNG_Gamma, 0.0);
  EXPECT_EQ(p.PNG_Chromaticities, (std::array<double, 8>{}));
  EXPECT_EQ(p.PNG_CICP, (std::array<uint8_t, 4>{}));
  EXPECT_EQ(p.HEIF_ColorProfile, "");

  ASSERT_TRUE(p.HasDefaultICC());
  EXPECT_EQ(p.DefaultICC()->Size(), 6u);
  EXPECT_EQ(p.Width, 320);
  EXPECT_EQ(p.Height, 200);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.FileName, "/tmp/a.jpg");
  EXPECT_EQ(p.FileType, 3);
  EXPECT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.JPEG_Quality, 95);
  EXPECT_EQ(p.PNG_Compression, 9);
  EXPECT_EQ(p.TIFF_Compression, 5);
  EXPECT_EQ(p.GIF_Version, "GIF87a");
  EXPECT_EQ(p.PS_Title, "Doc");
  EXPECT_EQ(p.PDF_Author, "Author");
  EXPECT_EQ(p.RAW_Camera, "Cam");
  EXPECT_EQ(p.TIFF_Orientation(), 6);
}

// Only the first marker with code 225 goes. The second 225 (28 bytes) stays and, with the others
// in their order, moves up to index 2.
TEST_F(IOParamsTest, ResetEXIFTakesOutOnlyTheFirstApp1Marker) {
  TIOParamsVals p;
  p.JPEG_MarkerList.AddMarker(224, "A0", 2);
  p.JPEG_MarkerList.AddMarker(225, "Exif", 4);
  p.JPEG_MarkerList.AddMarker(254, "C", 1);
  p.JPEG_MarkerList.AddMarker(225, "http://ns.adobe.com/xap/1.0/", 28);
  p.EXIF_Model = "M";
  p.ResetEXIF();
  EXPECT_EQ(p.EXIF_Model, "");
  ASSERT_EQ(p.JPEG_MarkerList.Count(), 3);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), 224);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(1), 254);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(2), 225);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerLength(2), 28);
  // Without an APP1 the list is left as it is.
  TIOParamsVals q;
  q.JPEG_MarkerList.AddMarker(254, "C", 1);
  q.ResetEXIF();
  EXPECT_EQ(q.JPEG_MarkerList.Count(), 1);
}

// Each setter writes the shared value and every per-format field listed after it. SetGetThumbnail
// mirrors into JPEG_GetExifThumbnail both ways, and SetTIFF_Orientation also writes
// EXIF_Orientation.
TEST_F(IOParamsTest, MultiFieldSettersFanOut) {
  TIOParamsVals p;
  p.SetImageIndex(2);
  for (int v : {p.ImageIndex(), p.TIFF_ImageIndex, p.DCX_ImageIndex, p.GIF_ImageIndex,
                p.ICO_ImageIndex, p.CUR_ImageIndex})
    EXPECT_EQ(v, 2);

  p.SetImageCount(7);
  for (int v : {p.ImageCount(), p.TIFF_ImageCount, p.GIF_ImageCount, p.AVI_FrameCount,
                p.MEDIAFILE_FrameCount})
    EXPECT_EQ(v, 7);

  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.GetThumbnail());
  EXPECT_TRUE(p.JPEG_GetExifThumbnail);
  p.SetGetThumbnail(false);
  EXPECT_FALSE(p.JPEG_GetExifThumbnail);

  p.SetTIFF_Orientation(8);
  EXPECT_EQ(p.TIFF_Orientation(), 8);
  EXPECT_EQ(p.EXIF_Orientation, 8);

  // A per-format field written alone stays alone.
  p.GIF_ImageIndex = 5;
  EXPECT_EQ(p.ImageIndex(), 2);
  EXPECT_EQ(p.TIFF_ImageIndex, 2);
}

// The record's construction already told the view, so the logs are cleared first, making the final
// size count only this test's calls.
TEST_F(IOParamsTest, DpiSettersWriteExifResolutionAndTellTheView) {
  FakeOwner owner;
  TIOParamsVals p(kOwner, owner.Link());
  owner.viewDpiX.clear();
  owner.viewDpiY.clear();

  struct Case {
    double in;
    int32_t dpi;
  };
  // Input is truncated toward zero (299.99 gives 299, -3.7 gives -3). NaN gives 0, and values
  // beyond int32 saturate at its limits. EXIF resolution gets the truncated integer, not the
  // input.
  const Case cases[] = {{72.0, 72},
                        {299.99, 299},
                        {-3.7, -3},
                        {std::nan(""), 0},
                        {1e20, std::numeric_limits<int32_t>::max()},
                        {-1e20, std::numeric_limits<int32_t>::min()}};
  for (const Case& c : cases) {
    p.SetDpiX(c.in);
    p.SetDpiY(c.in);
    EXPECT_EQ(p.DpiX(), c.dpi) << c.in;
    EXPECT_EQ(p.DpiY(), c.dpi) << c.in;
    EXPECT_EQ(p.EXIF_XResolution, double(c.dpi)) << c.in;
    EXPECT_EQ(p.EXIF_YResolution, double(c.dpi)) << c.in;
    ASSERT_FALSE(owner.viewDpiX.empty());
    EXPECT_EQ(owner.viewDpiX.back(), c.dpi);
    EXPECT_EQ(owner.viewDpiY.back(), c.dpi);
  }
  p.SetDpiX(96);
  EXPECT_EQ(owner.viewDpiX.back(), 96);
  // One view call per SetDpiX: six cases plus the final 96 make seven.
  EXPECT_EQ(owner.viewDpiX.size(), std::size(cases) + 1);
}

// Valid indexes are checked by round trip. The out-of-range checks show ISOSpeedRatings and
// WhitePoint accept no index 2, and ReferenceBlackWhite no index 6. Writes there are dropped and
// reads give 0.
TEST_F(IOParamsTest, IndexedExifAccessorsStayInsideTheirArrays) {
  TIOParamsVals p;
  p.SetEXIF_ISOSpeedRatings(1, 400);
  p.SetEXIF_WhitePoint(0, 0.3127);
  p.SetEXIF_PrimaryChromaticities(5, 0.06);
  p.SetEXIF_YCbCrCoefficients(2, 0.114);
  p.SetEXIF_ReferenceBlackWhite(3, 255.0);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 400);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 400);
  EXPECT_DOUBLE_EQ(p.GetEXIF_WhitePoint(0), 0.3127);
  EXPECT_DOUBLE_EQ(p.GetEXIF_PrimaryChromaticities(5), 0.06);
  EXPECT_DOUBLE_EQ(p.GetEXIF_YCbCrCoefficients(2), 0.114);
  EXPECT_DOUBLE_EQ(p.GetEXIF_ReferenceBlackWhite(3), 255.0);
  // Outside: nothing written, 0 read (no stray write into the neighbouring field).
  p.SetEXIF_ISOSpeedRatings(2, 99);
  p.SetEXIF_ISOSpeedRatings(-1, 99);
  p.SetEXIF_WhitePoint(2, 9.0);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(2), 0);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(-1), 0);
  EXPECT_EQ(p.GetEXIF_WhitePoint(2), 0.0);
  // Index 0 of the ratings and of the chromaticities stays 0, so the dropped writes did not land
  // in a neighbouring entry.
  EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 0);
  EXPECT_EQ(p.EXIF_PrimaryChromaticities[0], 0.0);
  EXPECT_EQ(p.GetEXIF_ReferenceBlackWhite(6), 0.0);
}

// New entries start as TRGB(). Shrinking to 2 keeps entry 1, and a negative count frees the map,
// leaving null and a count of 0. SetColorMap copies both given entries.
TEST_F(IOParamsTest, ColorMapHoldsExactlyItsCount) {
  TIOParamsVals p;
  EXPECT_EQ(p.ColorMap(), nullptr);
  p.SetColorMapCount(4);
  ASSERT_NE(p.ColorMap(), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.ColorMap()[3], TRGB());
  p.ColorMap()[1] = TRGB(1, 2, 3);
  p.SetColorMapCount(2);  // keeps the leading entries
  EXPECT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], TRGB(1, 2, 3));
  p.SetColorMapCount(-1);
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
  const TRGB entries[2] = {TRGB(9, 8, 7), TRGB(6, 5, 4)};
  p.SetColorMap(entries, 2);
  EXPECT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], TRGB(6, 5, 4));
}

// Assign deep-copies everything into dst except Owner, which stays the target's. EXIF orientation
// and resolution are not copied; Assign runs the setters, so they follow TIFF_Orientation and
// DpiX. A pointer the source lacks, such as DefaultICC here, frees the target's.
TEST_F(IOParamsTest, AssignDeepCopiesEverythingButTheOwner) {
  FakeOwner srcOwner, dstOwner;
  alignas(64) static char otherOwner[64];
  TIOParamsVals src(kOwner, srcOwner.Link());
  TIOParamsVals dst(reinterpret_cast<TLumivexIO*>(otherOwner), dstOwner.Link());
  // Only the X log is cleared and checked below; the construction's entry would otherwise precede
  // the value Assign sends.
  dstOwner.viewDpiX.clear();

  InstallFakeHooks();
  src.SetDefaults();  // picks up the fake hooks
  for (const FieldCase& c : NumericDefaults()) c.change(src);
  for (const TextCase& c : TextDefaults()) c.change(src);
  src.Width = 123;
  src.JPEG_WarningCode = 7;
  src.MEDIAFILE_FrameDelayTime = 33;
  src.SetColorMapCount(16);
  // Entry i holds (i, 2i, 3i), so entry 5 is (5, 10, 15), the value checked after the source is
  // overwritten.
  for (int i = 0; i < 16; ++i) src.ColorMap()[i] = TRGB(uint8_t(i), uint8_t(i * 2), uint8_t(i * 3));
  // The length 6 takes in the two zero bytes after "Exif".
  src.JPEG_MarkerList.AddMarker(225, "Exif\0\0", 6);
  src.EXIF_Bitmap = std::make_unique<TLXBitmap>(3, 2, lx24RGB);
  src.EXIF_Bitmap->SetPixel24(2, 1, TRGB(10, 20, 30));
  src.InputICC()->LoadFromBuffer("in", 2);
  src.ImagingAnnot()->LoadFromBuffer("an", 2);
  src.TGA_Date = 40000.5;
  src.SetTIFF_Orientation(6);
  src.EXIF_Orientation = 3;      // differs from TIFF_Orientation on purpose
  src.EXIF_XResolution = 72.5;  // differs from DpiX on purpose
  dst.DefaultICC()->LoadFromBuffer("old", 3);  // the source has none

  dst.Assign(src);

  EXPECT_EQ(dst.Owner, reinterpret_cast<TLumivexIO*>(otherOwner));
  for (const FieldCase& c : NumericDefaults()) {
    const std::string name = c.name;
    if (name == "EXIF_Orientation" || name == "EXIF_XResolution" || name == "EXIF_YResolution")
      continue;  // follow the setters, checked below
    EXPECT_DOUBLE_EQ(c.get(dst), c.get(src)) << c.name;
  }
  for (const TextCase& c : TextDefaults()) EXPECT_EQ(c.get(dst), c.get(src)) << c.name;
  EXPECT_EQ(dst.Width, 123);
  EXPECT_EQ(dst.JPEG_WarningCode, 7);
  EXPECT_EQ(dst.MEDIAFILE_FrameDelayTime, 33);
  EXPECT_EQ(dst.GIF_LZWDecompFunc, &FakeGifDecomp);
  EXPECT_EQ(dst.TIFF_LZWCompFunc, &FakeTiffComp);
  EXPECT_EQ(dst.TGA_Date, 40000.5);

  // The setters ran: orientation and resolution follow TIFF_Orientation and DpiX,
  // and the target's view was told.
  EXPECT_EQ(dst.TIFF_Orientation(), 6);
  EXPECT_EQ(dst.EXIF_Orientation, 6);
  EXPECT_EQ(dst.EXIF_XResolution, double(src.DpiX()));
  ASSERT_FALSE(dstOwner.viewDpiX.empty());
  EXPECT_EQ(dstOwner.viewDpiX.back(), src.DpiX());

  // Deep copies: 16 entries of 3 bytes, independent of the source.
  ASSERT_EQ(dst.ColorMapCount(), 16);
  ASSERT_NE(dst.ColorMap(), src.ColorMap());
  // 16 entries of 3 bytes make 48 bytes compared.
  EXPECT_EQ(std::memcmp(dst.ColorMap(), src.ColorMap(), 48), 0);
  src.ColorMap()[5] = TRGB(255, 255, 255);
  EXPECT_EQ(dst.ColorMap()[5], TRGB(5, 10, 15));

  ASSERT_EQ(dst.JPEG_MarkerList.Count(), src.JPEG_MarkerList.Count());
  src.JPEG_MarkerList.Clear();
  src.IPTC_Info.Clear();
  src.GIF_Comments.clear();
  // The change loop added a 254 marker before this 225 one, so the 225 marker sits at index 1.
  EXPECT_EQ(dst.JPEG_MarkerList.IndexOf(225), 1);
  EXPECT_EQ(dst.IPTC_Info.Count(), 1);
  EXPECT_EQ(dst.GIF_Comments.size(), 1u);

  ASSERT_NE(dst.EXIF_Bitmap, nullptr);
  ASSERT_NE(dst.EXIF_Bitmap.get(), src.EXIF_Bitmap.get());
  EXPECT_EQ(dst.EXIF_Bitmap->Width(), 3);
  EXPECT_EQ(dst.EXIF_Bitmap->GetPixel24(2, 1), TRGB(10, 20, 30));

  ASSERT_TRUE(dst.HasInputICC());
  ASSERT_TRUE(dst.HasImagingAnnot());
  EXPECT_NE(dst.InputICC(), src.InputICC());
  EXPECT_EQ(dst.InputICC()->Bytes(), src.InputICC()->Bytes());
  EXPECT_EQ(dst.ImagingAnnot()->Bytes(), src.ImagingAnnot()->Bytes());
  EXPECT_FALSE(dst.HasDefaultICC());  // none in the source frees the target's

  // An empty source frees what the target holds.
  TIOParamsVals empty;
  // An ownerless, freshly built source holds none of these, so each is freed or emptied in dst.
  dst.Assign(empty);
  EXPECT_EQ(dst.EXIF_Bitmap, nullptr);
  EXPECT_FALSE(dst.HasInputICC());
  EXPECT_FALSE(dst.HasImagingAnnot());
  EXPECT_EQ(dst.ColorMapCount(), 0);
  EXPECT_EQ(dst.JPEG_MarkerList.Count(), 0);

  dst.Assign(dst);  // self-assignment is harmless
  EXPECT_EQ(dst.ColorMapCount(), 0);
}

// src is built with all four fakes and dst after the GIF decoder hook changed. The assertion
// proves their decoders differ, so the copy of that hook can be seen. Only pixel format, hooks and
// per-format writing options move. Size, name, resolution, index, comments, colour map, titles and
// icon settings keep dst's defaults. dst has no owner, so DpiX reads 0.
TEST_F(IOParamsTest, AssignCompressionInfoCopiesOnlyTheWritingOptions) {
  InstallFakeHooks();
  TIOParamsVals src;
  GifLzwDecompressHook = OtherGifDecomp;
  TIOParamsVals dst;
  ASSERT_NE(dst.GIF_LZWDecompFunc, src.GIF_LZWDecompFunc);

  src.BitsPerSample = 1;
  src.SamplesPerPixel = 1;
  src.TIFF_Compression = 4;
  src.TIFF_PhotometInterpret = 0;
  src.TIFF_PlanarConf = 2;
  src.SetTIFF_Orientation(3);
  src.TIFF_EnableAdjustOrientation = true;
  src.TIFF_JPEGQuality = 60;
  src.TIFF_JPEGColorSpace = 1;
  src.TIFF_FillOrder = 2;
  src.GIF_Interlaced = true;
  src.JPEG_ColorSpace = 3;
  src.JPEG_Quality = 42;
  src.JPEG_DCTMethod = 1;
  src.JPEG_OptimalHuffman = true;
  src.JPEG_Smooth = 20;
  src.JPEG_Progressive = true;
  src.J2000_ColorSpace = 2;
  src.J2000_Rate = 0.25;
  src.J2000_ProgressionOrder = 1;
  src.PCX_Version = 3;
  src.PCX_Compression = 0;
  src.BMP_Version = 3;
  src.BMP_Compression = 1;
  src.PNG_Interlaced = true;
  src.PNG_Filter = 4;
  src.PNG_Compression = 9;
  src.TGA_Compressed = false;
  src.TGA_GrayLevel = true;
  // Not writing options.
  src.Width = 10;
  src.FileName = "x";
  src.SetDpiX(72);
  src.SetImageIndex(3);
  src.GIF_Comments = {"c"};
  src.SetColorMapCount(2);
  src.PS_Title = "T";
  src.ICO_BitCount[0] = 32;

  dst.AssignCompressionInfo(src);

  EXPECT_EQ(dst.BitsPerSample, 1);
  EXPECT_EQ(dst.SamplesPerPixel, 1);
  EXPECT_EQ(dst.TIFF_Compression, 4);
  EXPECT_EQ(dst.TIFF_PhotometInterpret, 0);
  EXPECT_EQ(dst.TIFF_PlanarConf, 2);
  EXPECT_EQ(dst.TIFF_Orientation(), 3);
  EXPECT_EQ(dst.EXIF_Orientation, 3);
  EXPECT_EQ(dst.TIFF_LZWDecompFunc, &FakeTiffDecomp);
  EXPECT_EQ(dst.TIFF_LZWCompFunc, &FakeTiffComp);
  EXPECT_EQ(dst.GIF_LZWDecompFunc, &FakeGifDecomp);
  EXPECT_EQ(dst.GIF_LZWCompFunc, &FakeGifComp);
  EXPECT_TRUE(dst.TIFF_EnableAdjustOrientation);
  EXPECT_EQ(dst.TIFF_JPEGQuality, 60);
  EXPECT_EQ(dst.TIFF_JPEGColorSpace, 1);
  EXPECT_EQ(dst.TIFF_FillOrder, 2);
  EXPECT_TRUE(dst.GIF_Interlaced);
  EXPECT_EQ(dst.JPEG_ColorSpace, 3);
  EXPECT_EQ(dst.JPEG_Quality, 42);
  EXPECT_EQ(dst.JPEG_DCTMethod, 1);
  EXPECT_TRUE(dst.JPEG_OptimalHuffman);
  EXPECT_EQ(dst.JPEG_Smooth, 20);
  EXPECT_TRUE(dst.JPEG_Progressive);
  EXPECT_EQ(dst.J2000_ColorSpace, 2);
  EXPECT_EQ(dst.J2000_Rate, 0.25);
  EXPECT_EQ(dst.J2000_ProgressionOrder, 1);
  EXPECT_EQ(dst.PCX_Version, 3);
  EXPECT_EQ(dst.PCX_Compression, 0);
  EXPECT_EQ(dst.BMP_Version, 3);
  EXPECT_EQ(dst.BMP_Compression, 1);
  EXPECT_TRUE(dst.PNG_Interlaced);
  EXPECT_EQ(dst.PNG_Filter, 4);
  EXPECT_EQ(dst.PNG_Compression, 9);
  EXPECT_FALSE(dst.TGA_Compressed);
  EXPECT_TRUE(dst.TGA_GrayLevel);

  EXPECT_EQ(dst.Width, 0);
  EXPECT_EQ(dst.FileName, "");
  EXPECT_EQ(dst.DpiX(), 0);
  EXPECT_EQ(dst.ImageIndex(), 0);
  EXPECT_TRUE(dst.GIF_Comments.empty());
  EXPECT_EQ(dst.ColorMapCount(), 0);
  EXPECT_EQ(dst.PS_Title, "No Title");
  EXPECT_EQ(dst.ICO_BitCount[0], 8);
}

// Each of the three objects is created empty on first access, and later calls return the same
// object. SetDefaults frees all three, so the Has functions report false again.
TEST_F(IOParamsTest, MetadataObjectsAreCreatedOnFirstAccess) {
  TIOParamsVals p;
  EXPECT_FALSE(p.HasInputICC());
  TLXICCProfile* icc = p.InputICC();
  ASSERT_NE(icc, nullptr);
  EXPECT_TRUE(icc->IsEmpty());
  EXPECT_EQ(p.InputICC(), icc);  // the same object on later access
  EXPECT_NE(p.DefaultICC(), nullptr);
  EXPECT_NE(p.ImagingAnnot(), nullptr);
  EXPECT_TRUE(p.HasInputICC() && p.HasDefaultICC() && p.HasImagingAnnot());
  p.SetDefaults();
  EXPECT_FALSE(p.HasInputICC() || p.HasDefaultICC() || p.HasImagingAnnot());
}

// Names only types 1 and 3; every other type gets an empty name.
std::string FakeRegistry(int fileType) {
  switch (fileType) {
    case 1: return "TIFF Bitmap (TIF)";
    case 3: return "JPEG Bitmap (JPG)";
    default: return "";
  }
}

// FileTypeText joins the registry's name for FileType with a suffix from that format's main
// option. Without a registry only the suffix remains, with its leading space. An option value with
// no text, such as TIFF 9, JPEG 5 or BMP 4, adds nothing. Type 0 gives "" even when a registry is
// present. Types 13 and 14 both take their suffix from J2000_ColorSpace.
TEST_F(IOParamsTest, FileTypeTextNamesTheTypeAndItsMainOption) {
  struct Case {
    std::function<void(TIOParamsVals&)> set;
    std::string withoutRegistry;
  };
  const Case cases[] = {
      {[](TIOParamsVals& p) { p.FileType = 0; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 1; p.TIFF_Compression = 0; }, " Uncompressed"},
      {[](TIOParamsVals& p) { p.FileType = 1; p.TIFF_Compression = 3; }, " Group 3 Fax 2D"},
      {[](TIOParamsVals& p) { p.FileType = 1; p.TIFF_Compression = 8; }, " PackBits RLE"},
      {[](TIOParamsVals& p) { p.FileType = 1; p.TIFF_Compression = 9; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 2; p.GIF_Interlaced = true; }, " Interlaced"},
      {[](TIOParamsVals& p) { p.FileType = 2; p.GIF_Interlaced = false; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 3; p.JPEG_ColorSpace = 0; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 3; p.JPEG_ColorSpace = 4; }, " YCbCrK"},
      {[](TIOParamsVals& p) { p.FileType = 3; p.JPEG_ColorSpace = 5; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 4; p.PCX_Compression = 0; }, " Uncompressed"},
      {[](TIOParamsVals& p) { p.FileType = 4; p.PCX_Compression = 1; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 5; p.BMP_Version = 0; }, " ver.1"},
      {[](TIOParamsVals& p) { p.FileType = 5; p.BMP_Version = 3; }, " OS/2 v.2"},
      {[](TIOParamsVals& p) { p.FileType = 5; p.BMP_Version = 4; }, ""},
      {[](TIOParamsVals& p) { p.FileType = 8; p.PNG_Interlaced = true; }, " Interlaced"},
      {[](TIOParamsVals& p) { p.FileType = 11; p.TGA_Compressed = true; }, " Compressed"},
      {[](TIOParamsVals& p) { p.FileType = 11; p.TGA_Compressed = false; }, " Uncompressed"},
      {[](TIOParamsVals& p) { p.FileType = 13; p.J2000_ColorSpace = 0; }, " Gray level"},
      {[](TIOParamsVals& p) { p.FileType = 14; p.J2000_ColorSpace = 2; }, " YCbCr"},
      {[](TIOParamsVals& p) { p.FileType = 20; p.RAW_Camera = "Cam X"; }, " (Cam X)"},
      {[](TIOParamsVals& p) { p.FileType = 6; }, ""},
  };
  IOFileTypeDescHook = nullptr;
  for (const Case& c : cases) {
    TIOParamsVals p;
    c.set(p);
    EXPECT_EQ(p.FileTypeText(), c.withoutRegistry) << "type " << p.FileType;
  }

  IOFileTypeDescHook = FakeRegistry;
  TIOParamsVals p;
  p.FileType = 3;
  p.JPEG_ColorSpace = 2;
  EXPECT_EQ(p.FileTypeText(), "JPEG Bitmap (JPG) YCbCr");
  p.FileType = 1;
  p.TIFF_Compression = 5;
  EXPECT_EQ(p.FileTypeText(), "TIFF Bitmap (TIF) LZW");
  p.FileType = 0;
  EXPECT_EQ(p.FileTypeText(), "");
}

// AddMarker returns the new entry's index. A null payload of length 0 is stored as null data with
// length 0. IndexOf returns the first entry with a code, or -1 when none has it.
TEST(LXMarkerListTest, KeepsOrderedCopiesOfPayloads) {
  TLXMarkerList list;
  EXPECT_EQ(list.IndexOf(225), -1);
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(list.AddMarker(224, buf, 4), 0);
  EXPECT_EQ(list.AddMarker(254, nullptr, 0), 1);
  EXPECT_EQ(list.AddMarker(224, "xy", 2), 2);
  buf[0] = 'z';  // the list holds its own copy
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.MarkerData(0)), 4), "abcd");
  EXPECT_EQ(list.MarkerData(1), nullptr);
  EXPECT_EQ(list.MarkerLength(1), 0);
  EXPECT_EQ(list.IndexOf(224), 0);  // the first with that code
  EXPECT_EQ(list.IndexOf(254), 1);

  // Replacing an entry with part of its own payload.
  list.SetMarker(0, 237, 2, list.MarkerData(0) + 1);
  EXPECT_EQ(list.MarkerType(0), 237);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.MarkerData(0)), 2), "bc");

  list.DeleteMarker(1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.MarkerType(1), 224);

  TLXMarkerList copy;
  copy.AddMarker(1, "q", 1);
  // Assign replaces what the copy held, so the "q" marker is gone and both entries stay after the
  // source is cleared.
  copy.Assign(list);
  list.Clear();
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.MarkerType(0), 237);
  EXPECT_EQ(copy.MarkerLength(1), 2);
}

// Each indexed call throws ELXException for an index below 0 or at Count(), and neither the set
// nor the delete changes the list.
TEST(LXMarkerListTest, RefusesIndexesOutOfRange) {
  TLXMarkerList list;
  list.AddMarker(224, "a", 1);
  for (int i : {-1, 1}) {
    EXPECT_THROW(list.MarkerType(i), ELXException) << i;
    EXPECT_THROW(list.MarkerData(i), ELXException) << i;
    EXPECT_THROW(list.MarkerLength(i), ELXException) << i;
    EXPECT_THROW(list.SetMarker(i, 225, 1, "b"), ELXException) << i;
    EXPECT_THROW(list.DeleteMarker(i), ELXException) << i;
  }
  EXPECT_EQ(list.Count(), 1);
}

// Day 0 is 30 December 1899. 1 January 1900 is day 2, and earlier dates are negative. LXDateToday
// has no fraction of a day.
TEST(LXDateTimeTest, CountsDaysFromTheEndOf1899) {
  EXPECT_EQ(LXEncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(LXEncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(LXEncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(LXEncodeDate(1899, 12, 29), -1.0);
  const double today = LXDateToday();
  EXPECT_EQ(today, std::floor(today));
  EXPECT_GT(today, LXEncodeDate(2024, 1, 1));
}

}  // namespace
