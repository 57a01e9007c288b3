// PostScript and PDF output from the command line: --type ps|eps|pdf, the
// paper and compression options, and --combine (one document, a page per
// input in input order, a failed input left out). Rendering and structure
// checks need gs, pdftoppm, pdfinfo and qpdf (skipped loudly when missing).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

// A PPM of one color.
void MakeSolid(const std::string& path, int w, int h, TRGB c) {
  TLXBitmap b(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, c);
  ASSERT_TRUE(WriteFileBytes(path, EncodePPM(b)));
}

bool HavePeers() { return PeersAvailable({"gs", "pdftoppm", "pdfinfo", "qpdf"}); }

// The colour at the middle of the top-left tenth of a page, rendered at 18 dpi.
TRGB PageCorner(const std::string& file, int page, bool pdf) {
  TLXBitmap b;
  std::string errors;
  const std::string p = std::to_string(page);
  const bool ok = pdf ? PeerDecode({"pdftoppm", "-r", "18", "-f", p, "-l", p, file}, b, &errors)
                      : PeerDecode({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r18",
                                    "-sPAPERSIZE=a4", "-dFirstPage=" + p, "-dLastPage=" + p, "-sOutputFile=-", file},
                                   b, &errors);
  EXPECT_TRUE(ok) << errors;
  if (!ok || b.Width() < 10) return TRGB(1, 2, 3);
  return b.PixelAsRGB(b.Width() / 20, b.Height() / 40);
}

std::string PdfInfo(const std::string& file) {
  const TPeerResult r = RunPeer({"pdfinfo", file});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  return r.Output;
}

}  // namespace

TEST(KorvelPsPdf, CombineWritesOnePagePerInputInOrder) {
  if (!HavePeers()) GTEST_SKIP() << "PostScript/PDF peers missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  const TRGB red(0, 0, 255), green(0, 255, 0), blue(255, 0, 0);
  MakeSolid(dir.File("in/1.ppm"), 40, 30, red);
  MakeSolid(dir.File("in/2.ppm"), 30, 40, green);
  ASSERT_TRUE(WriteFileBytes(dir.File("in/bad.ppm"), "P6\n40 30\n255\nshort"));
  MakeSolid(dir.File("in/3.ppm"), 50, 20, blue);
  const std::vector<std::string> inputs = {dir.File("in/1.ppm"), dir.File("in/2.ppm"), dir.File("in/bad.ppm"),
                                           dir.File("in/3.ppm")};
  for (const char* name : {"album.pdf", "album.ps"}) {
    SCOPED_TRACE(name);
    const bool pdf = std::string(name) == "album.pdf";
    // Colour pages coded losslessly (JPEG, the default, shifts solid colours by a level).
    std::vector<std::string> args = {"convert", "--combine", dir.File(std::string("out-") + name + "/" + name), "--jobs", "3",
                                     "--ps-compression", "1", "--pdf-compression", "2"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const TPeerResult r = Korvel(args);
    // The unreadable input fails (exit 1) and is left out; the others are pages 1 to 3.
    EXPECT_EQ(r.ExitCode, 1) << r.Errors;
    EXPECT_NE(r.Errors.find("bad.ppm"), std::string::npos) << r.Errors;
    EXPECT_NE(r.Output.find("Adding page 3 to "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("(3 pages) ..."), std::string::npos) << r.Output;
    const std::string file = dir.File(std::string("out-") + name + "/" + name);
    ASSERT_TRUE(fs::exists(file));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.File(std::string("out-") + name))) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "only the document, no temporary file";
    if (pdf) {
      EXPECT_NE(PdfInfo(file).find("Pages:           3\n"), std::string::npos);
      const TPeerResult check = RunPeer({"qpdf", "--check", file});
      EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
    } else {
      EXPECT_NE(ReadFileBytes(file).find("%%Pages: 3     \r\n"), std::string::npos);
    }
    const TRGB want[] = {red, green, blue};
    for (int page = 1; page <= 3; ++page) EXPECT_EQ(PageCorner(file, page, pdf), want[page - 1]) << "page " << page;
  }
}

TEST(KorvelPsPdf, CombineDryRunListsPagesAndWritesNothing) {
  TPeerTempDir dir;
  MakeSolid(dir.File("1.ppm"), 40, 30, TRGB(1, 2, 3));
  MakeSolid(dir.File("2.ppm"), 30, 40, TRGB(1, 2, 3));
  const std::string doc = dir.File("album.pdf");  // beside the inputs: allowed, it is no input
  const TPeerResult r = Korvel({"convert", "--dry-run", "--combine", doc, dir.File("1.ppm"), dir.File("2.ppm")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(r.Output, dir.File("1.ppm") + " -> " + doc + " page 1 (40 x 30)\n" + dir.File("2.ppm") + " -> " + doc +
                          " page 2 (30 x 40)\n");
  EXPECT_FALSE(fs::exists(doc));
  // A document that would replace an input is refused, with or without --dry-run.
  ASSERT_TRUE(WriteFileBytes(dir.File("x.pdf"), "keep"));
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"convert", "--combine", dir.File("x.pdf"), dir.File("1.ppm"), dir.File("x.pdf")};
    if (dry) args.insert(args.begin() + 1, "--dry-run");
    const TPeerResult bad = Korvel(args);
    EXPECT_EQ(bad.ExitCode, 2) << dry << bad.Errors;
    EXPECT_NE(bad.Errors.find("would replace a source file"), std::string::npos) << bad.Errors;
    EXPECT_EQ(ReadFileBytes(dir.File("x.pdf")), "keep");
  }
}

TEST(KorvelPsPdf, TypePaperAndCompressionOptions) {
  if (!HavePeers()) GTEST_SKIP() << "PostScript/PDF peers missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  MakeSolid(dir.File("in/a.ppm"), 40, 30, TRGB(0, 0, 255));
  TPeerResult r = Korvel({"convert", "--type", "pdf", "--paper", "letter", "--pdf-compression", "5", "-o",
                          dir.File("out"), dir.File("in/a.ppm")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors << r.Output;
  EXPECT_NE(r.Output.find("Dimensions: 40 x 30 pixels ..."), std::string::npos) << r.Output;
  const std::string pdf = dir.File("out/a.pdf");
  EXPECT_NE(PdfInfo(pdf).find("Page size:       612 x 792 pts (letter)"), std::string::npos);
  EXPECT_NE(ReadFileBytes(pdf).find("/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n"), std::string::npos);
  EXPECT_EQ(PageCorner(pdf, 1, true), TRGB(0, 0, 255));

  // bw gives bilevel pages: Group 3 2D data in PostScript with code 2.
  r = Korvel({"convert", "--type", "ps", "--color", "bw", "--ps-compression", "2", "--paper", "300x200pt", "-o",
              dir.File("out"), dir.File("in/a.ppm")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors << r.Output;
  const std::string ps = ReadFileBytes(dir.File("out/a.ps"));
  EXPECT_NE(ps.find("%%BoundingBox: 0 0 299 199\r\n"), std::string::npos);
  EXPECT_NE(ps.find("<< /K 1 /BlackIs1 true /Columns 40 /Rows 30 "), std::string::npos);
  const TPeerResult gs = RunPeer({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", dir.File("out/a.ps")});
  EXPECT_EQ(gs.ExitCode, 0) << gs.Errors;

  // EPS: its bounding box is the image on the page.
  r = Korvel({"convert", "--type", "eps", "-o", dir.File("out"), dir.File("in/a.ppm")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors << r.Output;
  const std::string eps = ReadFileBytes(dir.File("out/a.eps"));
  EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);
  EXPECT_NE(eps.find("%%BoundingBox: 0 396 595 842\r\n"), std::string::npos);
}

TEST(KorvelPsPdf, BadPageOptionsAreUsageErrors) {
  TPeerTempDir dir;
  MakeSolid(dir.File("a.ppm"), 4, 4, TRGB(1, 2, 3));
  const std::vector<std::vector<std::string>> bad = {
      {"--combine", dir.File("out/x.png")},     {"--combine", dir.File("out/x.eps")}, {"--paper", "a5"},          {"--paper", "0x100"},
      {"--paper", "100x"},                      {"--pdf-compression", "6"}, {"--ps-compression", "-1"},
  };
  for (const auto& opts : bad) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), opts.begin(), opts.end());
    for (const std::string& s : {std::string("-o"), dir.File("out"), dir.File("a.ppm")}) args.push_back(s);
    const TPeerResult r = Korvel(args);
    EXPECT_EQ(r.ExitCode, 2) << opts[0] << " " << opts[1] << r.Errors;
  }
  EXPECT_FALSE(fs::exists(dir.File("out")));
  const TPeerResult help = Korvel({"--help"});
  for (const char* line : {"\n  --paper SIZE ", "\n  --ps-compression N ", "\n  --pdf-compression N ", "\n  --combine FILE ",
                           "\n  --log FILE "})
    EXPECT_NE(help.Output.find(line), std::string::npos) << line;
}
