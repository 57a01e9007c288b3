#include "imaging/codecs/rawpixels/rawpixelscodec.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"

int64_t RawPixelRowBytes(int64_t width, int bitsPerPixel, int rowAlign) {
  const int64_t bits = width * bitsPerPixel;
  if (rowAlign == 32) return ((bits + 31) >> 5) << 2;
  return (bits + rowAlign - 1) / rowAlign * (rowAlign / 8);
}

namespace {

class TRawReader {
 public:
  TRawReader(TLXStream& s, TLXBitmap& b, TIOParamsVals& p, TProgressRec& pr)
      : stream(s), bitmap(b), params(p), progress(pr), size(s.Size()) {}

  void Run();

 private:
  // Reads count bytes into p and skips the rest of a file row of rowBytes.
  bool ReadRow(uint8_t* p, int64_t count, int64_t rowBytes) {
    const int64_t got = count > 0 ? stream.Read(p, count) : 0;
    if (got != count) return false;
    const int64_t pos = stream.Position();
    stream.SetPosition(std::min(size, pos + (rowBytes - count)));
    return true;
  }
  void Truncated(const std::string& where) {
    progress.Abort("truncated at " + where + " of " + std::to_string(bitmap.Height()) + " rows");
  }
  void SwapFirstAndThird(uint8_t* row, int width, int sampleBytes);
  void ReadInterleaved(bool swap);
  void ReadPlanar(int planes, int sampleBytes, bool swap);

  TLXStream& stream;
  TLXBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  int64_t size;
  int align = 8;
};

void TRawReader::SwapFirstAndThird(uint8_t* row, int width, int sampleBytes) {
  const size_t pixel = 3 * static_cast<size_t>(sampleBytes);
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + pixel * static_cast<size_t>(x);
    for (int k = 0; k < sampleBytes; ++k) std::swap(p[k], p[2 * sampleBytes + k]);
  }
}

void TRawReader::ReadInterleaved(bool swap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const int64_t fileRow = RawPixelRowBytes(width, bitmap.BitCount(), align);
  const int64_t keep = std::min<int64_t>(fileRow, bitmap.RowLength());
  const int sampleBytes = bitmap.PixelFormat() == lxRGB48 ? 2 : 1;
  progress.SetUnits(height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    const bool ok = ReadRow(row, keep, fileRow);
    if (swap) SwapFirstAndThird(row, width, sampleBytes);
    if (!ok) {
      Truncated("row " + std::to_string(y));
      return;
    }
    progress.Tick();
  }
}

void TRawReader::ReadPlanar(int planes, int sampleBytes, bool swap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const int64_t fileRow = RawPixelRowBytes(width, 8 * sampleBytes, align);
  const int64_t samples = static_cast<int64_t>(width) * sampleBytes;
  const int64_t keep = std::min(fileRow, samples);
  std::vector<uint8_t> buf(static_cast<size_t>(samples), 0);
  const size_t pixel = static_cast<size_t>(planes) * sampleBytes;
  progress.SetUnits(height * planes);
  for (int plane = 0; plane < planes; ++plane) {
    // With the channel order swap, the first plane lands in the third channel.
    const int channel = swap && planes == 3 ? 2 - plane : plane;
    for (int y = 0; y < height; ++y) {
      const bool ok = ReadRow(buf.data(), keep, fileRow);
      if (!ok) {
        Truncated("plane " + std::to_string(plane) + " row " + std::to_string(y));
        return;
      }
      uint8_t* row = bitmap.Scanline(y);
      for (int64_t x = 0; x < keep / sampleBytes; ++x)
        for (int k = 0; k < sampleBytes; ++k)
          row[pixel * static_cast<size_t>(x) + static_cast<size_t>(channel * sampleBytes + k)] =
              buf[static_cast<size_t>(x * sampleBytes + k)];
      progress.Tick();
    }
  }
}

void TRawReader::Run() {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Abort("raw pixel data need an image of the wanted size and pixel format");
    return;
  }
  align = params.RAWPX_RowAlign;
  if (align < 8 || align % 8 != 0) {
    progress.Abort("row alignment of " + std::to_string(align) + " bits is not a positive multiple of 8");
    return;
  }
  if (params.RAWPX_HeaderSize < 0) {
    progress.Abort("negative header size " + std::to_string(params.RAWPX_HeaderSize));
    return;
  }
  const TLXPixelFormat f = bitmap.PixelFormat();
  const int planes = params.RAWPX_Planes;
  const bool color = f == lx24RGB || f == lxCMYK || f == lxRGB48;
  if (f == lxNone || f == lxCIELab || planes > 1) {
    progress.Abort(std::string("raw pixel layout not supported: ") + LXPixelFormatName(f) + " with planes " +
                   std::to_string(planes));
    return;
  }
  const int64_t start = stream.Position();
  if (size - start < params.RAWPX_HeaderSize) {
    progress.Abort("truncated in the " + std::to_string(params.RAWPX_HeaderSize) + "-byte header");
    return;
  }
  stream.SetPosition(start + params.RAWPX_HeaderSize);
  const bool swap = params.RAWPX_ChannelOrder == 0 && (f == lx24RGB || f == lxRGB48);
  progress.Counter = 0;
  if (color && planes == 1)
    ReadPlanar(LXChannelsOf(f), f == lxRGB48 ? 2 : 1, swap);
  else
    ReadInterleaved(swap);
}

}  // namespace

void ReadRawPixelStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TRawReader(stream, bitmap, params, progress).Run();
}

void IOReadRawPixels(TIOCodecCall& call) { ReadRawPixelStream(call.Stream, call.Bitmap, call.Params, call.Progress); }

// --- format descriptor ------------------------------------------------------------------
// No registry entry, no content test, not written: read only when asked for by code.

const TLXFormatDescriptor RawPixelsFormat = {
    .Code = lxftRawPixels,
    .Name = nullptr,
    .Read = &IOReadRawPixels,
};
