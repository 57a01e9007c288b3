// Our TIFF files against libtiff's own tools: every layout the writer makes
// passes `tiffinfo -D` and `tiff2rgba` decodes it to the pixels the layout
// implies; pages inserted into a file show up in `tiffinfo`. Skipped when the
// libtiff tools or ImageMagick's convert (to turn tiff2rgba's output into
// PPM) are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::MaxDiff;

// All three tools must be present; each test skips otherwise.
bool HavePeers() { return PeersAvailable({"tiffinfo", "tiff2rgba", "convert"}); }

// A photo-like gradient with a few flat areas.
std::unique_ptr<TLXBitmap> Photo(int w, int h) {
  // w and h must be above 1, because the ramps divide by w - 1 and h - 1. Red runs 0..255 across
  // (w = 41 gives x = 40 -> 255 and x = 20 -> 127), green runs down, and blue is a wrapped mix.
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB c(static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
             static_cast<uint8_t>((x * 7 + y * 3) & 0xFF));
      // The flat block covers the left quarter of the width and the top third of the height.
      if (x < w / 4 && y < h / 3) c = TRGB(20, 200, 90);
      b->SetPixel24(x, y, c);
    }
  return b;
}

// A picture of a few colors (exact through a palette).
std::unique_ptr<TLXBitmap> FewColors(int w, int h, int n) {
  // Only the first n colors are used, so n must be 1..6. n = 2 gives pure black and white, which
  // the bilevel cases rely on.
  const TRGB set[6] = {TRGB(0, 0, 0), TRGB(255, 255, 255), TRGB(10, 20, 230), TRGB(0, 160, 0), TRGB(99, 98, 97),
                       TRGB(255, 0, 255)};
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel24(x, y, set[((x / 3) + (y / 2) * 5 + (x * y) % 3) % n]);
  return b;
}

std::string Save(TLXBitmap& image, TIOParamsVals& params, const std::string& path, bool& aborting) {
  TLXFileStream f(path, fmCreate);
  TProgressRec progress;
  // aborting is reset before the write so that a flag left over from an earlier case does not
  // carry into this one; the caller checks it afterwards.
  aborting = false;
  progress.Aborting = &aborting;
  // The return value of WriteTiffStream is not used here.
  WriteTiffStream(f, false, &image, progress, params);
  return path;
}

// tiffinfo -D must accept the file (exit 0, no error); returns its report.
std::string TiffInfo(const std::string& path) {
  // -D makes tiffinfo read the image data as well, so broken strips show up as errors.
  TPeerResult r = RunPeer({"tiffinfo", "-D", path});
  // These are EXPECTs rather than ASSERTs, so the report is still returned for the infoText check.
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  // Only standard error is searched for "Error".
  EXPECT_EQ(r.Errors.find("Error"), std::string::npos) << r.Errors;
  return r.Output;
}

// What tiff2rgba decodes, as an lx24RGB image.
bool Tiff2Rgba(const std::string& path, TLXBitmap& out, TPeerTempDir& dir) {
  const std::string rgba = dir.File("rgba.tif");
  // -c none leaves rgba.tif uncompressed; convert then turns it into 8-bit PPM, which drops alpha.
  TPeerResult r = RunPeer({"tiff2rgba", "-c", "none", "-n", path, rgba});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  // A failed tiff2rgba returns false so that the caller's ASSERT stops the case.
  if (r.ExitCode != 0) return false;
  return PeerDecode({"convert", rgba, "-depth", "8", "ppm:-"}, out);
}

// Mean channel difference (for lossy pages).
double MeanDiff(TLXBitmap& a, TLXBitmap& b) {
  // A size mismatch returns 1000, above every tolerance used, so the check fails.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 1000;
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.PixelAsRGB(x, y), q = b.PixelAsRGB(x, y);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  // The average runs over all three channels of every pixel. Example: 41x29 with a summed
  // difference of 17835 gives 17835 / 3567 = 5.
  return sum / (3.0 * a.Width() * a.Height());
}

// One writer layout, aggregate-initialised in field order. compression and photometric are the
// writer's TIFF_Compression and TIFF_PhotometInterpret codes; the case names show which code is
// which, e.g. 5 with lzw, 8 with packbits, 9 with deflate.
struct TCase {
  const char* name;
  int bps, spp, compression, photometric;
  int jpegColorSpace;
  int fillOrder;
  int kind;  // 0 photo, 1 six colors, 2 black and white, 3 gray photo, 4 lx16g, 5 lxRGB48, 6 lxCMYK
  // A per-channel maximum for exact cases and a mean limit for lossy ones; 17 on a kind 3 case
  // selects the gray 4 check.
  int tolerance;
  const char* infoText;  // a line tiffinfo must print
};

// Kind 0 and any unlisted value give the plain 41x29 photo.
std::unique_ptr<TLXBitmap> Source(int kind) {
  switch (kind) {
    case 1: return FewColors(37, 23, 6);
    case 2: return FewColors(77, 31, 2);
    case 3: {
      auto b = Photo(41, 29);
      // Converting to lx8g and back to lx24RGB leaves a gray image stored as RGB, so its r channel
      // is the gray level the gray 4 check reads.
      b->SetPixelFormat(lx8g);
      b->SetPixelFormat(lx24RGB);
      return b;
    }
    case 4: {
      auto b = Photo(41, 29);
      // Kinds 4 to 6 keep the converted format, so the writer is handed a 16-bit gray, 48-bit RGB
      // or CMYK bitmap.
      b->SetPixelFormat(lx16g);
      return b;
    }
    case 5: {
      auto b = Photo(41, 29);
      b->SetPixelFormat(lxRGB48);
      return b;
    }
    case 6: {
      auto b = Photo(41, 29);
      b->SetPixelFormat(lxCMYK);
      return b;
    }
    default: return Photo(41, 29);
  }
}

TEST(TiffWritePeer, EveryLayoutDecodesInLibtiff) {
  if (!HavePeers()) GTEST_SKIP() << "libtiff tools or convert missing";
  const std::vector<TCase> cases = {
      // The seven compressions the batch offers, on the image they suit.
      {"none rgb", 8, 3, 0, 2, 2, 1, 0, 0, "Compression Scheme: None"},
      {"huffman", 1, 1, 1, 2, 2, 1, 2, 0, "Compression Scheme: CCITT RLE"},
      {"g3 1d", 1, 1, 2, 2, 2, 1, 2, 0, "Compression Scheme: CCITT Group 3"},
      {"g3 2d", 1, 1, 3, 2, 2, 1, 2, 0, "Group 3 Options: 2-d encoding"},
      {"g4", 1, 1, 4, 2, 2, 1, 2, 0, "Compression Scheme: CCITT Group 4"},
      {"lzw rgb", 8, 3, 5, 2, 2, 1, 0, 0, "Predictor: horizontal differencing"},
      {"packbits rgb", 8, 3, 8, 2, 2, 1, 0, 0, "Compression Scheme: PackBits"},
      // Deflate, which the batch offers on the command line.
      {"deflate rgb", 8, 3, 9, 2, 2, 1, 0, 0, "Compression Scheme: AdobeDeflate"},
      {"deflate palette 4", 4, 1, 9, 2, 2, 1, 1, 0, "Compression Scheme: AdobeDeflate"},
      {"deflate gray 16", 16, 1, 9, 2, 2, 1, 4, 0, "Compression Scheme: AdobeDeflate"},
      {"deflate bilevel", 1, 1, 9, 2, 2, 1, 2, 0, "Compression Scheme: AdobeDeflate"},
      // CCITT with the other fill order.
      {"huffman lsb", 1, 1, 1, 2, 2, 2, 2, 0, "FillOrder: lsb-to-msb"},
      {"g3 1d lsb", 1, 1, 2, 2, 2, 2, 2, 0, "FillOrder: lsb-to-msb"},
      {"g3 2d lsb", 1, 1, 3, 2, 2, 2, 2, 0, "FillOrder: lsb-to-msb"},
      {"g4 lsb", 1, 1, 4, 2, 2, 2, 2, 0, "FillOrder: lsb-to-msb"},
      // Depths and color models.
      {"bilevel none", 1, 1, 0, 2, 2, 1, 2, 0, "Bits/Sample: 1"},
      {"bilevel lzw", 1, 1, 5, 2, 2, 1, 2, 0, "Compression Scheme: LZW"},
      {"palette 8", 8, 1, 0, 2, 2, 1, 1, 0, "Photometric Interpretation: palette color"},
      {"palette 4 lzw", 4, 1, 5, 2, 2, 1, 1, 0, "Bits/Sample: 4"},
      {"palette 8 packbits", 8, 1, 8, 2, 2, 1, 1, 0, "Compression Scheme: PackBits"},
      {"gray 8", 8, 1, 0, 2, 2, 1, 3, 0, "Photometric Interpretation: min-is-black"},
      {"gray 8 lzw", 8, 1, 5, 2, 2, 1, 3, 0, "Photometric Interpretation: min-is-black"},
      {"gray 4", 4, 1, 0, 2, 2, 1, 3, 17, "Bits/Sample: 4"},
      {"gray 16", 16, 1, 0, 2, 2, 1, 4, 0, "Bits/Sample: 16"},
      {"rgb 48", 16, 3, 5, 2, 2, 1, 5, 0, "Bits/Sample: 16"},
      {"cmyk", 8, 4, 0, 5, 2, 1, 6, 2, "Photometric Interpretation: separated"},
      {"cmyk from rgb", 8, 3, 8, 5, 2, 1, 0, 2, "Photometric Interpretation: separated"},
      // Lossy or approximate: mean difference.
      // The library keeps L* as Trunc(L* x 2.5) where TIFF has L* x 2.55,
      // which leaves light grays a few levels darker in libtiff.
      {"lab", 8, 3, 5, 7, 2, 1, 3, 12, "Photometric Interpretation: CIE L*a*b*"},
      {"jpeg ycbcr", 8, 3, 7, 2, 2, 1, 0, 8, "Compression Scheme: JPEG"},
      {"jpeg rgb", 8, 3, 7, 2, 0, 1, 0, 6, "Photometric Interpretation: RGB"},
      {"jpeg gray", 8, 3, 7, 2, 1, 1, 3, 6, "Photometric Interpretation: min-is-black"},
  };
  // All cases share case.tif and rgba.tif in one directory, and each case overwrites them.
  TPeerTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Source(c.kind);
    TIOParamsVals p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.TIFF_Compression = static_cast<uint8_t>(c.compression);
    p.TIFF_PhotometInterpret = static_cast<uint8_t>(c.photometric);
    p.TIFF_JPEGColorSpace = static_cast<uint8_t>(c.jpegColorSpace);
    p.TIFF_FillOrder = c.fillOrder;
    bool aborting = false;
    // Only the fields set above differ from the defaults.
    const std::string path = Save(*image, p, dir.File("case.tif"), aborting);
    ASSERT_FALSE(aborting);
    const std::string info = TiffInfo(path);
    EXPECT_NE(info.find(c.infoText), std::string::npos) << info;
    TLXBitmap decoded;
    ASSERT_TRUE(Tiff2Rgba(path, decoded, dir));
    // Only gray 4 has kind 3 with tolerance 17; the other kind 3 cases are lossy and go to the
    // mean check.
    if (c.kind == 3 && c.tolerance == 17) {
      // 16 gray levels: each level is the source's high nibble, times 17.
      TLXBitmap expect(image->Width(), image->Height(), lx24RGB);
      for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x) {
          // Example: r = 200 has high nibble 12, so 204 is expected.
          const uint8_t v = static_cast<uint8_t>((image->GetPixel24(x, y).r >> 4) * 17);
          expect.SetPixel24(x, y, TRGB(v, v, v));
        }
      EXPECT_EQ(MaxDiff(decoded, expect), 0);
    } else if (c.compression == 7 || c.photometric == 7) {
      EXPECT_LE(MeanDiff(decoded, *image), c.tolerance);
    } else {
      EXPECT_LE(MaxDiff(decoded, *image), c.tolerance);
    }
  }
}

TEST(TiffWritePeer, AlphaChannelIsTheFourthSample) {
  if (!HavePeers()) GTEST_SKIP() << "libtiff tools or convert missing";
  TPeerTempDir dir;
  auto image = Photo(20, 10);
  // Alpha x*13 runs 0..247 across the 20 columns, never wrapping.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) image->SetAlpha(x, y, static_cast<uint8_t>(x * 13));
  // The same image in four compressions; only the compression is set, so the default sample
  // settings must carry the alpha.
  for (int compression : {0, 5, 8, 9}) {
    TIOParamsVals p;
    p.TIFF_Compression = static_cast<uint8_t>(compression);
    bool aborting = false;
    const std::string path = Save(*image, p, dir.File("alpha.tif"), aborting);
    ASSERT_FALSE(aborting);
    const std::string info = TiffInfo(path);
    EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    TLXBitmap decoded;
    // convert decodes here rather than tiff2rgba, to PAM so that alpha survives; row 5 is then
    // checked column by column.
    ASSERT_TRUE(PeerDecode({"convert", path, "-depth", "8", "pam:-"}, decoded));
    ASSERT_TRUE(decoded.HasAlphaChannel());
    EXPECT_EQ(MaxDiff(decoded, *image), 0);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(decoded.GetAlpha(x, 5), x * 13);
  }
}

TEST(TiffWritePeer, InsertedPagesAppearInTiffinfo) {
  if (!HavePeers()) GTEST_SKIP() << "libtiff tools or convert missing";
  TPeerTempDir dir;
  const std::string path = dir.File("pages.tif");
  auto first = Photo(30, 20), second = FewColors(31, 21, 3), third = FewColors(32, 22, 2);
  TLumivexIO io;
  io.SetAttachedBitmap(first.get());
  // The first page is written through TLumivexIO; the two pages after it go straight to
  // WriteTiffStream with true as its second argument.
  io.SaveImageFile(path);
  ASSERT_FALSE(io.Aborting);

  // On a file: appended after the last page.
  {
    // The braces end this file stream before the file is loaded into memory below.
    TLXFileStream f(path, fmOpenReadWrite);
    TIOParamsVals p;
    // Index 99 is past the last page; the result is the page count after the write, 2.
    p.TIFF_ImageIndex = 99;
    p.TIFF_Compression = 5;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    EXPECT_EQ(WriteTiffStream(f, true, second.get(), progress, p), 2);
    EXPECT_FALSE(aborting);
  }
  // On a memory stream holding the file: inserted as the new second page.
  TLXMemoryStream m;
  // The memory copy is edited and then saved back over the file.
  m.LoadFromFile(path);
  TIOParamsVals p;
  // Index 1 places the third image between the two existing pages, so the count becomes 3 and the
  // second image moves to page 2.
  p.TIFF_ImageIndex = 1;
  // 1 bit, 1 sample and compression 4 (g4) suit the black-and-white image, which still decodes
  // exactly.
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.TIFF_Compression = 4;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  EXPECT_EQ(WriteTiffStream(m, true, third.get(), progress, p), 3);
  ASSERT_FALSE(aborting);
  m.SaveToFile(path);

  const std::string info = TiffInfo(path);
  const std::vector<std::string> order = {"Image Width: 30 Image Length: 20", "Image Width: 32 Image Length: 22",
                                          "Image Width: 31 Image Length: 21"};
  // Each search starts at the previous match, so the three sizes must appear in this order. After
  // one miss, the later searches start from npos and fail too.
  size_t at = 0;
  for (const std::string& s : order) {
    at = info.find(s, at);
    EXPECT_NE(at, std::string::npos) << s << "\n" << info;
  }
  TLXBitmap secondPage;
  // ImageMagick's [n] suffix selects a zero-based page.
  ASSERT_TRUE(PeerDecode({"convert", path + "[1]", "-depth", "8", "ppm:-"}, secondPage));
  EXPECT_EQ(MaxDiff(secondPage, *third), 0);
  TLXBitmap thirdPage;
  ASSERT_TRUE(PeerDecode({"convert", path + "[2]", "-depth", "8", "ppm:-"}, thirdPage));
  EXPECT_EQ(MaxDiff(thirdPage, *second), 0);
}

}  // namespace
