/*
 * Turns a page's image into the byte strings the page writers embed: raw bilevel rows, CCITT Group
 * 3 or 4 data, JPEG or LZW data, and RGB rows for uncompressed color. Each function holds a read
 * access scope on the bitmap while it walks the scanlines top to bottom. The CCITT and LZW paths
 * end with one extra call that carries no row, so the coder can write out what it still holds.
 */
#include "imaging/codecs/page/pagedata.h"

#include <vector>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/codecs/coders/ccitt.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/numerics.h"

namespace {

// Percent done, truncated: row 37 of 200 gives 18.5, reported as 18. Nothing happens without a
// handler.
void ReportRow(TProgressRec& progress, int row, int height) {
  if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(LXTrunc(row * 100.0 / height)));
}

}  // namespace

// Rounds up to whole bytes, in 64 bits so that widths near the int limit cannot overflow: width 10
// gives 2.
int64_t BilevelRowBytes(int width) { return (static_cast<int64_t>(width) + 7) / 8; }

std::vector<uint8_t> BilevelRows(TLXBitmap& image, TProgressRec& progress) {
  const int height = image.Height();
  const int64_t rowBytes = BilevelRowBytes(image.Width());
  std::vector<uint8_t> rows;
  rows.reserve(static_cast<size_t>(rowBytes * height));
  TLXAccessScope access(image, lxaRead);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image.Scanline(y);
    rows.insert(rows.end(), row, row + rowBytes);
    ReportRow(progress, y + 1, height);
  }
  return rows;
}

std::vector<uint8_t> CcittImageData(TLXBitmap& image, bool group4, TProgressRec& progress) {
  const int width = image.Width(), height = image.Height();
  TLXMemoryStream out;
  bool error = false;
  std::vector<uint8_t> refLine;
  int pendingBits = 0;
  uint8_t pendingByte = 0;
  TLXAccessScope access(image, lxaRead);
  // Runs height + 1 times and stops at the first error. refLine, pendingBits and pendingByte carry
  // the previous row and the unfinished byte from one call to the next.
  for (int y = 0; y <= height && !error; ++y) {
    const uint8_t* row = y < height ? image.Scanline(y) : nullptr;  // the last call closes the data
    if (group4)
      CcittEncodeG4Row(row, width, out, 1, error, refLine, pendingBits, pendingByte);
    else
      CcittEncodeG3_2DRow(row, width, out, 1, error, refLine, pendingBits, pendingByte);
  }
  if (error) progress.Abort("short write of CCITT data");
  return out.Data();
}

void RgbRow(TLXBitmap& image, int y, uint8_t* out) {
  const uint8_t* p = image.Scanline(y);
  const int width = image.Width();
  // Scanline bytes come in blue, green, red order and are swapped into red, green, blue. The
  // caller must already hold read access.
  for (int x = 0; x < width; ++x, p += 3, out += 3) {
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
  }
}

std::vector<uint8_t> JpegImageData(TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress, int& components) {
  TLXMemoryStream out;
  WriteJpegStream(out, image, params, progress);
  switch (params.JPEG_ColorSpace) {
    case 1: components = 1; break;
    case 3:
    case 4: components = 4; break;
    default: components = 3; break;
  }
  return out.Data();
}

std::vector<uint8_t> LzwImageData(TLXBitmap& image, TIOParamsVals& params) {
  const TTIFFLZWCompFunc lzw = params.TIFF_LZWCompFunc;
  if (lzw == nullptr) return {};
  const int width = image.Width(), height = image.Height();
  const bool bilevel = image.PixelFormat() == lx1g;
  const int count = bilevel ? static_cast<int>(BilevelRowBytes(width)) : width * 3;
  std::vector<uint8_t> rgb(bilevel ? 0 : static_cast<size_t>(count));
  TLXMemoryStream out;
  TTIFFLZWCompState* state = nullptr;
  TLXAccessScope access(image, lxaRead);
  for (int y = 0; y < height; ++y) {
    if (bilevel) {
      lzw(image.Scanline(y), count, out, state);
    } else {
      RgbRow(image, y, rgb.data());
      lzw(rgb.data(), count, out, state);
    }
  }
  // After the rows, a call with no data and the same state closes the coded data.
  lzw(nullptr, 0, out, state);
  return out.Data();
}
