// The korvel command line, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/batch/batch_support.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {


std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(KorvelCli, UsageErrorsExitWithTwo) {
  TPeerTempDir dir;
  MakeBmpPhoto(dir.File("a.bmp"), 4, 4);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"resize"},
      {"convert", dir.File("a.bmp")},                                      // no -o
      {"convert", "-o", dir.File("out")},                                  // no input
      {"convert", "--bogus", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--type", "xyz", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--color", "sepia", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--resize", "100", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--jpeg-quality", "101", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--jobs", "0", "-o", dir.File("out"), dir.File("a.bmp")},
      {"convert", "--type", "bmp", "-o", dir.Path(), dir.File("a.bmp")},  // output folder = input folder
      {"info", "--xml", dir.File("a.bmp")},
  };
  for (const auto& args : bad) {
    TPeerResult r = Korvel(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.ExitCode, 2) << joined << r.Errors;
    EXPECT_FALSE(r.Errors.empty()) << joined;
  }
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"a.bmp"});
  TPeerResult help = Korvel({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* word : {"convert", "info", "detect", "--jobs", "--keep-aspect", "--tiff-compression", "Exit status"})
    EXPECT_NE(help.Output.find(word), std::string::npos) << word;
}

TEST(KorvelCli, ConvertsAndExitsWithZero) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 40, 30, 150);
  TPeerResult r = Korvel({"convert", "--type", "bmp", "--resize", "20x0", "--keep-aspect", "--filter", "bilinear",
                          "--log", dir.File("run.log"), "-o", dir.File("out/new"), dir.File("in/a.bmp")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  const std::string bytes = ReadFileBytes(dir.File("out/new/a.bmp"));
  EXPECT_EQ(BmpWidth(bytes), 20);
  EXPECT_EQ(BmpHeight(bytes), 15);
  EXPECT_NE(r.Output.find("DPI: 150 ..."), std::string::npos) << r.Output;
  // The saved log is the printed log, its own line last; the completion line follows it.
  EXPECT_EQ(ReadFileBytes(dir.File("run.log")) + "Resize Completed!\n", r.Output);
  EXPECT_NE(r.Output.rfind("Saving Log File as " + dir.File("run.log") + "\n"), std::string::npos);
}

// A corrupt file among good ones: logged, skipped, the others written,
// exit 1, and nothing partial left in the output folder.
TEST(KorvelCli, CorruptFileAmongGoodOnes) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 16, 16);
  MakeBmpPhoto(dir.File("in/c.bmp"), 16, 16);
  std::string bad = ReadFileBytes(dir.File("in/a.bmp"));
  bad.resize(bad.size() / 2);
  WriteFileBytes(dir.File("in/b.bmp"), bad);
  TPeerResult r = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), dir.File("in")});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  EXPECT_NE(r.Output.find("Reading " + dir.File("in/b.bmp") + " ...\nError reading b.bmp ...\n\n"), std::string::npos)
      << r.Output;
  EXPECT_EQ(Listing(dir.File("out")), (std::vector<std::string>{"a.bmp", "c.bmp"}));
}

// --jobs 2 writes the same files and prints the same log as --jobs 1.
TEST(KorvelCli, TwoJobsMatchOneJob) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  for (int i = 0; i < 6; ++i) MakeBmpPhoto(dir.File("in/p" + std::to_string(i) + ".bmp"), 30 + i, 20, 96, i);
  WriteFileBytes(dir.File("in/z.bmp"), "BM broken");
  std::vector<std::string> common = {"convert", "--type",   "bmp",   "--color", "colors16", "--resize", "15x10",
                                     "--filter", "bicubic", "--rotate90", "--brightness", "-30", "-o", dir.File("out")};
  auto run = [&](const char* jobs) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--jobs", jobs, dir.File("in")});
    return Korvel(args);
  };
  TPeerResult one = run("1");
  EXPECT_EQ(one.ExitCode, 1);
  std::vector<std::string> files;
  for (const std::string& name : Listing(dir.File("out"))) files.push_back(ReadFileBytes(dir.File("out/" + name)));
  EXPECT_EQ(files.size(), 6u);
  fs::remove_all(dir.File("out"));
  TPeerResult two = run("2");
  EXPECT_EQ(two.ExitCode, 1);
  EXPECT_EQ(two.Output, one.Output);
  std::vector<std::string> files2;
  for (const std::string& name : Listing(dir.File("out"))) files2.push_back(ReadFileBytes(dir.File("out/" + name)));
  EXPECT_EQ(files2, files);
}

TEST(KorvelCli, InfoJsonAndDetect) {
  TPeerTempDir dir;
  MakeBmpPhoto(dir.File("a.bmp"), 12, 7, 72);
  WriteFileBytes(dir.File("x.bmp"), "nothing");
  TPeerResult r = Korvel({"info", "--json", dir.File("a.bmp")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(r.Output, "[\n  {\"File\": \"" + dir.File("a.bmp") +
                          "\", \"FileType\": 5, \"FileTypeText\": \"Windows Bitmap (BMP) ver.3\", \"Width\": 12, "
                          "\"Height\": 7, \"DpiX\": 72, \"DpiY\": 72, \"DpiKnown\": true, \"BitsPerSample\": 8, "
                          "\"SamplesPerPixel\": 3, "
                          "\"ColorMapCount\": 0, \"ImageCount\": 1, \"BMP_Version\": 1, \"BMP_Compression\": 0}\n]\n");
  TPeerResult both = Korvel({"info", "--json", dir.File("a.bmp"), dir.File("x.bmp")});
  EXPECT_EQ(both.ExitCode, 1);
  EXPECT_NE(both.Output.find("\"Error\": \"not a readable image\""), std::string::npos);
  TPeerResult d = Korvel({"detect", dir.File("a.bmp"), dir.File("x.bmp")});
  EXPECT_EQ(d.ExitCode, 1);
  EXPECT_EQ(d.Output, dir.File("a.bmp") + ": 5 Windows Bitmap (BMP)\n" + dir.File("x.bmp") + ": 0 Unknown\n");
}

// Each failed input gets one line on standard error with the reason; the
// log on standard output keeps its own lines. A format without a reader is
// not claimed as readable.
TEST(KorvelCli, FailedInputsSayWhyOnStandardError) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 16, 16);
  WriteFileBytes(dir.File("in/b.nef"), "II*\0" + std::string(60, '\0'));
  WriteFileBytes(dir.File("in/c.xyz"), "hello");
  TPeerResult r = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), dir.File("in/a.bmp"),
                          dir.File("in/b.nef"), dir.File("in/c.xyz")});
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  EXPECT_NE(r.Errors.find("korvel: " + dir.File("in/b.nef") + ": no camera identified\n"), std::string::npos)
      << r.Errors;
  EXPECT_NE(r.Errors.find("korvel: " + dir.File("in/c.xyz") + ": .XYZ files are not supported\n"), std::string::npos)
      << r.Errors;
  EXPECT_EQ(r.Errors.find(dir.File("in/a.bmp")), std::string::npos) << r.Errors;

  // info gives the reason too, in its JSON as well.
  TPeerResult info = Korvel({"info", "--json", dir.File("in/c.xyz")});
  EXPECT_EQ(info.ExitCode, 1);
  EXPECT_NE(info.Output.find("\"Reason\": \"not an image file of a known type\""), std::string::npos) << info.Output;
  EXPECT_NE(info.Errors.find(": not an image file of a known type"), std::string::npos) << info.Errors;
}

// Headerless pixel dumps are read through --raw-input whatever their
// extension; the PNM types follow the color choice (bw P4, gray256 P5,
// truecolor P6).
TEST(KorvelCli, RawInputAndPnmForms) {
  TPeerTempDir dir;
  std::string frame(640 * 480, '\0');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i % 640) * 255 / 639);
  ASSERT_TRUE(WriteFileBytes(dir.File("frame.bin"), frame));
  TPeerResult r = Korvel({"convert", "--raw-input", "640x480:8g", "-o", dir.File("out/"), dir.File("frame.bin")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_TRUE(fs::exists(dir.File("out/frame.jpg")));
  TPeerResult shortRun =
      Korvel({"convert", "--raw-input", "640x481:8g", "-o", dir.File("short"), dir.File("frame.bin")});
  EXPECT_EQ(shortRun.ExitCode, 1);
  EXPECT_NE(shortRun.Errors.find("truncated at row 480 of 481 rows"), std::string::npos) << shortRun.Errors;
  EXPECT_FALSE(fs::exists(dir.File("short/frame.jpg")));
  EXPECT_EQ(Korvel({"convert", "--raw-input", "640x480:9g", "-o", dir.File("x"), dir.File("frame.bin")}).ExitCode, 2);

  MakeBmpPhoto(dir.File("a.bmp"), 16, 16);
  const struct {
    const char* type;
    const char* color;
    const char* magic;
  } forms[] = {{"pbm", "bw", "P4"}, {"pgm", "gray256", "P5"}, {"ppm", "truecolor", "P6"}};
  for (const auto& f : forms) {
    const std::string out = dir.File(std::string("pnm-") + f.type);
    TPeerResult w = Korvel({"convert", "--type", f.type, "--color", f.color, "-o", out, dir.File("a.bmp")});
    EXPECT_EQ(w.ExitCode, 0) << w.Errors;
    EXPECT_EQ(ReadFileBytes(out + "/a." + f.type).substr(0, 2), f.magic) << f.type;
  }
}
