// Wireless bitmap reader and writer: the header integers, 1 = white rows,
// bad headers, the writer's 1-bit reduction and size limit, detection, and
// files exchanged with netpbm and ImageMagick.
#include "imaging/codecs/wbmp/wbmpcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/iodetect.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"

namespace {

bool ReadW(const std::string& bytes, TLXBitmap& image, std::string& reason) {
  TLXMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Reason = &reason;
  ReadWbmpStream(in, image, params, false, pr);
  return !aborting;
}

std::string WriteW(TLXBitmap& image) {
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  WriteWbmpStream(out, image, pr);
  EXPECT_FALSE(aborting);
  return std::string(out.Data().begin(), out.Data().end());
}

}  // namespace

TEST(Wbmp, HeaderIntegersRowsAndDetection) {
  TLXBitmap one(1, 1, lx1g);
  one.SetPixel1(0, 0, true);
  EXPECT_EQ(WriteW(one), std::string("\0\0\x01\x01\x80", 5));

  TLXBitmap wide(200, 1, lx1g);
  const std::string w200 = WriteW(wide);
  EXPECT_EQ(w200.substr(0, 5), std::string("\0\0\x81\x48\x01", 5));
  EXPECT_EQ(w200.size(), 5u + 25u);

  TLXBitmap image;
  std::string reason;
  ASSERT_TRUE(ReadW(std::string("\0\0\x0a\x02\xff\xc0\x55\x40", 8), image, reason)) << reason;
  EXPECT_EQ(image.Width(), 10);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_TRUE(image.GetPixel1(9, 0));
  EXPECT_FALSE(image.GetPixel1(0, 1));
  EXPECT_TRUE(image.GetPixel1(1, 1));

  // Detected only when the sizes account for every byte, and after every other format.
  const std::string exact("\0\0\x0a\x02\xff\xc0\x55\x40", 8);
  TLXMemStream a(exact.data(), 8);
  EXPECT_EQ(DetectStreamType(a), lxftWBMP);
  const std::string longer = exact + "x";
  TLXMemStream b(longer.data(), 9);
  EXPECT_NE(DetectStreamType(b), lxftWBMP);
}

TEST(Wbmp, BadHeadersFailBeforeAllocating) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {std::string("\x01\0\x01\x01\x80", 5), "type 1"},
      {std::string("\0\x01\x01\x01\x80", 5), "header"},
      {std::string("\0\0\0\x01\x80", 5), "header"},
      {std::string("\0\0\xff\xff\xff\xff\x01\x01", 8), "header"},  // a fifth integer byte
      {std::string("\0\0\x81", 3), "header"},
      {std::string("\0\0\xff\xff\x7f\xff\xff\x7f", 8), "pixel limit"},
      {std::string("\0\0\x10\x03\x01\x02\x03", 7), "truncated at row 1 of 3"},
  };
  for (const Case& c : cases) {
    TLXBitmap image(2, 2, lx24RGB);
    std::string reason;
    EXPECT_FALSE(ReadW(c.bytes, image, reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(image.Width(), 2);  // untouched
    EXPECT_EQ(image.PixelFormat(), lx24RGB);
  }
}

TEST(Wbmp, WriterReducesToOneBitAndAtMost255Pixels) {
  TLXBitmap color(600, 300, lx24RGB);
  color.Fill(0.0);
  color.FillRect(0, 0, 299, 299, double(clWhite));  // left half white, right half black
  const std::string file = WriteW(color);
  TLXBitmap back;
  std::string reason;
  ASSERT_TRUE(ReadW(file, back, reason)) << reason;
  EXPECT_EQ(back.Width(), 255);
  EXPECT_EQ(back.Height(), 127);
  EXPECT_TRUE(back.GetPixel1(10, 60));
  EXPECT_FALSE(back.GetPixel1(240, 60));
  EXPECT_EQ(color.PixelFormat(), lx24RGB);  // the source stays as it was

  TLXBitmap thin(1000, 1, lx1g);
  ASSERT_TRUE(ReadW(WriteW(thin), back, reason)) << reason;
  EXPECT_EQ(back.Height(), 1);
}

TEST(Wbmp, ExchangesFilesWithNetpbmAndImageMagick) {
  if (!PeerAvailable("pbmtowbmp") || !PeerAvailable("convert")) GTEST_SKIP() << "netpbm or ImageMagick is missing";
  TLXBitmap source(21, 9, lx1g);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) source.SetPixel1(x, y, (x * 7 + y * 3) % 5 < 2);
  TLXBitmap asRGB(21, 9, lx24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) asRGB.SetPixel24(x, y, source.PixelAsRGB(x, y));
  const std::string pbm = RunPeer({"convert", "ppm:-", "pbm:-"}, EncodePPM(asRGB)).Output;
  ASSERT_EQ(pbm.substr(0, 2), "P4");
  auto same = [&](TLXBitmap& b) {
    if (b.Width() != 21 || b.Height() != 9) return false;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x)
        if (b.PixelAsRGB(x, y) != source.PixelAsRGB(x, y)) return false;
    return true;
  };
  // Theirs read by us.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"pbmtowbmp"},
                                               std::vector<std::string>{"convert", "pbm:-", "wbmp:-"}}) {
    TPeerResult r = RunPeer(argv, pbm);
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    TLXBitmap ours;
    std::string reason;
    ASSERT_TRUE(ReadW(r.Output, ours, reason)) << argv[0] << ": " << reason;
    EXPECT_TRUE(same(ours)) << argv[0];
  }
  // Ours read by them.
  const std::string file = WriteW(source);
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"wbmptopbm"},
                                               std::vector<std::string>{"convert", "wbmp:-", "ppm:-"}}) {
    TPeerResult r = RunPeer(argv, file);
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    TLXBitmap theirs;
    ASSERT_TRUE(DecodePNM(r.Output, theirs)) << argv[0];
    EXPECT_TRUE(same(theirs)) << argv[0];
  }
}
