#include "imaging/codecs/metafile/metaformats.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/platform/lxcanvas.h"
#include "imaging/platform/metafile.h"
#include "imaging/platform/wmfplay.h"

bool IsEmfStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[100];
  if (LXReadUpTo(stream, h, sizeof h) < 44) return false;
  return LXGetDWordLE(h) == 1 && LXGetDWordLE(h + 40) == 0x464D4520;
}

bool IsWmfStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[40];
  const int64_t n = LXReadUpTo(stream, h, sizeof h);
  std::string reason;
  return WmfCheckHeader(h, static_cast<size_t>(n), reason) != 0;
}

// --- the reader ------------------------------------------------------------------------

namespace {

// a * b div c on 32-bit integers (the product wraps like the original's);
// 0 when c is 0.
int32_t MulDiv32(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  if (c == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(product));
  return product / c;
}

constexpr int kMetafileMaxSide = 16000;
constexpr TColor kMetafileAlphaKey = 0x010203;  // red 3, green 2, blue 1

}  // namespace

void IOReadMetafile(TIOFileReadCall& call) {
  const int width = call.Width, height = call.Height;
  if (width == 0 || height == 0) return;
  TIOParamsVals& params = call.Params;
  params.ResetInfo();
  TLXMetafile meta;
  meta.LoadFromFile(call.FileName);
  const int32_t w = meta.Width(), h = meta.Height();
  if (call.ParamsOnly) {
    if (w <= 0 || h <= 0) {
      call.Progress.Abort("metafile frame of " + std::to_string(w) + " x " + std::to_string(h) + " holds no picture");
      return;
    }
    params.FileName = call.FileName;
    params.FileType = meta.Enhanced() ? lxftEMF : lxftWMF;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.Width = w;
    params.Height = h;
    params.SetDpiUnknown();
    params.FreeColorMap();
    return;
  }
  int32_t newW = w, newH = h;
  if (width >= 0 && height >= 0) {
    newW = width, newH = height;
  } else if (width < 0 && height >= 0) {
    newW = MulDiv32(height, w, h), newH = height;
  } else if (height < 0 && width >= 0) {
    newH = MulDiv32(width, h, w), newW = width;
  }
  if (params.META_OnHeader && w > 0 && h > 0) params.META_OnHeader(params, w, h, newW, newH);
  // A size that wrapped below zero cannot be drawn either.
  if (newW <= 0 || newH <= 0) {
    call.Progress.Abort("metafile of " + std::to_string(w) + " x " + std::to_string(h) + " gives an empty image of " +
                        std::to_string(newW) + " x " + std::to_string(newH));
    return;
  }
  if (newW > kMetafileMaxSide || newH > kMetafileMaxSide) {
    if (newW < newH) {
      newW = static_cast<int32_t>(std::max<int64_t>(1, int64_t(newW) * kMetafileMaxSide / newH));
      newH = kMetafileMaxSide;
    } else {
      newH = static_cast<int32_t>(std::max<int64_t>(1, int64_t(newH) * kMetafileMaxSide / newW));
      newW = kMetafileMaxSide;
    }
  }
  // The drawing canvas (and the second one for transparency) count against
  // the pixel limit together with the image.
  const int64_t buffers = call.WithAlpha ? 3 : 2;
  if (int64_t(newW) * newH * buffers > LXMaxPixels.Get()) {
    call.Progress.Abort("metafile drawn at " + std::to_string(newW) + " x " + std::to_string(newH) + " needs " +
                        std::to_string(buffers) + " buffers of that size, over the pixel limit of " +
                        std::to_string(LXMaxPixels.Get()));
    return;
  }
  meta.SetWidth(newW);
  meta.SetHeight(newH);
  TLXBitmap& bitmap = call.Bitmap;
  {
    TLXCanvas canvas(newW, newH);
    params.FileName = call.FileName;
    params.FileType = meta.Enhanced() ? lxftEMF : lxftWMF;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.Width = canvas.Width();
    params.Height = canvas.Height();
    params.SetDpiUnknown();
    params.FreeColorMap();
    canvas.Fill(call.Background);
    meta.Draw(canvas, 0, 0);
    canvas.CopyTo(bitmap);
    bitmap.RemoveAlphaChannel();
  }
  if (call.WithAlpha) {
    TLXCanvas keyed(newW, newH);
    keyed.Fill(kMetafileAlphaKey);
    meta.Draw(keyed, 0, 0);
    TLXBitmap* alpha = bitmap.AlphaChannel();
    const TRGB key = TColor2TRGB(kMetafileAlphaKey);
    for (int y = 0; y < newH; ++y) {
      uint8_t* row = alpha->Scanline(y);
      for (int x = 0; x < newW; ++x) {
        const TRGB c = keyed.Pixel(x, y);
        row[x] = (c.r == key.r && c.g == key.g && c.b == key.b) ? 0 : 255;
      }
    }
    alpha->SyncFull();
  }
  call.ImageChanged = true;
}

// --- format descriptors -----------------------------------------------------------------
// Metafiles are read from files only; they have no stream reader.

namespace {
bool IsWmfSignature(TLXStream& stream, const TLXDetectHead&) { return IsWmfStream(stream); }
bool IsEmfSignature(TLXStream& stream, const TLXDetectHead&) { return IsEmfStream(stream); }
}  // namespace

const TLXFormatDescriptor WmfFormat = {
    .Code = lxftWMF,
    .Name = "Windows Metafile",
    .Extensions = "WMF",
    .ReadFile = &IOReadMetafile,
    .FileOnly = true,
    .Tests = {{&IsWmfSignature, TLXDetectPriority::Signature}},
};

const TLXFormatDescriptor EmfFormat = {
    .Code = lxftEMF,
    .Name = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .ReadFile = &IOReadMetafile,
    .FileOnly = true,
    .Tests = {{&IsEmfSignature, TLXDetectPriority::Signature}},
};
