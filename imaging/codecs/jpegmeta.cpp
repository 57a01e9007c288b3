#include "imaging/codecs/jpegmeta.h"

#include <cstring>
#include <memory>

#include "imaging/codecs/iptcdata.h"
#include "imaging/codecs/jpegfilt.h"
#include "imaging/codecs/tiffilt.h"
#include "imaging/codecs/tifftags.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lxprogress.h"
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

}  // namespace

bool JpegParseExifPayload(const uint8_t* data, size_t size, TIOParamsVals& params) {
  if (data == nullptr || size < 6 || std::memcmp(data, kExifPrefix, 5) != 0) return false;
  try {
    TLXMemStream tiff(data + 6, static_cast<int64_t>(size - 6));
    TIOParamsVals tmp(params.Owner);
    TLXAbortFlag aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TLXMask* mask = nullptr;
    int count = 0;
    ReadTiffStream(nullptr, tiff, count, false, true, true, mask, true, progress, &tmp);
    delete mask;
    mask = nullptr;
    // The EXIF directory carries no image size, so the parameters-only read
    // reports failure for it; what counts is that the first directory was
    // there to read.
    if (count < 1) return false;

    static_cast<TIOExifFields&>(params) = static_cast<const TIOExifFields&>(tmp);
    params.EXIF_HasEXIFData = true;
    // The orientation goes through its setter so that a later save writes
    // the value the file had.
    if (tmp.EXIF_Orientation >= 1 && tmp.EXIF_Orientation <= 8) params.SetTIFF_Orientation(tmp.EXIF_Orientation);

    // The thumbnail: the second image of the structure, when there is one.
    if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TLXBitmap>();
    params.EXIF_Bitmap->Free();
    if (count > 1) {
      tiff.SetPosition(0);
      tmp.SetImageIndex(1);
      aborting = false;
      progress.Counter = 0;
      ReadTiffStream(params.EXIF_Bitmap.get(), tiff, count, true, true, true, mask, false, progress, &tmp);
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
