// PNM reader and writer: the forms P1..P6, maxval scaling, comments, the
// writer's header bytes, and bad headers that must fail before allocating.
#include "imaging/codecs/pnm/pnmcodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

struct TRead {
  TLXBitmap Image;
  TIOParamsVals Params;
  bool Aborting = false;
  std::string Reason;
};

void Read(const std::string& bytes, TRead& r, bool native = false, bool paramsOnly = false) {
  TLXMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  r.Params.IsNativePixelFormat = native;
  TProgressRec pr;
  pr.Aborting = &r.Aborting;
  pr.Reason = &r.Reason;
  ReadPnmStream(in, r.Image, r.Params, paramsOnly, pr);
}

// Writes through the I/O component's call, as SaveImageFile does.
std::string Write(TLXBitmap& image, TIOParamsVals& params, bool* aborting = nullptr) {
  TLXMemoryStream out;
  bool failed = false;
  TProgressRec pr;
  pr.Aborting = &failed;
  TIOCodecCall call{out, image, params, pr};
  IOWritePnm(call);
  if (aborting != nullptr) *aborting = failed;
  return std::string(out.Data().begin(), out.Data().end());
}

uint8_t Gray(TLXBitmap& b, int x, int y) { return b.GetPixel24(x, y).g; }

}  // namespace

TEST(PnmRead, AsciiFormsScaleByMaxvalAndKeepTrimmedComments) {
  TRead g;
  Read("P2\n#   a comment line  \n2 1\n15\n0 15\n", g);
  ASSERT_FALSE(g.Aborting) << g.Reason;
  EXPECT_EQ(g.Image.PixelFormat(), lx24RGB);
  EXPECT_EQ(g.Image.GetPixel24(0, 0), TRGB(0, 0, 0));
  EXPECT_EQ(g.Image.GetPixel24(1, 0), TRGB(255, 255, 255));
  EXPECT_EQ(g.Params.PXM_Comments, std::vector<std::string>{"a comment line"});
  EXPECT_EQ(g.Params.BitsPerSample, 8);
  EXPECT_EQ(g.Params.SamplesPerPixel, 1);

  TRead c;
  Read("P3 2 1 1023 1023 0 512  0 1023 0", c);
  ASSERT_FALSE(c.Aborting) << c.Reason;
  EXPECT_EQ(c.Image.GetPixel24(0, 0), TRGB(127, 0, 255));  // blue, green, red
  EXPECT_EQ(c.Image.GetPixel24(1, 0), TRGB(0, 255, 0));
  EXPECT_EQ(c.Params.SamplesPerPixel, 3);

  TRead b;
  Read("P1 2 2\n0 1\n10", b);  // digits need no separators
  ASSERT_FALSE(b.Aborting) << b.Reason;
  EXPECT_EQ(b.Image.PixelFormat(), lx1g);
  EXPECT_TRUE(b.Image.GetPixel1(0, 0));
  EXPECT_FALSE(b.Image.GetPixel1(1, 0));
  EXPECT_FALSE(b.Image.GetPixel1(0, 1));
  EXPECT_TRUE(b.Image.GetPixel1(1, 1));
}

TEST(PnmRead, BinaryFormsAndTheirMaxvalRules) {
  // P5 below 255 is scaled; 8-bit P6 keeps its samples as they are.
  TRead p5;
  Read(std::string("P5 3 1 15\n\x00\x07\x0f", 13), p5);
  ASSERT_FALSE(p5.Aborting) << p5.Reason;
  EXPECT_EQ(Gray(p5.Image, 0, 0), 0);
  EXPECT_EQ(Gray(p5.Image, 1, 0), 119);
  EXPECT_EQ(Gray(p5.Image, 2, 0), 255);
  TRead p6;
  Read(std::string("P6 1 1 15\n\x0f\x07\x01", 13), p6);
  ASSERT_FALSE(p6.Aborting) << p6.Reason;
  EXPECT_EQ(p6.Image.GetPixel24(0, 0), TRGB(1, 7, 15));

  // P4: set bits are black; rows are whole bytes.
  TRead p4;
  Read(std::string("P4\n10 2\n\x80\x40\x00\x00", 12), p4);
  ASSERT_FALSE(p4.Aborting) << p4.Reason;
  EXPECT_FALSE(p4.Image.GetPixel1(0, 0));
  EXPECT_TRUE(p4.Image.GetPixel1(1, 0));
  EXPECT_FALSE(p4.Image.GetPixel1(9, 0));
  EXPECT_TRUE(p4.Image.GetPixel1(9, 1));
  EXPECT_EQ(p4.Params.BitsPerSample, 1);
}

TEST(PnmRead, SixteenBitSamplesNativeOrHighByte) {
  const std::string p6("P6 1 1 65535\n\x12\x34\xab\xcd\x00\xff", 19);
  TRead native;
  Read(p6, native, true);
  ASSERT_FALSE(native.Aborting) << native.Reason;
  EXPECT_EQ(native.Image.PixelFormat(), lxRGB48);
  EXPECT_EQ(native.Image.GetPixel48(0, 0), (TRGB48{0x1234, 0xabcd, 0x00ff}));
  EXPECT_EQ(native.Params.BitsPerSample, 16);
  TRead plain;
  Read(p6, plain);
  EXPECT_EQ(plain.Image.PixelFormat(), lx24RGB);
  EXPECT_EQ(plain.Image.GetPixel24(0, 0), TRGB(0x00, 0xab, 0x12));
  EXPECT_EQ(plain.Params.BitsPerSample, 16);

  // 16-bit P5 (and 10-bit data in general) is scaled from its maxval.
  const std::string p5("P5 2 1 1023\n\x03\xff\x02\x00", 16);
  TRead g;
  Read(p5, g);
  ASSERT_FALSE(g.Aborting) << g.Reason;
  EXPECT_EQ(Gray(g.Image, 0, 0), 255);
  EXPECT_EQ(Gray(g.Image, 1, 0), 127);
  TRead g16;
  Read(p5, g16, true);
  EXPECT_EQ(g16.Image.PixelFormat(), lx16g);
  EXPECT_EQ(g16.Image.GetPixel16(0, 0), 65535);
  EXPECT_EQ(g16.Image.GetPixel16(1, 0), 512 * 65535 / 1023);
}

TEST(PnmRead, BadInputFailsWithAReasonAndAllocatesNothing) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no magic"},
      {"P7 1 1 255\n", "not a PNM file"},
      {"P6 0 1 255\n", "image size"},
      {"P6 x 1 255\n", "image size"},
      {"P5 2 2 0\n\0\0\0\0", "maxval 0"},
      {"P5 2 2 65536\n\0\0\0\0", "maxval 65536"},
      {"P6 99999999999 1 255\n", "image size"},
      {"P6 60000 60000 255\n\x01\x02\x03", "exceeds the pixel limit"},
      {"P6 4000 4000 255\n\x01\x02\x03", "truncated"},
      {"P2 3 3 255\n1 2 3", "truncated"},
      {"P2 2 1 255\n1 zz ", "bad sample"},
      {"P5 2 2", "incomplete PNM header"},
  };
  for (const Case& c : cases) {
    TRead r;
    Read(c.bytes, r);
    EXPECT_TRUE(r.Aborting) << c.bytes;
    EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.bytes << ": " << r.Reason;
  }
  // Binary rows cut short after the size check: the reason names the row.
  TRead cut;
  Read(std::string("P5 4 3 255\n") + std::string(11, '\x10'), cut);
  EXPECT_TRUE(cut.Aborting);
  EXPECT_NE(cut.Reason.find("truncated"), std::string::npos) << cut.Reason;
}

TEST(PnmWrite, HeadersAndFormsByteForByte) {
  TLXBitmap bw(10, 1, lx1g);
  bw.SetPixel1(0, 0, true);  // the rest black
  TIOParamsVals params;
  params.PXM_Comments = {"first", "second"};
  EXPECT_EQ(Write(bw, params), std::string("P4 \n# first\n\n# second\n10 1\n\x7f\xc0", 29));

  TLXBitmap color(2, 1, lx24RGB);
  color.SetPixel24(0, 0, TRGB(30, 20, 10));  // red 10, green 20, blue 30
  color.SetPixel24(1, 0, TRGB(0, 0, 255));
  TIOParamsVals p8;
  p8.BitsPerSample = 8;
  p8.SamplesPerPixel = 3;
  EXPECT_EQ(Write(color, p8), std::string("P6 2 1 255\n\x0a\x14\x1e\xff\x00\x00", 17));
  p8.SamplesPerPixel = 1;  // gray even for a color image
  EXPECT_EQ(Write(color, p8), std::string("P5 2 1 255\n\x12\x35", 13));
  TIOParamsVals p16;
  p16.BitsPerSample = 16;
  p16.SamplesPerPixel = 3;
  EXPECT_EQ(Write(color, p16), std::string("P6 2 1 65535\n\x0a\x0a\x14\x14\x1e\x1e\xff\xff\x00\x00\x00\x00", 25));

  TLXBitmap wide(1, 1, lxRGB48);
  wide.SetPixel48(0, 0, TRGB48{0x0102, 0x0304, 0xfffe});
  EXPECT_EQ(Write(wide, p8).substr(0, 11), "P5 1 1 255\n");  // gray asked for: converted first
  EXPECT_EQ(Write(wide, p16), std::string("P6 1 1 65535\n\x01\x02\x03\x04\xff\xfe", 19));

  // A form the image is not in: the image (a copy) is converted first.
  TLXBitmap gray(9, 1, lx8g);
  for (int x = 0; x < 9; ++x) gray.SetPixel8(x, 0, x < 4 ? 0 : 255);
  TIOParamsVals p1;
  p1.BitsPerSample = 1;
  p1.SamplesPerPixel = 1;
  const std::string pbm = Write(gray, p1);
  EXPECT_EQ(pbm, std::string("P4 9 1\n\xf0\x00", 9));
  EXPECT_EQ(gray.PixelFormat(), lx8g);

  // A comment cannot break the header into an extra line.
  TIOParamsVals pc;
  pc.PXM_Comments = {"a\nP5"};
  TLXBitmap one(1, 1, lx24RGB);
  const std::string withComment = Write(one, pc);
  EXPECT_EQ(withComment.substr(0, 15), "P6 \n# a P5\n1 1 ");
  TRead back;
  Read(withComment, back);
  EXPECT_FALSE(back.Aborting) << back.Reason;
  EXPECT_EQ(back.Params.PXM_Comments, std::vector<std::string>{"a P5"});

  TLXBitmap empty;
  bool failed = false;
  Write(empty, p8, &failed);
  EXPECT_TRUE(failed);
}
