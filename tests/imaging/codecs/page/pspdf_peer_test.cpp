// Our PostScript and PDF files against Ghostscript, poppler and qpdf: every
// compression choice, bilevel and color, renders to the image (exactly for
// the lossless codings, within JPEG's error for JPEG); the page geometry, the
// EPS bounding box and the document information as viewers see them.
// Skipped, loudly, when a peer is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/page/pdfwrite.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/support/peer.h"

namespace {

// A photo-like gradient with flat areas (long runs) and noise (literals).
std::unique_ptr<TLXBitmap> Photo(int w, int h) {
  auto holder = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  TLXBitmap& b = *holder;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB c(static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
             static_cast<uint8_t>(128 + 60 * std::sin(x * 0.2) * std::cos(y * 0.15)));
      if (x < w / 3 && y < h / 2) c = TRGB(20, 200, 90);
      b.SetPixel24(x, y, c);
    }
  return holder;
}

// Text-like bilevel content with an odd width (padding bits in each row).
std::unique_ptr<TLXBitmap> Bilevel(int w, int h) {
  auto holder = std::make_unique<TLXBitmap>(w, h, lx1g);
  TLXBitmap& b = *holder;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel1(x, y, !(((x / 4 + y / 3) % 3 == 0) || (x * x + y * 2) % 17 == 0));
  return holder;
}

std::string Write(TLXBitmap& image, TIOParamsVals& params, bool pdf, const std::string& path, bool eps = false) {
  TLXFileStream f(path, fmCreate);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (pdf)
    WritePdfStream(f, image, params, progress);
  else
    WritePsStream(f, image, params, progress, eps);
  EXPECT_FALSE(aborting);
  return path;
}

// Renderers interpolate images drawn at less than four times their size
// (poppler always does), so pages are rendered at Scale device pixels per
// point and brought back to one pixel per point by taking each block's centre.
constexpr int Scale = 4;

void TakeCentres(TLXBitmap& big, TLXBitmap& out, int scale) {
  const int w = big.Width() / scale, h = big.Height() / scale;
  out.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.SetPixel24(x, y, big.PixelAsRGB(x * scale + scale / 2, y * scale + scale / 2));
}

// Ghostscript's rendering at scale x 72 dpi. PostScript pages get the media
// size given; PDF pages bring theirs; EPS is cropped to its bounding box.
bool RenderGs(const std::string& file, TLXBitmap& out, int pageW = 0, int pageH = 0, bool eps = false,
              int scale = Scale) {
  std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                                   "-r" + std::to_string(72 * scale)};
  if (pageW > 0) {
    argv.push_back("-dDEVICEWIDTHPOINTS=" + std::to_string(pageW));
    argv.push_back("-dDEVICEHEIGHTPOINTS=" + std::to_string(pageH));
    argv.push_back("-dFIXEDMEDIA");
  }
  if (eps) argv.push_back("-dEPSCrop");
  argv.push_back("-sOutputFile=-");
  argv.push_back(file);
  std::string errors;
  TLXBitmap big;
  const bool ok = PeerDecode(argv, big, &errors);
  EXPECT_TRUE(ok) << errors;
  if (ok) TakeCentres(big, out, scale);
  return ok;
}

bool RenderPoppler(const std::string& file, TLXBitmap& out) {
  std::string errors;
  TLXBitmap big;
  const bool ok = PeerDecode({"pdftoppm", "-r", std::to_string(72 * Scale), file}, big, &errors);
  EXPECT_TRUE(ok) << errors;
  if (ok) TakeCentres(big, out, Scale);
  return ok;
}

// Largest channel difference and mean absolute difference against the
// source (a bilevel source compared as black and white).
struct TDiff {
  int max = 999;
  double mean = 999;
};
TDiff Compare(TLXBitmap& source, TLXBitmap& rendered) {
  TDiff d;
  if (source.Width() != rendered.Width() || source.Height() != rendered.Height()) {
    ADD_FAILURE() << "rendered " << rendered.Width() << "x" << rendered.Height() << ", image " << source.Width()
                  << "x" << source.Height();
    return d;
  }
  d.max = 0;
  double sum = 0;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB a = source.PixelAsRGB(x, y), b = rendered.PixelAsRGB(x, y);
      for (const int diff : {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) {
        d.max = std::max(d.max, diff);
        sum += diff;
      }
    }
  d.mean = sum / (3.0 * source.Width() * source.Height());
  return d;
}

bool HaveGs() { return PeersAvailable({"gs"}); }

}  // namespace

TEST(PsPdfPeer, EveryCompressionRendersToTheImage) {
  if (!HaveGs()) GTEST_SKIP() << "gs missing";
  const bool poppler = PeerAvailable("pdftoppm");
  if (!poppler) std::fprintf(stderr, "*** pdftoppm missing: PDF files checked with gs only\n");
  TPeerTempDir dir;
  for (const bool pdf : {false, true})
    for (const bool bilevel : {true, false})
      for (int code = 0; code <= 5; ++code) {
        const std::string name =
            std::string(pdf ? "pdf" : "ps") + (bilevel ? "-bw-" : "-color-") + std::to_string(code);
        SCOPED_TRACE(name);
        auto image_ = bilevel ? Bilevel(61, 37) : Photo(64, 48);
        TLXBitmap& image = *image_;
        TIOParamsVals params;
        const bool jpeg = !bilevel && code == (pdf ? 4 : 3);
        if (pdf) {
          params.PDF_Compression = static_cast<uint8_t>(code);
          params.PDF_PaperWidth = image.Width();
          params.PDF_PaperHeight = image.Height();
        } else {
          params.PS_Compression = static_cast<uint8_t>(code);
          params.PS_PaperWidth = image.Width();
          params.PS_PaperHeight = image.Height();
        }
        const std::string file = Write(image, params, pdf, dir.File(name + (pdf ? ".pdf" : ".ps")));
        TLXBitmap gs;
        if (!RenderGs(file, gs, pdf ? 0 : image.Width(), pdf ? 0 : image.Height())) continue;
        TDiff d = Compare(image, gs);
        if (jpeg) {
          EXPECT_LT(d.mean, 3.0);
          EXPECT_LT(d.max, 80);
        } else {
          EXPECT_EQ(d.max, 0);
        }
        if (pdf && poppler) {
          TLXBitmap pp;
          if (!RenderPoppler(file, pp)) continue;
          d = Compare(image, pp);
          if (jpeg) {
            EXPECT_LT(d.mean, 3.0);
            EXPECT_LT(d.max, 80);
          } else {
            EXPECT_EQ(d.max, 0);
          }
        }
      }
}

// JPEG pages of gray, CMYK and YCCK data declare their own components (CMYK
// inverted as the JPEG writer stores it) and render as ImageMagick decodes
// the same JPEG data.
TEST(PsPdfPeer, JpegColorSpacesRender) {
  if (!HaveGs()) GTEST_SKIP() << "gs missing";
  if (!PeerAvailable("convert")) GTEST_SKIP() << "ImageMagick convert missing";
  TPeerTempDir dir;
  auto image_ = Photo(64, 48);
  TLXBitmap& image = *image_;
  for (const int space : {1, 3, 4}) {
    TIOParamsVals params;
    params.JPEG_ColorSpace = static_cast<uint8_t>(space);
    TLXBitmap decoded;
    {
      TLXFileStream f(dir.File("j.jpg"), fmCreate);
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      WriteJpegStream(f, image, params, progress);
    }
    ASSERT_TRUE(PeerDecode({"convert", dir.File("j.jpg"), "-colorspace", "sRGB", "-depth", "8", "ppm:-"}, decoded));
    TLXBitmap psPage;
    for (const bool pdf : {false, true}) {
      SCOPED_TRACE(std::string(pdf ? "pdf" : "ps") + " JPEG_ColorSpace " + std::to_string(space));
      params.PS_Compression = 3;
      params.PDF_Compression = 4;
      params.PS_PaperWidth = params.PDF_PaperWidth = 64;
      params.PS_PaperHeight = params.PDF_PaperHeight = 48;
      const std::string file = Write(image, params, pdf, dir.File(pdf ? "j.pdf" : "j.ps"));
      TLXBitmap page;
      if (!RenderGs(file, page, pdf ? 0 : 64, pdf ? 0 : 48)) continue;
      // Ghostscript turns CMYK into RGB through colour management, ImageMagick
      // by plain subtraction: the two differ by some 25 levels on average,
      // inverted data by well over 100.
      const TDiff d = Compare(decoded, page);
      EXPECT_LT(d.mean, space == 1 ? 3.0 : 35.0) << d.max;
      if (pdf) {
        EXPECT_EQ(Compare(psPage, page).max, 0) << "PostScript and PDF pages differ";
      } else {
        psPage.Assign(&page);
      }
    }
  }
}

// On the default A4 page the image fills the width at the top; the rest of
// the page stays white.
TEST(PsPdfPeer, ImageSitsAtTheTopLeftOfTheDefaultPage) {
  if (!HaveGs()) GTEST_SKIP() << "gs missing";
  TPeerTempDir dir;
  TLXBitmap image(119, 42, lx24RGB);  // fits as 595 x 210
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 119; ++x) image.SetPixel24(x, y, x < 60 ? TRGB(0, 0, 255) : TRGB(255, 0, 0));
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "pdf" : "ps");
    TIOParamsVals params;
    const std::string file = Write(image, params, pdf, dir.File(pdf ? "a4.pdf" : "a4.ps"));
    TLXBitmap page;
    if (!RenderGs(file, page, pdf ? 0 : 595, pdf ? 0 : 842, false, 1)) continue;
    ASSERT_EQ(page.Width(), 595);
    ASSERT_EQ(page.Height(), 842);
    EXPECT_EQ(page.PixelAsRGB(10, 5), TRGB(0, 0, 255));
    EXPECT_EQ(page.PixelAsRGB(290, 205), TRGB(0, 0, 255));
    EXPECT_EQ(page.PixelAsRGB(310, 5), TRGB(255, 0, 0));
    EXPECT_EQ(page.PixelAsRGB(590, 205), TRGB(255, 0, 0));
    for (const auto& [x, y] : {std::pair{10, 212}, std::pair{590, 212}, std::pair{300, 600}, std::pair{5, 840}})
      EXPECT_EQ(page.PixelAsRGB(x, y), TRGB(255, 255, 255)) << x << "," << y;
  }
}

TEST(PsPdfPeer, EncapsulatedPostScriptCropsToTheImage) {
  if (!HaveGs()) GTEST_SKIP() << "gs missing";
  TPeerTempDir dir;
  auto image_ = Photo(119, 42);
    TLXBitmap& image = *image_;
  TIOParamsVals params;
  params.PS_Compression = 0;
  const std::string file = Write(image, params, false, dir.File("x.eps"), true);
  TLXBitmap page;
  if (!RenderGs(file, page, 0, 0, true)) return;
  EXPECT_EQ(page.Width(), 595);
  EXPECT_EQ(page.Height(), 210);
  EXPECT_EQ(page.PixelAsRGB(5, 5), image.PixelAsRGB(1, 1));
}

TEST(PsPdfPeer, QpdfAndPdfinfoAcceptTheDocumentInformation) {
  const bool qpdf = PeerAvailable("qpdf"), pdfinfo = PeerAvailable("pdfinfo");
  if (!qpdf || !pdfinfo) {
    std::fprintf(stderr, "*** qpdf or pdfinfo missing: PDF structure not checked\n");
    GTEST_SKIP() << "qpdf or pdfinfo missing";
  }
  TPeerTempDir dir;
  for (const bool bilevel : {true, false})
    for (int code = 0; code <= 5; ++code) {
      SCOPED_TRACE((bilevel ? "bilevel " : "color ") + std::to_string(code));
      auto image_ = bilevel ? Bilevel(61, 37) : Photo(64, 48);
        TLXBitmap& image = *image_;
      TIOParamsVals params;
      params.PDF_Compression = static_cast<uint8_t>(code);
      params.PDF_Title = "Summer (1998) \\ T\xC3\xADtulo";
      params.PDF_Author = "A. Author";
      params.PDF_Subject = "Photos";
      params.PDF_Keywords = "beach, sea";
      params.PDF_Creator = "korvel test";
      params.PDF_Producer = "Lumivex";
      const std::string file = Write(image, params, true, dir.File("info.pdf"));
      const TPeerResult check = RunPeer({"qpdf", "--check", file});
      EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
      EXPECT_EQ(check.Errors, "");
      const TPeerResult info = RunPeer({"pdfinfo", "-enc", "UTF-8", file});
      ASSERT_EQ(info.ExitCode, 0) << info.Errors;
      EXPECT_EQ(info.Errors, "");
      for (const char* line : {"Title:           Summer (1998) \\ T\xC3\xADtulo\n", "Author:          A. Author\n",
                               "Subject:         Photos\n", "Keywords:        beach, sea\n",
                               "Creator:         korvel test\n", "Producer:        Lumivex\n", "Pages:           1\n",
                               "Page size:       595 x 842 pts (A4)\n", "PDF version:     1.4\n"})
        EXPECT_NE(info.Output.find(line), std::string::npos) << line << info.Output;
    }
}

// The I/O component converts other formats before writing; a file name
// ending in ".eps" gives Encapsulated PostScript.
TEST(PsPdfPeer, SavedThroughTheIOComponent) {
  if (!HaveGs()) GTEST_SKIP() << "gs missing";
  TPeerTempDir dir;
  auto image_ = Photo(40, 30);
    TLXBitmap& image = *image_;
  TLXBitmap gray;
  gray.Assign(&image);
  gray.SetPixelFormat(lx8g);
  TLXBitmap expect;
  expect.Assign(&gray);
  for (const char* name : {"g.pdf", "g.ps", "g.eps"}) {
    SCOPED_TRACE(name);
    TLXBitmap source;
    source.Assign(&gray);
    TLumivexIO io;
    io.SetAttachedBitmap(&source);
    io.Params().PDF_PaperWidth = io.Params().PS_PaperWidth = 40;
    io.Params().PDF_PaperHeight = io.Params().PS_PaperHeight = 30;
    io.Params().PS_Compression = 0;
    io.SaveImageFile(dir.File(name));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    const std::string text = ReadFileBytes(dir.File(name));
    EXPECT_EQ(text.rfind(std::string(name) == "g.eps" ? "%!PS-Adobe-3.0 EPSF-3.0\r\n" : "%", 0), 0u);
    TLXBitmap page;
    if (!RenderGs(dir.File(name), page, std::string(name) == "g.ps" ? 40 : 0, 30, std::string(name) == "g.eps"))
      continue;
    EXPECT_EQ(Compare(expect, page).max, 0);
  }
}
