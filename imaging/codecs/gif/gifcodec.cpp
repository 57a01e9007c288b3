#include "imaging/codecs/gif/gifcodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/coders/checkedwrite.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/codecs/coders/writeprep.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxconvert.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/numerics.h"
#include "imaging/model/quantizer.h"

namespace {

// A code of w bits names a string of at most 2^w pixels, so one byte of LZW
// data (codes of at most 12 bits) never yields more than 8 / 12 * 4096 < 4096
// pixels. A frame or canvas larger than that many pixels per byte of data
// cannot come from the file and is refused before anything is allocated.
constexpr int64_t kMaxPixelsPerDataByte = 4096;

// A color image this wide or high needs at least this much data after its frame.
constexpr int kHugeSide = 65000;
constexpr int64_t kHugeMinRemaining = 2000;

void Report(TProgressRec& progress, int percent) {
  if (progress.Handler) progress.Handler(progress.Sender, percent);
}

bool AtEnd(TLXStream& stream) { return stream.Position() >= stream.Size(); }

std::string Size(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// Skips data sub-blocks up to and including the zero terminator, or to the
// end of the stream. Returns the number of data bytes passed over.
int64_t SkipSubBlocks(TLXStream& stream) {
  const int64_t size = stream.Size();
  int64_t total = 0;
  uint8_t length = 0;
  while (stream.TryReadByte(length) && length != 0) {
    const int64_t pos = stream.Position();
    const int64_t step = std::min<int64_t>(length, std::max<int64_t>(size - pos, 0));
    stream.SetPosition(pos + step);
    total += step;
    if (step < length) break;
  }
  return total;
}

// Reads a table of count red, green, blue triples as blue, green, red entries.
bool ReadColorTable(TLXStream& stream, int count, std::vector<TRGB>& table) {
  std::vector<uint8_t> raw(static_cast<size_t>(count) * 3);
  if (LXReadUpTo(stream, raw.data(), static_cast<int64_t>(raw.size())) != static_cast<int64_t>(raw.size())) {
    table.clear();
    return false;
  }
  table.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) table[i] = TRGB(raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]);
  return true;
}

// One call of the frame reader.
class TGifReader {
 public:
  TGifReader(TLXStream& stream, TLXBitmap& bitmap, bool skipMask, TLXMask*& mask, bool paramsOnly,
             TProgressRec& progress, TIOParamsVals& params)
      : s_(stream), bitmap_(bitmap), skipMask_(skipMask), mask_(mask), paramsOnly_(paramsOnly),
        progress_(progress), params_(params) {}

  int Run();

 private:
  void ReadExtension();
  void ReadImage();
  void HandleImage(const uint8_t* descriptor, const std::vector<TRGB>& local, int localCode);
  void FillTarget(const std::vector<uint8_t>& indexes, int width, int height, const std::vector<TRGB>& table);

  TLXStream& s_;
  TLXBitmap& bitmap_;
  bool skipMask_;
  TLXMask*& mask_;
  bool paramsOnly_;
  TProgressRec& progress_;
  TIOParamsVals& params_;

  std::vector<TRGB> global_;
  int globalCode_ = 0;
  // The graphic control extension of the wanted image.
  uint8_t gcPacked_ = 0;
  uint16_t gcDelay_ = 0;
  uint8_t gcTransparent_ = 0;
  int counter_ = 0;
};

int TGifReader::Run() {
  Report(progress_, 0);
  if (progress_.IsAborting()) return 0;
  gcPacked_ = 0;
  gcDelay_ = 0;
  gcTransparent_ = 0;
  uint8_t header[13];
  const int64_t got = LXReadUpTo(s_, header, 13);
  if (got >= 3 && std::memcmp(header, "GIF", 3) != 0) {
    progress_.Abort("GIF: no GIF signature");
    return 0;
  }
  if (got != 13) {
    progress_.Abort("GIF: header cut short at " + std::to_string(got) + " of 13 bytes");
    return 0;
  }
  // Each read lists the comments of its own file only (the animated load
  // reads the same file once per frame).
  params_.GIF_Comments.clear();
  params_.GIF_Version.assign(reinterpret_cast<const char*>(header), 6);
  params_.GIF_WinWidth = LXGetWordLE(header + 6);
  params_.GIF_WinHeight = LXGetWordLE(header + 8);
  params_.GIF_Ratio = header[12];
  params_.SetDpiUnknown();
  params_.SamplesPerPixel = 1;
  const uint8_t packed = header[10];
  if (packed & 0x80) {
    globalCode_ = packed & 7;
    if (ReadColorTable(s_, 1 << (globalCode_ + 1), global_) && header[11] < global_.size())
      params_.GIF_Background = global_[header[11]];
  }
  if (AtEnd(s_)) progress_.Abort("GIF: the file ends after the screen descriptor");

  while (!progress_.IsAborting()) {
    uint8_t block = 0;
    if (!s_.TryReadByte(block) || AtEnd(s_)) break;  // the last byte counts as the trailer
    if (block == 0x21) {
      ReadExtension();
    } else if (block == 0x2C) {
      ReadImage();
    } else if (block == 0x3B) {
      break;
    }
  }
  params_.SetImageCount(counter_);
  if (!progress_.IsAborting()) Report(progress_, 100);
  return counter_;
}

void TGifReader::ReadExtension() {
  uint8_t label = 0;
  if (!s_.TryReadByte(label)) return;
  if (label == 0xF9 && counter_ == params_.GIF_ImageIndex) {
    uint8_t size = 0;
    if (!s_.TryReadByte(size)) return;
    uint8_t data[255];
    const int64_t got = LXReadUpTo(s_, data, size);
    if (size >= 4 && got >= 4) {
      gcPacked_ = data[0];
      gcDelay_ = LXGetWordLE(data + 1);
      gcTransparent_ = data[3];
    }
    if (got == size) SkipSubBlocks(s_);  // normally just the terminator
  } else if (label == 0xFE) {
    uint8_t length = 0;
    char text[256];
    while (s_.TryReadByte(length) && length != 0) {
      const int64_t got = LXReadUpTo(s_, text, length);
      const size_t n = strnlen(text, static_cast<size_t>(got));
      if (n > 0) params_.GIF_Comments.emplace_back(text, n);
      if (got < length) break;
    }
  } else {
    SkipSubBlocks(s_);
  }
}

void TGifReader::ReadImage() {
  uint8_t descriptor[9];
  if (LXReadUpTo(s_, descriptor, 9) != 9) return;
  std::vector<TRGB> local;
  int localCode = 0;
  if (descriptor[8] & 0x80) {
    localCode = descriptor[8] & 7;
    if (!ReadColorTable(s_, 1 << (localCode + 1), local)) return;
  }
  if (counter_ == params_.GIF_ImageIndex) {
    HandleImage(descriptor, local, localCode);
  } else {
    uint8_t codeSize = 0;
    if (s_.TryReadByte(codeSize)) SkipSubBlocks(s_);
  }
  ++counter_;
}

void TGifReader::HandleImage(const uint8_t* descriptor, const std::vector<TRGB>& local, int localCode) {
  Report(progress_, 30);
  if (progress_.IsAborting()) return;
  const bool hasLocal = (descriptor[8] & 0x80) != 0;
  const std::vector<TRGB>& table = hasLocal ? local : global_;
  const int code = hasLocal ? localCode : globalCode_;
  const int width = LXGetWordLE(descriptor + 4);
  const int height = LXGetWordLE(descriptor + 6);

  params_.GIF_TranspColor = gcTransparent_ < table.size() ? table[gcTransparent_] : TRGB();
  params_.GIF_XPos = LXGetWordLE(descriptor);
  params_.GIF_YPos = LXGetWordLE(descriptor + 2);
  params_.Width = width;
  params_.Height = height;
  params_.GIF_DelayTime = gcDelay_;
  params_.GIF_FlagTranspColor = (gcPacked_ & 1) != 0;
  params_.GIF_Interlaced = (descriptor[8] & 0x40) != 0;
  params_.GIF_Action = static_cast<uint8_t>((gcPacked_ >> 2) & 7);

  std::vector<uint8_t> indexes;
  if (paramsOnly_) {
    uint8_t codeSize = 0;
    if (s_.TryReadByte(codeSize)) SkipSubBlocks(s_);
  } else {
    // Without a color table every index is past the table; an empty frame has
    // nothing to show; a frame larger than its data can fill is not decoded.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    int64_t dataBytes = 0;
    {
      TLXStreamPosGuard back(s_);
      uint8_t codeSize = 0;
      if (s_.TryReadByte(codeSize)) dataBytes = SkipSubBlocks(s_);
    }
    const std::string image = "GIF: image " + std::to_string(counter_);
    if (table.empty()) {
      progress_.Abort(image + " has no color table");
      return;
    }
    if (pixels == 0) {
      progress_.Abort(image + " is empty (" + Size(width, height) + ")");
      return;
    }
    if (pixels > LXMaxPixels) {
      progress_.Abort(image + " of " + Size(width, height) + " exceeds the pixel limit");
      return;
    }
    if (pixels > dataBytes * kMaxPixelsPerDataByte) {
      progress_.Abort(image + " of " + Size(width, height) + " cannot come from " + std::to_string(dataBytes) +
                      " bytes of LZW data");
      return;
    }
    TGIFLZWDecompFunc decompress =
        params_.GIF_LZWDecompFunc != nullptr ? params_.GIF_LZWDecompFunc : GifLzwDecompressHook;
    if (decompress == nullptr) {
      progress_.Abort("GIF: no LZW decoder installed");
      return;
    }
    indexes.assign(static_cast<size_t>(pixels), 0);
    const int64_t before = s_.Position();
    decompress(s_, height, width, indexes.data(), params_.GIF_Interlaced);
    if (s_.Position() == before) {
      progress_.Abort(image + ": bad LZW data");
      return;
    }
    // A whole file goes on after the image data (at least its trailer).
    if (AtEnd(s_))
      params_.AddWarning(image + ": the file ends in or right after its image data; pixels not in it are left "
                         "at colour index 0");
    Report(progress_, 70);
    if (progress_.IsAborting()) return;
  }

  params_.BitsPerSample = code + 1;
  if (table.empty())
    params_.FreeColorMap();
  else
    params_.SetColorMap(table.data(), static_cast<int32_t>(table.size()));
  if (!paramsOnly_) FillTarget(indexes, width, height, table);
}

void TGifReader::FillTarget(const std::vector<uint8_t>& indexes, int width, int height,
                            const std::vector<TRGB>& table) {
  const int count = static_cast<int>(table.size());
  const bool bw = count == 2 && table[0] == TRGB(0, 0, 0) && table[1] == TRGB(255, 255, 255);
  if (!bw && (width > kHugeSide || height > kHugeSide) && s_.Remaining() < kHugeMinRemaining) {
    progress_.Abort("GIF: image of " + Size(width, height) + " with only " + std::to_string(s_.Remaining()) +
                    " bytes after it");
    return;
  }
  for (uint8_t v : indexes) {
    if (v >= count) {  // a color the file does not define
      progress_.Abort("GIF: color index " + std::to_string(v) + " past a " + std::to_string(count) + "-entry table");
      return;
    }
  }
  const TLXPixelFormat format = bw ? lx1g : (params_.IsNativePixelFormat ? lx8p : lx24RGB);
  bitmap_.Allocate(width, height, format);
  if (!skipMask_) {
    if (mask_ == nullptr) mask_ = new TLXMask();
    mask_->Allocate(width, height, 8);
    mask_->Fill(255);
  }
  if (format == lx8p) {
    for (int i = 0; i < count; ++i) bitmap_.SetPaletteColor(i, table[i]);
    bitmap_.PaletteColors = count;
  }
  const bool transparent = !skipMask_ && params_.GIF_FlagTranspColor;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = indexes.data() + static_cast<size_t>(y) * width;
    uint8_t* row = bitmap_.Scanline(y);
    switch (format) {
      case lx8p: std::memcpy(row, src, static_cast<size_t>(width)); break;
      case lx1g:
        std::memset(row, 0, static_cast<size_t>((width + 7) / 8));
        for (int x = 0; x < width; ++x)
          if (src[x] != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      default: {
        TRGB* out = reinterpret_cast<TRGB*>(row);
        for (int x = 0; x < width; ++x) out[x] = table[src[x]];
        break;
      }
    }
    if (transparent) {
      uint8_t* m = mask_->Scanline(y);
      for (int x = 0; x < width; ++x)
        if (src[x] == gcTransparent_) m[x] = 0;
    }
  }
  bitmap_.FlushRows();
  if (!skipMask_) {
    mask_->SyncFull();
    if (mask_->Full) {
      delete mask_;
      mask_ = nullptr;
    } else {
      mask_->SyncRect();
    }
  }
}

// --- writing -------------------------------------------------------------------------

// A 16-bit field; values outside it are kept at its ends.
void Put16(std::vector<uint8_t>& out, int64_t v) {
  LXAppendWordLE(out, static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFF)));
}

bool WriteChecked(TLXStream& stream, const std::vector<uint8_t>& bytes, TProgressRec& progress) {
  return LXWriteChecked(stream, bytes.data(), static_cast<int64_t>(bytes.size()), progress);
}

// The entry among the first n closest to color (sum of absolute differences;
// the first wins ties).
int NearestEntry(const TRGB* palette, int n, TRGB color) {
  int best = 0, bestDistance = INT32_MAX;
  for (int i = 0; i < n; ++i) {
    const int d = std::abs(palette[i].r - color.r) + std::abs(palette[i].g - color.g) + std::abs(palette[i].b - color.b);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

void WriteGif(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  Report(progress, 0);
  if (progress.IsAborting()) return;
  const int width = bitmap.Width(), height = bitmap.Height();
  if (bitmap.IsEmpty() || bitmap.PixelFormat() == lxNone || width <= 0 || height <= 0) {
    progress.Abort("GIF: no image to write");
    return;
  }
  if (width > 0xFFFF || height > 0xFFFF) {
    progress.Abort("GIF: image of " + Size(width, height) + " exceeds the 65535-pixel sides of the format");
    return;
  }
  int bits = params.BitsPerSample;
  if (bits < 1 || bits > 8) bits = 8;  // a GIF table holds at most 256 colors
  const bool alpha = bitmap.HasAlphaChannel();
  TLXBitmap* alphaChannel = alpha ? bitmap.AlphaChannel() : nullptr;
  if (alpha) params.GIF_FlagTranspColor = true;

  std::vector<TRGB> palette(256);
  std::vector<uint8_t> indexes(static_cast<size_t>(width) * height + 9, 0);
  std::unique_ptr<TLXBitmap> copy;
  std::unique_ptr<TLXQuantizer> quantizer;
  bool quantized24 = false;
  int n;

  if (bits == 1) {
    // Black and white, or the two colors of a two-color image.
    TLXBitmap* work = &bitmap;
    palette[0] = TRGB(0, 0, 0);
    palette[1] = TRGB(255, 255, 255);
    if (bitmap.PixelFormat() != lx1g) {
      std::unique_ptr<TLXBitmap> rgb;
      TLXBitmap* source = &bitmap;
      if (bitmap.PixelFormat() != lx24RGB) {
        rgb = LXConvertedCopy(bitmap, lx24RGB);
        source = rgb.get();
      }
      TRGB two[2];
      copy = LXTwoColorReduce(*source, two);
      if (copy) {
        palette[0] = two[0];
        palette[1] = two[1];
      } else {
        copy = LXConvertedCopy(bitmap, lx1g);
      }
      work = copy.get();
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = work->Scanline(y);
      uint8_t* dst = indexes.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    n = 2;
    if (alpha) {
      // Both colors and transparency need a third and fourth entry: two bits.
      bits = 2;
      n = 3;
    }
  } else {
    n = (1 << bits) - (alpha ? 1 : 0);
    TLXBitmap* work = &bitmap;
    bool usable = bitmap.PixelFormat() == lx24RGB || bitmap.PixelFormat() == lx8p;
    if (bitmap.PixelFormat() == lx8p) {
      // A palette image keeps its indexes only when they all fit the table.
      for (int y = 0; y < height && usable; ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < width; ++x)
          if (row[x] >= n) {
            usable = false;
            break;
          }
      }
    }
    if (!usable) {
      copy = LXConvertedCopy(bitmap, lx24RGB);
      work = copy.get();
    }
    quantizer = std::make_unique<TLXQuantizer>(*work, 0, -1, n, 255, palette.data());
    quantized24 = work->PixelFormat() == lx24RGB;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = work->Scanline(y);
      uint8_t* dst = indexes.data() + static_cast<size_t>(y) * width;
      if (quantized24) {
        const TRGB* px = reinterpret_cast<const TRGB*>(row);
        for (int x = 0; x < width; ++x) {
          const int i = quantizer->RGBIndex(px[x]);
          dst[x] = static_cast<uint8_t>(i >= 0 && i < n ? i : NearestEntry(palette.data(), n, px[x]));
        }
      } else {
        std::memcpy(dst, row, static_cast<size_t>(width));
      }
    }
    work->FlushRows();
  }
  if (alpha) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = alphaChannel->Scanline(y);
      uint8_t* dst = indexes.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x)
        if (a[x] != 255) dst[x] = static_cast<uint8_t>(n);
    }
  }

  Report(progress, 30);
  if (progress.IsAborting()) return;

  // The index of a color: the quantizer's for a true-color source, else the
  // nearest palette entry.
  auto indexOf = [&](TRGB color) {
    if (quantized24) {
      const int i = quantizer->RGBIndex(color);
      if (i >= 0 && i < n) return i;
    }
    return NearestEntry(palette.data(), n, color);
  };
  const int background = indexOf(params.GIF_Background);
  const int transparent = alpha ? n : indexOf(params.GIF_TranspColor);

  std::vector<uint8_t> out;
  const std::string& version = params.GIF_Version;
  const bool validVersion = version.size() >= 6 && version.compare(0, 3, "GIF") == 0;
  // A version that cannot start a GIF file gives way to the default.
  const char* signature = validVersion ? version.c_str() : "GIF89a";
  out.insert(out.end(), signature, signature + 6);
  Put16(out, width);
  Put16(out, height);
  out.push_back(static_cast<uint8_t>(0x80 + (bits - 1) * 16 + (bits - 1)));
  out.push_back(static_cast<uint8_t>(background));
  out.push_back(0);
  for (int i = 0; i < (1 << bits); ++i) {
    const TRGB c = i < n ? palette[i] : TRGB();
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  // Graphic control extension.
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  out.push_back(static_cast<uint8_t>(((params.GIF_Action & 7) << 2) | (params.GIF_FlagTranspColor ? 1 : 0)));
  Put16(out, params.GIF_DelayTime);
  out.push_back(static_cast<uint8_t>(transparent));
  out.push_back(0);
  // Image descriptor, no local table.
  out.push_back(0x2C);
  Put16(out, params.GIF_XPos);
  Put16(out, params.GIF_YPos);
  Put16(out, width);
  Put16(out, height);
  out.push_back(params.GIF_Interlaced ? 0x40 : 0);
  if (!WriteChecked(stream, out, progress)) return;

  Report(progress, 70);
  if (progress.IsAborting()) return;
  TGIFLZWCompFunc compress = params.GIF_LZWCompFunc != nullptr ? params.GIF_LZWCompFunc : GifLzwCompressHook;
  if (compress == nullptr) {
    progress.Abort("GIF: no LZW encoder installed");
    return;
  }
  // The coder writes straight to the stream: a short write there fails the
  // call like one of the header.
  try {
    compress(stream, height, width, bits, indexes.data(), params.GIF_Interlaced);
  } catch (const EStreamError& e) {
    progress.Abort(std::string("GIF: ") + e.what());
    return;
  }

  // Comment extension (written also without comments): long texts go into
  // several sub-blocks, empty ones would end the extension and are left out.
  out.assign({0x21, 0xFE});
  for (const std::string& comment : params.GIF_Comments) {
    for (size_t at = 0; at < comment.size(); at += 255) {
      const size_t len = std::min<size_t>(255, comment.size() - at);
      out.push_back(static_cast<uint8_t>(len));
      out.insert(out.end(), comment.begin() + static_cast<std::ptrdiff_t>(at),
                 comment.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
  }
  out.push_back(0);
  out.push_back(0x3B);
  if (!WriteChecked(stream, out, progress)) return;
  Report(progress, 100);
}

// --- the I/O component's load ---------------------------------------------------------

// Draws frame (with its alpha deciding per pixel) onto the lx24RGB canvas at
// (left, top) and merges its alpha into the canvas's.
void DrawFrame(TLXBitmap& frame, TLXBitmap& canvas, int left, int top) {
  const int fw = frame.Width(), fh = frame.Height();
  const int cw = canvas.Width(), ch = canvas.Height();
  TLXBitmap* alpha = frame.HasAlphaChannel() ? frame.AlphaChannel() : nullptr;
  std::vector<TRGB> rgb(static_cast<size_t>(fw));
  for (int y = 0; y < fh && top + y < ch; ++y) {
    if (top + y < 0) continue;
    LXRowToRGB(frame.Scanline(y), frame.PixelFormat(), frame.Palette(), rgb.data(), fw);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    TRGB* dst = reinterpret_cast<TRGB*>(canvas.Scanline(top + y));
    for (int x = 0; x < fw && left + x < cw; ++x)
      if (left + x >= 0 && (a == nullptr || a[x] != 0)) dst[left + x] = rgb[x];
  }
  canvas.FlushRows();
  frame.CopyAlphaRectTo(canvas, 0, 0, left, top, fw, fh);
  canvas.AlphaChannel()->Full = false;
}

void LoadGif(TIOCodecCall& call) {
  TLXStream& stream = call.Stream;
  TIOParamsVals& params = call.Params;
  const int64_t start = stream.Position();
  const int64_t fileBytes = stream.Size() - start;
  const int wanted = params.GIF_ImageIndex;
  // Only the wanted first frame reports its own progress.
  TProgressRec quiet;
  quiet.Aborting = call.Progress.Aborting;
  quiet.Reason = call.Progress.Reason;
  TProgressRec& frameProgress = wanted < 1 ? call.Progress : quiet;

  TLXBitmap canvas;
  std::unique_ptr<TLXBitmap> single;
  TLXPixelFormat resultFormat = lxNone;
  int previousDisposal = 0;
  int px1 = 0, py1 = 0, px2 = -1, py2 = -1;  // previous frame rectangle (empty)
  int total = 0;
  for (int i = 0;; ++i) {
    stream.SetPosition(start);
    params.SetImageIndex(i);
    auto frame = std::make_unique<TLXBitmap>();
    TLXMask* mask = nullptr;
    ReadGifStream(stream, *frame, total, false, mask, false, frameProgress, params);
    std::unique_ptr<TLXMask> ownedMask(mask);
    if (call.Progress.IsAborting()) break;
    if (total == 0) {
      call.Progress.Abort("GIF: no image in the file");
      break;
    }
    const TLXPixelFormat frameFormat = frame->PixelFormat();
    if (ownedMask) frame->AlphaChannel()->AlphaFromMask(ownedMask.get());

    if (total > 1) {
      const TColor background = TRGB2TColor(params.GIF_Background);
      if (previousDisposal == 2 && !canvas.IsEmpty()) {
        canvas.FillRect(px1, py1, px2, py2, background);
        canvas.AlphaChannel()->FillRect(px1, py1, px2, py2, 0);
      }
      const int cw = std::max<int>(params.GIF_WinWidth, frame->Width());
      const int ch = std::max<int>(params.GIF_WinHeight, frame->Height());
      // A canvas (screen, or frames of different shapes) the file cannot be meant for.
      const int64_t needW = std::max(cw, canvas.IsEmpty() ? 0 : canvas.Width());
      const int64_t needH = std::max(ch, canvas.IsEmpty() ? 0 : canvas.Height());
      if (needW * needH > LXMaxPixels) {
        call.Progress.Abort("GIF: canvas of " + Size(needW, needH) + " exceeds the pixel limit");
        break;
      }
      if (needW * needH > fileBytes * kMaxPixelsPerDataByte) {
        call.Progress.Abort("GIF: canvas of " + Size(needW, needH) + " cannot come from a file of " +
                            std::to_string(fileBytes) + " bytes");
        break;
      }
      if (canvas.IsEmpty()) {
        canvas.Allocate(cw, ch, lx24RGB);
        canvas.Fill(background);
        canvas.AlphaChannel()->Fill(0);
      }
      if (canvas.PixelFormat() != lx24RGB) canvas.SetPixelFormat(lx24RGB);
      if (canvas.Width() < cw || canvas.Height() < ch)
        canvas.Resize(std::max(canvas.Width(), cw), std::max(canvas.Height(), ch), background, 255, 0, 0);
      DrawFrame(*frame, canvas, params.GIF_XPos, params.GIF_YPos);
      px1 = params.GIF_XPos;
      py1 = params.GIF_YPos;
      px2 = px1 + frame->Width() - 1;
      py2 = py1 + frame->Height() - 1;
      previousDisposal = params.GIF_Action;
      params.GIF_Action = 2;
      params.GIF_XPos = 0;
      params.GIF_YPos = 0;
    } else {
      single = std::move(frame);
    }
    resultFormat = frameFormat;

    if (call.Progress.Handler && total > 0) Report(call.Progress, static_cast<int>(LXTrunc(i * 100.0L / total)));
    if (call.Progress.IsAborting() || i + 1 >= total || i == wanted) break;
  }

  // The target gets the last completed result, also when a later frame failed.
  TLXBitmap* result = single ? single.get() : (canvas.IsEmpty() ? nullptr : &canvas);
  if (result != nullptr) {
    call.Bitmap.Assign(result);
    if (call.Bitmap.PixelFormat() != resultFormat) call.Bitmap.SetPixelFormat(resultFormat);
  }
  params.SetImageIndex(wanted);
  if (params.Owner != nullptr)
    params.Owner->SetBackground(TRGB2TColor(params.GIF_FlagTranspColor ? params.GIF_TranspColor : params.GIF_Background));
}

}  // namespace

void ReadGifStream(TLXStream& stream, TLXBitmap& bitmap, int& imageCount, bool skipMask, TLXMask*& mask,
                   bool paramsOnly, TProgressRec& progress, TIOParamsVals& params) {
  imageCount = 0;
  TGifReader reader(stream, bitmap, skipMask, mask, paramsOnly, progress, params);
  imageCount = reader.Run();
}

void WriteGifStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteGif(stream, bitmap, params, progress);
}

void WriteGifFile(const std::string& fileName, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TLXFileStream file(fileName, fmCreate);
  WriteGifStream(file, bitmap, params, progress);
}

int GifImageCount(const std::string& fileName) {
  try {
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, 65536);
    TIOParamsVals params;
    params.GIF_ImageIndex = -1;  // no image is decoded: the walk only counts
    TLXBitmap scratch;
    TLXMask* mask = nullptr;
    TLXAbortFlag aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    int count = 0;
    ReadGifStream(in, scratch, count, true, mask, true, progress, params);
    delete mask;
    return aborting ? 0 : count;
  } catch (const std::exception&) {
    return 0;  // a file that cannot be opened or walked holds no images to count
  }
}

void IOReadGif(TIOCodecCall& call) {
  if (call.ParamsOnly) {
    int count = 0;
    ReadGifStream(call.Stream, call.Bitmap, count, true, TMaskSlot(call.Mask), true, call.Progress, call.Params);
    return;
  }
  LoadGif(call);
}

void IOWriteGif(TIOCodecCall& call) { WriteGifStream(call.Stream, call.Bitmap, call.Params, call.Progress); }

// --- format descriptor ------------------------------------------------------------------

namespace {
bool IsGifSignature(TLXStream&, const TLXDetectHead& h) { return h.Size > 13 && h.StartsWith("GIF"); }
}  // namespace

const TLXFormatDescriptor GifFormat = {
    .Code = lxftGIF,
    .Name = "CompuServe Bitmap",
    .Extensions = "GIF",
    .SaveExtensions = "gif",
    .DialogPages = ioppGIF,
    .Read = &IOReadGif,
    .Write = &IOWriteGif,
    .ParamsOnlyRead = true,
    .CanRead = [] { return GifLzwDecompressHook != nullptr; },
    .CanWrite = [] { return GifLzwCompressHook != nullptr; },
    .Tests = {{&IsGifSignature, TLXDetectPriority::Signature}},
    .TypeText = [](const TIOParamsVals& p) { return std::string(p.GIF_Interlaced ? " Interlaced" : ""); },
    .InfoFields = [](const TIOParamsVals& p, TLXInfoFields& f) {
      f = {LXTextField("GIF_Version", p.GIF_Version), LXBoolField("GIF_Interlaced", p.GIF_Interlaced),
           LXNumberField("GIF_ImageCount", p.GIF_ImageCount)};
    },
};
