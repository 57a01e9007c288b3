// What the command line says and where: the log and the completion line on
// standard output, failures on standard error, graymaps and bitmaps for
// .pgm and .pbm, photo-friendly PDF pages, and `info` showing only what a
// file states (checked against cjpeg, exiftool, ImageMagick and jq).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/cli/korvelmain.h"
#include "imaging/model/lxbitmap.h"
#include "tests/app/batch/batch_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// The command line in this process, with both of its output streams.
TRun RunKorvel(const std::vector<std::string>& args) {
  TRun r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.Status = KorvelMain(args);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  r.Out = testing::internal::GetCapturedStdout();
  r.Err = testing::internal::GetCapturedStderr();
  return r;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A w x h photo-like PPM: smooth gradients with fine texture.
std::string MakePhotoPpm(const std::string& path, int w, int h) {
  TLXBitmap b(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel24(x, y,
                   TRGB(static_cast<uint8_t>((x * 200) / w + ((x * y) % 7) * 5),
                        static_cast<uint8_t>((y * 180) / h + ((x ^ y) % 11) * 3),
                        static_cast<uint8_t>(((x + y) * 120) / (w + h) + (x % 5) * 9)));
  WriteFileBytes(path, EncodePPM(b));
  return path;
}

// The value of one field of the first object of a JSON array, as jq prints it
// (strings raw, absent fields "null").
std::string JqField(const std::string& json, const std::string& field) {
  TPeerResult r = RunPeer({"jq", "-r", ".[0][\"" + field + "\"]"}, json);
  EXPECT_EQ(r.ExitCode, 0) << json << r.Errors;
  if (!r.Output.empty() && r.Output.back() == '\n') r.Output.pop_back();
  return r.Output;
}

}  // namespace

// --type pgm and pbm write a graymap (P5) and a bitmap (P4) unless --color
// asks otherwise; the peers agree on what was written.
TEST(KorvelTruth, PgmAndPbmWriteTheirOwnKind) {
  if (!PeersAvailable({"pnmfile", "identify"})) GTEST_SKIP() << "pnmfile or identify missing";
  TPeerTempDir dir;
  MakeBmpPhoto(dir.File("a.bmp"), 24, 16);
  const struct {
    const char* type;
    const char* color;  // "" : none given
    const char* magic;
    const char* pnmfile;   // what pnmfile names it
    const char* identify;  // ImageMagick's %m
  } cases[] = {
      {"pgm", "", "P5", "PGM raw, 24 by 16  maxval 255", "PGM"},
      {"pbm", "", "P4", "PBM raw, 24 by 16", "PBM"},
      {"ppm", "", "P6", "PPM raw, 24 by 16  maxval 255", "PPM"},
      {"pgm", "truecolor", "P6", "PPM raw, 24 by 16  maxval 255", "PPM"},  // asked for colour
      {"pbm", "gray256", "P5", "PGM raw, 24 by 16  maxval 255", "PGM"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir.File("out" + std::to_string(n++));
    std::vector<std::string> args = {"convert", "--type", c.type, "-o", out, dir.File("a.bmp")};
    if (*c.color != 0) args.insert(args.begin() + 1, {"--color", c.color});
    SCOPED_TRACE(Joined(args));
    const TRun r = RunKorvel(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string file = out + "/a." + c.type;
    EXPECT_EQ(ReadFileBytes(file).substr(0, 2), c.magic);
    EXPECT_NE(RunPeer({"pnmfile", file}).Output.find(c.pnmfile), std::string::npos) << RunPeer({"pnmfile", file}).Output;
    EXPECT_EQ(RunPeer({"identify", "-format", "%m", file}).Output, c.identify);
  }
}

// Standard output: the log and one completion line that tells whether every
// input was converted; standard error: only the failures. --quiet prints
// neither log nor completion line; skipped files are logged, not failures.
TEST(KorvelTruth, CompletionLineAndStreams) {
  TPeerTempDir dir;
  fs::create_directories(dir.File("in"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 16, 12);
  MakeBmpPhoto(dir.File("in/b.bmp"), 16, 12);
  WriteFileBytes(dir.File("in/bad.bmp"), "BM broken");
  fs::create_directories(dir.File("pre"));
  WriteFileBytes(dir.File("pre/a.bmp"), "existing");
  const std::string a = dir.File("in/a.bmp"), b = dir.File("in/b.bmp"), bad = dir.File("in/bad.bmp");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    const char* output;    // the -o folder under dir
    int status;
    const char* lastLine;  // the end of standard output ("" : nothing at all)
    std::vector<std::string> errors;  // the lines of standard error, in order
    std::string logged;    // a log line standard output holds ("" : none checked)
  } cases[] = {
      {{}, {a, b}, "o1", 0, "Resize Completed!\n", {}, "File written sucessfully ..."},
      {{}, {a, bad, b}, "o2", 1, "1 of 3 files failed\n", {"korvel: " + bad + ": "}, "Error reading bad.bmp ..."},
      {{}, {a, dir.File("in/none.bmp")}, "o3", 1, "1 of 2 files failed\n",
       {"korvel: " + dir.File("in/none.bmp") + ": no such file\n"}, ""},
      {{"--quiet"}, {a, b}, "o4", 0, "", {}, ""},
      {{"-q"}, {a, bad}, "o5", 1, "", {"korvel: " + bad + ": "}, ""},
      {{"--skip-existing"}, {a, b}, "pre", 0, "Resize Completed!\n", {},
       "Skipping " + a + ": " + dir.File("pre/a.bmp") + " exists ..."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "--type", "bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", dir.File(c.output)});
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    SCOPED_TRACE(Joined(args));
    const TRun r = RunKorvel(args);
    EXPECT_EQ(r.Status, c.status) << r.Err;
    if (*c.lastLine == 0) {
      EXPECT_EQ(r.Out, "");
    } else {
      EXPECT_TRUE(EndsWith(r.Out, std::string("\n\n") + c.lastLine)) << r.Out;
    }
    // "Resize Completed!" is never printed after a failure.
    EXPECT_TRUE(c.status == 0 || r.Out.find("Completed") == std::string::npos) << r.Out;
    size_t at = 0, lines = 0;
    for (const std::string& e : c.errors) {
      at = r.Err.find(e, at);
      EXPECT_NE(at, std::string::npos) << e << " in " << r.Err;
    }
    for (char ch : r.Err) lines += ch == '\n';
    EXPECT_EQ(lines, c.errors.size()) << r.Err;
    EXPECT_TRUE(c.logged.empty() || r.Out.find(c.logged) != std::string::npos) << c.logged << " in " << r.Out;
  }
  // The skipped output was left alone.
  EXPECT_EQ(ReadFileBytes(dir.File("pre/a.bmp")), "existing");
}

// A missing file for detect and info, and -o naming a file.
TEST(KorvelTruth, MissingFilesAndAFileAsOutputFolder) {
  TPeerTempDir dir;
  MakeBmpPhoto(dir.File("a.bmp"), 8, 8);
  WriteFileBytes(dir.File("afile"), "keep");
  const std::string none = dir.File("nosuch.jpg");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // standard output, exactly
    std::string err;  // standard error, exactly
  } cases[] = {
      {{"detect", none}, 1, "", "korvel: " + none + ": no such file\n"},
      {{"detect", dir.File("a.bmp"), none}, 1, "", "korvel: " + none + ": no such file\n"},
      {{"info", none}, 1, "", "korvel: " + none + ": no such file\n"},
      {{"info", "--json", none}, 1, "", "korvel: " + none + ": no such file\n"},
      {{"convert", "-o", dir.File("afile"), dir.File("a.bmp")}, 2, "",
       "korvel: " + dir.File("afile") + " is a file, not a folder (-o names the output folder)\n"
       "Try 'korvel --help'.\n"},
      {{"convert", "--dry-run", "-o", dir.File("afile"), dir.File("a.bmp")}, 2, "",
       "korvel: " + dir.File("afile") + " is a file, not a folder (-o names the output folder)\n"
       "Try 'korvel --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const TRun r = RunKorvel(c.args);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Err, c.err);
    if (c.args[0] == "detect" && c.args.size() == 3) {
      EXPECT_EQ(r.Out, dir.File("a.bmp") + ": 5 Windows Bitmap (BMP)\n");
    } else if (c.args[1] == "--json") {
      EXPECT_NE(r.Out.find("\"Reason\": \"no such file\""), std::string::npos) << r.Out;
    } else {
      EXPECT_EQ(r.Out, c.out);
    }
  }
  EXPECT_EQ(ReadFileBytes(dir.File("afile")), "keep");
}

// The JPEG quality info shows is estimated from the file's tables: what
// cjpeg -quality wrote, within 2, and what ImageMagick estimates.
TEST(KorvelTruth, InfoEstimatesJpegQuality) {
  if (!PeersAvailable({"cjpeg", "identify"})) GTEST_SKIP() << "cjpeg or identify missing";
  TPeerTempDir dir;
  const std::string ppm = MakePhotoPpm(dir.File("p.ppm"), 64, 48);
  // Below about 25 cjpeg writes 16-bit tables, which ImageMagick does not
  // estimate (it says 92 for them).
  const struct {
    int quality;
    bool gray;
    bool peerEstimates;
  } cases[] = {{40, false, true}, {75, false, true}, {92, false, true}, {75, true, true},
               {25, false, true}, {100, false, true}, {10, false, false}};
  for (const auto& c : cases) {
    const std::string jpg = dir.File("q" + std::to_string(c.quality) + (c.gray ? "g" : "") + ".jpg");
    std::vector<std::string> cjpeg = {"cjpeg", "-quality", std::to_string(c.quality), "-outfile", jpg, ppm};
    if (c.gray) cjpeg.insert(cjpeg.begin() + 1, "-grayscale");
    ASSERT_EQ(RunPeer(cjpeg).ExitCode, 0);
    SCOPED_TRACE(jpg);
    const TRun r = RunKorvel({"info", "--json", jpg});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const int ours = std::stoi(JqField(r.Out, "JPEG_Quality"));
    EXPECT_LE(std::abs(ours - c.quality), 2) << ours;
    if (!c.peerEstimates) continue;
    const int theirs = std::stoi(RunPeer({"identify", "-format", "%Q", jpg}).Output);
    EXPECT_LE(std::abs(ours - theirs), 2) << ours << " vs " << theirs;
  }
}

// info shows what the file states and nothing else: no resolution, writer
// settings or zero image count that the file does not hold; EXIF facts,
// orientation with the upright size and the profile when it does. The JSON
// is valid (jq reads back a model name with quotes and a backslash).
TEST(KorvelTruth, InfoShowsWhatTheFileStates) {
  if (!PeersAvailable({"convert", "exiftool", "jq", "cjpeg"})) GTEST_SKIP() << "convert, exiftool, jq or cjpeg missing";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!fs::exists(adobe)) GTEST_SKIP() << "no " << adobe;
  TPeerTempDir dir;
  fs::create_directories(dir.File("in"));
  const std::string ppm = MakePhotoPpm(dir.File("p.ppm"), 60, 40);
  // A PNG without a resolution, one with 150 dpi.
  ASSERT_EQ(RunPeer({"convert", ppm, "-strip", dir.File("in/plain.png")}).ExitCode, 0);
  ASSERT_EQ(ReadFileBytes(dir.File("in/plain.png")).find("pHYs"), std::string::npos);
  ASSERT_EQ(RunPeer({"convert", ppm, "-units", "PixelsPerInch", "-density", "150", dir.File("in/dpi.png")}).ExitCode, 0);
  // A camera JPEG: turned by its tag, with make, model, date, GPS and a profile.
  const std::string model = "Model \"7\" \\ II";
  ASSERT_EQ(RunPeer({"cjpeg", "-quality", "85", "-outfile", dir.File("in/cam.jpg"), ppm}).ExitCode, 0);
  const TPeerResult tag =
      RunPeer({"exiftool", "-q", "-overwrite_original", "-Make=KorvelCam", "-Model=" + model,
               "-DateTimeOriginal=2024:05:01 12:34:56", "-Orientation#=6", "-GPSLatitude=48.1", "-GPSLatitudeRef=N",
               "-GPSLongitude=11.5", "-GPSLongitudeRef=E", "-ICC_Profile<=" + adobe, dir.File("in/cam.jpg")});
  ASSERT_EQ(tag.ExitCode, 0) << tag.Errors;
  // The embedded profile's description, as exiftool reads it.
  // (-a: every language of the profile's text, its first entry first.)
  std::string description = RunPeer({"exiftool", "-a", "-s3", "-ProfileDescription", dir.File("in/cam.jpg")}).Output;
  description = description.substr(0, description.find('\n'));
  ASSERT_NE(description.find("Adobe RGB (1998)"), std::string::npos) << description;

  const struct {
    const char* file;
    std::vector<std::pair<std::string, std::string>> fields;  // name, jq's text ("null": absent)
  } cases[] = {
      {"plain.png",
       {{"Width", "60"}, {"ImageCount", "1"}, {"DpiKnown", "false"}, {"DpiX", "null"}, {"DpiY", "null"},
        {"PNG_Compression", "null"}, {"PNG_Filter", "null"}, {"PNG_Interlaced", "false"}, {"Orientation", "null"},
        {"CameraMake", "null"}, {"GPS", "null"}}},
      {"dpi.png", {{"DpiKnown", "true"}, {"DpiX", "150"}, {"DpiY", "150"}, {"ImageCount", "1"}}},
      {"cam.jpg",
       {{"Width", "60"}, {"Height", "40"}, {"Orientation", "6"}, {"UprightWidth", "40"}, {"UprightHeight", "60"},
        {"CameraMake", "KorvelCam"}, {"CameraModel", model}, {"CaptureDate", "2024:05:01 12:34:56"},
        {"GPS", "true"}, {"JPEG_Quality", "85"}, {"ImageCount", "1"},
        {"ColorProfile", description}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TRun r = RunKorvel({"info", "--json", dir.File(std::string("in/") + c.file)});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const auto& [name, value] : c.fields) EXPECT_EQ(JqField(r.Out, name), value) << name << " in " << r.Out;
  }
  // The text form shows the same values.
  const TRun text = RunKorvel({"info", dir.File("in/cam.jpg")});
  EXPECT_NE(text.Out.find("\n  UprightWidth: 40\n  UprightHeight: 60\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("\n  CameraModel: " + model + "\n"), std::string::npos) << text.Out;
  // A folder stands for the readable files in it, by name.
  const TRun folder = RunKorvel({"info", "--json", dir.File("in")});
  EXPECT_EQ(folder.Status, 0) << folder.Err;
  const TPeerResult files = RunPeer({"jq", "-r", ".[].File"}, folder.Out);
  EXPECT_EQ(files.Output, dir.File("in/cam.jpg") + "\n" + dir.File("in/dpi.png") + "\n" + dir.File("in/plain.png") + "\n");
  // -r takes the subfolders' files too.
  fs::create_directories(dir.File("in/sub"));
  fs::copy_file(dir.File("in/plain.png"), dir.File("in/sub/deep.png"));
  EXPECT_EQ(RunPeer({"jq", "-r", ".[].File"}, RunKorvel({"info", "--json", dir.File("in")}).Out).Output, files.Output);
  const TRun deep = RunKorvel({"info", "--json", "-r", dir.File("in")});
  EXPECT_NE(RunPeer({"jq", "-r", ".[].File"}, deep.Out).Output.find(dir.File("in/sub/deep.png")), std::string::npos)
      << deep.Out;
}

// A metafile's size is its frame: info states the size that convert draws
// at without a size option.
TEST(KorvelTruth, InfoStatesAMetafilesSize) {
  TPeerTempDir dir;
  const std::string data = std::string(KORVEL_TEST_DATA) + "/metafile/";
  for (const char* name : {"shapes-inkscape.wmf", "shapes-inkscape.emf", "text-pstoedit.emf"}) {
    SCOPED_TRACE(name);
    const TRun info = RunKorvel({"info", "--json", data + name});
    ASSERT_EQ(info.Status, 0) << info.Err;
    const std::string w = JqField(info.Out, "Width"), h = JqField(info.Out, "Height");
    EXPECT_NE(w, "0");
    const TRun run = RunKorvel({"convert", "-q", "--type", "png", "-o", dir.File("out"), data + name});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string png = dir.File("out/" + fs::path(name).stem().string() + ".png");
    const TPeerResult size = RunPeer({"identify", "-format", "%w %h", png});
    EXPECT_EQ(size.Output, w + " " + h);
  }
}

// PDF and PostScript pages of photos are JPEG-coded by default; the coding
// options still choose the others.
TEST(KorvelTruth, PdfAndPsPagesOfPhotosAreJpegCoded) {
  TPeerTempDir dir;
  const std::string ppm = MakePhotoPpm(dir.File("p.ppm"), 300, 200);
  const struct {
    const char* type;
    std::vector<std::string> options;
    bool jpeg;
  } cases[] = {
      {"pdf", {}, true}, {"pdf", {"--pdf-compression", "0"}, false}, {"pdf", {"--pdf-compression", "5"}, false},
      {"ps", {}, true},  {"ps", {"--ps-compression", "0"}, false},
  };
  std::map<std::string, uintmax_t> sizes;
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir.File("o" + std::to_string(n++));
    std::vector<std::string> args = {"convert", "--type", c.type};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", out, ppm});
    SCOPED_TRACE(Joined(args));
    const TRun r = RunKorvel(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string file = out + "/p." + c.type;
    EXPECT_EQ(ReadFileBytes(file).find("DCTDecode") != std::string::npos, c.jpeg);
    sizes[c.type + std::string(c.jpeg ? "-jpeg" : "-other")] = std::max(sizes[c.type + std::string(c.jpeg ? "-jpeg" : "-other")], fs::file_size(file));
  }
  // Uncompressed colour is several times the JPEG page.
  EXPECT_LT(sizes["pdf-jpeg"] * 3, sizes["pdf-other"]);
  EXPECT_LT(sizes["ps-jpeg"] * 3, sizes["ps-other"]);
}
