// TIFF reader against libtiff: files written by libtiff's tiffcp and by
// ImageMagick in every layout and compression load with the pixels that
// libtiff's own tiff2rgba gives (decoded to PAM by ImageMagick). Skipped when
// the tools are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstreams.h"
#include "tests/imaging/codecs/tiff_builder.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::CountDiffs;

// Both sides are odd and not multiples of 8 or 16. A bilevel row of 37 pixels fills 5 bytes with 3
// padding bits, and the 16x16 tiles used by several cases overhang both edges (3 tiles across, 2
// down).
constexpr int kW = 37, kH = 23;

// Which netpbm picture a case starts from; SourceFile and SourceExt must agree on every value.
enum class Src { Rgb, Rgba, Gray, GrayAlpha, Bilevel };

// The channel patterns wrap through uint8_t: at the far corner R is 36*7 + 22*3 = 318, stored as
// 62.
uint8_t R(int x, int y) { return uint8_t(x * 7 + y * 3); }
uint8_t G(int x, int y) { return uint8_t((x * y) ^ 0x5A); }
uint8_t B(int x, int y) { return uint8_t(255 - y * 11 + (x & 4) * 9); }
// Alpha is 0 where x + y is a multiple of 5 and 128 + 3x elsewhere, at most 236. No alpha source
// pixel is therefore opaque, so CheckCase uses at least tolerance 2 on every pixel of those cases
// and skips color on the transparent ones.
uint8_t A(int x, int y) { return uint8_t((x + y) % 5 == 0 ? 0 : 128 + x * 3); }
// True marks a black pixel of the bilevel picture: diagonal bands plus the main diagonal.
bool Ink(int x, int y) { return ((x / 3 + y / 2) % 3 == 0) || x == y; }

// The source picture of a case as a netpbm file.
std::string SourceFile(Src src) {
  std::string head, body;
  // Pixel bytes are written in row-major order, with the samples of a pixel interleaved. The
  // bilevel picture is packed separately further down, because P4 stores bits rather than bytes.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) switch (src) {
        case Src::Rgb: body += {char(R(x, y)), char(G(x, y)), char(B(x, y))}; break;
        case Src::Rgba: body += {char(R(x, y)), char(G(x, y)), char(B(x, y)), char(A(x, y))}; break;
        // Gray uses its own ramp, x*7 + y*2 wrapped to a byte, and not any channel of R, G or B;
        // GrayAlpha pairs the same ramp with A.
        case Src::Gray: body += char(uint8_t(x * 7 + y * 2)); break;
        case Src::GrayAlpha: body += {char(uint8_t(x * 7 + y * 2)), char(A(x, y))}; break;
        case Src::Bilevel: break;
      }
  const std::string size = std::to_string(kW) + " " + std::to_string(kH) + "\n";
  switch (src) {
    // P5 and P6 are the magic, then width and height, maxval 255, then raw bytes with no row
    // padding.
    case Src::Rgb: return "P6\n" + size + "255\n" + body;
    case Src::Gray: return "P5\n" + size + "255\n" + body;
    // The TUPLTYPE marks the last of the DEPTH samples as alpha.
    case Src::Rgba:
      return "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + body;
    case Src::GrayAlpha:
      return "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
             "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + body;
    case Src::Bilevel: {
      // P4 rows are padded to whole bytes, most significant bit first, with 1 meaning black. For x
      // = 32 only k = 0..4 fall inside the 37-pixel row, so each row ends with 3 zero bits and
      // takes 5 bytes.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 8) {
          uint8_t b = 0;
          for (int k = 0; k < 8 && x + k < kW; ++k)
            if (Ink(x + k, y)) b |= uint8_t(0x80 >> k);
          body += char(b);
        }
      // P4 has no maxval line.
      return "P4\n" + size + body;
    }
  }
  // Reached only for a value outside the enum.
  return {};
}

// Extension of the source file, matching the netpbm header SourceFile writes; Bilevel falls
// through default to pbm.
const char* SourceExt(Src src) {
  switch (src) {
    case Src::Rgb: return "ppm";
    case Src::Gray: return "pgm";
    case Src::Rgba:
    case Src::GrayAlpha: return "pam";
    default: return "pbm";
  }
}

// One peer case, aggregate-initialised in field order: name, src, steps, then the optional
// tolerance, page and convertRef. A case that sets convertRef must therefore also spell out
// tolerance and page, as the gray-alpha cases do.
struct PeerCase {
  const char* name;
  Src src;
  // Commands run in order; "{src}" is the netpbm source, "{a}" a scratch TIFF
  // and "{out}" the file that is read.
  std::vector<std::vector<std::string>> steps;
  int tolerance = 0;  // per channel; 0: exact
  // Zero-based page index. Above 0, CheckCase extracts that page for the reference and asks our
  // reader for the same index.
  int page = 0;
  // tiff2rgba leaves gray+alpha unpremultiplied while tagging its output as
  // premultiplied (and drops 16-bit gray alpha): ImageMagick's own decode is
  // the reference there.
  bool convertRef = false;
};

// Built once, on the first call. Test indices and names come from this order, so the instantiation
// and TiffPeer's body index the same list.
const std::vector<PeerCase>& Cases() {
  using V = std::vector<std::vector<std::string>>;
  static const std::vector<PeerCase> cases = {
      {"rgb-none", Src::Rgb, V{{"convert", "{src}", "-compress", "none", "{out}"}}},
      {"rgb-lzw-im", Src::Rgb, V{{"convert", "{src}", "-compress", "lzw", "{out}"}}},
      {"rgb-lzw", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "lzw", "{a}", "{out}"}}},
      {"rgb-lzw-predictor", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "lzw:2", "{a}", "{out}"}}},
      {"rgb-lzw-predictor-be", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-c", "lzw:2", "{a}", "{out}"}}},
      {"rgb-packbits-strips", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-r", "5", "-c", "packbits", "{a}", "{out}"}}},
      {"rgb-tiled-lzw", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "lzw", "{a}", "{out}"}}},
      {"rgb-tiled-be", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-t", "-w", "32", "-l", "16", "{a}", "{out}"}}},
      {"rgb-planar", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-p", "separate", "-r", "8", "-c", "lzw:2", "{a}", "{out}"}}},
      {"rgb-planar-be", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-p", "separate", "{a}", "{out}"}}},
      {"rgb16-lzw", Src::Rgb, V{{"convert", "{src}", "-depth", "16", "-compress", "lzw", "{out}"}}},
      {"rgb16-be-predictor", Src::Rgb, V{{"convert", "{src}", "-depth", "16", "{a}"}, {"tiffcp", "-B", "-c", "lzw:2", "{a}", "{out}"}}},
      // JPEG: both sides decode with libjpeg; small differences in upsampling allowed.
      {"rgb-jpeg-ycbcr", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "jpeg:90", "{a}", "{out}"}}, 3},
      {"rgb-jpeg-rgb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "jpeg:r:90", "{a}", "{out}"}}, 3},
      {"rgb-jpeg-strips-be", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-r", "8", "-c", "jpeg:r:90", "{a}", "{out}"}}, 3},
      {"rgb-jpeg-tiled", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "jpeg:r:90", "{a}", "{out}"}}, 3},
      {"rgb-jpeg-im", Src::Rgb, V{{"convert", "{src}", "-compress", "jpeg", "-quality", "90", "{out}"}}, 3},
      {"gray-jpeg", Src::Gray, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "jpeg:90", "{a}", "{out}"}}, 3},
      {"rgb-zip", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "zip", "{a}", "{out}"}}},
      {"rgb-zip-predictor-be", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-c", "zip:2", "{a}", "{out}"}}},
      {"rgb-zip-strips", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-r", "5", "-c", "zip:2", "{a}", "{out}"}}},
      {"rgb-zip-tiled", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "zip:2", "{a}", "{out}"}}},
      {"rgb-zip-planar", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-p", "separate", "-r", "8", "-c", "zip:2", "{a}", "{out}"}}},
      {"rgb-zip-im", Src::Rgb, V{{"convert", "{src}", "-compress", "zip", "{out}"}}},
      {"rgb16-zip-predictor", Src::Rgb, V{{"convert", "{src}", "-depth", "16", "{a}"}, {"tiffcp", "-c", "zip:2", "{a}", "{out}"}}},
      {"gray16-zip-predictor-be", Src::Gray, V{{"convert", "{src}", "-depth", "16", "{a}"}, {"tiffcp", "-B", "-c", "zip:2", "{a}", "{out}"}}},
      {"palette-4bit-zip", Src::Rgb, V{{"convert", "{src}", "-colors", "16", "-type", "palette", "{a}"}, {"tiffcp", "-c", "zip", "{a}", "{out}"}}},
      {"bilevel-zip", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "zip", "{a}", "{out}"}}},
      // FillOrder 2: libtiff reverses the bits of every strip byte for these codings.
      {"rgb-lzw-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "lzw", "{a}", "{out}"}}},
      {"rgb-lzw-predictor-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "lzw:2", "{a}", "{out}"}}},
      {"rgb-zip-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "zip", "{a}", "{out}"}}},
      {"rgb-packbits-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "packbits", "{a}", "{out}"}}},
      {"rgb-none-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "none", "{a}", "{out}"}}},
      {"bilevel-lzw-lsb2msb", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "lzw", "{a}", "{out}"}}},
      {"rgb-jpeg-lsb2msb", Src::Rgb, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "jpeg:r:90", "{a}", "{out}"}}, 3},
      {"rgba-lzw", Src::Rgba, V{{"convert", "{src}", "-compress", "lzw", "{out}"}}},
      {"rgba-zip-lsb2msb", Src::Rgba, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "zip", "{a}", "{out}"}}},
      {"rgba16", Src::Rgba, V{{"convert", "{src}", "-depth", "16", "{out}"}}},
      {"rgba-associated", Src::Rgba, V{{"convert", "{src}", "-define", "tiff:alpha=associated", "{out}"}}},
      {"rgba16-associated-be", Src::Rgba, V{{"convert", "{src}", "-depth", "16", "-define", "tiff:alpha=associated", "{a}"}, {"tiffcp", "-B", "{a}", "{out}"}}},
      {"gray-alpha", Src::GrayAlpha, V{{"convert", "{src}", "-compress", "zip", "{out}"}}, 0, 0, true},
      {"gray16-alpha-associated", Src::GrayAlpha, V{{"convert", "{src}", "-depth", "16", "-define", "tiff:alpha=associated", "{out}"}}, 0, 0, true},
      {"rgba-be", Src::Rgba, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "{a}", "{out}"}}},
      {"cmyk-lzw", Src::Rgb, V{{"convert", "{src}", "-colorspace", "cmyk", "-compress", "lzw", "{out}"}}},
      {"palette-4bit", Src::Rgb, V{{"convert", "{src}", "-colors", "16", "-type", "palette", "-compress", "lzw", "{out}"}}},
      {"palette-8bit", Src::Rgb, V{{"convert", "{src}", "-colors", "200", "-type", "palette", "-compress", "none", "{out}"}}},
      {"palette-8bit-be", Src::Rgb, V{{"convert", "{src}", "-colors", "200", "-type", "palette", "{a}"}, {"tiffcp", "-B", "-c", "packbits", "{a}", "{out}"}}},
      {"gray8-lzw", Src::Gray, V{{"convert", "{src}", "-compress", "lzw", "{out}"}}},
      {"gray16-be", Src::Gray, V{{"convert", "{src}", "-depth", "16", "{a}"}, {"tiffcp", "-B", "-c", "lzw:2", "{a}", "{out}"}}},
      // 4-bit gray is scaled by shifting left 4 bits (15 -> 240), libtiff by 17.
      {"gray4", Src::Gray, V{{"convert", "{src}", "-depth", "4", "{out}"}}, 15},
      {"bilevel-none", Src::Bilevel, V{{"convert", "{src}", "-compress", "none", "{out}"}}},
      {"bilevel-packbits-be", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-B", "-c", "packbits", "{a}", "{out}"}}},
      {"bilevel-g3-1d", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "g3:1d", "{a}", "{out}"}}},
      {"bilevel-g3-1d-lsb", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "g3:1d", "{a}", "{out}"}}},
      {"bilevel-g3-2d", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "g3:2d", "{a}", "{out}"}}},
      {"bilevel-g3-2d-lsb-fill", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "g3:2d:fill", "{a}", "{out}"}}},
      {"bilevel-g4", Src::Bilevel, V{{"convert", "{src}", "-compress", "group4", "{out}"}}},
      {"bilevel-g4-lsb", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-f", "lsb2msb", "-c", "g4", "{a}", "{out}"}}},
      {"bilevel-fax-im", Src::Bilevel, V{{"convert", "{src}", "-compress", "fax", "{out}"}}},
      {"bilevel-tiled-g4", Src::Bilevel, V{{"convert", "{src}", "{a}"}, {"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "g4", "{a}", "{out}"}}},
      {"multipage-second", Src::Gray, V{{"convert", "{src}", "-negate", "{a}"}, {"tiffcp", "{a}", "{a}", "{out}"}}, 0, 1},
  };
  return cases;
}

// Only an argument that is exactly a placeholder is replaced. All files live in the case's temp
// directory, and the source file takes the extension for src.
std::string Expand(const std::string& arg, const TPeerTempDir& dir, Src src) {
  if (arg == "{src}") return dir.File(std::string("src.") + SourceExt(src));
  if (arg == "{a}") return dir.File("a.tif");
  if (arg == "{out}") return dir.File("out.tif");
  return arg;
}

// What one read of ours leaves behind. It owns mask and deletes it, so it must never be copied: a
// copy would delete the same mask twice. ReadOurs hands it out in a unique_ptr for that reason.
struct Ours {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  std::string reason;
  ~Ours() { delete mask; }
};

// Reads a whole TIFF held in memory at the given page. The progress record points into the
// returned object, so the abort flag and reason set during the read stay readable afterwards. The
// reader can set mask, which Ours then owns.
std::unique_ptr<Ours> ReadOurs(const std::string& data, int page) {
  auto o = std::make_unique<Ours>();
  o->params.TIFF_ImageIndex = page;
  TLXMemStream stream(data.data(), int64_t(data.size()));
  TProgressRec progress;
  progress.Aborting = &o->aborting;
  progress.Reason = &o->reason;
  // The count the reader fills in is not checked.
  int count = 0;
  ReadTiffStream(&o->bmp, stream, count, false, false, true, o->mask, false, progress, &o->params);
  return o;
}

// Runs the case's commands and compares our pixels with tiff2rgba's.
void CheckCase(const PeerCase& c) {
  // Every file of the case is created in this directory, which lives for the whole check.
  TPeerTempDir dir;
  ASSERT_TRUE(WriteFileBytes(Expand("{src}", dir, c.src), SourceFile(c.src)));
  // Steps run in order, and the first non-zero exit stops the case. An ASSERT in this void helper
  // returns from CheckCase only; the failure is still recorded for the test.
  for (const auto& step : c.steps) {
    std::vector<std::string> argv;
    for (const std::string& a : step) argv.push_back(Expand(a, dir, c.src));
    const TPeerResult r = RunPeer(argv);
    ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Errors;
  }
  // Our reader always gets the whole out.tif plus the page index; only the reference side works on
  // a single extracted page.
  const std::string out = dir.File("out.tif");
  std::string page = out;
  if (c.page > 0) {
    page = dir.File("page.tif");
    // tiffcp's file,N form copies only directory N (zero-based), so page.tif holds one page for
    // the reference decode.
    ASSERT_EQ(RunPeer({"tiffcp", out + "," + std::to_string(c.page), page}).ExitCode, 0);
  }
  TLXBitmap ref;
  std::string errors;
  if (c.convertRef) {
    // ImageMagick decodes to 8-bit PAM on standard output, which keeps the alpha channel.
    ASSERT_TRUE(PeerDecode({"convert", page, "-depth", "8", "pam:-"}, ref, &errors)) << errors;
  } else {
    // -c none leaves tiff2rgba's output uncompressed; convert then turns it into 8-bit PAM for
    // PeerDecode.
    ASSERT_EQ(RunPeer({"tiff2rgba", "-c", "none", page, dir.File("ref.tif")}).ExitCode, 0);
    ASSERT_TRUE(PeerDecode({"convert", dir.File("ref.tif"), "-depth", "8", "pam:-"}, ref, &errors)) << errors;
  }

  auto ours = ReadOurs(ReadFileBytes(out), c.page);
  ASSERT_FALSE(ours->aborting) << ours->reason;
  ASSERT_EQ(ours->bmp.Width(), ref.Width());
  ASSERT_EQ(ours->bmp.Height(), ref.Height());
  // A reference without alpha counts as fully opaque, so our mask must then be absent or 255
  // everywhere.
  const bool refAlpha = ref.HasAlphaChannel();
  // A mask is expected exactly for the two alpha sources, whatever the layout, depth or
  // compression.
  EXPECT_EQ(ours->mask != nullptr, c.src == Src::Rgba || c.src == Src::GrayAlpha);
  int bad = 0;
  for (int y = 0; y < ref.Height(); ++y) {
    for (int x = 0; x < ref.Width(); ++x) {
      const TRGB p = ours->bmp.PixelAsRGB(x, y), q = ref.PixelAsRGB(x, y);
      const int alpha = refAlpha ? ref.GetAlpha(x, y) : 255;
      // Our alpha is compared exactly, with no tolerance, even where color may differ.
      const int ourAlpha = ours->mask ? ours->mask->Scanline(y)[x] : 255;
      // tiff2rgba premultiplies alpha; faint pixels lose their color there.
      const int tol = alpha < 255 ? std::max(c.tolerance, 2) : c.tolerance;
      // Below alpha 64 only alpha is compared. Example: rgb-jpeg-ycbcr has tolerance 3, so ours
      // 100 against libtiff 103 passes and 104 fails. In rgba-lzw every pixel has alpha below 255,
      // so its tolerance becomes 2.
      const bool colorOk = alpha < 64 || (std::abs(p.r - q.r) <= tol && std::abs(p.g - q.g) <= tol &&
                                          std::abs(p.b - q.b) <= tol);
      if (!colorOk || ourAlpha != alpha) {
        // Only the first three bad pixels are reported in detail; the total is checked after the
        // loop.
        if (++bad <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << int(p.r) << "," << int(p.g) << ","
                        << int(p.b) << "/" << ourAlpha << " libtiff " << int(q.r) << "," << int(q.g) << ","
                        << int(q.b) << "/" << alpha;
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

// Layouts the tools do not write: hand-built files against tiff2rgba, and an
// old-style JPEG page against djpeg.
TEST(TiffPeerHandmade, WhiteIsZeroGrayAndOldStyleJpeg) {
  // cjpeg and djpeg are needed only for the old-style JPEG part, but the whole test is skipped
  // without them.
  if (!PeerAvailable("convert") || !PeerAvailable("tiff2rgba") || !PeerAvailable("cjpeg") || !PeerAvailable("djpeg"))
    GTEST_SKIP() << "ImageMagick, libtiff or libjpeg tools missing";
  TPeerTempDir dir;
  tifftest::Bytes gray8, gray16;
  // gray16 holds each sample as two bytes for the big-endian builder below: y*11 as the high byte
  // and x*7 as the low byte.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      gray8.push_back(uint8_t(x * 7 + y * 2));
      gray16.push_back(uint8_t(y * 11));  // big-endian: high byte first
      gray16.push_back(uint8_t(x * 7));
    }
  struct Made {
    const char* name;
    std::string file;
  };
  std::vector<Made> made;
  {
    tifftest::TiffBuilder t;
    t.Image(kW, kH, 8, 1, 0);
    // A single strip holds the whole 8-bit picture.
    t.Strips({gray8});
    made.push_back({"gray8-white-is-zero", t.Build()});
  }
  {
    // The constructor flag is the byte order the loop further down names be; true matches the
    // high-byte-first order of gray16.
    tifftest::TiffBuilder t(true);
    t.Image(kW, kH, 16, 1, 0);
    // Tag 278 is TIFF's RowsPerStrip; its value must agree with the 5-row strips cut below.
    t.Short(278, {5});
    std::vector<tifftest::Bytes> strips;
    // Strips are 5 rows of 74 bytes each. The last one starts at row 20, and std::min clips it to
    // rows 20..22: bytes 1480 to 1702, 222 bytes.
    for (int y = 0; y < kH; y += 5)
      strips.emplace_back(gray16.begin() + y * kW * 2, gray16.begin() + std::min(kH, y + 5) * kW * 2);
    t.Strips(strips);
    made.push_back({"gray16-white-is-zero-be", t.Build()});
  }
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    // Both made files reuse m.tif and ref.tif; each pass overwrites them.
    ASSERT_TRUE(WriteFileBytes(dir.File("m.tif"), m.file));
    ASSERT_EQ(RunPeer({"tiff2rgba", "-c", "none", dir.File("m.tif"), dir.File("ref.tif")}).ExitCode, 0);
    TLXBitmap ref;
    ASSERT_TRUE(PeerDecode({"convert", dir.File("ref.tif"), "-depth", "8", "pam:-"}, ref));
    auto ours = ReadOurs(m.file, 0);
    ASSERT_FALSE(ours->aborting);
    // An exact match is required, since no lossy step is involved.
    EXPECT_EQ(CountDiffs(ours->bmp, ref), 0);
  }

  // Old-style JPEG: a whole JPEG stream where the first strip starts.
  ASSERT_TRUE(WriteFileBytes(dir.File("src.ppm"), SourceFile(Src::Rgb)));
  // With no output file named, cjpeg writes the JPEG to standard output, captured in jpeg.Output.
  const TPeerResult jpeg = RunPeer({"cjpeg", "-quality", "85", dir.File("src.ppm")});
  ASSERT_EQ(jpeg.ExitCode, 0);
  TLXBitmap ref;
  ASSERT_TRUE(WriteFileBytes(dir.File("j.jpg"), jpeg.Output));
  // djpeg's decode is the reference, so ours must match libjpeg exactly rather than within a
  // tolerance.
  ASSERT_TRUE(PeerDecode({"djpeg", "-pnm", dir.File("j.jpg")}, ref));
  // The same stream is wrapped once in each byte order; the JPEG bytes themselves do not change.
  for (bool be : {false, true}) {
    tifftest::TiffBuilder t(be);
    t.Image(kW, kH, 8, 3, 6, 6);
    // The whole JPEG stream, headers included, is the only strip.
    t.Strips({tifftest::Bytes(jpeg.Output.begin(), jpeg.Output.end())});
    auto ours = ReadOurs(t.Build(), 0);
    ASSERT_FALSE(ours->aborting);
    // The reader reports compression 6 for this layout.
    EXPECT_EQ(ours->params.TIFF_Compression, 6);
    EXPECT_EQ(CountDiffs(ours->bmp, ref), 0);
  }
  // An EXIF-style thumbnail: JPEGInterchangeFormat and its length, no size
  // tags; thumbnail mode decodes it all the same.
  tifftest::TiffBuilder thumb;
  // Tag 259 is Compression, set to 6. No width, height or strip tags are written, so the size has
  // to come from the JPEG stream itself.
  thumb.Short(259, {6});
  thumb.Long(513, {0});  // patched below: the stream follows the IFD
  thumb.Long(514, {uint32_t(jpeg.Output.size())});
  std::string file = thumb.Build();
  // The stream is appended right after the built file, so its offset is the file's size before
  // appending.
  const size_t at = file.size();
  file += jpeg.Output;
  // The eight bytes searched for start the entry written by Long(513, ...). The four bytes after
  // them receive the offset, lowest byte first: at = 122 writes 122, 0, 0, 0.
  const size_t field = file.find(std::string("\x01\x02\x04\x00\x01\x00\x00\x00", 8));
  ASSERT_NE(field, std::string::npos);
  for (int k = 0; k < 4; ++k) file[field + 8 + size_t(k)] = char(at >> (8 * k));
  TLXMemStream stream(file.data(), int64_t(file.size()));
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int count = 0;
  // Unlike ReadOurs, this call passes true for the second and third flags, the mode the comment
  // above calls thumbnail mode; progress.Reason is left unset.
  ReadTiffStream(&bmp, stream, count, true, true, true, mask, false, progress, &params);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(CountDiffs(bmp, ref), 0);
  // The thumbnail read yields no alpha mask.
  EXPECT_EQ(mask, nullptr);
}

// Files the peers write in layouts the reader does not decode: each read
// ends in Aborting with the reason, never in pixels.
TEST(TiffPeerRefused, UnknownLayoutsAbortWithAReason) {
  // Only convert and tiffcp are needed, since these cases never call tiff2rgba.
  if (!PeerAvailable("convert") || !PeerAvailable("tiffcp")) GTEST_SKIP() << "ImageMagick or libtiff tools missing";
  using V = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    V steps;
    const char* reason;
  };
  // Each case names a substring the abort reason must contain; every case starts from the RGB
  // source.
  const std::vector<Case> cases = {
      {"lzma", V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "lzma", "{a}", "{out}"}}, "unsupported TIFF compression 34925"},
      {"zstd", V{{"convert", "{src}", "{a}"}, {"tiffcp", "-c", "zstd", "{a}", "{out}"}}, "unsupported TIFF compression 50000"},
      {"ycbcr-uncompressed", V{{"convert", "{src}", "-colorspace", "YCbCr", "-compress", "none", "{out}"}},
       "unsupported TIFF photometric interpretation 6"},
      {"int32", V{{"convert", "{src}", "-depth", "32", "{out}"}}, "unsupported TIFF bit depth 32"},
      // ImageMagick warns about the predictor tag here (exit status 1) but writes the file.
      {"half-float-zip", V{{"convert", "{src}", "-define", "quantum:format=floating-point", "-depth", "16", "{a}"},
                           {"tiffcp", "-c", "zip:3", "{a}", "{out}"}}, "unsupported TIFF sample format 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPeerTempDir dir;
    ASSERT_TRUE(WriteFileBytes(Expand("{src}", dir, Src::Rgb), SourceFile(Src::Rgb)));
    for (const auto& step : c.steps) {
      std::vector<std::string> argv;
      for (const std::string& a : step) argv.push_back(Expand(a, dir, Src::Rgb));
      const TPeerResult r = RunPeer(argv);
      // Only tiffcp's exit status is checked; convert's is ignored, for the reason given on the
      // half-float case.
      if (argv[0] == "tiffcp") {
        ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      }
    }
    // A step that wrote nothing fails here rather than at the read.
    const std::string file = ReadFileBytes(dir.File("out.tif"));
    ASSERT_FALSE(file.empty());
    auto ours = ReadOurs(file, 0);
    // Both checks are EXPECTs, so the remaining cases still run when one case decodes instead of
    // refusing.
    EXPECT_TRUE(ours->aborting);
    EXPECT_NE(ours->reason.find(c.reason), std::string::npos) << ours->reason;
  }
}

// The parameter is an index into Cases().
class TiffPeer : public testing::TestWithParam<size_t> {};

TEST_P(TiffPeer, LoadsLikeLibtiff) {
  if (!PeerAvailable("convert") || !PeerAvailable("tiffcp") || !PeerAvailable("tiff2rgba"))
    GTEST_SKIP() << "ImageMagick or libtiff tools missing";
  CheckCase(Cases()[GetParam()]);
}

// One test per case, named after it. gtest names may hold only letters, digits and underscores, so
// each '-' becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, TiffPeer, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string n = Cases()[info.param].name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
