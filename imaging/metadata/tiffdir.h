// TIFF directory level, below the codecs: field type and tag numbers, the
// codes of the main tags, one IFD's entries read in either byte order with
// their value access rules, and the walk of an IFD chain. The TIFF codec reads
// its pages with it, the EXIF module (imaging/metadata/exif.h) the TIFF
// structure of an EXIF block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TLXStream;

// --- field types (1..12) and their sizes in bytes
constexpr uint16_t kTiffByte = 1;
constexpr uint16_t kTiffAscii = 2;
constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;
constexpr uint16_t kTiffRational = 5;
constexpr uint16_t kTiffSByte = 6;
constexpr uint16_t kTiffUndefined = 7;
constexpr uint16_t kTiffSShort = 8;
constexpr uint16_t kTiffSLong = 9;
constexpr uint16_t kTiffSRational = 10;
constexpr uint16_t kTiffFloat = 11;
constexpr uint16_t kTiffDouble = 12;
// Size of one value of type t; 0 for unknown types.
int TiffTypeSize(uint16_t type);

// --- tag numbers
constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagSubfileType = 255;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagDocumentName = 269;
constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagPlanarConfig = 284;
constexpr uint16_t kTagPageName = 285;
constexpr uint16_t kTagXPosition = 286;
constexpr uint16_t kTagYPosition = 287;
constexpr uint16_t kTagT4Options = 292;
constexpr uint16_t kTagT6Options = 293;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagPageNumber = 297;
constexpr uint16_t kTagTransferFunction = 301;
constexpr uint16_t kTagSoftware = 305;
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagArtist = 315;
constexpr uint16_t kTagPredictor = 317;
constexpr uint16_t kTagWhitePoint = 318;
constexpr uint16_t kTagPrimaryChromaticities = 319;
constexpr uint16_t kTagColorMap = 320;
constexpr uint16_t kTagTileWidth = 322;
constexpr uint16_t kTagTileLength = 323;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagInkSet = 332;
constexpr uint16_t kTagNumberOfInks = 334;
constexpr uint16_t kTagDotRange = 336;
constexpr uint16_t kTagExtraSamples = 338;
constexpr uint16_t kTagSampleFormat = 339;
constexpr uint16_t kTagJPEGTables = 347;
constexpr uint16_t kTagJPEGProc = 512;
constexpr uint16_t kTagJPEGInterchangeFormat = 513;
constexpr uint16_t kTagJPEGInterchangeFormatLength = 514;
constexpr uint16_t kTagJPEGRestartInterval = 515;
constexpr uint16_t kTagJPEGLosslessPredictors = 517;
constexpr uint16_t kTagJPEGPointTransforms = 518;
constexpr uint16_t kTagJPEGQTables = 519;
constexpr uint16_t kTagJPEGDCTables = 520;
constexpr uint16_t kTagJPEGACTables = 521;
constexpr uint16_t kTagYCbCrCoefficients = 529;
constexpr uint16_t kTagYCbCrSubSampling = 530;
constexpr uint16_t kTagYCbCrPositioning = 531;
constexpr uint16_t kTagReferenceBlackWhite = 532;
constexpr uint16_t kTagImagingAnnot = 32932;
constexpr uint16_t kTagCopyright = 33432;
constexpr uint16_t kTagIPTC = 33723;
constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagICCProfile = 34675;
constexpr uint16_t kTagGPSIFD = 34853;
constexpr uint16_t kTagXMP = 700;
constexpr uint16_t kTagTiffEPStandardID = 37398;
constexpr uint16_t kTagXPTitle = 40091;
constexpr uint16_t kTagXPComment = 40092;
constexpr uint16_t kTagXPAuthor = 40093;
constexpr uint16_t kTagXPKeywords = 40094;
constexpr uint16_t kTagXPSubject = 40095;
constexpr uint16_t kTagDNGVersion = 50706;
// EXIF sub-directory
constexpr uint16_t kTagExposureTime = 33434;
constexpr uint16_t kTagFNumber = 33437;
constexpr uint16_t kTagExposureProgram = 34850;
constexpr uint16_t kTagISOSpeedRatings = 34855;
constexpr uint16_t kTagExifVersion = 36864;
constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagDateTimeDigitized = 36868;
constexpr uint16_t kTagCompressedBitsPerPixel = 37122;
constexpr uint16_t kTagShutterSpeedValue = 37377;
constexpr uint16_t kTagApertureValue = 37378;
constexpr uint16_t kTagBrightnessValue = 37379;
constexpr uint16_t kTagExposureBiasValue = 37380;
constexpr uint16_t kTagMaxApertureValue = 37381;
constexpr uint16_t kTagSubjectDistance = 37382;
constexpr uint16_t kTagMeteringMode = 37383;
constexpr uint16_t kTagLightSource = 37384;
constexpr uint16_t kTagFlash = 37385;
constexpr uint16_t kTagFocalLength = 37386;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagUserComment = 37510;
constexpr uint16_t kTagSubsecTime = 37520;
constexpr uint16_t kTagSubsecTimeOriginal = 37521;
constexpr uint16_t kTagSubsecTimeDigitized = 37522;
constexpr uint16_t kTagFlashPixVersion = 40960;
constexpr uint16_t kTagColorSpace = 40961;
constexpr uint16_t kTagExifImageWidth = 40962;
constexpr uint16_t kTagExifImageHeight = 40963;
constexpr uint16_t kTagRelatedSoundFile = 40964;
constexpr uint16_t kTagFocalPlaneXResolution = 41486;
constexpr uint16_t kTagFocalPlaneYResolution = 41487;
constexpr uint16_t kTagFocalPlaneResolutionUnit = 41488;
constexpr uint16_t kTagExposureIndex = 41493;
constexpr uint16_t kTagSensingMethod = 41495;
constexpr uint16_t kTagFileSource = 41728;
constexpr uint16_t kTagSceneType = 41729;

// --- compression, photometric and related codes
constexpr int kTiffCompNone = 1;
constexpr int kTiffCompCCITTRLE = 2;
constexpr int kTiffCompCCITTFax3 = 3;
constexpr int kTiffCompCCITTFax4 = 4;
constexpr int kTiffCompLZW = 5;
constexpr int kTiffCompOJPEG = 6;
constexpr int kTiffCompJPEG = 7;
constexpr int kTiffCompDeflate = 8;         // Adobe Deflate (zlib stream)
constexpr int kTiffCompDeflateOld = 32946;  // the earlier code of the same coding
constexpr int kTiffCompPackBits = 32773;
constexpr int kTiffPhotoWhiteIsZero = 0;
constexpr int kTiffPhotoBlackIsZero = 1;
constexpr int kTiffPhotoRGB = 2;
constexpr int kTiffPhotoPalette = 3;
constexpr int kTiffPhotoMask = 4;
constexpr int kTiffPhotoSeparated = 5;
constexpr int kTiffPhotoYCbCr = 6;
constexpr int kTiffPhotoCIELab = 8;

// One 12-byte directory entry, already in host order. Value holds the value
// field as a 32-bit number in the file's byte order (so a SHORT stored in the
// field is its low half in "II" files and its high half in "MM" files); Raw
// keeps the field's four bytes in file order.
struct TTIFFEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
  uint8_t Raw[4] = {0, 0, 0, 0};
};

// The entries of one IFD with the access rules of the format. All reads go to
// base + offset and check the offset against the stream size: a value that
// lies outside the stream reads as the default (numbers) or empty (strings,
// blobs), never past the end.
class TTIFFDir {
 public:
  TTIFFDir(TLXStream& stream, int64_t base, bool bigEndian) : stream_(stream), base_(base), be_(bigEndian) {}

  // Reads the entry count and the entries of the IFD at base + offset (only
  // the entries the stream holds). False when not even the count is there.
  bool Load(int64_t offset);
  void Clear() { entries_.clear(); }

  TLXStream& Stream() const { return stream_; }
  int64_t Base() const { return base_; }
  bool BigEndian() const { return be_; }
  const std::vector<TTIFFEntry>& Entries() const { return entries_; }

  const TTIFFEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  // Count of the tag's entry (0 when absent).
  uint32_t Count(uint16_t tag) const;

  // Integer value `index` of an entry (BYTE, SHORT, LONG and their signed
  // forms; RATIONALs give numerator ÷ denominator truncated).
  int64_t Integer(const TTIFFEntry& e, uint32_t index, int64_t def = 0) const;
  int64_t Integer(uint16_t tag, uint32_t index = 0, int64_t def = 0) const;
  // Rational value `index`; a zero denominator counts as 1. Integer types are
  // taken as they are.
  double Rational(uint16_t tag, uint32_t index = 0, double def = 0.0) const;
  // The first maxCount integer values of a tag; empty when they would run
  // past the end of the stream.
  std::vector<uint32_t> Integers(uint16_t tag, uint32_t maxCount) const;
  // ASCII (and short UNDEFINED) text; false leaves `out` unchanged (absent,
  // count above 0xFFFFF or outside the stream).
  bool String(uint16_t tag, std::string& out) const;
  // Wide text of the XP tags: count ÷ 2 UTF-16 characters, trailing NUL dropped.
  bool WideString(uint16_t tag, std::u16string& out) const;
  // The tag's data: count × type size bytes (value field when they fit in 4).
  // Empty when absent or outside the stream.
  std::vector<uint8_t> Blob(uint16_t tag) const;
  // Byte offset (from base) of the tag's out-of-line data, -1 when inline.
  int64_t DataOffset(const TTIFFEntry& e) const;

  // Reads size bytes at base + offset; false when not all are in the stream.
  bool ReadAt(int64_t offset, void* buf, int64_t size) const;
  uint16_t Word(const uint8_t* p) const;
  uint32_t DWord(const uint8_t* p) const;

 private:
  TLXStream& stream_;
  int64_t base_;
  bool be_;
  std::vector<TTIFFEntry> entries_;
};

// What a walk of the IFD chain found.
struct TTIFFChainInfo {
  bool Valid = false;       // the header is "II" or "MM"
  bool BigEndian = false;   // "MM"
  int Count = 0;            // IFDs visited
  int64_t FirstIFD = 0;     // offset of IFD 0 from base (0 when none)
  int64_t LastIFD = -1;     // offset of the last IFD visited, -1 when none
  int64_t LastNextPos = -1; // offset of that IFD's next-IFD field, -1 when none
};

// Walks the IFD chain of the TIFF whose header is at base, calling visit(index,
// offset) for each IFD before moving on (returning false stops the walk after
// that IFD). The walk ends on a zero entry count, an IFD whose entries run past
// the stream end, or a next offset of 0, below 8, seen before, or at/after the
// stream end. Every IFD visited counts one page.
TTIFFChainInfo TiffWalkChain(TLXStream& stream, int64_t base,
                             const std::function<bool(int index, int64_t offset)>& visit = {});
