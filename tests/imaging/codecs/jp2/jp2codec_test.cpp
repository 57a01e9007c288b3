// JPEG 2000 through our own writer and reader: lossless round trips of every
// component layout and precision in both forms, the top-8-bits rule, the
// encoder options as they appear in the code stream, YCbCr images, and bad
// input failing with a reason and no image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imaging/codecs/jp2/jp2codec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"

namespace {

struct TRead {
  TLXBitmap Bitmap;
  TIOParamsVals Params;
  bool Aborting = false;
  std::string Reason;
};

void ReadInto(const std::string& data, TRead& r, bool paramsOnly = false) {
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r.Aborting;
  progress.Reason = &r.Reason;
  ReadJ2000Stream(stream, r.Bitmap, r.Params, paramsOnly, progress);
}

std::string Write(TLXBitmap& image, int form, int colorSpace, int bits, double rate = 1.0, int order = 0) {
  TIOParamsVals params;
  params.J2000_ColorSpace = static_cast<uint8_t>(colorSpace);
  params.BitsPerSample = bits;
  params.J2000_Rate = rate;
  params.J2000_ProgressionOrder = static_cast<uint8_t>(order);
  TLXMemoryStream out;
  bool aborting = false;
  std::string reason;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.Reason = &reason;
  WriteJ2000Stream(out, image, params, form, progress);
  EXPECT_FALSE(aborting) << reason;
  return std::string(out.Data().begin(), out.Data().end());
}

// Smooth ramps plus a pseudo-random channel, so that every level occurs.
void Fill(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      b.SetPixel24(x, y, TRGB(static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(x * 255 / (w - 1)),
                              static_cast<uint8_t>((x + y * w) & 0xFF)));
    }
}

bool SameRGB(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.PixelAsRGB(x, y), q = b.PixelAsRGB(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
    }
  return true;
}

int Gray(TRGB p) { return (p.r * 21 + p.g * 71 + p.b * 8) / 100; }

// Offset of the code stream's COD marker segment (FF 52).
size_t FindCod(const std::string& s) {
  const size_t at = s.find("\xFF\x52");
  EXPECT_NE(at, std::string::npos);
  return at;
}

}  // namespace

// Every precision and layout reads back as its top 8 bits: RGB exactly at
// 8, 12 and 16 bits, gray as Trunc(gray / 255 * m) shifted up to 8 bits.
TEST(Jp2Filt, LosslessRoundTripsInBothForms) {
  TLXBitmap src;
  Fill(src, 37, 21);
  struct Case {
    int colorSpace, bits;
  };
  for (int form : {0, 1})
    for (Case c : {Case{1, 8}, Case{1, 12}, Case{1, 16}, Case{2, 8}, Case{0, 8}, Case{0, 4}, Case{0, 12}}) {
      SCOPED_TRACE("form " + std::to_string(form) + " space " + std::to_string(c.colorSpace) + " bits " +
                   std::to_string(c.bits));
      const std::string file = Write(src, form, c.colorSpace, c.bits);
      ASSERT_EQ(file.size() > 12 && file.compare(4, 4, "jP  ") == 0, form == 0);
      TRead r;
      ReadInto(file, r);
      ASSERT_FALSE(r.Aborting) << r.Reason;
      EXPECT_EQ(r.Params.BitsPerSample, c.bits);
      EXPECT_EQ(r.Params.SamplesPerPixel, c.colorSpace == 0 ? 1 : 3);
      EXPECT_EQ(r.Params.Width, 37);
      EXPECT_EQ(r.Params.DpiX(), LXDefaultDpi);
      ASSERT_EQ(r.Bitmap.PixelFormat(), lx24RGB);
      if (c.colorSpace != 0) {
        EXPECT_TRUE(SameRGB(r.Bitmap, src));
        continue;
      }
      const int m = (1 << c.bits) - 1;
      int bad = 0;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) {
          const int sample = Gray(src.PixelAsRGB(x, y)) * m / 255;
          const int want = c.bits >= 8 ? sample >> (c.bits - 8) : sample << (8 - c.bits);
          const TRGB p = r.Bitmap.PixelAsRGB(x, y);
          bad += p.r != want || p.g != want || p.b != want;
        }
      EXPECT_EQ(bad, 0);
    }
}

TEST(Jp2Filt, OneBitGrayStaysOneBit) {
  TLXBitmap src(19, 5, lx1g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) src.SetPixel1(x, y, (x * 3 + y) % 5 < 2);
  for (int form : {0, 1}) {
    TRead r;
    ReadInto(Write(src, form, 1, 8), r);  // an lx1g image is always one 1-bit component
    ASSERT_FALSE(r.Aborting) << r.Reason;
    EXPECT_EQ(r.Params.BitsPerSample, 1);
    EXPECT_EQ(r.Params.SamplesPerPixel, 1);
    EXPECT_EQ(r.Bitmap.PixelFormat(), lx1g);
    EXPECT_TRUE(SameRGB(r.Bitmap, src));
  }
}

TEST(Jp2Filt, ParametersOnlyLeavesTheImageAlone) {
  TLXBitmap src;
  Fill(src, 40, 9);
  TRead r;
  r.Params.SetColorMapCount(4);
  ReadInto(Write(src, 0, 0, 12), r, true);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_TRUE(r.Bitmap.IsEmpty());
  EXPECT_EQ(r.Params.Width, 40);
  EXPECT_EQ(r.Params.Height, 9);
  EXPECT_EQ(r.Params.BitsPerSample, 12);
  EXPECT_EQ(r.Params.SamplesPerPixel, 1);
  EXPECT_EQ(r.Params.ColorMapCount(), 0);
}

// Rate 1 is the reversible wavelet with no truncation; a smaller rate is the
// compressed size as a fraction of the raw size; the progression order is
// the COD marker's.
TEST(Jp2Filt, RateAndProgressionOrderReachTheCodeStream) {
  TLXBitmap src;
  Fill(src, 64, 64);
  const std::string lossless = Write(src, 1, 1, 8, 1.0, 0);
  const size_t cod = FindCod(lossless);
  EXPECT_EQ(static_cast<uint8_t>(lossless[cod + 5]), 0);   // LRCP
  EXPECT_EQ(static_cast<uint8_t>(lossless[cod + 13]), 1);  // 5/3 reversible
  const std::string rlcp = Write(src, 1, 1, 8, 1.0, 1);
  EXPECT_EQ(static_cast<uint8_t>(rlcp[FindCod(rlcp) + 5]), 1);  // RLCP

  const double raw = 64.0 * 64 * 3;
  const std::string lossy = Write(src, 1, 1, 8, 0.1, 0);
  EXPECT_LT(lossy.size(), 0.1 * raw + 300);
  EXPECT_GT(lossless.size(), 0.5 * raw);
  TRead r;
  ReadInto(lossy, r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_FALSE(SameRGB(r.Bitmap, src));
}

// A JP2 whose color box says YCbCr (enumerated space 18) goes through the
// conversion tables: red = Y + Round(1.402 d), blue = Y + Round(1.772 d),
// green = Y - Round(0.34414 dCb) - Round(0.71414 dCr), clamped.
TEST(Jp2Filt, YCbCrImagesAreConverted) {
  struct Case {
    uint8_t y, cb, cr, r, g, b;
  };
  const Case cases[] = {{100, 128, 128, 100, 100, 100}, {100, 128, 228, 240, 29, 100},
                        {100, 28, 128, 100, 134, 0},    {200, 228, 28, 60, 237, 255},
                        {10, 129, 127, 9, 11, 12}};
  const int n = static_cast<int>(std::size(cases));
  TLXBitmap src(n, 1, lx24RGB);
  for (int i = 0; i < n; ++i) src.SetPixel24(i, 0, TRGB(cases[i].cr, cases[i].cb, cases[i].y));
  std::string file = Write(src, 0, 1, 8);
  const size_t colr = file.find("colr");
  ASSERT_NE(colr, std::string::npos);
  ASSERT_EQ(file[colr + 4], 1);  // enumerated
  file[colr + 10] = 18;          // sYCC (last byte of the 32-bit enumeration)
  TRead r;
  ReadInto(file, r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  for (int i = 0; i < n; ++i) {
    const TRGB p = r.Bitmap.PixelAsRGB(i, 0);
    EXPECT_EQ(p.r, cases[i].r) << i;
    EXPECT_EQ(p.g, cases[i].g) << i;
    EXPECT_EQ(p.b, cases[i].b) << i;
  }
}

// Damaged, truncated and oversized inputs fail with a reason and no image.
TEST(Jp2Filt, BadInputAbortsWithAReason) {
  TLXBitmap src;
  Fill(src, 48, 40);
  const std::string jp2 = Write(src, 0, 1, 8);
  const std::string j2k = Write(src, 1, 1, 8);
  const size_t siz = j2k.find("\xFF\x51");
  ASSERT_EQ(siz, 2u);
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = j2k;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // Image and tile of 70000 x 70000 (SIZ: marker, length, Rsiz, Xsiz, Ysiz,
  // XOsiz, YOsiz, XTsiz, YTsiz).
  const std::string big("\x00\x01\x11\x70\x00\x01\x11\x70", 8);
  std::string huge = patched(siz + 6, big);
  huge.replace(siz + 22, 8, big);
  struct Case {
    const char* what;
    std::string data;
    const char* reason;  // part of the reason
  };
  const Case cases[] = {
      {"empty", "", "signature"},
      {"junk", std::string(200, 'x'), "signature"},
      {"signature only", jp2.substr(0, 12), "JPEG 2000"},
      {"jp2 cut in the header", jp2.substr(0, 60), "JPEG 2000"},
      {"jp2 cut in the data", jp2.substr(0, jp2.size() / 2), "JPEG 2000"},
      {"j2k cut in the data", j2k.substr(0, j2k.size() - 40), "JPEG 2000"},
      {"huge", huge, "pixel limit"},
      // Tiles of 1 x 1: more tile headers than the bytes can hold.
      {"tiles", patched(siz + 22, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8)), "tiles"},
      {"17-bit component", patched(siz + 40, std::string("\x10", 1)), "bits"},
  };
  for (const Case& c : cases) {
    TRead r;
    ReadInto(c.data, r);
    EXPECT_TRUE(r.Aborting) << c.what;
    EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.what << ": " << r.Reason;
    EXPECT_TRUE(r.Bitmap.IsEmpty()) << c.what;
  }
}

TEST(Jp2Filt, WriterRefusesWhatItCannotEncode) {
  TLXBitmap src;
  Fill(src, 8, 8);
  struct Case {
    int bits;
    double rate;
  };
  for (Case c : {Case{0, 1.0}, Case{17, 1.0}, Case{8, 0.0}, Case{8, -2.0}}) {
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.J2000_Rate = c.rate;
    TLXMemoryStream out;
    bool aborting = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Reason = &reason;
    WriteJ2000Stream(out, src, params, 0, progress);
    EXPECT_TRUE(aborting) << c.bits << " " << c.rate;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(out.Size(), 0);
  }
}
