#include "imaging/codecs/ico/icocodec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/bmp/bmpcodec.h"
#include "imaging/codecs/png/pngread.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/numerics.h"
#include "imaging/model/quantizer.h"
#include "imaging/processing/resample.h"
#include "imaging/processing/sampledepth.h"

namespace {

constexpr int kHeaderBytes = 6;
constexpr int kEntryBytes = 16;
constexpr int kDibHeaderBytes = 40;

bool IsIconDirectory(TLXStream& stream, uint16_t wantedType) {
  TLXStreamPosGuard guard(stream);
  if (stream.Size() - guard.Start() < 23) return false;
  uint8_t h[kHeaderBytes];
  if (LXReadUpTo(stream, h, kHeaderBytes) != kHeaderBytes) return false;
  const uint16_t count = LXGetWordLE(h + 4);
  if (LXGetWordLE(h) != 0 || LXGetWordLE(h + 2) != wantedType || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[kEntryBytes];
    if (LXReadUpTo(stream, e, kEntryBytes) != kEntryBytes) return false;
    const uint32_t entryEnd = kHeaderBytes + kEntryBytes * (i + 1);
    if (e[3] != 0 || LXGetDWordLE(e + 8) == 0 || LXGetDWordLE(e + 12) < entryEnd) return false;
  }
  return true;
}

struct TDirEntry {
  int Width = 0, Height = 0, ColorCount = 0, Planes = 0, BitCount = 0;
  uint32_t Bytes = 0, Offset = 0;
};

TDirEntry ParseEntry(const uint8_t* e) {
  TDirEntry d;
  d.Width = e[0];
  d.Height = e[1];
  d.ColorCount = e[2];
  d.Planes = LXGetWordLE(e + 4);
  d.BitCount = LXGetWordLE(e + 6);
  d.Bytes = LXGetDWordLE(e + 8);
  d.Offset = LXGetDWordLE(e + 12);
  return d;
}

// Smallest b with 2^b >= v (v >= 1).
int CeilLog2(int v) {
  int b = 0;
  while ((1 << b) < v) ++b;
  return b;
}

int PpmToDpi(int32_t ppm) {
  if (ppm < 1) return LXDefaultDpi;
  return static_cast<int>(LXRound(static_cast<long double>(ppm) / 100.0L * 2.54L));
}
int32_t DpiToPpm(int dpi) { return static_cast<int32_t>(LXRound(static_cast<long double>(dpi) / 2.54L * 100.0L)); }

int64_t ColorRowBytes(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }
int64_t MaskRowBytes(int64_t width) { return ((width + 31) / 32) * 4; }

bool MaskBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

enum class TIconKind { Icon, Cursor };

std::string Size(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// Decodes the rows of one entry (file rows bottom-up) into bitmap and mask.
// color and andMask hold height rows each (andMask empty for 24/32 bits).
void DecodeRows(TLXBitmap& bitmap, TLXMask* mask, const std::vector<uint8_t>& color,
                const std::vector<uint8_t>& andMask, int width, int height, int bits, const TRGB* palette,
                int paletteCount, TRGB background, TProgressRec& progress) {
  const int64_t colorRow = ColorRowBytes(width, bits);
  const int64_t maskRow = MaskRowBytes(width);
  // 1-bit transparent pixels: the color bit, inverted when the background is white.
  const bool white = background.r == 255 && background.g == 255 && background.b == 255;
  progress.SetUnits(height);
  for (int i = 0; i < height; ++i) {
    if (progress.IsAborting()) return;
    const int y = height - 1 - i;
    const uint8_t* src = color.data() + colorRow * i;
    const uint8_t* andRow = andMask.empty() ? nullptr : andMask.data() + maskRow * i;
    uint8_t* maskLine = mask != nullptr ? mask->Scanline(y) : nullptr;
    uint8_t* dst = bitmap.Scanline(y);
    switch (bits) {
      case 1: {
        std::memcpy(dst, src, static_cast<size_t>((width + 7) / 8));
        for (int x = 0; x < width; ++x) {
          if (!MaskBit(andRow, x)) continue;
          if (maskLine != nullptr) maskLine[x] = 0;
          const bool bit = MaskBit(src, x) != white;
          if (bit)
            dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
          else
            dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] & ~(0x80 >> (x & 7)));
        }
        break;
      }
      case 4:
      case 8: {
        auto* out = reinterpret_cast<TRGB*>(dst);
        for (int x = 0; x < width; ++x) {
          if (MaskBit(andRow, x)) {
            out[x] = background;
            if (maskLine != nullptr) maskLine[x] = 0;
            continue;
          }
          const int index = bits == 8 ? src[x] : ((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
          // A cursor's palette may be shorter than its indexes reach.
          out[x] = index < paletteCount ? palette[index] : TRGB{0, 0, 0};
        }
        break;
      }
      case 24: std::memcpy(dst, src, static_cast<size_t>(width) * 3); break;
      case 32: {
        auto* out = reinterpret_cast<TRGB*>(dst);
        for (int x = 0; x < width; ++x) {
          out[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
          if (maskLine != nullptr) maskLine[x] = src[4 * x + 3];
        }
        break;
      }
      default: break;
    }
    progress.Tick();
  }
}

void ReadIconImage(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipMask, TLXMask*& mask,
                   TProgressRec& progress, bool paramsOnly, TIconKind kind) {
  const int64_t start = stream.Position();
  const int64_t total = stream.Size() - start;
  const std::string tag = kind == TIconKind::Icon ? "ICO: " : "CUR: ";
  uint8_t h[kHeaderBytes];
  if (LXReadUpTo(stream, h, kHeaderBytes) != kHeaderBytes) {
    progress.Abort(tag + "header cut short");
    return;
  }
  if (kind == TIconKind::Icon && h[0] == 'B' && h[1] == 'M') {
    stream.SetPosition(start);
    ReadBmpStream(stream, bitmap, total, skipMask, mask, paramsOnly, progress, params);
    return;
  }
  const int count = LXGetWordLE(h + 4);
  const int index = kind == TIconKind::Icon ? params.ICO_ImageIndex : params.CUR_ImageIndex;
  if (count == 0) {
    progress.Abort(tag + "directory of 0 images");
    return;
  }
  if (index < 0 || index >= count) return;
  // A directory longer than the file is refused before it is allocated.
  const int64_t dirBytes = int64_t(count) * kEntryBytes;
  std::vector<uint8_t> dir;
  if (dirBytes <= total - kHeaderBytes) dir.resize(static_cast<size_t>(dirBytes));
  if (int64_t(dir.size()) != dirBytes ||
      LXReadUpTo(stream, dir.data(), static_cast<int64_t>(dir.size())) != static_cast<int64_t>(dir.size())) {
    progress.Abort(tag + "directory of " + std::to_string(count) + " entries cut short");
    return;
  }
  if (kind == TIconKind::Icon) {
    params.ICO_Sizes.fill(TIOICOSize{});
    for (int i = 0; i < std::min(count, 16); ++i) {
      const TDirEntry d = ParseEntry(dir.data() + i * kEntryBytes);
      params.ICO_Sizes[static_cast<size_t>(i)] = TIOICOSize{d.Width, d.Height};
      params.ICO_BitCount[static_cast<size_t>(i)] =
          d.BitCount != 0 ? d.BitCount : (d.ColorCount != 0 ? CeilLog2(d.ColorCount) : 24);
    }
  }
  const TDirEntry e = ParseEntry(dir.data() + static_cast<size_t>(index) * kEntryBytes);
  if (static_cast<int64_t>(e.Offset) + kDibHeaderBytes > total) {
    progress.Abort(tag + "image " + std::to_string(index) + " at offset " + std::to_string(e.Offset) +
                   " lies past the end of the " + std::to_string(total) + "-byte file");
    return;
  }
  stream.SetPosition(start + e.Offset);
  uint8_t bh[kDibHeaderBytes];
  if (LXReadUpTo(stream, bh, kDibHeaderBytes) != kDibHeaderBytes) {
    progress.Abort(tag + "image header cut short");
    return;
  }
  // Large icons are often stored as a complete PNG file.
  if (bh[0] == 0x89 && bh[1] == 'P' && bh[2] == 'N' && bh[3] == 'G') {
    stream.SetPosition(start + e.Offset);
    ReadPngStream(stream, bitmap, params, progress, paramsOnly);
    if (skipMask && !paramsOnly) bitmap.RemoveAlphaChannel();
    return;
  }
  const int32_t headerWidth = static_cast<int32_t>(LXGetDWordLE(bh + 4));
  const int32_t headerHeight = static_cast<int32_t>(LXGetDWordLE(bh + 8));
  const int headerBits = LXGetWordLE(bh + 14);
  params.SetDpiX(PpmToDpi(static_cast<int32_t>(LXGetDWordLE(bh + 24))));
  params.SetDpiY(PpmToDpi(static_cast<int32_t>(LXGetDWordLE(bh + 28))));
  if (static_cast<int32_t>(LXGetDWordLE(bh + 24)) < 1 || static_cast<int32_t>(LXGetDWordLE(bh + 28)) < 1)
    params.SetDpiKnown(false);

  int bits = kind == TIconKind::Icon ? e.BitCount : 0;
  if (headerBits != 0) bits = headerBits;
  if (bits == 0) {
    if (e.ColorCount == 0) {
      progress.Abort(tag + "image " + std::to_string(index) + " gives neither a bit count nor a color count");
      return;
    }
    bits = CeilLog2(e.ColorCount);
  }
  if (bits > 32) {
    progress.Abort(tag + "bad bit count " + std::to_string(bits));
    return;
  }
  int colors = bits <= 8 ? 1 << bits : 0;
  if (kind == TIconKind::Cursor && bits <= 8 && e.ColorCount != 0) colors = e.ColorCount == 255 ? 256 : e.ColorCount;
  if (kind == TIconKind::Cursor) {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
    params.CUR_XHotSpot = e.Planes;
    params.CUR_YHotSpot = e.BitCount;
  } else if (bits > 8) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = bits == 32 ? 4 : 3;
  } else {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  }

  int64_t width = e.Width != 0 ? e.Width : headerWidth;
  int64_t height = e.Height != 0 ? e.Height : headerHeight / 2;
  if (kind == TIconKind::Icon && e.Width != 0 && headerWidth != 0 && e.Width != headerWidth &&
      headerWidth < 2048 && headerHeight < 2048) {
    width = headerWidth;
    height = headerHeight / 2;
  }
  if (width <= 0 || height <= 0) {
    progress.Abort(tag + "bad image size " + Size(width, height));
    return;
  }

  params.FreeColorMap();
  std::vector<TRGB> palette;
  if (colors > 0) {
    std::vector<uint8_t> raw(static_cast<size_t>(colors) * 4);
    if (LXReadUpTo(stream, raw.data(), static_cast<int64_t>(raw.size())) != static_cast<int64_t>(raw.size())) {
      progress.Abort(tag + "palette of " + std::to_string(colors) + " colors cut short");
      return;
    }
    palette.resize(static_cast<size_t>(colors));
    for (int i = 0; i < colors; ++i) palette[static_cast<size_t>(i)] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    params.SetColorMap(palette.data(), colors);
  }
  params.Width = static_cast<int32_t>(width);
  params.Height = static_cast<int32_t>(height);
  if (paramsOnly) return;

  // Depths without a decoder are refused rather than returned as a blank image.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    progress.Abort(tag + "unsupported bit count " + std::to_string(bits));
    return;
  }
  if (width * height > LXMaxPixels) {
    progress.Abort(tag + "image of " + Size(width, height) + " exceeds the pixel limit");
    return;
  }
  // The color rows must be present in full; a short AND mask reads as opaque.
  const int64_t colorBytes = ColorRowBytes(width, bits) * height;
  const int64_t left = total - (stream.Position() - start);
  if (colorBytes > left) {
    progress.Abort(tag + "image of " + Size(width, height) + " at " + std::to_string(bits) + " bits needs " +
                   std::to_string(colorBytes) + " bytes of color rows, " + std::to_string(left) + " present");
    return;
  }
  std::vector<uint8_t> color(static_cast<size_t>(colorBytes));
  LXReadUpTo(stream, color.data(), colorBytes);
  std::vector<uint8_t> andMask;
  if (bits <= 8) {
    andMask.assign(static_cast<size_t>(MaskRowBytes(width) * height), 0);
    LXReadUpTo(stream, andMask.data(), static_cast<int64_t>(andMask.size()));
  }

  bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), bits == 1 ? lx1g : lx24RGB);
  if (!skipMask) {
    if (mask == nullptr) mask = new TLXMask();
    mask->Allocate(static_cast<int>(width), static_cast<int>(height), 8);
    mask->Fill(255);
    mask->Full = false;
  }
  const TRGB background = kind == TIconKind::Icon ? params.ICO_Background : params.CUR_Background;
  DecodeRows(bitmap, skipMask ? nullptr : mask, color, andMask, static_cast<int>(width), static_cast<int>(height),
             bits, palette.data(), colors, background, progress);
  if (!skipMask) {
    mask->SyncFull();
    if (kind == TIconKind::Icon && mask->Full) {
      delete mask;
      mask = nullptr;
    }
  }
}

// The stored depth of icon image k.
int EntryBits(int requested, const TIOParamsVals& params) {
  switch (requested) {
    case 1:
    case 4:
    case 8:
    case 32: return requested;
    case 0: {
      const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
      if (spp == 1 && bps == 1) return 1;
      if (spp == 1 && bps == 4) return 4;
      if (spp == 3 && bps == 8) return 24;
      if (spp == 4 && bps == 8) return 32;
      return 8;
    }
    default: return 24;
  }
}

struct TWritten {
  int Width, Height, Bits;
  uint32_t Bytes, Offset;
};

// Writes one icon image (header, palette, color rows, AND rows) of image.
TWritten WriteIconImage(TLXStream& stream, int64_t start, TLXBitmap& image, int bits, TIOParamsVals& params) {
  const int w = image.Width(), h = image.Height();
  const int64_t colorRow = ColorRowBytes(w, bits), maskRow = MaskRowBytes(w);
  TWritten out{w, h, bits, 0, static_cast<uint32_t>(stream.Position() - start)};
  std::vector<uint8_t> head;
  LXAppendDWordLE(head, kDibHeaderBytes);
  LXAppendDWordLE(head, static_cast<uint32_t>(w));
  LXAppendDWordLE(head, static_cast<uint32_t>(h) * 2);
  LXAppendWordLE(head, 1);
  LXAppendWordLE(head, static_cast<uint32_t>(bits));
  LXAppendDWordLE(head, 0);
  LXAppendDWordLE(head, bits >= 24 ? 0 : static_cast<uint32_t>(h * colorRow + (int64_t(w) * h) / 8));
  // No resolution (0) unless one is known.
  LXAppendDWordLE(head, params.DpiKnown() ? static_cast<uint32_t>(DpiToPpm(params.DpiX())) : 0u);
  LXAppendDWordLE(head, params.DpiKnown() ? static_cast<uint32_t>(DpiToPpm(params.DpiY())) : 0u);
  LXAppendDWordLE(head, 0);
  LXAppendDWordLE(head, 0);

  const bool alpha = image.HasAlphaChannel();
  std::vector<uint8_t> rows(static_cast<size_t>(colorRow * h), 0);
  if (bits == 1) {
    const uint8_t pal[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    head.insert(head.end(), pal, pal + 8);
    for (int y = 0; y < h; ++y)
      std::memcpy(rows.data() + colorRow * (h - 1 - y), image.Scanline(y), static_cast<size_t>((w + 7) / 8));
  } else if (bits == 4 || bits == 8) {
    // Entry 0 is the transparent slot; the quantizer's colors follow.
    const int colors = bits == 4 ? 15 : 255;
    std::vector<TRGB> pal(static_cast<size_t>(1 << bits), TRGB{0, 0, 0});
    TLXQuantizer quantizer(image, 0, -1, colors, 0, pal.data() + 1);
    for (const TRGB& c : pal) {
      head.push_back(c.b);
      head.push_back(c.g);
      head.push_back(c.r);
      head.push_back(0);
    }
    params.SetColorMap(pal.data(), static_cast<int32_t>(pal.size()));
    for (int y = 0; y < h; ++y) {
      uint8_t* dst = rows.data() + colorRow * (h - 1 - y);
      const TRGB* src = reinterpret_cast<const TRGB*>(image.Scanline(y));
      const uint8_t* a = alpha ? image.AlphaChannel()->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        const int index = (a != nullptr && a[x] < 255) ? 0 : quantizer.RGBIndex(src[x]) + 1;
        if (bits == 8)
          dst[x] = static_cast<uint8_t>(index);
        else
          dst[x >> 1] = static_cast<uint8_t>(dst[x >> 1] | ((x & 1) ? index : index << 4));
      }
    }
  } else {
    for (int y = 0; y < h; ++y) {
      uint8_t* dst = rows.data() + colorRow * (h - 1 - y);
      const uint8_t* src = image.Scanline(y);
      if (bits == 24) {
        std::memcpy(dst, src, static_cast<size_t>(w) * 3);
        continue;
      }
      const uint8_t* a = alpha ? image.AlphaChannel()->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        std::memcpy(dst + 4 * x, src + 3 * x, 3);
        dst[4 * x + 3] = a != nullptr ? a[x] : 255;
      }
    }
  }
  // AND rows: set where the pixel is not opaque; 24-bit entries carry none.
  std::vector<uint8_t> andRows(static_cast<size_t>(maskRow * h), 0);
  if (alpha && bits != 24) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = image.AlphaChannel()->Scanline(y);
      uint8_t* dst = andRows.data() + maskRow * (h - 1 - y);
      for (int x = 0; x < w; ++x)
        if (a[x] < 255) dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  stream.WriteBuffer(rows.data(), static_cast<int64_t>(rows.size()));
  stream.WriteBuffer(andRows.data(), static_cast<int64_t>(andRows.size()));
  out.Bytes = static_cast<uint32_t>(stream.Position() - start - out.Offset);
  return out;
}

}  // namespace

bool IsIcoStream(TLXStream& stream) { return IsIconDirectory(stream, 1); }
bool IsCurStream(TLXStream& stream) { return IsIconDirectory(stream, 2); }

int IcoImageCount(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[kHeaderBytes];
  if (LXReadUpTo(stream, h, kHeaderBytes) != kHeaderBytes) return 0;
  return LXGetWordLE(h + 4);
}

void ReadIcoStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipMask, TLXMask*& mask,
                   TProgressRec& progress, bool paramsOnly) {
  ReadIconImage(stream, bitmap, params, skipMask, mask, progress, paramsOnly, TIconKind::Icon);
}

void ReadCurStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipMask, TLXMask*& mask,
                   TProgressRec& progress, bool paramsOnly) {
  ReadIconImage(stream, bitmap, params, skipMask, mask, progress, paramsOnly, TIconKind::Cursor);
}

void WriteIcoStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, const int32_t* bitCounts,
                    const TIOICOSize* sizes, int count, TProgressRec& progress) {
  if (count < 1) {
    progress.Abort("ICO: no image sizes to write");
    return;
  }
  if (bitmap.Width() < 1 || bitmap.Height() < 1) {
    progress.Abort("ICO: no image to write");
    return;
  }
  for (int k = 0; k < count; ++k)
    if (sizes[k].Width < 1 || sizes[k].Height < 1) {
      progress.Abort("ICO: bad icon size " + Size(sizes[k].Width, sizes[k].Height));
      return;
    }
  const int64_t start = stream.Position();
  std::vector<uint8_t> head;
  LXAppendWordLE(head, 0);
  LXAppendWordLE(head, 1);
  LXAppendWordLE(head, static_cast<uint32_t>(count));
  head.resize(head.size() + static_cast<size_t>(kEntryBytes) * count, 0);  // directory, filled at the end
  stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  progress.SetUnits(count);
  params.FreeColorMap();
  if (bitmap.PixelFormat() != lx24RGB) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  std::vector<TWritten> written;
  for (int k = 0; k < count; ++k) {
    if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(LXTrunc(k * progress.Step)));
    if (progress.IsAborting()) return;
    // The resampler may touch the source's transparent pixels: work on a copy.
    TLXBitmap copy;
    copy.Assign(&bitmap);
    TLXBitmap sized(sizes[k].Width, sizes[k].Height, copy.PixelFormat());
    LXResample(copy, sized, copy.PixelFormat() == lx1g ? rfNone : rfFastLinear);
    const int bits = EntryBits(bitCounts[k], params);
    sized.SetPixelFormat(bits == 1 ? lx1g : lx24RGB);
    written.push_back(WriteIconImage(stream, start, sized, bits, params));
  }
  const int64_t end = stream.Position();
  std::vector<uint8_t> dir;
  for (const TWritten& w : written) {
    dir.push_back(static_cast<uint8_t>(w.Width));  // 256 is stored as 0
    dir.push_back(static_cast<uint8_t>(w.Height));
    const bool direct = w.Bits >= 24;
    dir.push_back(direct ? 0 : static_cast<uint8_t>(std::min(1 << w.Bits, 255)));
    dir.push_back(0);
    LXAppendWordLE(dir, direct ? 1 : 0);
    LXAppendWordLE(dir, direct ? static_cast<uint32_t>(w.Bits) : 0);
    LXAppendDWordLE(dir, w.Bytes);
    LXAppendDWordLE(dir, w.Offset);
  }
  stream.SetPosition(start + kHeaderBytes);
  stream.WriteBuffer(dir.data(), static_cast<int64_t>(dir.size()));
  stream.SetPosition(end);
}

void IOReadIco(TIOCodecCall& call) {
  ReadIcoStream(call.Stream, call.Bitmap, call.Params, call.ParamsOnly, TMaskSlot(call.Mask), call.Progress, call.ParamsOnly);
}

void IOReadCur(TIOCodecCall& call) {
  ReadCurStream(call.Stream, call.Bitmap, call.Params, call.ParamsOnly, TMaskSlot(call.Mask), call.Progress, call.ParamsOnly);
}

void IOWriteIco(TIOCodecCall& call) {
  LXReduceTo8Bit(call.Bitmap);  // 16-bit samples rounded, not cut
  if (call.Bitmap.PixelFormat() != lx24RGB && call.Bitmap.PixelFormat() != lx1g) call.Bitmap.SetPixelFormat(lx24RGB);
  // One image per leading size entry with a width.
  int n = 0;
  while (n < 16 && call.Params.ICO_Sizes[static_cast<size_t>(n)].Width > 0) ++n;
  WriteIcoStream(call.Stream, call.Bitmap, call.Params, call.Params.ICO_BitCount.data(), call.Params.ICO_Sizes.data(),
                 n, call.Progress);
}

// --- format descriptors -----------------------------------------------------------------

namespace {
bool IsIcoSignature(TLXStream& stream, const TLXDetectHead&) { return IsIcoStream(stream); }
bool IsCurSignature(TLXStream& stream, const TLXDetectHead&) { return IsCurStream(stream); }
}  // namespace

const TLXFormatDescriptor IcoFormat = {
    .Code = lxftICO,
    .Name = "Windows Icon",
    .Extensions = "ICO",
    .SaveExtensions = "ico",
    .Read = &IOReadIco,
    .Write = &IOWriteIco,
    .ParamsOnlyRead = true,
    .Tests = {{&IsIcoSignature, TLXDetectPriority::Signature}},
    .AcceptsContent = {lxftCUR},
    .ApplyChoices = [](const TLXWriteChoices& c, TIOParamsVals& p) {
      if (c.Color != TLXColorMode::Unchanged) p.ICO_BitCount[0] = c.BitsPerPixel;
      if (c.Sized) p.ICO_Sizes[0] = {c.Width, c.Height};
    },
};

const TLXFormatDescriptor CurFormat = {
    .Code = lxftCUR,
    .Name = "Windows Cursor",
    .Extensions = "CUR",
    .Read = &IOReadCur,
    .ParamsOnlyRead = true,
    .Tests = {{&IsCurSignature, TLXDetectPriority::Signature}},
    .AcceptsContent = {lxftICO},
};
