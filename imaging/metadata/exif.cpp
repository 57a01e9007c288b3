#include "imaging/metadata/exif.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "imaging/io/ioparams.h"
#include "imaging/metadata/tiffdir.h"
#include "imaging/metadata/tiffdirwriter.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/orientation.h"

constinit TLXSetting<TExifThumbnailPageDecoder> ExifThumbnailPageDecoder{nullptr};
constinit TLXSetting<TExifThumbnailDecoder> ExifThumbnailDecoder{nullptr};
constinit TLXSetting<TExifThumbnailEncoder> ExifThumbnailEncoder{nullptr};

namespace {

const uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// Thumbnails wider or taller than this are refused (as the TIFF codec's
// thumbnail read refuses such pages).
constexpr int kMaxThumbnailSide = 400;

int32_t ClampInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Copies the tags of the EXIF sub-directory into the fields.
void ReadExifDir(const TTIFFDir& d, TIOExifFields& p) {
  auto num = [&](uint16_t tag, int32_t& field) {
    if (d.Has(tag)) field = ClampInt(d.Integer(tag));
  };
  auto rat = [&](uint16_t tag, double& field) {
    if (d.Has(tag)) field = d.Rational(tag);
  };
  auto str = [&](uint16_t tag, std::string& field) { d.String(tag, field); };
  rat(kTagExposureTime, p.EXIF_ExposureTime);
  rat(kTagFNumber, p.EXIF_FNumber);
  num(kTagExposureProgram, p.EXIF_ExposureProgram);
  if (d.Has(kTagISOSpeedRatings)) {
    p.EXIF_ISOSpeedRatings[0] = ClampInt(d.Integer(kTagISOSpeedRatings, 0));
    p.EXIF_ISOSpeedRatings[1] = ClampInt(d.Integer(kTagISOSpeedRatings, 1));
  }
  str(kTagExifVersion, p.EXIF_ExifVersion);
  str(kTagDateTimeOriginal, p.EXIF_DateTimeOriginal);
  str(kTagDateTimeDigitized, p.EXIF_DateTimeDigitized);
  rat(kTagCompressedBitsPerPixel, p.EXIF_CompressedBitsPerPixel);
  rat(kTagShutterSpeedValue, p.EXIF_ShutterSpeedValue);
  rat(kTagApertureValue, p.EXIF_ApertureValue);
  rat(kTagBrightnessValue, p.EXIF_BrightnessValue);
  rat(kTagExposureBiasValue, p.EXIF_ExposureBiasValue);
  rat(kTagMaxApertureValue, p.EXIF_MaxApertureValue);
  rat(kTagSubjectDistance, p.EXIF_SubjectDistance);
  num(kTagMeteringMode, p.EXIF_MeteringMode);
  num(kTagLightSource, p.EXIF_LightSource);
  num(kTagFlash, p.EXIF_Flash);
  rat(kTagFocalLength, p.EXIF_FocalLength);
  str(kTagSubsecTime, p.EXIF_SubsecTime);
  str(kTagSubsecTimeOriginal, p.EXIF_SubsecTimeOriginal);
  str(kTagSubsecTimeDigitized, p.EXIF_SubsecTimeDigitized);
  str(kTagFlashPixVersion, p.EXIF_FlashPixVersion);
  num(kTagColorSpace, p.EXIF_ColorSpace);
  num(kTagExifImageWidth, p.EXIF_ExifImageWidth);
  num(kTagExifImageHeight, p.EXIF_ExifImageHeight);
  str(kTagRelatedSoundFile, p.EXIF_RelatedSoundFile);
  rat(kTagFocalPlaneXResolution, p.EXIF_FocalPlaneXResolution);
  rat(kTagFocalPlaneYResolution, p.EXIF_FocalPlaneYResolution);
  num(kTagFocalPlaneResolutionUnit, p.EXIF_FocalPlaneResolutionUnit);
  rat(kTagExposureIndex, p.EXIF_ExposureIndex);
  num(kTagSensingMethod, p.EXIF_SensingMethod);
  num(kTagFileSource, p.EXIF_FileSource);
  num(kTagSceneType, p.EXIF_SceneType);
  if (d.Has(kTagUserComment)) {
    const std::vector<uint8_t> b = d.Blob(kTagUserComment);
    const size_t code = std::min<size_t>(8, b.size());
    p.EXIF_UserCommentCode.assign(b.begin(), b.begin() + code);
    p.EXIF_UserComment.assign(b.begin() + code, b.end());
  }
  // Maker note: a small IFD copied into a little-endian image of its own.
  p.EXIF_MakerNote.Clear();
  const TTIFFEntry* mn = d.Find(kTagMakerNote);
  if (mn == nullptr) return;
  const std::vector<uint8_t> note = d.Blob(kTagMakerNote);
  if (note.size() < 2) return;
  const uint32_t count = d.Word(note.data());
  if (count > 256 || 2 + size_t(count) * 12 > note.size()) return;
  std::vector<uint8_t> out(2 + size_t(count) * 12);
  std::vector<uint8_t> extra;
  uint32_t copied = 0;
  for (; copied < count; ++copied) {
    const uint8_t* e = note.data() + 2 + copied * 12;
    const uint16_t type = d.Word(e + 2);
    if (type > 12) break;
    uint8_t* q = out.data() + 2 + copied * 12;
    LXPutWordLE(q, d.Word(e));
    LXPutWordLE(q + 2, type);
    const uint32_t n = d.DWord(e + 4);
    LXPutDWordLE(q + 4, n);
    const uint64_t bytes = uint64_t(n) * uint64_t(std::max(1, TiffTypeSize(type)));
    if (bytes > 4) {
      const uint32_t at = d.DWord(e + 8);
      std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t(d.Stream().Size()))));
      if (bytes <= data.size() && d.ReadAt(at, data.data(), int64_t(data.size()))) {
        LXPutDWordLE(q + 8, uint32_t(out.size() + extra.size()));
        extra.insert(extra.end(), data.begin(), data.end());
      } else {
        LXPutDWordLE(q + 8, at);
      }
    } else if (type == kTiffShort || type == kTiffSShort) {
      LXPutWordLE(q + 8, d.Word(e + 8));
      LXPutWordLE(q + 10, d.Word(e + 10));
    } else if (type == kTiffLong || type == kTiffSLong || type == kTiffFloat) {
      LXPutDWordLE(q + 8, d.DWord(e + 8));
    } else {
      std::memcpy(q + 8, e + 8, 4);
    }
  }
  if (copied < count) {
    // Entries after an unknown type are dropped; data offsets shift down.
    const size_t cut = (count - copied) * 12;
    for (uint32_t k = 0; k < copied; ++k) {
      uint8_t* q = out.data() + 2 + k * 12;
      const uint16_t type = LXGetWordLE(q + 2);
      const uint64_t bytes = uint64_t(LXGetDWordLE(q + 4)) * uint64_t(std::max(1, TiffTypeSize(type)));
      const uint32_t v = LXGetDWordLE(q + 8);
      if (bytes > 4 && v >= out.size() && v < out.size() + extra.size()) LXPutDWordLE(q + 8, uint32_t(v - cut));
    }
    out.resize(out.size() - cut);
  }
  LXPutWordLE(out.data(), copied);
  out.insert(out.end(), extra.begin(), extra.end());
  p.EXIF_MakerNote.LoadFromBuffer(out.data(), out.size());
}

// The maker note block with the offsets of its out-of-line data moved to
// where the block lands in the file.
std::vector<uint8_t> PlacedMakerNote(const TLXTagData& note, uint32_t at) {
  std::vector<uint8_t> b = note.Bytes();
  if (b.size() < 2) return b;
  const uint32_t count = LXGetWordLE(b.data());
  for (uint32_t i = 0; i < count && 2 + 12 * size_t(i) + 12 <= b.size(); ++i) {
    uint8_t* e = &b[2 + 12 * size_t(i)];
    const int size = TiffTypeSize(LXGetWordLE(e + 2));
    const uint64_t bytes = uint64_t(size) * LXGetDWordLE(e + 4);
    if (bytes > 4) LXPutDWordLE(e + 8, LXGetDWordLE(e + 8) + at);
  }
  return b;
}

// Writes the EXIF sub-directory and returns its offset.
uint32_t WriteExifIfd(TTIFFOutBuffer& out, int64_t base, const TIOParamsVals& p, bool& ok) {
  TTIFFDirWriter t(out, base);
  // A field is written only with a value it can have: 0 stands for "not
  // read" where the field has no 0 (an exposure time, a colour space).
  auto positive = [&t](uint16_t tag, double v) {
    if (v > 0) t.Double(tag, v);
  };
  auto shortIn = [&t](uint16_t tag, int32_t v, int32_t lo, int32_t hi) {
    if (v >= lo && v <= hi) t.Short(tag, static_cast<uint32_t>(v));
  };
  // Versions and the one-byte source fields are UNDEFINED data.
  auto version = [&t](uint16_t tag, const std::string& v) {
    if (v.size() >= 4) t.Raw(tag, kTiffUndefined, 4, v.data(), 4);
  };
  auto undefinedByte = [&t](uint16_t tag, int32_t v) {
    if (v <= 0 || v > 255) return;
    const uint8_t b = static_cast<uint8_t>(v);
    t.Raw(tag, kTiffUndefined, 1, &b, 1);
  };
  positive(kTagExposureTime, p.EXIF_ExposureTime);
  positive(kTagFNumber, p.EXIF_FNumber);
  shortIn(kTagExposureProgram, p.EXIF_ExposureProgram, 0, 8);
  if (p.EXIF_ISOSpeedRatings[0] > 0) {
    std::vector<uint16_t> iso{static_cast<uint16_t>(p.EXIF_ISOSpeedRatings[0])};
    if (p.EXIF_ISOSpeedRatings[1] > 0) iso.push_back(static_cast<uint16_t>(p.EXIF_ISOSpeedRatings[1]));
    t.Shorts(kTagISOSpeedRatings, iso);
  }
  version(kTagExifVersion, p.EXIF_ExifVersion.size() >= 4 ? p.EXIF_ExifVersion.substr(0, 4) : std::string("0230"));
  t.Ascii(kTagDateTimeOriginal, p.EXIF_DateTimeOriginal);
  t.Ascii(kTagDateTimeDigitized, p.EXIF_DateTimeDigitized);
  positive(kTagCompressedBitsPerPixel, p.EXIF_CompressedBitsPerPixel);
  // The three values that EXIF defines as signed are written as signed
  // rationals, so that negative values read back as negative.
  t.Double(kTagShutterSpeedValue, p.EXIF_ShutterSpeedValue, kTiffSRational);
  t.Double(kTagApertureValue, p.EXIF_ApertureValue);
  t.Double(kTagBrightnessValue, p.EXIF_BrightnessValue, kTiffSRational);
  t.Double(kTagExposureBiasValue, p.EXIF_ExposureBiasValue, kTiffSRational);
  t.Double(kTagMaxApertureValue, p.EXIF_MaxApertureValue);
  t.Double(kTagSubjectDistance, p.EXIF_SubjectDistance);
  shortIn(kTagMeteringMode, p.EXIF_MeteringMode, 0, 255);
  shortIn(kTagLightSource, p.EXIF_LightSource, 0, 255);
  shortIn(kTagFlash, p.EXIF_Flash, 0, 0xFFFF);
  positive(kTagFocalLength, p.EXIF_FocalLength);
  t.Ascii(kTagSubsecTime, p.EXIF_SubsecTime);
  t.Ascii(kTagSubsecTimeOriginal, p.EXIF_SubsecTimeOriginal);
  t.Ascii(kTagSubsecTimeDigitized, p.EXIF_SubsecTimeDigitized);
  version(kTagFlashPixVersion, p.EXIF_FlashPixVersion.substr(0, 4));
  if (p.EXIF_ColorSpace == 1 || p.EXIF_ColorSpace == 0xFFFF) t.Short(kTagColorSpace, static_cast<uint32_t>(p.EXIF_ColorSpace));
  if (p.EXIF_ExifImageWidth > 0) t.Long(kTagExifImageWidth, static_cast<uint32_t>(p.EXIF_ExifImageWidth));
  if (p.EXIF_ExifImageHeight > 0) t.Long(kTagExifImageHeight, static_cast<uint32_t>(p.EXIF_ExifImageHeight));
  t.Ascii(kTagRelatedSoundFile, p.EXIF_RelatedSoundFile);
  positive(kTagFocalPlaneXResolution, p.EXIF_FocalPlaneXResolution);
  positive(kTagFocalPlaneYResolution, p.EXIF_FocalPlaneYResolution);
  shortIn(kTagFocalPlaneResolutionUnit, p.EXIF_FocalPlaneResolutionUnit, 1, 5);
  positive(kTagExposureIndex, p.EXIF_ExposureIndex);
  shortIn(kTagSensingMethod, p.EXIF_SensingMethod, 1, 8);
  undefinedByte(kTagFileSource, p.EXIF_FileSource);
  undefinedByte(kTagSceneType, p.EXIF_SceneType);
  if (!p.EXIF_UserCommentCode.empty() || !p.EXIF_UserComment.empty()) {
    std::string code = p.EXIF_UserCommentCode.substr(0, 8);
    code.resize(8, '\0');
    const std::string all = code + p.EXIF_UserComment;
    t.Raw(kTagUserComment, kTiffUndefined, static_cast<uint32_t>(all.size()), all.data(),
          static_cast<int64_t>(all.size()));
  }
  if (p.EXIF_MakerNote.Size() >= 12) {
    t.PadEven();
    const std::vector<uint8_t> note = PlacedMakerNote(p.EXIF_MakerNote, t.Here());
    t.Raw(kTagMakerNote, kTiffUndefined, static_cast<uint32_t>(note.size()), note.data(),
          static_cast<int64_t>(note.size()));
  }
  const uint32_t at = t.WriteIfd(0);
  ok = t.Ok();
  return at;
}

// Bytes per element of a TIFF field type and the unit its bytes swap in
// (0 for a type this reader does not know).
int ElementSize(uint16_t type, int& unit) {
  switch (type) {
    case 1: case 2: case 6: case 7: unit = 1; return 1;
    case 3: case 8: unit = 2; return 2;
    case 4: case 9: case 11: unit = 4; return 4;
    case 5: case 10: unit = 4; return 8;
    case 12: unit = 8; return 8;
    default: unit = 0; return 0;
  }
}

uint32_t Get16(const uint8_t* p, bool be) { return be ? LXGetWordBE(p) : LXGetWordLE(p); }
uint32_t Get32(const uint8_t* p, bool be) { return be ? LXGetDWordBE(p) : LXGetDWordLE(p); }

bool HoldsImage(TLXBitmap* b) { return b != nullptr && !b->IsEmpty() && b->Width() > 0 && b->Height() > 0; }

bool IsExifPayload(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 6 && std::memcmp(data, kExifPrefix, 5) == 0;
}

// The fields of the first directory of an EXIF block's TIFF structure (its
// EXIF sub-directory included, its orientation into EXIF_Orientation, 1 when
// absent); the number of directories of the chain, 0 when there is none to
// read. An error while reading the tags (no memory) keeps what was read.
int ReadFirstDirectory(TLXStream& tiff, TIOExifFields& exif) {
  int64_t first = -1;
  const TTIFFChainInfo chain = TiffWalkChain(tiff, 0, [&first](int index, int64_t offset) {
    if (index == 0) first = offset;
    return true;
  });
  if (!chain.Valid || first < 0) return 0;
  try {
    TTIFFDir dir(tiff, 0, chain.BigEndian);
    dir.Load(first);
    ExifReadSubDirectory(dir, exif);
    ExifReadMainTags(dir, exif);
    exif.EXIF_Orientation = int(dir.Integer(kTagOrientation, 0, 1));
  } catch (const std::exception&) {
  }
  return chain.Count;
}

// A thumbnail directory that holds only the place of a JPEG stream (513,
// 514) and no image size, as cameras and tagging tools write it: the JPEG
// stream is decoded as it stands.
void ReadBareThumbnail(TLXStream& tiff, TLXBitmap& thumb) {
  const TExifThumbnailDecoder decode = ExifThumbnailDecoder;
  if (decode == nullptr) return;
  int64_t second = -1;
  const TTIFFChainInfo chain = TiffWalkChain(tiff, 0, [&second](int index, int64_t offset) {
    if (index == 1) second = offset;
    return index < 1;
  });
  if (!chain.Valid || second < 0) return;
  TTIFFDir dir(tiff, 0, chain.BigEndian);
  if (!dir.Load(second)) return;
  const int64_t at = dir.Integer(kTagJPEGInterchangeFormat);
  const int64_t length = dir.Integer(kTagJPEGInterchangeFormatLength);
  if (at <= 0 || length <= 0 || at > tiff.Size() || length > tiff.Size() - at) return;
  std::vector<uint8_t> jpeg(static_cast<size_t>(length));
  if (!dir.ReadAt(at, jpeg.data(), length)) return;
  // The size limit the page decoder keeps holds here too: a stream the TIFF
  // reader refused as too large is not taken this way.
  if (!decode(jpeg.data(), jpeg.size(), thumb) || thumb.Width() > kMaxThumbnailSide ||
      thumb.Height() > kMaxThumbnailSide)
    thumb.Free();
}

// The second image of the structure (`count` directories), when there is one:
// the page as the TIFF codec reads it, else the bare JPEG stream it points to.
void ReadThumbnail(TLXStream& tiff, int count, TLXBitmap& thumb) {
  if (count <= 1) return;
  if (const TExifThumbnailPageDecoder decode = ExifThumbnailPageDecoder; decode != nullptr) {
    tiff.SetPosition(0);
    if (!decode(tiff, 1, thumb)) thumb.Free();
  }
  if (!HoldsImage(&thumb)) ReadBareThumbnail(tiff, thumb);
}

// IFD 0 of the structure: the header, the main tags with their
// sub-directories and the directory; the offset of its next-IFD field.
bool WriteMainDirectory(TLXStream& stream, const TIOParamsVals& params, int64_t& nextField) {
  TTIFFOutBuffer out(stream);
  TTIFFDirWriter t(out, 0);
  const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  t.Write(placeholder, 8);
  ExifWriteMainTags(t, params);
  if (!t.Ok()) return false;
  t.PadEven();
  const uint32_t ifd = t.WriteIfd(0);
  const int64_t end = out.Position();
  if (!out.Flush() || !t.Ok()) return false;
  nextField = end - 4;
  uint8_t header[8] = {'I', 'I', 42, 0};
  LXPutDWordLE(header + 4, ifd);
  stream.SetPosition(0);
  if (stream.Write(header, 8) != 8) return false;
  stream.SetPosition(end);
  return true;
}

// IFD 1 at the end of the stream, linked from the field at nextField: the
// thumbnail as one JPEG interchange stream, with the tags the TIFF writer
// gives such a page (300 dpi, three 8-bit RGB samples, old-style JPEG).
bool AppendThumbnail(TLXStream& stream, int64_t nextField, const std::vector<uint8_t>& jpeg, int width, int height) {
  stream.Seek(0, soFromEnd);
  TTIFFOutBuffer out(stream);
  TTIFFDirWriter t(out, 0);
  t.Rational(kTagXResolution, LXDefaultDpi, 1);
  t.Rational(kTagYResolution, LXDefaultDpi, 1);
  t.Short(kTagResolutionUnit, 2);
  t.Long(kTagImageWidth, static_cast<uint32_t>(width));
  t.Long(kTagImageLength, static_cast<uint32_t>(height));
  t.Shorts(kTagBitsPerSample, {8, 8, 8});
  t.Short(kTagCompression, kTiffCompOJPEG);
  t.Short(kTagPhotometric, kTiffPhotoRGB);
  TiffWriteJpegInterchange(t, jpeg, height);
  t.Short(kTagSamplesPerPixel, 3);
  t.Long(kTagNewSubfileType, 0);
  if (!t.Ok()) return false;
  t.PadEven();
  const uint32_t ifd = t.WriteIfd(0);
  const int64_t end = out.Position();
  if (!out.Flush() || !t.Ok()) return false;
  uint8_t link[4];
  LXPutDWordLE(link, ifd);
  stream.SetPosition(nextField);
  if (stream.Write(link, 4) != 4) return false;
  stream.SetPosition(end);
  return true;
}

const int kUndoOrientation[9] = {1, 1, 2, 3, 4, 5, 8, 7, 6};

}  // namespace

// --- the tags of a directory ------------------------------------------------------

void ExifReadMainTags(const TTIFFDir& d, TIOExifFields& p) {
  if (d.Has(kTagResolutionUnit)) p.EXIF_ResolutionUnit = int(d.Integer(kTagResolutionUnit, 0, 2));
  if (d.Has(kTagXResolution)) p.EXIF_XResolution = d.Rational(kTagXResolution);
  if (d.Has(kTagYResolution)) p.EXIF_YResolution = d.Rational(kTagYResolution);
  d.String(kTagMake, p.EXIF_Make);
  d.String(kTagModel, p.EXIF_Model);
  d.String(kTagDateTime, p.EXIF_DateTime);
  d.String(kTagSoftware, p.EXIF_Software);
  d.String(kTagArtist, p.EXIF_Artist);
  d.WideString(kTagXPTitle, p.EXIF_XPTitle);
  d.WideString(kTagXPComment, p.EXIF_XPComment);
  d.WideString(kTagXPAuthor, p.EXIF_XPAuthor);
  d.WideString(kTagXPKeywords, p.EXIF_XPKeywords);
  d.WideString(kTagXPSubject, p.EXIF_XPSubject);
  for (uint32_t i = 0; i < 2 && d.Has(kTagWhitePoint); ++i) p.EXIF_WhitePoint[i] = d.Rational(kTagWhitePoint, i);
  for (uint32_t i = 0; i < 6 && d.Has(kTagPrimaryChromaticities); ++i)
    p.EXIF_PrimaryChromaticities[i] = d.Rational(kTagPrimaryChromaticities, i);
  for (uint32_t i = 0; i < 3 && d.Has(kTagYCbCrCoefficients); ++i)
    p.EXIF_YCbCrCoefficients[i] = d.Rational(kTagYCbCrCoefficients, i);
  for (uint32_t i = 0; i < 6 && d.Has(kTagReferenceBlackWhite); ++i)
    p.EXIF_ReferenceBlackWhite[i] = d.Rational(kTagReferenceBlackWhite, i);
  if (d.Has(kTagYCbCrPositioning)) p.EXIF_YCbCrPositioning = ClampInt(d.Integer(kTagYCbCrPositioning));
  d.String(kTagCopyright, p.EXIF_Copyright);
}

void ExifReadSubDirectory(const TTIFFDir& ifd0, TIOExifFields& exif) {
  const int64_t at = ifd0.Integer(kTagExifIFD);
  if (at <= 0) return;
  TTIFFDir sub(ifd0.Stream(), ifd0.Base(), ifd0.BigEndian());
  if (!sub.Load(at)) return;
  exif.EXIF_HasEXIFData = true;
  ReadExifDir(sub, exif);
}

void ExifWriteMainTags(TTIFFDirWriter& t, const TIOParamsVals& p) {
  if (!p.EXIF_HasEXIFData) {
    t.Ascii(kTagImageDescription, p.TIFF_ImageDescription);
    t.Rational(kTagXResolution, p.DpiX() > 0 ? p.DpiX() : LXDefaultDpi, 1);
    t.Rational(kTagYResolution, p.DpiY() > 0 ? p.DpiY() : LXDefaultDpi, 1);
    t.Short(kTagResolutionUnit, 2);
    return;
  }
  t.Ascii(kTagImageDescription, p.EXIF_ImageDescription);
  if (p.EXIF_XResolution != 0) t.Rational(kTagXResolution, LXTrunc(p.EXIF_XResolution), 1);
  if (p.EXIF_YResolution != 0) t.Rational(kTagYResolution, LXTrunc(p.EXIF_YResolution), 1);
  t.Short(kTagOrientation, static_cast<uint32_t>(p.TIFF_Orientation()));
  t.Short(kTagResolutionUnit, 2);
  t.Ascii(kTagSoftware, p.EXIF_Software);
  t.Wide(kTagXPTitle, p.EXIF_XPTitle);
  t.Wide(kTagXPComment, p.EXIF_XPComment);
  t.Wide(kTagXPAuthor, p.EXIF_XPAuthor);
  t.Wide(kTagXPKeywords, p.EXIF_XPKeywords);
  t.Wide(kTagXPSubject, p.EXIF_XPSubject);
  t.Ascii(kTagArtist, p.EXIF_Artist);
  t.Ascii(kTagMake, p.EXIF_Make);
  t.Ascii(kTagModel, p.EXIF_Model);
  t.Ascii(kTagDateTime, p.EXIF_DateTime);
  // Colour statements only with values a colour space can have: all
  // coordinates above 0, coefficients above 0, each white above its black.
  auto allPositive = [](const auto& v) { return std::all_of(v.begin(), v.end(), [](double x) { return x > 0; }); };
  if (allPositive(p.EXIF_WhitePoint)) t.Rationals(kTagWhitePoint, p.EXIF_WhitePoint.data(), 2);
  if (p.EXIF_YCbCrPositioning == 1 || p.EXIF_YCbCrPositioning == 2)
    t.Short(kTagYCbCrPositioning, static_cast<uint32_t>(p.EXIF_YCbCrPositioning));
  if (allPositive(p.EXIF_PrimaryChromaticities))
    t.Rationals(kTagPrimaryChromaticities, p.EXIF_PrimaryChromaticities.data(), 6);
  if (allPositive(p.EXIF_YCbCrCoefficients)) t.Rationals(kTagYCbCrCoefficients, p.EXIF_YCbCrCoefficients.data(), 3);
  const auto& rbw = p.EXIF_ReferenceBlackWhite;
  if (rbw[1] > rbw[0] && rbw[3] > rbw[2] && rbw[5] > rbw[4])
    t.Rationals(kTagReferenceBlackWhite, rbw.data(), 6);
  t.Ascii(kTagCopyright, p.EXIF_Copyright);
  bool ok = true;
  const uint32_t at = WriteExifIfd(t.Out(), t.Base(), p, ok);
  if (!ok) t.Fail("the EXIF directory could not be written");
  t.Long(kTagExifIFD, at);
  if (p.EXIF_GPSInfo.Size() >= 6) {
    t.PadEven();
    const std::vector<uint8_t> gps = PlacedMakerNote(p.EXIF_GPSInfo, t.Here());
    t.Long(kTagGPSIFD, t.WriteData(gps.data(), static_cast<int64_t>(gps.size())));
  }
}

// --- the EXIF block -------------------------------------------------------------------

std::vector<uint8_t> ExifExtractGpsIfd(const uint8_t* tiff, size_t size) {
  if (tiff == nullptr || size < 8) return {};
  bool be;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    be = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    be = true;
  else
    return {};
  if (Get16(tiff + 2, be) != 42) return {};
  // An IFD at `at`: its entry count, when the whole table lies in the data.
  auto entries = [&](uint64_t at) -> int {
    if (at + 2 > size) return -1;
    const uint32_t n = Get16(tiff + at, be);
    if (at + 2 + uint64_t(n) * 12 > size) return -1;
    return static_cast<int>(n);
  };
  const uint64_t ifd0 = Get32(tiff + 4, be);
  const int n0 = entries(ifd0);
  uint64_t gps = 0;
  for (int i = 0; i < n0; ++i) {
    const uint8_t* e = tiff + ifd0 + 2 + 12 * size_t(i);
    if (Get16(e, be) == kTagGPSIFD) gps = Get32(e + 8, be);
  }
  const int n = gps != 0 ? entries(gps) : -1;
  if (n <= 0) return {};

  // Entries first, then the out-of-line values in entry order.
  struct TEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;  // little-endian
  };
  std::vector<TEntry> kept;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = tiff + gps + 2 + 12 * size_t(i);
    TEntry t{static_cast<uint16_t>(Get16(e, be)), static_cast<uint16_t>(Get16(e + 2, be)), Get32(e + 4, be), {}};
    int unit;
    const int element = ElementSize(t.type, unit);
    const uint64_t bytes = uint64_t(element) * t.count;
    if (element == 0 || bytes == 0 || bytes > 65536) continue;
    const uint8_t* src = e + 8;
    if (bytes > 4) {
      const uint64_t at = Get32(e + 8, be);
      if (at > size || bytes > size - at) continue;
      src = tiff + at;
    }
    t.bytes.assign(src, src + bytes);
    if (be && unit > 1)
      for (size_t k = 0; k + unit <= t.bytes.size(); k += unit) std::reverse(&t.bytes[k], &t.bytes[k + unit]);
    kept.push_back(std::move(t));
  }
  if (kept.empty()) return {};
  std::vector<uint8_t> out(2 + kept.size() * 12 + 4, 0);
  LXPutWordLE(out.data(), static_cast<uint32_t>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    uint8_t* e = &out[2 + 12 * i];
    const TEntry& t = kept[i];
    LXPutWordLE(e, t.tag);
    LXPutWordLE(e + 2, t.type);
    LXPutDWordLE(e + 4, t.count);
    if (t.bytes.size() <= 4) {
      std::memcpy(e + 8, t.bytes.data(), t.bytes.size());
    } else {
      if (out.size() % 2 != 0) out.push_back(0);
      LXPutDWordLE(e + 8, static_cast<uint32_t>(out.size()));
      out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
  }
  return out;
}

int ExifPayloadOrientation(const uint8_t* data, size_t size) {
  if (!IsExifPayload(data, size)) return 1;
  try {
    TLXMemStream tiff(data + 6, static_cast<int64_t>(size - 6));
    TIOExifFields read;
    if (ReadFirstDirectory(tiff, read) < 1) return 1;
    return read.EXIF_Orientation >= 1 && read.EXIF_Orientation <= 8 ? read.EXIF_Orientation : 1;
  } catch (const ELXException&) {
    return 1;
  }
}

bool ExifParsePayload(const uint8_t* data, size_t size, TIOParamsVals& params) {
  if (!IsExifPayload(data, size)) return false;
  try {
    TLXMemStream tiff(data + 6, static_cast<int64_t>(size - 6));
    TIOExifFields read;
    const int count = ReadFirstDirectory(tiff, read);
    if (count < 1) return false;

    static_cast<TIOExifFields&>(params) = read;
    params.EXIF_HasEXIFData = true;
    params.EXIF_GPSInfo.Bytes() = ExifExtractGpsIfd(data + 6, size - 6);
    // The orientation goes through its setter so that a later save writes
    // the value the file had.
    if (read.EXIF_Orientation >= 1 && read.EXIF_Orientation <= 8) params.SetTIFF_Orientation(read.EXIF_Orientation);

    if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TLXBitmap>();
    params.EXIF_Bitmap->Free();
    ReadThumbnail(tiff, count, *params.EXIF_Bitmap);
    if (HoldsImage(params.EXIF_Bitmap.get()))
      LXAdjustOrientation(*params.EXIF_Bitmap, params.EXIF_Orientation);
    else
      params.EXIF_Bitmap.reset();
    return true;
  } catch (const ELXException&) {
    // An EXIF block whose TIFF structure cannot be taken is ignored.
    return false;
  }
}

std::vector<uint8_t> ExifBuildTiff(const TIOParamsVals& params) {
  TLXMemoryStream tiff;
  int64_t nextField = 0;
  if (!WriteMainDirectory(tiff, params, nextField)) return {};
  const TExifThumbnailEncoder encode = ExifThumbnailEncoder;
  if (HoldsImage(params.EXIF_Bitmap.get()) && encode != nullptr) {
    // The parse turned the thumbnail upright; it goes back stored the way
    // the orientation tag says, as it came.
    const int o = params.EXIF_Orientation;
    TLXBitmap* thumb = params.EXIF_Bitmap.get();
    std::unique_ptr<TLXBitmap> stored;
    if (o >= 2 && o <= 8) {
      stored = std::make_unique<TLXBitmap>();
      stored->Assign(thumb);
      LXAdjustOrientation(*stored, kUndoOrientation[o]);
      thumb = stored.get();
    }
    // Without its thumbnail the block is still worth keeping.
    const std::vector<uint8_t> jpeg = encode(*thumb, params.TIFF_JPEGQuality);
    if (!jpeg.empty()) {
      const std::vector<uint8_t> main = tiff.Data();
      if (!AppendThumbnail(tiff, nextField, jpeg, thumb->Width(), thumb->Height())) {
        tiff.SetSize(0);
        tiff.SetPosition(0);
        tiff.Write(main.data(), static_cast<int64_t>(main.size()));
      }
    }
  }
  return tiff.Data();
}

std::vector<uint8_t> ExifBuildPayload(const TIOParamsVals& params) {
  const std::vector<uint8_t> tiff = ExifBuildTiff(params);
  if (tiff.empty()) return {};
  std::vector<uint8_t> out(kExifPrefix, kExifPrefix + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}
