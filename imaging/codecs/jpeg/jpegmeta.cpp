#include "imaging/codecs/jpeg/jpegmeta.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/metadata/iptcdata.h"
#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/codecs/tiff/tifftags.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "imaging/processing/orientation.h"

namespace {

const uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// "Photoshop 3.0" with its zero, the resource signature, the IPTC resource
// number and an empty (padded) name.
const uint8_t kPhotoshopHeader[22] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                                      '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};

bool HoldsImage(const std::unique_ptr<TLXBitmap>& b) {
  return b && !b->IsEmpty() && b->Width() > 0 && b->Height() > 0;
}

// A thumbnail directory that holds only the place of a JPEG stream (513,
// 514) and no image size, as cameras and tagging tools write it: the JPEG
// stream is decoded as it stands.
void ReadBareThumbnail(TLXStream& tiff, TLXBitmap& thumb) {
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
  TLXMemStream js(jpeg.data(), length);
  TIOParamsVals jp(nullptr);
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadJpegStream(js, nullptr, thumb, false, false, false, false, progress, jp);
  if (aborting) thumb.Free();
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

const char kXmpName[] = "http://ns.adobe.com/xap/1.0/";

}  // namespace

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

std::string JpegXmpPacket(const TIOParamsVals& params) {
  const TLXMarkerList& list = params.JPEG_MarkerList;
  const size_t name = sizeof kXmpName;  // with its zero
  for (int i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xE1) continue;
    const uint8_t* d = list.MarkerData(i);
    const size_t n = static_cast<size_t>(list.MarkerLength(i));
    if (d == nullptr || n <= name || std::memcmp(d, kXmpName, name) != 0) continue;
    return std::string(reinterpret_cast<const char*>(d) + name, n - name);
  }
  return {};
}

namespace {

// The fields of the first directory of an EXIF block's TIFF structure into
// tmp (parameters only); the number of directories, 0 when there is none to
// read. The EXIF directory carries no image size, so the parameters-only read
// reports failure for it; what counts is that the first directory was there.
int ReadExifFields(TLXStream& tiff, TIOParamsVals& tmp) {
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TLXMask* mask = nullptr;
  int count = 0;
  ReadTiffStream(nullptr, tiff, count, false, true, true, mask, true, progress, &tmp);
  delete mask;
  return count;
}

}  // namespace

int JpegExifOrientation(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 6 || std::memcmp(data, kExifPrefix, 5) != 0) return 1;
  try {
    TLXMemStream tiff(data + 6, static_cast<int64_t>(size - 6));
    TIOParamsVals tmp(nullptr);
    if (ReadExifFields(tiff, tmp) < 1) return 1;
    return tmp.EXIF_Orientation >= 1 && tmp.EXIF_Orientation <= 8 ? tmp.EXIF_Orientation : 1;
  } catch (const ELXException&) {
    return 1;
  }
}

bool JpegParseExifPayload(const uint8_t* data, size_t size, TIOParamsVals& params) {
  if (data == nullptr || size < 6 || std::memcmp(data, kExifPrefix, 5) != 0) return false;
  try {
    TLXMemStream tiff(data + 6, static_cast<int64_t>(size - 6));
    TIOParamsVals tmp(params.Owner);
    const int count = ReadExifFields(tiff, tmp);
    if (count < 1) return false;

    static_cast<TIOExifFields&>(params) = static_cast<const TIOExifFields&>(tmp);
    params.EXIF_HasEXIFData = true;
    params.EXIF_GPSInfo.Bytes() = ExifExtractGpsIfd(data + 6, size - 6);
    // The orientation goes through its setter so that a later save writes
    // the value the file had.
    if (tmp.EXIF_Orientation >= 1 && tmp.EXIF_Orientation <= 8) params.SetTIFF_Orientation(tmp.EXIF_Orientation);

    // The thumbnail: the second image of the structure, when there is one.
    if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TLXBitmap>();
    params.EXIF_Bitmap->Free();
    if (count > 1) {
      tiff.SetPosition(0);
      tmp.SetImageIndex(1);
      TLXAbortFlag aborting{false};
      TProgressRec progress;
      progress.Aborting = &aborting;
      TLXMask* mask = nullptr;
      int images = count;
      ReadTiffStream(params.EXIF_Bitmap.get(), tiff, images, true, true, true, mask, false, progress, &tmp);
      delete mask;
      if (aborting) params.EXIF_Bitmap->Free();
      if (!HoldsImage(params.EXIF_Bitmap)) ReadBareThumbnail(tiff, *params.EXIF_Bitmap);
    }
    if (HoldsImage(params.EXIF_Bitmap))
      LXAdjustOrientation(*params.EXIF_Bitmap, params.EXIF_Orientation);
    else
      params.EXIF_Bitmap.reset();
    return true;
  } catch (const ELXException&) {
    // An EXIF block the TIFF reader cannot take is ignored.
    return false;
  }
}

std::vector<uint8_t> JpegBuildExifPayload(TIOParamsVals& params) {
  TLXMemoryStream tiff;
  TLXAbortFlag aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteTiffStream(tiff, false, nullptr, progress, params);
  if (aborting) return {};
  if (HoldsImage(params.EXIF_Bitmap)) {
    TIOParamsVals thumbParams(nullptr);
    thumbParams.TIFF_Compression = 6;
    thumbParams.TIFF_JPEGQuality = params.TIFF_JPEGQuality;
    thumbParams.SetImageIndex(1);
    tiff.SetPosition(0);
    // The parse turned the thumbnail upright; it goes back stored the way
    // the orientation tag says, as it came.
    static const int kUndo[9] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
    const int o = params.EXIF_Orientation;
    TLXBitmap* thumb = params.EXIF_Bitmap.get();
    std::unique_ptr<TLXBitmap> stored;
    if (o >= 2 && o <= 8) {
      stored = std::make_unique<TLXBitmap>();
      stored->Assign(thumb);
      LXAdjustOrientation(*stored, kUndo[o]);
      thumb = stored.get();
    }
    WriteTiffStream(tiff, true, thumb, progress, thumbParams);
    // Without its thumbnail the block is still worth keeping.
    if (aborting) {
      aborting = false;
      tiff.SetSize(0);
      tiff.SetPosition(0);
      WriteTiffStream(tiff, false, nullptr, progress, params);
      if (aborting) return {};
    }
  }
  std::vector<uint8_t> out(kExifPrefix, kExifPrefix + 6);
  out.insert(out.end(), tiff.Data().begin(), tiff.Data().end());
  return out;
}

void JpegParseIptcPayload(const uint8_t* data, size_t size, TIOParamsVals& params) {
  if (data == nullptr) size = 0;
  IptcDecodeDatasets(data, size, params.IPTC_Info);
}

std::vector<uint8_t> JpegBuildIptcPayload(TIOParamsVals& params) {
  const std::vector<uint8_t> sets = IptcEncodeDatasets(params.IPTC_Info);
  if (sets.empty()) return {};
  std::vector<uint8_t> out(kPhotoshopHeader, kPhotoshopHeader + sizeof kPhotoshopHeader);
  uint8_t len[4];
  LXPutDWordBE(len, static_cast<uint32_t>(sets.size()));
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), sets.begin(), sets.end());
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}
