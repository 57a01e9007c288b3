// libFuzzer target for the TIFF writer: the first bytes choose the writing
// parameters (depth, samples, compression, photometric, JPEG color space, fill
// order), the image's pixel format, size and alpha channel, the rest fills
// the pixels. Every page written must be a chain the page counter reads, and
// a second page inserted into it must make two.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  static const int kBits[] = {1, 2, 4, 8, 16, 3, 32, 0};
  static const TLXPixelFormat kFormats[] = {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48, lxCIELab};
  TIOParamsVals p;
  p.BitsPerSample = kBits[data[0] & 7];
  p.SamplesPerPixel = (data[0] >> 3) & 7;
  p.TIFF_Compression = data[1] % 10;
  p.TIFF_PhotometInterpret = data[2] % 9;
  p.TIFF_JPEGColorSpace = (data[2] >> 4) % 5;
  p.TIFF_FillOrder = (data[3] & 1) + 1;
  const TLXPixelFormat format = kFormats[(data[3] >> 1) % 9];
  const int w = 1 + data[4] % 40, h = 1 + data[5] % 30;
  const bool alpha = data[6] & 1;
  p.TIFF_ImageIndex = data[7] % 3;
  TLXBitmap image(w, h, format);
  size_t at = 10;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Scanline(y);
    const int n = image.RowLength();
    for (int i = 0; i < n; ++i) row[i] = at < size ? data[at++] : static_cast<uint8_t>(i * 7 + y);
  }
  if (format == lx32f)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.SetPixel32f(x, y, static_cast<float>((x + y) % 5) / 4.0f);
  if (alpha)
    for (int x = 0; x < w; ++x) image.SetAlpha(x, 0, static_cast<uint8_t>(x * 9));

  TLXMemoryStream s;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  const int pages = WriteTiffStream(s, false, &image, progress, p);
  if (aborting) return 0;
  if (pages != 1) __builtin_trap();
  s.SetPosition(0);
  if (TiffPageCount(s) != 1) __builtin_trap();
  s.SetPosition(0);
  if (WriteTiffStream(s, true, &image, progress, p) != 2 || aborting) __builtin_trap();
  s.SetPosition(0);
  if (TiffPageCount(s) != 2) __builtin_trap();
  return 0;
}
