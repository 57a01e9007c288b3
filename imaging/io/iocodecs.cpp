#include "imaging/io/iocodecs.h"

#include "imaging/codecs/bmpfilt.h"
#include "imaging/codecs/giffilter.h"
#include "imaging/codecs/icofilt.h"
#include "imaging/codecs/jpegfilt.h"
#include "imaging/codecs/lxtgafil.h"
#include "imaging/codecs/pcxfilter.h"
#include "imaging/codecs/pngfilt.h"
#include "imaging/codecs/pngfiltw.h"
#include "imaging/codecs/tiffilt.h"
#include "imaging/codecs/tiffiltw.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"

namespace {

// A format whose codec is not part of the library yet: nothing is read or
// written and the call reports failure.
void CodecNotAvailable(TIOCodecCall& call) { call.Progress.Abort(); }

// --- the codecs' entry points ------------------------------------------------------
// Writers make the image what their codec takes before calling it: JPEG, TGA,
// icon and JPEG 2000 convert to lx24RGB unless the image is lx24RGB or lx1g
// (PNM also keeps lxRGB48); JPEG refreshes its IPTC and EXIF markers; PNG and
// TGA hand an alpha channel over as a mask.

void ReadBMP(TIOCodecCall& call) {
  ReadBmpStream(call.Stream, call.Bitmap, call.Size, false, TMaskSlot(call.Mask), call.ParamsOnly, call.Progress,
                call.Params);
}
void WriteBMP(TIOCodecCall& call) { WriteBmpStream(call.Stream, call.Bitmap, call.Params, call.Progress); }

constexpr int kCodes = lxftRawPixels + 1;

// One row per file type code, filled where a codec exists. TIFF, GIF, JPEG,
// PCX, DCX, ICO, CUR, PNG, TGA, PNM, JPEG 2000, WBMP, camera RAW, raw pixels,
// PostScript and PDF join as their codecs arrive.
TIOCodecProcs gTable[kCodes] = {
    /* 0 unknown */ {},
    /* 1 TIFF */ {&IOReadTiff, &IOWriteTiff},
    /* 2 GIF */ {&IOReadGif, &IOWriteGif},
    /* 3 JPEG */ {&IOReadJpeg, &IOWriteJpeg},
    /* 4 PCX */ {&IOReadPcx, &IOWritePcx},
    /* 5 BMP */ {&ReadBMP, &WriteBMP},
    /* 6 ICO */ {&IOReadIco, &IOWriteIco},
    /* 7 CUR */ {&IOReadCur, nullptr},
    /* 8 PNG */ {&IOReadPng, &IOWritePng},
    /* 9 WMF: metafile player, file only */ {},
    /* 10 EMF */ {},
    /* 11 TGA */ {&IOReadTga, &IOWriteTga},
    /* 12 PNM */ {},
    /* 13 JP2 */ {},
    /* 14 J2K */ {},
    /* 15 AVI: video decoder, file only */ {},
    /* 16 WBMP */ {},
    /* 17 PS */ {},
    /* 18 PDF */ {},
    /* 19 DCX */ {&IOReadDcx, &IOWriteDcx},
    /* 20 RAW */ {},
    /* 21 raw pixels */ {},
};

}  // namespace

TIOCodecProcs& IOCodecProcs(int fileType) {
  static TIOCodecProcs none;
  if (fileType < 0 || fileType >= kCodes) {
    none = {};
    return none;
  }
  return gTable[fileType];
}

void IOReadFormat(int fileType, TIOCodecCall& call) {
  TIOCodecProc read = IOCodecProcs(fileType).Read;
  if (read != nullptr)
    read(call);
  else
    CodecNotAvailable(call);
}

void IOWriteFormat(int fileType, TIOCodecCall& call) {
  TIOCodecProc write = IOCodecProcs(fileType).Write;
  if (write != nullptr)
    write(call);
  else
    CodecNotAvailable(call);
}
