#include "app/batch/batchrun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/batch/batchtexts.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/processing/lumivexproc.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

// What the BMP writer's files are called in the log.
const std::string kBmpText = "Windows Bitmap (BMP) ver.3";

// Records every call of the run, in order.
class TRecorder : public TBatchReporter {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> log;
  void Information(const std::string& text) override { calls.push_back("info:" + text); }
  void Warning(const std::string& text) override { calls.push_back("warn:" + text); }
  void SetPreviewsVisible(bool v) override { calls.push_back(v ? "previews:on" : "previews:off"); }
  void ClearLog() override { log.clear(); }
  void Log(const std::string& line) override { log.push_back(line); }
  void SetProgressMax(int m) override { calls.push_back("max:" + std::to_string(m)); }
  void ShowStatus() override { calls.push_back("show"); }
  void HideStatus() override { calls.push_back("hide"); }
  void FileFinished(const TBatchFileResult& r) override { calls.push_back("done:" + std::to_string(r.Index)); }
};

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The parameter lines of a written file.
std::string ParamLines(const std::string& out, int w, int h, int dpi, const std::string& colors, int bps, int spp,
                       int mapCount) {
  return "Writing " + out + " ...\nFile written sucessfully ...\nFileType: " + kBmpText + " ...\nDimensions: " +
         std::to_string(w) + " x " + std::to_string(h) + " pixels ...\nDPI: " + std::to_string(dpi) +
         " ...\nColor: " + colors + " colors ...\nBitsPerSample: " + std::to_string(bps) +
         " ...\nSamplesPerPixel: " + std::to_string(spp) + " ...\nColorMapCount: " + std::to_string(mapCount) +
         " ...\n\n";
}

struct BatchFixture : ::testing::Test {
  TPeerTempDir dir;
  std::string in = dir.File("in");
  std::string out = dir.File("out");
  TRecorder rec;
  TLumivexView source, dest;
  TBatchRun run{rec, source, dest};

  void SetUp() override {
    fs::create_directories(in);
    fs::create_directories(out);
    run.Job.OutputFolder = out;
    run.Job.OutputFormat = "bmp";
    run.Job.Color = TColorMode::TrueColor;
  }
  void Select(const std::string& path, bool selected = true) { run.Items.push_back({path, selected}); }
};

}  // namespace

TEST(BatchTexts, HelpersAndTables) {
  EXPECT_EQ(AddTrailingBackslash("/tmp/out"), "/tmp/out/");
  EXPECT_EQ(AddTrailingBackslash("/tmp/out/"), "/tmp/out/");
  EXPECT_EQ(AddTrailingBackslash(""), "/");
  const std::vector<std::pair<int, std::string>> colors = {
      {1, "2"},   {2, "4"},   {3, "8"},        {4, "16"},         {5, "32"},         {6, "64"},    {7, "128"},
      {8, "256"}, {16, "65,536"}, {24, "16 Million"}, {32, "32 Million"}, {0, "Unknown"}, {12, "Unknown"}};
  for (const auto& [bits, text] : colors) EXPECT_EQ(ColorCountText(bits), text) << bits;
  const std::vector<int> qualities = {0,  5,  6,  7,  8,  9,  10, 15, 20, 25, 30, 35, 40,
                                      45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
  for (int i = 0; i < BatchJPEGQualityCount; ++i) EXPECT_EQ(JPEGQualityOfIndex(i), qualities[i]) << i;
  EXPECT_EQ(JPEGQualityOfIndex(-1), -1);
  EXPECT_EQ(JPEGQualityOfIndex(25), -1);
  const std::vector<int> tiff = {0, 1, 2, 3, 4, 5, 8};
  // The window's TIFF items are the first choices of the TIFF format's option,
  // and the log names the compression a TIFF was written with.
  const TLXFormatDescriptor* tiffFormat = LXFindFormat(lxftTIFF);
  ASSERT_NE(tiffFormat, nullptr);
  ASSERT_EQ(tiffFormat->Options.size(), 1u);
  for (int i = 0; i < BatchTIFFCompressionCount; ++i) {
    TIOParamsVals p;
    LXApplyOption(tiffFormat->Options[0], i, p);
    EXPECT_EQ(p.TIFF_Compression, tiff[i]) << i;
  }
  auto logged = [&](int code) {
    TIOParamsVals p;
    p.TIFF_Compression = static_cast<uint8_t>(code);
    std::vector<std::string> lines;
    tiffFormat->WrittenLog(p, lines);
    return lines.empty() ? std::string() : lines[0];
  };
  EXPECT_EQ(logged(8), "TIFF Compression: RLE compression ...");
  EXPECT_EQ(logged(6), "TIFF Compression:  ...");
  EXPECT_EQ(MaskExtension("*.jpg"), ".jpg");
  EXPECT_EQ(MaskExtension("*"), "");
}

TEST_F(BatchFixture, NoSelectionAsksForPhotosAndDoesNothingElse) {
  MakeBmpPhoto(in + "/a.bmp", 4, 4);
  Select(in + "/a.bmp", false);
  TBatchResult r = run.ConvertSelectedFiles();
  EXPECT_TRUE(r.Stopped);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"info:Please select the photos files first!"});
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(BatchFixture, SameFolderByCanonicalPathConvertsNothing) {
  MakeBmpPhoto(in + "/a.bmp", 4, 4);
  Select(in + "/a.bmp");
  fs::create_directory_symlink(in, dir.File("link"));
  for (const std::string& folder : {in, in + "/", in + "/../in/.", dir.File("link")}) {
    rec.calls.clear();
    run.Job.OutputFormat = "png";
    run.Job.OutputFolder = folder;
    TBatchResult r = run.ConvertSelectedFiles();
    EXPECT_TRUE(r.Stopped) << folder;
    EXPECT_EQ(rec.calls, std::vector<std::string>{"warn:Input path and output path are the same.  Output files "
                                                  "will overwrite input files!"})
        << folder;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(in), fs::directory_iterator()), 1);
}

// A folder item is skipped silently, x.txt gets its two lines, the output
// folder gets its separator, and the saved log (which replaced an older one)
// ends with its own path.
TEST_F(BatchFixture, LogOfAMixedSelection) {
  MakeBmpPhoto(in + "/a.bmp", 12, 9, 96);
  fs::create_directory(in + "/sub");
  WriteFileBytes(in + "/x.txt", "hello");
  const std::string logFile = dir.File("korvel.log");
  WriteFileBytes(logFile, "old log\n");
  Select(in + "/sub");
  Select(in + "/a.bmp");
  Select(in + "/x.txt");
  run.Job.Size = SizeExact(8, 6);
  run.Job.Run.LogFile = logFile;
  TBatchResult r = run.ConvertSelectedFiles();

  const std::string expected = "Reading " + in + "/a.bmp ...\n" + "Converting to 24 bit  ...\n" +
                               "Resizing output file ...\n" + "Image resized sucessfully ...\n" +
                               ParamLines(out + "/a.bmp", 8, 6, 96, "16 Million", 8, 3, 0) + "Reading " + in +
                               "/x.txt ...\n" + "Error reading x.txt ...\n" + ".TXT files are not supported ...\n" +
                               "\n" + "Saving Log File as " + logFile + "\n";
  EXPECT_EQ(Join(rec.log), expected);
  EXPECT_EQ(ReadFileBytes(logFile), expected);
  EXPECT_EQ(Join(run.Lines()), expected);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"previews:off", "max:2", "show", "done:0", "done:1", "done:2",
                                                 "info:Resize Completed!", "hide"}));
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(run.FInputPath, in + "/");
  EXPECT_EQ(run.FOutputFile, out + "/a.bmp");
  EXPECT_EQ(dest.Hint, "FileType: " + kBmpText + "\n\rDimensions: 8 x 6 pixels\n\rColor: 16 Million colors");
  const std::string bytes = ReadFileBytes(out + "/a.bmp");
  EXPECT_EQ(BmpWidth(bytes), 8);
  EXPECT_EQ(BmpHeight(bytes), 6);
}

// Every color choice to BMP: its log line, the depth the file is written
// at, and the re-read depth in the log.
TEST_F(BatchFixture, EveryColorChoiceToBmp) {
  MakeBmpPhoto(in + "/a.bmp", 16, 8);
  Select(in + "/a.bmp");
  struct TCase {
    TColorMode mode;
    std::string line;
    int fileBits;
    std::string colors;
    int bps, spp, map;
  };
  const std::vector<TCase> cases = {
      {TColorMode::BW, "Converting to black & white ordered ...", 1, "2", 1, 1, 2},
      {TColorMode::Gray16, "Converting to 16 shades of gray ...", 4, "16", 4, 1, 16},
      {TColorMode::Gray256, "Converting to 256 shades of gray ...", 8, "256", 8, 1, 256},
      {TColorMode::Colors16, "Converting to 16 colors ...", 4, "16", 4, 1, 16},
      {TColorMode::Colors256, "Converting to 256 colors ...", 8, "256", 8, 1, 256},
      {TColorMode::TrueColor, "Converting to 24 bit  ...", 24, "16 Million", 8, 3, 0},
      {TColorMode::Bit32, "Converting to 32 bit  ...", 24, "16 Million", 8, 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    rec.log.clear();
    run.Job.Color = c.mode;
    run.ConvertSelectedFiles();
    const std::string outFile = out + "/a.bmp";
    EXPECT_EQ(Join(rec.log), "Reading " + in + "/a.bmp ...\n" + c.line + "\n" +
                                 ParamLines(outFile, 16, 8, 96, c.colors, c.bps, c.spp, c.map));
    EXPECT_EQ(BmpBitCount(ReadFileBytes(outFile)), c.fileBits);
  }
}

TEST_F(BatchFixture, EmptyOrZeroSizeLogsResizeWithoutResampling) {
  MakeBmpPhoto(in + "/a.bmp", 10, 5);
  Select(in + "/a.bmp");
  for (auto [w, h] : {std::pair<int, int>{0, 6}, {8, 0}, {-1, 6}}) {
    rec.log.clear();
    run.Job.Size = SizeExact(w, h);
    run.ConvertSelectedFiles();
    ASSERT_GE(rec.log.size(), 5u);
    EXPECT_EQ(rec.log[2], "Resizing output file ...");
    EXPECT_EQ(rec.log[3], "Image resized sucessfully ...");
    const std::string bytes = ReadFileBytes(out + "/a.bmp");
    EXPECT_EQ(BmpWidth(bytes), 10) << w << "x" << h;
    EXPECT_EQ(BmpHeight(bytes), 5) << w << "x" << h;
  }
  // Keeping the aspect ratio fills in the missing side instead.
  run.Job.Size = SizeExact(20, 0, true);
  run.ConvertSelectedFiles();
  const std::string bytes = ReadFileBytes(out + "/a.bmp");
  EXPECT_EQ(BmpWidth(bytes), 20);
  EXPECT_EQ(BmpHeight(bytes), 10);
}

TEST_F(BatchFixture, WmfChoiceWritesNothing) {
  MakeBmpPhoto(in + "/a.bmp", 6, 4);
  MakeBmpPhoto(in + "/b.bmp", 6, 4);
  Select(in + "/a.bmp");
  Select(in + "/b.bmp");
  run.Job.OutputFormat = "wmf";
  TBatchResult r = run.ConvertSelectedFiles();
  EXPECT_EQ(r.Failed, 2);
  EXPECT_TRUE(fs::is_empty(out));
  for (const char* name : {"a", "b"}) {
    const std::string reading = "Reading " + in + "/" + name + ".bmp ...";
    auto it = std::find(rec.log.begin(), rec.log.end(), reading);
    ASSERT_NE(it, rec.log.end());
    ASSERT_LT(it + 5, rec.log.end());
    EXPECT_EQ(*(it + 2), "Writing " + out + "/" + name + ".wmf ...");
    EXPECT_EQ(*(it + 3), "Error writing file ...");
    // The reason follows on its own line.
    EXPECT_TRUE(it[4].rfind("Reason: ", 0) == 0 && it[4].size() > 12) << it[4];
    EXPECT_EQ(*(it + 5), "FileType:  ...");
  }
}

TEST_F(BatchFixture, ExistingOutputIsOverwritten) {
  MakeBmpPhoto(in + "/a.bmp", 7, 3);
  WriteFileBytes(out + "/a.bmp", "an old file that is not an image");
  Select(in + "/a.bmp");
  TBatchResult r = run.ConvertSelectedFiles();
  EXPECT_EQ(r.Written, 1);
  const std::string bytes = ReadFileBytes(out + "/a.bmp");
  EXPECT_EQ(BmpWidth(bytes), 7);
  EXPECT_EQ(BmpBitCount(bytes), 24);
}

// A corrupt file is logged and skipped: no output, not even an older one is
// reported as written, and the next file is converted.
TEST_F(BatchFixture, FailedReadSkipsTheFile) {
  MakeBmpPhoto(in + "/a.bmp", 8, 8);
  const std::string good = ReadFileBytes(in + "/a.bmp");
  WriteFileBytes(in + "/bad.bmp", good.substr(0, 40));
  MakeBmpPhoto(in + "/c.bmp", 5, 5);
  Select(in + "/bad.bmp");
  Select(in + "/c.bmp");
  TBatchResult r = run.ConvertSelectedFiles();
  ASSERT_GE(rec.log.size(), 3u);
  EXPECT_EQ(rec.log[0], "Reading " + in + "/bad.bmp ...");
  EXPECT_EQ(rec.log[1], "Error reading bad.bmp ...");
  EXPECT_EQ(rec.log[2], "");
  EXPECT_EQ(rec.log[3], "Reading " + in + "/c.bmp ...");
  EXPECT_FALSE(fs::exists(out + "/bad.bmp"));
  EXPECT_TRUE(fs::exists(out + "/c.bmp"));
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(r.Written, 1);
  for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path().extension(), ".bmp") << e.path();
}

// Inputs from two folders: an output that would land on a selected source
// file is refused.
TEST_F(BatchFixture, NeverReplacesASourceFile) {
  // An output folder that holds a later input refuses the run, naming it.
  MakeBmpPhoto(in + "/a.bmp", 4, 4);
  MakeBmpPhoto(out + "/b.bmp", 4, 4, 72);
  const std::string before = ReadFileBytes(out + "/b.bmp");
  Select(in + "/a.bmp");
  Select(out + "/b.bmp");
  run.Job.Color = TColorMode::BW;
  TBatchResult r = run.ConvertSelectedFiles();
  EXPECT_EQ(ReadFileBytes(out + "/b.bmp"), before);
  EXPECT_TRUE(r.Stopped);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"warn:The output folder holds the input " + out +
                                                "/b.bmp: output files would overwrite input files!"});
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

  // An output that is a source through a hard link fails that input alone.
  fs::remove(out + "/b.bmp");
  MakeBmpPhoto(in + "/b.bmp", 4, 4, 72);
  fs::create_hard_link(in + "/b.bmp", out + "/b.bmp");
  run.Items.clear();
  Select(in + "/a.bmp");
  Select(in + "/b.bmp");
  r = run.ConvertSelectedFiles();
  EXPECT_EQ(ReadFileBytes(in + "/b.bmp"), before);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(r.Written, 1);
  ASSERT_EQ(r.Files.size(), 2u);
  EXPECT_EQ(r.Files[1].Reason, "the output " + out + "/b.bmp is a source file");
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(),
                      "Error writing " + out + "/b.bmp: it would replace a source file ..."),
            rec.log.end());
}

// The options of one run do not reach the next: after a 16-color run, a run
// without a color choice writes the default true color, not 4 bits.
TEST_F(BatchFixture, WritingOptionsDoNotLeakBetweenRuns) {
  MakeBmpPhoto(in + "/a.bmp", 6, 6);
  Select(in + "/a.bmp");
  run.Job.Color = TColorMode::Colors16;
  run.ConvertSelectedFiles();
  EXPECT_EQ(BmpBitCount(ReadFileBytes(out + "/a.bmp")), 4);
  run.Job.Color = TColorMode::Unchanged;
  rec.log.clear();
  run.ConvertSelectedFiles();
  EXPECT_EQ(BmpBitCount(ReadFileBytes(out + "/a.bmp")), 24);
  EXPECT_EQ(rec.log[1], "Writing " + out + "/a.bmp ...");
  // Nothing can undo inside a batch.
  EXPECT_FALSE(dest.Proc().AutoUndo);
  EXPECT_EQ(dest.Proc().UndoCount(), 0);
}

// Several jobs: the same log, in list order, and the same files as one job.
TEST_F(BatchFixture, JobsGiveTheSameLogAndFiles) {
  for (int i = 0; i < 7; ++i) MakeBmpPhoto(in + "/p" + std::to_string(i) + ".bmp", 20 + i, 10 + i, 96, i);
  WriteFileBytes(in + "/p3.txt", "not an image");
  for (const auto& e : fs::directory_iterator(in)) Select(e.path().string());
  std::sort(run.Items.begin(), run.Items.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
  run.Job.Size = SizeExact(9, 7);
  run.Job.Filter = rfLanczos3;
  run.Job.Color = TColorMode::Colors256;
  run.ConvertSelectedFiles();
  const std::vector<std::string> serialLog = rec.log;
  std::vector<std::string> serialFiles;
  for (int i = 0; i < 7; ++i) serialFiles.push_back(ReadFileBytes(out + "/p" + std::to_string(i) + ".bmp"));

  fs::remove_all(out);
  fs::create_directories(out);
  rec.calls.clear();
  run.Job.Run.Jobs = 3;
  TBatchResult r = run.ConvertSelectedFiles();
  EXPECT_EQ(rec.log, serialLog);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(ReadFileBytes(out + "/p" + std::to_string(i) + ".bmp"), serialFiles[i]) << i;
  EXPECT_EQ(r.Written, 7);
  EXPECT_EQ(r.Failed, 1);
  std::vector<std::string> done;
  for (const std::string& c : rec.calls)
    if (c.rfind("done:", 0) == 0) done.push_back(c);
  EXPECT_EQ(done.size(), 8u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
}

// The progress bar counts selected files only: unselected items before them
// do not push it past its maximum.
TEST_F(BatchFixture, ProgressCountsSelectedFilesOnly) {
  struct TProgressRecorder : TLogRecorder {
    int max = -1;
    std::vector<int> positions;
    void SetProgressMax(int m) override { max = m; }
    void SetProgress(int p) override { positions.push_back(p); }
  } progress;
  TLumivexView s, d;
  TBatchRun counted{progress, s, d};
  counted.Job = run.Job;
  for (int i = 0; i < 4; ++i) MakeBmpPhoto(in + "/u" + std::to_string(i) + ".bmp", 4, 4);
  MakeBmpPhoto(in + "/a.bmp", 4, 4);
  MakeBmpPhoto(in + "/b.bmp", 4, 4);
  for (int i = 0; i < 4; ++i) counted.Items.push_back({in + "/u" + std::to_string(i) + ".bmp", false});
  counted.Items.push_back({in + "/a.bmp", true});
  counted.Items.push_back({in + "/b.bmp", true});
  for (int jobs : {1, 2}) {
    progress.positions.clear();
    counted.Job.Run.Jobs = jobs;
    counted.ConvertSelectedFiles();
    EXPECT_EQ(progress.max, 1);
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 0, 1, 0})) << "jobs " << jobs;
  }
}

// A stop request lets the files in progress finish, starts no other, logs
// one line, and leaves only whole outputs.
TEST_F(BatchFixture, StopRequestFinishesFilesInProgressOnly) {
  const int n = 8;
  for (int i = 0; i < n; ++i) MakeBmpPhoto(in + "/s" + std::to_string(i) + ".bmp", 30 + i, 20, 96, i);
  struct TStopper : TLogRecorder {
    TBatchRun* Run = nullptr;
    void FileFinished(const TBatchFileResult&) override { Run->RequestStop(); }
  };
  for (const bool early : {false, true}) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + (early ? ", stop before start" : ""));
      fs::remove_all(out);
      fs::create_directories(out);
      TStopper stopper;
      TLumivexView s, d;
      TBatchRun stopped{stopper, s, d};
      stopper.Run = &stopped;
      stopped.Job = run.Job;
      stopped.Job.Run.Jobs = jobs;
      for (int i = 0; i < n; ++i) stopped.Items.push_back({in + "/s" + std::to_string(i) + ".bmp", true});
      if (early) stopped.RequestStop();
      const TBatchResult r = stopped.ConvertSelectedFiles();

      EXPECT_EQ(r.Written + r.Failed + r.NotStarted, n);
      EXPECT_EQ(r.Failed, 0);
      if (early) {
        EXPECT_EQ(r.NotStarted, n);
      } else {
        EXPECT_GE(r.Written, 1);
        if (jobs == 1) {
          EXPECT_EQ(r.NotStarted, n - 1);
        }
      }
      ASSERT_GE(stopper.log.size(), 2u);
      if (r.NotStarted > 0) {
        EXPECT_EQ(stopper.log[stopper.log.size() - 2], "Run stopped: " + std::to_string(r.NotStarted) + " of " +
                                                          std::to_string(n) + " selected files not converted ...");
        EXPECT_EQ(stopper.log.back(), "");
      }
      // Only whole files of the written results are in the folder.
      std::vector<std::string> expected, present;
      for (const TBatchFileResult& f : r.Files)
        if (f.Outcome == boWritten) expected.push_back(f.OutputFile);
      for (const auto& e : fs::directory_iterator(out)) present.push_back(out + "/" + e.path().filename().string());
      std::sort(expected.begin(), expected.end());
      std::sort(present.begin(), present.end());
      EXPECT_EQ(present, expected);
      for (const TBatchFileResult& f : r.Files) {
        const std::string bytes = ReadFileBytes(f.OutputFile);
        EXPECT_EQ(BmpWidth(bytes), 30 + f.Index) << f.OutputFile;
        EXPECT_EQ(BmpHeight(bytes), 20) << f.OutputFile;
      }
    }
  }
}
