// Whole photo libraries through the command line: name clashes, recursive
// trees, name templates, file times, input lists and shards, the JSON report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/batch/batchinputs.h"
#include "app/batch/batchjsonl.h"
#include "app/batch/batchnaming.h"
#include "app/cli/korvelmain.h"
#include "tests/app/batch/batch_support.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// The command line in this process, its streams captured.
TRun InProcess(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TRun r;
  r.Status = KorvelMain(args);
  r.Out = testing::internal::GetCapturedStdout();
  r.Err = testing::internal::GetCapturedStderr();
  return r;
}

// Every file below dir, as paths relative to it, sorted ({} when dir is missing).
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

// A small JPEG with an optional capture date in its EXIF.
std::string MakeJpeg(const std::string& path, int w, int h, const std::string& date = {}) {
  fs::create_directories(fs::path(path).parent_path());
  TLXBitmap image(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixel24(x, y, TRGB(uint8_t(x * 9), uint8_t(y * 7), uint8_t(x + y)));
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  if (!date.empty()) {
    io.Params().EXIF_HasEXIFData = true;
    io.Params().EXIF_DateTimeOriginal = date;
  }
  io.SaveImageFile(path);
  return path;
}

std::string Bmp(const std::string& path, int w = 8, int h = 6, int seed = 0) {
  fs::create_directories(fs::path(path).parent_path());
  return MakeBmpPhoto(path, w, h, 96, seed);
}

int PngHeight(const std::string& path) {
  TLumivexIO io;
  io.ReadFileParams(path);
  return io.Aborting ? -1 : io.Params().Height;
}

}  // namespace

// Two inputs with one output: both fail, each naming the other, and neither
// is written, unless -r or --name tells them apart; --dry-run says the same.
TEST(KorvelLibrary, NameClashesFailBothUnlessNamesDiffer) {
  TPeerTempDir dir;
  const std::string a = MakeJpeg(dir.File("DCIM/100CANON/IMG_0001.JPG"), 16, 12);
  const std::string b = MakeJpeg(dir.File("DCIM/101CANON/IMG_0001.JPG"), 24, 12);
  const std::string pj = MakeJpeg(dir.File("same/pic.jpg"), 8, 8);
  const std::string pb = Bmp(dir.File("same/pic.png"));  // a PNG: the writer goes by the extension
  const std::string txt = dir.File("same/pic.txt");
  ASSERT_TRUE(WriteFileBytes(txt, "notes"));
  const std::string dcim = dir.File("DCIM"), d100 = dir.File("DCIM/100CANON"), d101 = dir.File("DCIM/101CANON");
  struct TCase {
    const char* What;
    std::vector<std::string> Args;
    int Status;
    std::vector<std::string> Written;
    std::vector<std::pair<std::string, std::string>> Clashes;  // input, the other input named
  };
  const std::vector<TCase> cases = {
      {"two camera folders", {d100, d101}, 1, {}, {{a, b}, {b, a}}},
      {"two camera files", {a, b}, 1, {}, {{a, b}, {b, a}}},
      {"dry run", {"--dry-run", d100, d101}, 1, {}, {{a, b}, {b, a}}},
      {"recursive", {"-r", dcim}, 0, {"100CANON/IMG_0001.png", "101CANON/IMG_0001.png"}, {}},
      {"recursive dry run", {"-r", "--dry-run", dcim}, 0, {}, {}},
      {"folder in the name", {"--name", "{folder}_{name}", d100, d101}, 0,
       {"100CANON_IMG_0001.png", "101CANON_IMG_0001.png"}, {}},
      {"recursive, each folder its own root", {"-r", d100, d101}, 1, {}, {{a, b}, {b, a}}},
      {"same base name", {pj, pb}, 1, {}, {{pj, pb}, {pb, pj}}},
      {"extension in the name", {"--name", "{name}_{ext}", pj, pb}, 0, {"pic_jpg.png", "pic_png.png"}, {}},
      {"a clash among good files", {d100, d101, pj}, 1, {"pic.png"}, {{a, b}, {b, a}}},
      {"a twin without a reader fails alone", {pj, txt}, 1, {"pic.png"}, {}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string out = dir.File("out" + std::to_string(n++));
    std::vector<std::string> args = {"convert", "--type", "png", "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun r = InProcess(args);
    EXPECT_EQ(r.Status, c.Status) << c.What << "\n" << r.Err;
    EXPECT_EQ(Tree(out), c.Written) << c.What;
    for (const auto& [input, other] : c.Clashes) {
      const std::string line = "korvel: " + input + ": its output ";
      const size_t at = r.Err.find(line);
      ASSERT_NE(at, std::string::npos) << c.What << ": no reason for " << input << "\n" << r.Err;
      const std::string reason = r.Err.substr(at, r.Err.find('\n', at) - at);
      EXPECT_NE(reason.find("would also be the output of " + other), std::string::npos) << c.What << ": " << reason;
    }
    if (c.Clashes.empty()) {
      EXPECT_EQ(r.Err.find("would also be"), std::string::npos) << c.What << "\n" << r.Err;
    }
  }
  // The mirrored outputs are the right photos.
  EXPECT_EQ(PngHeight(dir.File("out3/100CANON/IMG_0001.png")), 12);
  TLumivexIO io;
  io.ReadFileParams(dir.File("out3/101CANON/IMG_0001.png"));
  EXPECT_EQ(io.Params().Width, 24);
}

// A file that existed before the run is still the business of --overwrite
// and --skip-existing; a name known only after reading ({w}) is checked
// before the write: the earlier input keeps the file, the later one fails.
TEST(KorvelLibrary, NamesKnownAfterReadingNeverOverwriteThisRun) {
  TPeerTempDir dir;
  const std::string a = Bmp(dir.File("in/a.bmp"), 20, 10, 1);
  const std::string b = Bmp(dir.File("in/b.bmp"), 20, 30, 2);
  const std::string c = Bmp(dir.File("in/c.bmp"), 7, 5, 3);
  for (const char* jobs : {"1", "2"}) {
    const std::string out = dir.File(std::string("out") + jobs);
    const TRun r = InProcess({"convert", "--type", "png", "-j", jobs, "--name", "w{w}", "-o", out, a, b, c});
    EXPECT_EQ(r.Status, 1) << jobs << r.Err;
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"w20.png", "w7.png"})) << jobs;
    EXPECT_EQ(PngHeight(out + "/w20.png"), 10) << jobs;  // a's, not b's
    EXPECT_NE(r.Err.find("korvel: " + b + ": its output " + out + "/w20.png was written for " + a), std::string::npos)
        << r.Err;
    // Existing files before the run: skipped or replaced as asked.
    const TRun skip = InProcess({"convert", "--type", "png", "--skip-existing", "--name", "w{w}", "-o", out, c});
    EXPECT_EQ(skip.Status, 0) << skip.Err;
    const TRun again = InProcess({"convert", "--type", "png", "--name", "w{w}", "-o", out, b});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(PngHeight(out + "/w20.png"), 30) << jobs;
  }
}

// A tree of three levels with links back up converts every image once,
// mirrors the tree, and names the links it did not follow; hidden files and
// folders, --include and --exclude choose the files.
TEST(KorvelLibrary, RecursiveTreeWithLinkLoops) {
  TPeerTempDir dir;
  const std::string root = dir.File("lib");
  for (const char* f : {"0.bmp", "a/1.bmp", "a/b/2.bmp", "a/b/c/3.bmp", "a/b/c/4.bmp", ".hid/5.bmp", "a/.6.bmp",
                        "x/skip.bmp"})
    Bmp(root + "/" + f);
  fs::create_directory_symlink("../../..", root + "/a/b/c/loop");  // back to lib
  fs::create_directory_symlink("..", root + "/a/b/up");            // back to a
  fs::create_symlink("nowhere", root + "/a/dangling.bmp");
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Written;
  };
  const std::vector<TCase> cases = {
      {{}, {"0.png", "a/1.png", "a/b/2.png", "a/b/c/3.png", "a/b/c/4.png", "x/skip.png"}},
      {{"--hidden"},
       {".hid/5.png", "0.png", "a/.6.png", "a/1.png", "a/b/2.png", "a/b/c/3.png", "a/b/c/4.png", "x/skip.png"}},
      {{"--exclude", "x", "--exclude", "4.*"}, {"0.png", "a/1.png", "a/b/2.png", "a/b/c/3.png"}},
      {{"--include", "[0-2].bmp"}, {"0.png", "a/1.png", "a/b/2.png"}},
      {{"--include", "a/b/*"}, {"a/b/2.png"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string out = dir.File("out" + std::to_string(n++));
    std::vector<std::string> args = {"convert", "-r", "--type", "png", "-j", "2", "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(root);
    const TRun r = InProcess(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Tree(out), c.Written) << args[8];
    EXPECT_NE(r.Err.find(root + "/a/b/c/loop: a link back into a folder already walked"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(root + "/a/b/up: a link back"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(root + "/a/dangling.bmp: a link to nothing"), std::string::npos) << r.Err;
    // Each written once: one "Writing" line per output.
    size_t writes = 0;
    for (size_t at = 0; (at = r.Out.find("\nWriting ", at)) != std::string::npos; ++at) ++writes;
    EXPECT_EQ(writes, c.Written.size());
  }
  // Without -r a folder stands for the files directly in it.
  const TRun flat = InProcess({"convert", "--type", "png", "-o", dir.File("flat"), root});
  EXPECT_EQ(flat.Status, 0) << flat.Err;
  EXPECT_EQ(Tree(dir.File("flat")), std::vector<std::string>{"0.png"});
}

TEST(KorvelLibrary, UnreadableFolderIsReported) {
  TPeerTempDir dir;
  Bmp(dir.File("lib/ok.bmp"));
  Bmp(dir.File("lib/locked/no.bmp"));
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    // Root reads any folder: the run goes as nobody, in a folder open to it.
    if (!PeersAvailable({"setpriv"})) GTEST_SKIP();
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(dir.Path(), fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(dir.File("lib/locked"), fs::perms::none);
  for (const char* a : {KORVEL_BUILD_DIR "/korvel", "convert", "-r", "--type", "png", "-o"}) argv.push_back(a);
  argv.push_back(dir.File("out"));
  argv.push_back(dir.File("lib"));
  const TPeerResult r = RunPeer(argv);
  fs::permissions(dir.File("lib/locked"), fs::perms::owner_all);
  EXPECT_EQ(r.ExitCode, 1) << r.Errors;
  EXPECT_NE(r.Errors.find(dir.File("lib/locked") + ": the folder cannot be read (Permission denied)"), std::string::npos)
      << r.Errors;
  EXPECT_EQ(Tree(dir.File("out")), std::vector<std::string>{"ok.png"});
}

// Every template that cannot name outputs is bad usage, and nothing is written.
TEST(KorvelLibrary, BadNameTemplatesAreRefused) {
  TPeerTempDir dir;
  const std::string in = Bmp(dir.File("in/p.bmp"));
  const std::string hiddenBase = Bmp(dir.File("in/.bmp"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", in},         {"/abs/{name}", in}, {"../{name}", in}, {"a/../../{name}", in}, {"{bogus}", in},
      {"{name", in},    {"x}", in},          {"{n:0}", in},     {"{n:abc}", in},        {"a//{name}", in},
      {"{name}/", in},  {"{w:3}", in},       {"{date:%Y/%m}", in}, {"{name}", hiddenBase}, {"{name}/x", hiddenBase},
  };
  for (const auto& [tpl, input] : cases) {
    const TRun r = InProcess({"convert", "--type", "png", "--name", tpl, "-o", dir.File("out"), input});
    EXPECT_EQ(r.Status, 2) << "'" << tpl << "' " << input << "\n" << r.Err;
    EXPECT_NE(r.Err.find("--name"), std::string::npos) << tpl << r.Err;
  }
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

// The fields of a template, one by one.
TEST(KorvelLibrary, TemplateFields) {
  TNameFields f;
  f.Input = "/photos/DCIM/100CANON/IMG_0042.JPG";
  f.Number = 7;
  f.Width = 800;
  f.Height = 533;
  ASSERT_TRUE(ParseExifDate("2021:03:04 05:06:07", f.Date));
  f.HasDate = true;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{name}", "IMG_0042"},
      {"{name}.{ext}", "IMG_0042.JPG"},
      {"{folder}/{name}", "100CANON/IMG_0042"},
      {"{n}-{n:4}", "7-0007"},
      {"{w}x{h}", "800x533"},
      {"{date}", "2021-03-04"},
      {"{date:%Y}/{date:%m-%d_%H%M%S}_{name}", "2021/03-04_050607_IMG_0042"},
      {"{date:%a %j}", "Thu 063"},
      {"{{literal}} {name}", "{literal} IMG_0042"},
  };
  for (const auto& [tpl, want] : cases) {
    EXPECT_EQ(ValidateNameTemplate(tpl), "") << tpl;
    std::string reason;
    EXPECT_EQ(ExpandName(tpl, f, reason), want) << tpl;
    EXPECT_EQ(reason, "") << tpl;
  }
  // Before the read: size and date unknown, and said so.
  TNameFields early;
  early.Input = f.Input;
  std::string reason;
  EXPECT_EQ(ExpandName("{name}_{w}_{date}", early, reason), "IMG_0042_?_?");
  EXPECT_TRUE(NameNeedsReading("{name}_{h}"));
  EXPECT_FALSE(NameNeedsReading("{name}_{n:3}"));
  for (const char* bad : {"2021:13:01 00:00:00", "2021-03-04 05:06:07", "", "    :  :     :  :  "})
    EXPECT_FALSE(ParseExifDate(bad, f.Date)) << bad;
}

// The shards of a list cover it exactly once, for every count, whatever the
// order the list comes in; --shard runs do the same.
TEST(KorvelLibrary, ShardsCoverEveryInputOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < 23; ++i) paths.push_back("/lib/" + std::to_string(i * 37 % 23) + ".jpg");
  std::vector<std::string> shuffled = paths;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (int n = 1; n <= 6; ++n) {
    std::multiset<std::string> seen;
    for (int i = 1; i <= n; ++i) {
      std::set<std::string> mine, again;
      for (size_t k : ShardIndexes(paths, i, n)) mine.insert(paths[k]);
      for (size_t k : ShardIndexes(shuffled, i, n)) again.insert(shuffled[k]);
      EXPECT_EQ(mine, again) << i << "/" << n;
      EXPECT_LE(mine.size(), 23u / n + 1);
      EXPECT_GE(mine.size(), 23u / n);
      seen.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(seen, std::multiset<std::string>(paths.begin(), paths.end())) << n;
  }

  TPeerTempDir dir;
  std::vector<std::string> all;
  for (int i = 0; i < 7; ++i) all.push_back("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".png");
  for (const std::string& f : all) Bmp(dir.File("lib/" + f.substr(0, f.size() - 4) + ".bmp"));
  std::sort(all.begin(), all.end());
  for (int n = 1; n <= 4; ++n) {
    std::vector<std::string> seen;
    for (int i = 1; i <= n; ++i) {
      const std::string out = dir.File("out" + std::to_string(n) + "_" + std::to_string(i));
      const std::string shard = std::to_string(i) + "/" + std::to_string(n);
      const TRun r = InProcess({"convert", "-r", "--type", "png", "--shard", shard, "-o", out, dir.File("lib")});
      EXPECT_EQ(r.Status, 0) << shard << r.Err;
      for (const std::string& f : Tree(out)) seen.push_back(f);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, all) << n;
  }
  for (const char* bad : {"0/3", "4/3", "3", "1/0", "a/b"})
    EXPECT_EQ(InProcess({"convert", "--shard", bad, "-o", dir.File("x"), dir.File("lib")}).Status, 2) << bad;
}

// find -print0 | korvel convert --files-from - -0: names with spaces,
// newlines and UTF-8 come through whole; a newline list file too.
TEST(KorvelLibrary, FilesFromStandardInput) {
  TPeerTempDir dir;
  const std::vector<std::string> names = {"with space.bmp", "new\nline.bmp", "\xC3\xA4pfel \xE6\x97\xA5.bmp",
                                          "tab\tand \xF0\x9F\x93\xB7.bmp"};
  std::string list;
  std::vector<std::string> want;
  for (const std::string& n : names) {
    list += Bmp(dir.File("in/" + n)) + '\0';
    want.push_back(n.substr(0, n.size() - 4) + ".png");
  }
  std::sort(want.begin(), want.end());
  const std::string korvel = KORVEL_BUILD_DIR "/korvel";
  const TPeerResult r =
      RunPeer({korvel, "convert", "--type", "png", "--files-from", "-", "-0", "-o", dir.File("out")}, list);
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(Tree(dir.File("out")), want);

  // One path a line from a file, with an empty line and a folder (walked).
  ASSERT_TRUE(WriteFileBytes(dir.File("list.txt"), dir.File("in/with space.bmp") + "\n\n" + dir.File("in") + "\n"));
  const TRun lines = InProcess({"convert", "--type", "png", "--files-from", dir.File("list.txt"), "-o", dir.File("out2")});
  EXPECT_EQ(lines.Status, 1) << lines.Err;  // the file comes twice: once named, once from its folder
  EXPECT_NE(lines.Err.find("would also be the output of"), std::string::npos) << lines.Err;
  const TRun missing = InProcess({"convert", "--files-from", dir.File("nolist"), "-o", dir.File("out3")});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("cannot read"), std::string::npos) << missing.Err;
  EXPECT_EQ(InProcess({"convert", "-0", "-o", dir.File("out3"), dir.File("in")}).Status, 2);
}

// JSON strings: escapes, and bytes that are not UTF-8.
TEST(KorvelLibrary, JsonStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"a\nb\tc\rd\x01\x1f\x7f", "\"a\\nb\\tc\\rd\\u0001\\u001f\\u007f\""},
      {"\xC3\xA4\xE6\x97\xA5\xF0\x9F\x93\xB7", "\"\xC3\xA4\xE6\x97\xA5\xF0\x9F\x93\xB7\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},              // overlong "/"
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},    // a surrogate
      {"\xE6\x97", "\"\\ufffd\\ufffd\""},              // cut short
      {std::string("n\0ul", 4), "\"n\\u0000ul\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonQuoted(text), json) << json;
  EXPECT_TRUE(IsUtf8("\xC3\xA4"));
  EXPECT_FALSE(IsUtf8("\xC3"));
}

// --report: one line per input as it ends, each parsed by jq, matching the
// files written and their sizes; names that are not UTF-8 come with their
// bytes in hex.
TEST(KorvelLibrary, ReportLinesParseAndMatchOutputs) {
  if (!PeersAvailable({"jq"})) GTEST_SKIP();
  TPeerTempDir dir;
  const std::string good = Bmp(dir.File("in/good.bmp"), 30, 20);
  const std::string odd = Bmp(dir.File("in/odd\xff \"q\"\nx.bmp"), 12, 9);
  ASSERT_TRUE(WriteFileBytes(dir.File("in/bad.bmp"), "BM not really"));
  const std::string c1 = Bmp(dir.File("in/a/c.bmp")), c2 = Bmp(dir.File("in/b/c.bmp"));
  const std::string report = dir.File("r.jsonl");
  const TRun r = InProcess({"convert", "--type", "png", "--fit", "15x15", "-j", "2", "--report", report, "-o",
                      dir.File("out"), good, odd, dir.File("in/bad.bmp"), c1, c2});
  EXPECT_EQ(r.Status, 1) << r.Err;
  // Fields NUL-separated, one record per line of the report.
  const TPeerResult jq = RunPeer({"jq", "-j",
                                  "(.input, .input_hex // \"\", .status, .output // \"\", (.reason // \"\"), "
                                  "(.output_width|tostring), (.output_height|tostring), (.output_bytes|tostring), "
                                  "(.source_width|tostring), (.source_bytes|tostring), (.ms|tostring)) + \"\\u0000\"",
                                  report});
  ASSERT_EQ(jq.ExitCode, 0) << jq.Errors;
  std::vector<std::string> fields;
  for (size_t start = 0, end; (end = jq.Output.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(jq.Output.substr(start, end - start));
  ASSERT_EQ(fields.size(), 5u * 11u);
  auto hex = [](const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  };
  std::map<std::string, std::vector<std::string>> byInput;
  for (size_t k = 0; k < fields.size(); k += 11) {
    const std::string input = fields[k + 1].empty() ? fields[k] : fields[k + 1];
    byInput[input] = std::vector<std::string>(fields.begin() + k + 2, fields.begin() + k + 11);
  }
  // Written: the output exists with the size and bytes stated.
  for (const auto& [input, w, h] : {std::tuple{good, 15, 10}, std::tuple{odd, 15, 11}}) {
    const std::string key = input == odd ? hex(odd) : input;
    ASSERT_EQ(byInput.count(key), 1u) << key;
    const auto& f = byInput[key];
    EXPECT_EQ(f[0], "written");
    EXPECT_EQ(f[2], "");
    ASSERT_TRUE(fs::exists(input == odd ? dir.File("out/odd\xff \"q\"\nx.png") : dir.File("out/good.png")));
    EXPECT_EQ(f[3], std::to_string(w));
    EXPECT_EQ(f[4], std::to_string(h));
    const std::string out = input == odd ? dir.File("out/odd\xff \"q\"\nx.png") : dir.File("out/good.png");
    EXPECT_EQ(f[5], std::to_string(fs::file_size(out)));
    EXPECT_EQ(f[7], std::to_string(fs::file_size(input)));
    EXPECT_GE(std::stoi(f[8]), 0);
  }
  EXPECT_EQ(byInput[good][6], "30");
  EXPECT_EQ(byInput[good][1], dir.File("out/good.png"));
  EXPECT_EQ(byInput[dir.File("in/bad.bmp")][0], "failed");
  EXPECT_NE(byInput[dir.File("in/bad.bmp")][2], "");
  EXPECT_EQ(byInput[dir.File("in/bad.bmp")][3], "null");
  for (const std::string& c : {c1, c2}) {
    EXPECT_EQ(byInput[c][0], "clash");
    EXPECT_NE(byInput[c][2].find("would also be the output of"), std::string::npos);
  }
  EXPECT_EQ(Tree(dir.File("out")), (std::vector<std::string>{"good.png", "odd\xff \"q\"\nx.png"}));
}

// --keep-times gives outputs their input's time, --time-from-exif the
// capture date (local time) when there is one; stat says which.
TEST(KorvelLibrary, KeepTimes) {
  if (!PeersAvailable({"stat"})) GTEST_SKIP();
  TPeerTempDir dir;
  const std::string dated = MakeJpeg(dir.File("in/dated.jpg"), 8, 8, "2010:06:15 12:30:00");
  const std::string plain = Bmp(dir.File("in/plain.bmp"));
  {
    TLumivexIO io;
    io.ReadFileParams(dated);
    ASSERT_EQ(io.Params().EXIF_DateTimeOriginal, "2010:06:15 12:30:00");
  }
  const time_t fileTime = 981173106;  // 2001-02-03 04:05:06 UTC
  for (const std::string& f : {dated, plain}) {
    const timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  }
  std::tm capture{};
  ASSERT_TRUE(ParseExifDate("2010:06:15 12:30:00", capture));
  const time_t captureTime = mktime(&capture);
  auto mtime = [](const std::string& path) {
    const TPeerResult r = RunPeer({"stat", "-c", "%Y", path});
    return r.ExitCode == 0 ? std::stoll(r.Output) : -1LL;
  };
  const std::string now = std::to_string(time(nullptr));
  struct TCase {
    const char* Option;
    long long Dated, Plain;  // -1: the time of writing
  };
  for (const TCase& c : {TCase{"--keep-times", fileTime, fileTime}, TCase{"--time-from-exif", captureTime, fileTime},
                         TCase{"", -1, -1}}) {
    const std::string out = dir.File(std::string("out") + c.Option);
    std::vector<std::string> args = {"convert", "--type", "png", "-o", out, dated, plain};
    if (*c.Option != 0) args.insert(args.begin() + 1, c.Option);
    const TRun r = InProcess(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const auto& [name, want] : {std::pair{"dated.png", c.Dated}, std::pair{"plain.png", c.Plain}}) {
      const long long got = mtime(out + "/" + name);
      if (want >= 0)
        EXPECT_EQ(got, want) << c.Option << " " << name;
      else
        EXPECT_GE(got, std::stoll(now) - 5) << name;
    }
  }
}
