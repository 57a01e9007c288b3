// Raw pixel data: every pixel format the reader takes, with row alignment,
// planes, channel order and a header to skip, read from files built here
// with plain loops; short data; and the load through the I/O component.
#include "imaging/codecs/rawpixels/rawpixelscodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"

namespace {

// A width of 5 leaves most rows short of a full alignment unit, so padding is always exercised.
constexpr int kW = 5, kH = 3;

struct TLayout {
  TLXPixelFormat Format;
  int Align;
  bool Planar;
  // Order 0 reverses the channels of 3-channel formats in the file; see the swap in BuildFile.
  int Order;  // RAWPX_ChannelOrder
  int Header;
};

// The bytes each image row must hold after the read.
std::vector<std::vector<uint8_t>> Expected(TLXPixelFormat f) {
  // Bytes per row are the row's bits rounded up to whole bytes: with b bits per pixel this is (5 *
  // b + 7) / 8.
  const size_t bytes = (static_cast<size_t>(kW) * LXBitsOf(f) + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(kH, std::vector<uint8_t>(bytes));
  for (int y = 0; y < kH; ++y)
    for (size_t i = 0; i < bytes; ++i) rows[y][i] = static_cast<uint8_t>(i * 29 + y * 101 + 7);
  return rows;
}

// The file of the layout holding those rows.
std::string BuildFile(const TLayout& l, const std::vector<std::vector<uint8_t>>& rows) {
  // The header is filled with 0xEE, which the reader must skip by RAWPX_HeaderSize.
  std::string file(static_cast<size_t>(l.Header), '\xee');
  const int channels = LXChannelsOf(l.Format);
  // lxRGB48 samples take two bytes; the other formats use one byte per channel.
  const int sample = l.Format == lxRGB48 ? 2 : 1;
  // Only 3-channel formats are reversed under order 0; the ChannelOrderZero test shows file bytes
  // 0a 14 1e landing as TRGB(30, 20, 10).
  const bool swap = l.Order == 0 && (l.Format == lx24RGB || l.Format == lxRGB48);
  // Channel of the image that file channel k fills.
  auto channel = [&](int k) { return swap ? 2 - k : k; };
  auto pad = [&](std::string& s, size_t rowStart, int64_t rowBytes) {
    while (static_cast<int64_t>(s.size() - rowStart) < rowBytes) s.push_back('\xab');
  };
  if (l.Planar) {
    // A plane row holds one channel: 5 * 8 * sample bits rounded up to Align bits, then in bytes;
    // for example Align 32 with one-byte samples gives 40 bits, so 2 units of 4 bytes, 8 bytes in
    // all.
    const int64_t rowBytes = ((kW * 8 * sample + l.Align - 1) / l.Align) * (l.Align / 8);
    // Planes follow one another: all rows of channel 0, then all rows of channel 1, and so on.
    for (int k = 0; k < channels; ++k)
      for (int y = 0; y < kH; ++y) {
        const size_t start = file.size();
        for (int x = 0; x < kW; ++x)
          for (int b = 0; b < sample; ++b)
            file.push_back(static_cast<char>(rows[y][(x * channels + channel(k)) * sample + b]));
        pad(file, start, rowBytes);
      }
    return file;
  }
  // An interleaved row rounds the whole pixel bits the same way; for example 24-bit pixels at
  // Align 64 give 120 bits, so 2 units of 8 bytes, 16 bytes in all.
  const int64_t rowBytes = ((static_cast<int64_t>(kW) * LXBitsOf(l.Format) + l.Align - 1) / l.Align) * (l.Align / 8);
  for (int y = 0; y < kH; ++y) {
    const size_t start = file.size();
    // Only 3-channel rows are rebuilt channel by channel so the swap applies; other formats, CMYK
    // included, are copied as they are.
    if (channels == 3) {
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < 3; ++k)
          for (int b = 0; b < sample; ++b)
            file.push_back(static_cast<char>(rows[y][(x * 3 + channel(k)) * sample + b]));
    } else {
      // Copies the expected row bytes unchanged, so channel order has no effect on these formats.
      file.append(rows[y].begin(), rows[y].end());
    }
    pad(file, start, rowBytes);
  }
  return file;
}

// Maps the layout onto the reader's parameters; returns false when the reader sets the abort flag,
// with its reason written to reason.
bool ReadRaw(const std::string& file, const TLayout& l, TLXBitmap& image, std::string& reason) {
  TLXMemStream in(file.data(), static_cast<int64_t>(file.size()));
  TIOParamsVals params;
  params.RAWPX_HeaderSize = l.Header;
  params.RAWPX_RowAlign = l.Align;
  params.RAWPX_Planes = l.Planar ? 1 : 0;
  params.RAWPX_ChannelOrder = static_cast<uint8_t>(l.Order);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Reason = &reason;
  ReadRawPixelStream(in, image, params, pr);
  return !aborting;
}

}  // namespace

TEST(RawPixels, EveryLayoutReadsItsRows) {
  std::vector<TLayout> layouts;
  for (TLXPixelFormat f : {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48})
    for (int align : {8, 16, 32, 64})
      for (bool planar : {false, true})
        for (int order : {0, 1})
          for (int header : {0, 5}) {
            const bool color = f == lx24RGB || f == lxCMYK || f == lxRGB48;
            // Planar files are built only for the color formats.
            if (planar && !color) continue;
            layouts.push_back({f, align, planar, order, header});
          }
  for (const TLayout& l : layouts) {
    SCOPED_TRACE(std::string(LXPixelFormatName(l.Format)) + " align " + std::to_string(l.Align) +
                 (l.Planar ? " planar" : "") + " order " + std::to_string(l.Order) + " header " +
                 std::to_string(l.Header));
    const auto rows = Expected(l.Format);
    TLXBitmap image(kW, kH, l.Format);
    std::string reason;
    ASSERT_TRUE(ReadRaw(BuildFile(l, rows), l, image, reason)) << reason;
    for (int y = 0; y < kH; ++y)
      EXPECT_EQ(std::memcmp(image.Scanline(y), rows[y].data(), rows[y].size()), 0) << "row " << y;
  }
}

TEST(RawPixels, ChannelOrderZeroTakesFileBytesAsRedGreenBlue) {
  const std::string file("\x0a\x14\x1e", 3);
  TLXBitmap image(1, 1, lx24RGB);
  std::string reason;
  ASSERT_TRUE(ReadRaw(file, {lx24RGB, 8, false, 0, 0}, image, reason)) << reason;
  EXPECT_EQ(image.GetPixel24(0, 0), TRGB(30, 20, 10));
}

TEST(RawPixels, ShortDataFillsWhatItHasAndSaysSo) {
  TLXBitmap image(4, 3, lx8g);
  image.Fill(9.0);
  std::string reason;
  // Six bytes fill the 4-pixel row 0 and only half of row 1.
  EXPECT_FALSE(ReadRaw(std::string(6, '\x01'), {lx8g, 8, false, 1, 0}, image, reason));
  EXPECT_EQ(reason, "truncated at row 1 of 3 rows");
  // Row 0 is written from the file's bytes, while row 2 is never reached and keeps the fill value
  // 9.
  EXPECT_EQ(image.GetPixel8(3, 0), 1);
  EXPECT_EQ(image.GetPixel8(0, 2), 9);

  struct Case {
    TLayout layout;
    const char* reason;
  };
  // An alignment of 12, a 100-byte header longer than the 64-byte file, and a format the reader
  // does not take.
  const Case bad[] = {{{lx8g, 12, false, 0, 0}, "row alignment"},
                      {{lx8g, 8, false, 0, 100}, "header"},
                      {{lxCIELab, 8, false, 0, 0}, "not supported"}};
  for (const Case& c : bad) {
    TLXBitmap target(2, 2, c.layout.Format);
    std::string why;
    EXPECT_FALSE(ReadRaw(std::string(64, '\0'), c.layout, target, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  TLXBitmap empty;
  std::string why;
  // A bitmap with no size cannot be read into.
  EXPECT_FALSE(ReadRaw(std::string(64, '\0'), {lx8g, 8, false, 0, 0}, empty, why));
}

// The I/O component reads the type when it is named, into the attached image.
TEST(RawPixels, LoadImageFileAsReachesTheReader) {
  TPeerTempDir dir;
  std::string data;
  // 18 bytes are exactly a 3x2 24-bit image.
  for (int i = 0; i < 2 * 3 * 3; ++i) data.push_back(static_cast<char>(i * 10));
  ASSERT_TRUE(WriteFileBytes(dir.File("frame.bin"), std::string(4, 'h') + data));
  TLXBitmap image(3, 2, lx24RGB);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.Params().RAWPX_HeaderSize = 4;
  io.LoadImageFileAs(dir.File("frame.bin"), lxftRawPixels);
  EXPECT_FALSE(io.Aborting) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, lxftRawPixels);
  // Pixel (1, 1) is file bytes 12..14, which hold 120, 130, 140.
  EXPECT_EQ(image.GetPixel24(1, 1), TRGB(140, 130, 120));

  // Nine bytes hold one 3-pixel row out of two, so the read stops at row 1.
  TLXMemStream in(data.data(), 9);
  io.Params().RAWPX_HeaderSize = 0;
  io.LoadImageStreamAs(in, lxftRawPixels);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.AbortReason.find("truncated at row 1"), std::string::npos) << io.AbortReason;
}
