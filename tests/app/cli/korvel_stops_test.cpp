// Runs stopped by signals, sources that an output path names in another
// way, concurrent writers of one output, temporary files left by killed
// runs, and the limits of a run: real korvel processes on generated photos.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/iotempfiles.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

// A photo-like picture: smooth colour with noise (noise: large outputs).
void MakePhoto(const std::string& file, int w, int h, int seed, bool noisy = true) {
  auto image = testsupport::MakeRGB(w, h, [&](int x, int y) {
    uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
    n = (n ^ (n >> 13)) * 1274126177u;
    const int noise = noisy ? static_cast<int>(n >> 27) - 16 : 0;
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return testsupport::Rgb(clamp(x * 255 / w + noise), clamp(y * 255 / h + noise), clamp(noisy ? (x + y + seed * 40) % 256 : seed * 40));
  });
  TLumivexIO io;
  io.SetAttachedBitmap(image.get());
  io.SaveImageFile(file);
  ASSERT_FALSE(io.Aborting) << file << ": " << io.AbortReason;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

bool HasTemp(const std::string& folder) {
  for (const std::string& n : Names(folder))
    if (n.find(".tmp") != std::string::npos) return true;
  return false;
}

int CountEnding(const std::string& folder, const std::string& ext) {
  int count = 0;
  for (const std::string& n : Names(folder))
    if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0 && n[0] != '.') ++count;
  return count;
}

// A korvel process with stdout and stderr in files; fileSizeLimit > 0 sets
// RLIMIT_FSIZE in the child (what `ulimit -f` does).
struct TKorvelProcess {
  pid_t Pid = -1;
  int Status = 0;
  bool Exited = false;

  void Start(const std::vector<std::string>& args, const std::string& out, const std::string& err,
             rlim_t fileSizeLimit = 0) {
    std::vector<std::string> all = {KORVEL_BUILD_DIR "/korvel"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Pid = ::fork();
    if (Pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
      if (fileSizeLimit > 0) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // Polls (1 ms) until ready() or the process ended; true when ready() came first.
  bool WaitFor(const std::function<bool()>& ready) {
    for (;;) {
      if (ready()) return true;
      if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
        Exited = true;
        return ready();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int Wait() {
    if (!Exited) ::waitpid(Pid, &Status, 0);
    Exited = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
  }
};

std::string LastLine(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines.empty() ? "" : lines.back();
}

// Every output present decodes at the size of its source.
void ExpectCompleteOutputs(const std::string& folder, int w, int h) {
  for (const std::string& n : Names(folder)) {
    TLXBitmap image;
    TLumivexIO io;
    io.SetAttachedBitmap(&image);
    io.LoadImageFile(folder + "/" + n);
    EXPECT_FALSE(io.Aborting) << n << ": " << io.AbortReason;
    EXPECT_EQ(image.Width(), w) << n;
    EXPECT_EQ(image.Height(), h) << n;
  }
}

class StopsFixture : public ::testing::Test {
 protected:
  static constexpr int kFiles = 8, kW = 2000, kH = 1500;
  static void SetUpTestSuite() {
    folder_ = new TPeerTempDir();
    fs::create_directory(folder_->File("in"));
    for (int i = 0; i < kFiles; ++i) MakePhoto(folder_->File("in/p" + std::to_string(i) + ".jpg"), kW, kH, i);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static TPeerTempDir* folder_;
  TPeerTempDir dir;
};
TPeerTempDir* StopsFixture::folder_ = nullptr;

}  // namespace

// Each stop signal at five moments of a run (output folder made, first
// temporary file, first output, three outputs, six of eight): the files in
// progress are finished, no temporary file stays, the log ends with the
// stop line, and the status is 128 + the signal.
TEST_F(StopsFixture, StopSignalsAtFiveMomentsLeaveCompleteFilesOnly) {
  const std::string out = dir.File("out");
  const std::vector<std::pair<std::string, std::function<bool()>>> moments = {
      {"folder made", [&] { return fs::exists(out); }},
      {"first temporary file", [&] { return HasTemp(out) || CountEnding(out, ".jpg") > 0; }},
      {"first output", [&] { return CountEnding(out, ".jpg") >= 1; }},
      {"three outputs", [&] { return CountEnding(out, ".jpg") >= 3; }},
      {"six outputs", [&] { return CountEnding(out, ".jpg") >= 6; }},
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& [moment, ready] : moments) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " at " + moment);
      fs::remove_all(out);
      TKorvelProcess p;
      p.Start({"convert", "--jobs", "2", "--type", "jpg", "-o", out, folder_->File("in")}, dir.File("log"),
              dir.File("err"));
      ASSERT_TRUE(p.WaitFor(ready)) << "the run ended before the moment";
      ::kill(p.Pid, signal);
      EXPECT_EQ(p.Wait(), 128 + signal) << ReadFileBytes(dir.File("err"));
      EXPECT_FALSE(HasTemp(out));
      ExpectCompleteOutputs(out, kW, kH);
      const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
      const std::string last = LastLine(ReadFileBytes(dir.File("log")));
      EXPECT_EQ(last.rfind("Run stopped: " + name, 0), 0u) << last;
      // "N of 8 selected files not converted": the others were finished.
      if (const size_t of = last.find(" of "); of != std::string::npos) {
        const int notStarted = std::stoi(last.substr(last.find(", ") + 2));
        EXPECT_EQ(CountEnding(out, ".jpg"), kFiles - notStarted) << last;
      }
    }
  }
}

// A second signal ends the run at once, and the temporary files being
// written go with it.
TEST_F(StopsFixture, SecondSignalEndsAtOnceWithoutTemporaryFiles) {
  const std::string out = dir.File("out");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove_all(out);
    TKorvelProcess p;
    p.Start({"convert", "--jobs", "2", "--type", "png", "-o", out, folder_->File("in")}, dir.File("log"),
            dir.File("err"));
    ASSERT_TRUE(p.WaitFor([&] { return HasTemp(out); }));
    ::kill(p.Pid, signal);
    // Two signals sent at once may arrive as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(p.Pid, signal);
    EXPECT_EQ(p.Wait(), 128 + signal);
    EXPECT_FALSE(HasTemp(out)) << testing::PrintToString(Names(out));
    ExpectCompleteOutputs(out, kW, kH);
    // Ended at once: the run never got to its stop line.
    EXPECT_EQ(ReadFileBytes(dir.File("log")).find("Run stopped"), std::string::npos);
  }
}

// Under a file-size limit a write fails with EFBIG like a full disk (the
// process is not killed): small outputs are written, the large ones fail
// with a reason and leave nothing; a stop then still removes nothing but
// temporary files.
TEST_F(StopsFixture, FileSizeLimitFailsLikeAFullDisk) {
  const std::string in = dir.File("mixed"), out = dir.File("out");
  fs::create_directory(in);
  MakePhoto(in + "/flat1.jpg", 1000, 800, 1, false);
  MakePhoto(in + "/flat2.jpg", 1000, 800, 2, false);
  MakePhoto(in + "/noisy1.jpg", 1000, 800, 3);
  MakePhoto(in + "/noisy2.jpg", 1000, 800, 4);
  const rlim_t limit = 600 * 1024;  // BMP outputs: 2.4 MB; PNG: flat small, noisy not
  TKorvelProcess p;
  p.Start({"convert", "--jobs", "2", "--type", "png", "-o", out, in}, dir.File("log"), dir.File("err"), limit);
  EXPECT_EQ(p.Wait(), 1);
  const std::string errors = ReadFileBytes(dir.File("err"));
  EXPECT_NE(errors.find("noisy1.jpg: short write"), std::string::npos) << errors;
  EXPECT_NE(errors.find("noisy2.jpg: short write"), std::string::npos) << errors;
  EXPECT_EQ(Names(out).size(), 2u) << testing::PrintToString(Names(out)) << errors;
  EXPECT_TRUE(fs::exists(out + "/flat1.png"));
  EXPECT_TRUE(fs::exists(out + "/flat2.png"));
  ExpectCompleteOutputs(out, 1000, 800);

  // A stop under the limit, with a temporary file open.
  fs::remove_all(out);
  TKorvelProcess q;
  q.Start({"convert", "--jobs", "2", "--type", "png", "-o", out, folder_->File("in")}, dir.File("log"),
          dir.File("err"), limit);
  ASSERT_TRUE(q.WaitFor([&] { return HasTemp(out); }));
  ::kill(q.Pid, SIGTERM);
  EXPECT_EQ(q.Wait(), 128 + SIGTERM);
  EXPECT_FALSE(HasTemp(out));
  EXPECT_TRUE(Names(out).empty()) << testing::PrintToString(Names(out));
}

// An output path that is a source reached another way fails that input
// before anything is written (exit 1, with a reason); an output folder that
// is an input's folder reached another way refuses the run (exit 2).
TEST(KorvelSources, OutputNamingASourceNeverReplacesIt) {
  struct TCase {
    const char* Name;
    std::function<std::string(TPeerTempDir&)> Prepare;  // makes the layout, returns -o
    int Exit;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"hard link",
       [](TPeerTempDir& d) {
         fs::create_directory(d.File("out"));
         fs::create_hard_link(d.File("in/a.png"), d.File("out/a.png"));
         return d.File("out");
       },
       1, "a.png: the output"},
      {"link through a linked folder",
       [](TPeerTempDir& d) {
         fs::create_directory(d.File("out"));
         fs::create_directory_symlink(d.File("in"), d.File("inlink"));
         fs::create_symlink("../inlink/a.png", d.File("out/a.png"));
         return d.File("out");
       },
       1, "a.png: the output"},
      {"linked output folder",
       [](TPeerTempDir& d) {
         fs::create_directory_symlink(d.File("in"), d.File("outlink"));
         return d.File("outlink");
       },
       2, "Input path and output path are the same"},
      {"dot-dot path",
       [](TPeerTempDir& d) {
         fs::create_directory(d.File("out"));
         return d.File("out/../in");
       },
       2, "Input path and output path are the same"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPeerTempDir d;
    fs::create_directory(d.File("in"));
    MakePhoto(d.File("in/a.png"), 64, 48, 7);
    const std::string before = ReadFileBytes(d.File("in/a.png"));
    const std::string output = c.Prepare(d);
    const TPeerResult r = Korvel({"convert", "--type", "png", "--resize", "32x24", "-o", output, d.File("in/a.png")});
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Errors;
    EXPECT_NE(r.Errors.find(c.Message), std::string::npos) << r.Errors;
    EXPECT_EQ(ReadFileBytes(d.File("in/a.png")), before);
    EXPECT_EQ(Names(d.File("in")), std::vector<std::string>{"a.png"});
  }
}

// The output folder is checked against every input's folder: a run whose
// output folder holds its second input is refused, naming it, and nothing
// in that folder changes (it used to replace photos/flow.jpg, not an input).
TEST(KorvelSources, OutputFolderHoldingALaterInputRefusesTheRun) {
  TPeerTempDir d;
  fs::create_directory(d.File("photos"));
  MakePhoto(d.File("flow.jpg"), 64, 48, 1);
  MakePhoto(d.File("photos/flow.jpg"), 80, 60, 2);
  MakePhoto(d.File("photos/autumn.jpg"), 80, 60, 3);
  const std::string flow = ReadFileBytes(d.File("photos/flow.jpg"));
  const std::string autumn = ReadFileBytes(d.File("photos/autumn.jpg"));
  for (const char* dryRun : {"--dry-run", "--overwrite"}) {
    const TPeerResult r =
        Korvel({"convert", dryRun, "-o", d.File("photos"), d.File("flow.jpg"), d.File("photos/autumn.jpg")});
    EXPECT_EQ(r.ExitCode, 2) << r.Errors;
    EXPECT_NE(r.Errors.find("holds the input " + d.File("photos/autumn.jpg")), std::string::npos) << r.Errors;
  }
  EXPECT_EQ(ReadFileBytes(d.File("photos/flow.jpg")), flow);
  EXPECT_EQ(ReadFileBytes(d.File("photos/autumn.jpg")), autumn);
  EXPECT_EQ(Names(d.File("photos")).size(), 2u);
}

// No failure line has an empty reason: the refused output (a source) says why.
TEST(KorvelSources, RefusedOutputHasAReason) {
  TPeerTempDir d;
  fs::create_directory(d.File("in"));
  fs::create_directory(d.File("out"));
  MakePhoto(d.File("in/a.png"), 32, 32, 1);
  fs::create_hard_link(d.File("in/a.png"), d.File("out/a.png"));
  const TPeerResult r = Korvel({"convert", "--type", "png", "-o", d.File("out"), d.File("in/a.png")});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Errors.find("korvel: " + d.File("in/a.png") + ": the output " + d.File("out/a.png") + " is a source file"),
            std::string::npos)
      << r.Errors;
  EXPECT_EQ(r.Errors.find(": \n"), std::string::npos) << r.Errors;
}

// Two processes writing the same output name at the same time: the file is
// always one of the two whole outputs, never a mix, and no temporary file
// stays. The temporary names carry the process and differ per call.
TEST(KorvelConcurrent, TwoProcessesIntoOneOutputName) {
  TPeerTempDir d;
  for (const char* sub : {"a", "b", "refa", "refb", "out"}) fs::create_directory(d.File(sub));
  MakePhoto(d.File("a/x.png"), 900, 700, 1);
  MakePhoto(d.File("b/x.png"), 900, 700, 2);
  ASSERT_EQ(Korvel({"convert", "--type", "bmp", "-o", d.File("refa"), d.File("a/x.png")}).ExitCode, 0);
  ASSERT_EQ(Korvel({"convert", "--type", "bmp", "-o", d.File("refb"), d.File("b/x.png")}).ExitCode, 0);
  const std::string ra = ReadFileBytes(d.File("refa/x.bmp")), rb = ReadFileBytes(d.File("refb/x.bmp"));
  ASSERT_NE(ra, rb);
  for (int round = 0; round < 6; ++round) {
    TKorvelProcess p, q;
    p.Start({"convert", "--type", "bmp", "-o", d.File("out"), d.File("a/x.png")}, d.File("log1"), d.File("err1"));
    q.Start({"convert", "--type", "bmp", "-o", d.File("out"), d.File("b/x.png")}, d.File("log2"), d.File("err2"));
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(q.Wait(), 0);
    const std::string got = ReadFileBytes(d.File("out/x.bmp"));
    EXPECT_TRUE(got == ra || got == rb) << "round " << round << ": " << got.size() << " bytes";
    EXPECT_EQ(Names(d.File("out")), std::vector<std::string>{"x.bmp"});
  }
  long pid = 0;
  EXPECT_TRUE(IOIsTempName(".x.bmp-4242-0A1B2C3D.tmp", pid));
  EXPECT_EQ(pid, 4242);
  for (const char* name : {".x.bmp-0A1B2C3D.tmp", "x.bmp-4242-0A1B2C3D.tmp", ".x.bmp-42a-0A1B2C3D.tmp",
                           ".x.bmp-4242-0A1B2C3.tmp", ".x.bmp-4242-0a1b2c3d.tmp"})
    EXPECT_FALSE(IOIsTempName(name, pid)) << name;
  std::string a, b;
  const int fa = IOCreateTempBeside(d.File("out/y.png"), a), fb = IOCreateTempBeside(d.File("out/y.png"), b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(IOIsTempName(fs::path(a).filename().string(), pid));
  EXPECT_EQ(pid, static_cast<long>(::getpid()));
  ::close(fa);
  ::close(fb);
  IORemoveListedTemps();
  IOForgetTemp(a);
  IOForgetTemp(b);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

// A run removes the temporary files that a killed run left in its output
// folder: those of a process that is gone and older than the run's start;
// a live process's files and other names stay.
TEST(KorvelConcurrent, StaleTemporaryFilesOfGoneProcessesAreRemoved) {
  TPeerTempDir d;
  fs::create_directory(d.File("out"));
  MakePhoto(d.File("a.png"), 32, 32, 1);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string goneOld = ".b.png-" + std::to_string(gone) + "-0000ABCD.tmp";
  const std::string goneNew = ".c.png-" + std::to_string(gone) + "-0000ABCE.tmp";
  const std::string liveOld = ".d.png-" + std::to_string(::getpid()) + "-0000ABCF.tmp";
  const std::string other = ".e.png-0000ABCD.tmp";
  const std::time_t old = std::time(nullptr) - 3600;
  for (const std::string& n : {goneOld, goneNew, liveOld, other}) {
    ASSERT_TRUE(WriteFileBytes(d.File("out/" + n), "partial"));
    if (n == goneNew) continue;
    const utimbuf times{old, old};
    ::utime(d.File("out/" + n).c_str(), &times);
  }
  // The one newer than the run's start: in the future.
  const utimbuf later{std::time(nullptr) + 3600, std::time(nullptr) + 3600};
  ::utime(d.File("out/" + goneNew).c_str(), &later);
  const TPeerResult r = Korvel({"convert", "--type", "png", "-o", d.File("out"), d.File("a.png")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_FALSE(fs::exists(d.File("out/" + goneOld)));
  EXPECT_TRUE(fs::exists(d.File("out/" + goneNew)));
  EXPECT_TRUE(fs::exists(d.File("out/" + liveOld)));
  EXPECT_TRUE(fs::exists(d.File("out/" + other)));
  EXPECT_TRUE(fs::exists(d.File("out/a.png")));
}

// The limits: an image over --max-pixels or alone over --max-memory fails
// with a reason that has its numbers; files that fit one at a time are all
// converted; a file far over --timeout fails and leaves no output.
TEST(KorvelLimits, PixelsMemoryAndTimeFailWithReasons) {
  TPeerTempDir d;
  fs::create_directory(d.File("in"));
  for (int i = 0; i < 3; ++i) MakePhoto(d.File("in/p" + std::to_string(i) + ".jpg"), 1200, 1000, i);
  struct TCase {
    std::vector<std::string> Options;
    int Exit;
    int Written;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {{"--max-pixels", "1000000"}, 1, 0, "image of 1200 x 1000 exceeds the pixel limit"},
      {{"--max-pixels", "1200000"}, 0, 3, ""},
      {{"--max-memory", "3"}, 1, 0, "its image buffers need 4 MB (1200 x 1000 pixels), more than the memory limit of 3 MB"},
      // Room for one file at a time: the other job waits.
      {{"--max-memory", "5"}, 0, 3, ""},
      {{"--timeout", "1", "--resize", "6000x4500", "--type", "png"}, 1, 0, "longer than the time limit of 1 seconds"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Options));
    fs::remove_all(d.File("out"));
    std::vector<std::string> args = {"convert", "--jobs", "2", "-o", d.File("out")};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(c.Exit == 0 ? d.File("in") : d.File("in/p0.jpg"));
    const TPeerResult r = Korvel(args);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Errors;
    EXPECT_EQ(CountEnding(d.File("out"), c.Options.size() > 2 ? ".png" : ".jpg"), c.Written);
    EXPECT_FALSE(HasTemp(d.File("out")));
    if (!c.Reason.empty()) {
      EXPECT_NE(r.Errors.find(c.Reason), std::string::npos) << r.Errors;
    }
  }
}

// --max-pixels reaches every reader before it allocates: an image one pixel
// over the limit fails with the reader's reason, at the limit it converts.
TEST(KorvelLimits, MaxPixelsReachesEveryReader) {
  TPeerTempDir d;
  MakePhoto(d.File("src.png"), 200, 100, 5);
  for (const char* type : {"jpg", "png", "tif", "webp", "heic", "avif", "jxl", "jp2", "bmp", "gif"}) {
    SCOPED_TRACE(type);
    fs::remove_all(d.File("typed"));
    ASSERT_EQ(Korvel({"convert", "--type", type, "-o", d.File("typed"), d.File("src.png")}).ExitCode, 0);
    const std::string file = d.File(std::string("typed/src.") + type);
    const TPeerResult over = Korvel({"convert", "--max-pixels", "19999", "--type", "bmp", "-o", d.File("o1"), file});
    EXPECT_EQ(over.ExitCode, 1) << over.Errors;
    EXPECT_NE(over.Errors.find("200 x 100 exceeds the pixel limit"), std::string::npos) << over.Errors;
    const TPeerResult at = Korvel({"convert", "--max-pixels", "20000", "--type", "bmp", "-o", d.File("o2"), file});
    EXPECT_EQ(at.ExitCode, 0) << at.Errors;
  }
}
