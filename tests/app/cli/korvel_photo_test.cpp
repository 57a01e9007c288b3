// What photographers expect of korvel convert: upright photos, metadata kept
// (or stripped), dry runs, existing outputs skipped, name suffixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {


// Writes v big-endian into the four bytes at s[at..at+3], which must already exist; 144, for
// example, becomes 00 00 00 90.
void PutBE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A small RGB display profile whose only tag is its description.
std::string TestProfile(const std::string& description) {
  // The tag body uses the ICC v2 textDescriptionType layout: the "desc" signature, four reserved
  // bytes, the ASCII count including its NUL (filled in next), then the text and its NUL.
  std::string desc = "desc" + std::string(4, '\0') + std::string(4, '\0') + description + '\0';
  PutBE32(desc, 8, static_cast<uint32_t>(description.size() + 1));
  // The Unicode part (language code and count, 8 bytes) and the ScriptCode part (code and count, 3
  // bytes, then a 67-byte string) follow, all empty.
  desc += std::string(8, '\0') + std::string(3, '\0') + std::string(67, '\0');
  while (desc.size() % 4 != 0) desc += '\0';
  // The tag table holds a count of 1, then one entry with signature, offset and size.
  std::string table(16, '\0');
  PutBE32(table, 0, 1);
  table.replace(4, 4, "desc");
  // The tag data starts right after the 128-byte header and this 16-byte table.
  PutBE32(table, 8, 128 + 16);
  PutBE32(table, 12, static_cast<uint32_t>(desc.size()));
  std::string header(128, '\0');
  // The total length goes first; for "Korvel Test RGB" (15 characters) the tag is 28 + 78 = 106
  // bytes, padded to 108, so the profile is 128 + 16 + 108 = 252 bytes.
  PutBE32(header, 0, static_cast<uint32_t>(128 + table.size() + desc.size()));
  header.replace(4, 4, "none");
  PutBE32(header, 8, 0x02100000);
  header.replace(12, 4, "mntr");
  header.replace(16, 4, "RGB ");
  header.replace(20, 4, "XYZ ");
  // Readers look for "acsp" at offset 36 to accept the data as a profile.
  header.replace(36, 4, "acsp");
  PutBE32(header, 68, 63190);  // D50 illuminant
  PutBE32(header, 72, 65536);
  PutBE32(header, 76, 54061);
  return header + table + desc;
}

// A 60 x 40 photo, white with a red block at the top left and a blue one at
// the bottom right, so that every turn and mirror shows.
bool MakePatternJpeg(const std::string& path) {
  // ImageMagick draws the pattern, so the photo does not come from the code under test; a red
  // block 20 x 10 at the top left and a blue block 20 x 10 at the bottom right.
  return RunPeer({"convert", "-size", "60x40", "xc:white", "-fill", "red", "-draw", "rectangle 0,0 19,9", "-fill",
                  "blue", "-draw", "rectangle 40,30 59,39", "-quality", "95", path})
             .ExitCode == 0;
}

// exiftool's value of one tag ("-s3" form), "" when absent.
std::string Tag(const std::string& file, const std::string& tag, bool numeric = false) {
  // With -s3 exiftool prints only the value, and -n gives numbers instead of their readable forms;
  // a failed run also yields "".
  std::vector<std::string> args = {"exiftool", "-s3"};
  if (numeric) args.push_back("-n");
  args.push_back("-" + tag);
  args.push_back(file);
  std::string out = RunPeer(args).Output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The color class of a pixel: 'r'ed, 'b'lue, 'w'hite or '?'.
char ColorAt(TLXBitmap& b, int x, int y) {
  const TRGB c = b.GetPixel24(x, y);
  // The wide thresholds absorb JPEG loss around the blocks' colors.
  if (c.r > 170 && c.g < 90 && c.b < 90) return 'r';
  if (c.b > 170 && c.r < 90 && c.g < 90) return 'b';
  if (c.r > 200 && c.g > 200 && c.b > 200) return 'w';
  return '?';
}

// The colors of the four corners (2 pixels in), and the size.
std::string Corners(const std::string& file) {
  TLXBitmap b;
  // ImageMagick decodes the file to PPM, so each output format is read by the same decoder.
  if (!PeerDecode({"convert", file, "ppm:-"}, b)) return "undecodable";
  const int w = b.Width(), h = b.Height();
  // The corners are listed top-left, top-right, bottom-left, bottom-right, and w - 3 is two pixels
  // in from the last column; an upright pattern reads "60x40 rwwb".
  return std::to_string(w) + "x" + std::to_string(h) + " " + ColorAt(b, 2, 2) + ColorAt(b, w - 3, 2) +
         ColorAt(b, 2, h - 3) + ColorAt(b, w - 3, h - 3);
}

bool HavePeers() { return PeersAvailable({"exiftool", "convert"}); }

}  // namespace

TEST(KorvelPhoto, EveryOrientationComesOutUpright) {
  if (!HavePeers()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  for (int o = 1; o <= 8; ++o) {
    const std::string src = dir.File("in/o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(MakePatternJpeg(src));
    // One source per EXIF orientation value 1 to 8, with the same pixels and only the tag
    // differing.
    ASSERT_EQ(RunPeer({"exiftool", "-q", "-overwrite_original", "-Orientation#=" + std::to_string(o), "-n", src})
                  .ExitCode,
              0);
    // ImageMagick's upright copy is the reference.
    const std::string ref = dir.File("ref" + std::to_string(o) + ".png");
    ASSERT_EQ(RunPeer({"convert", src, "-auto-orient", ref}).ExitCode, 0);
    // Korvel's output must match ImageMagick's auto-oriented copy in size and corner colors, and
    // must reset the tag to 1 so that viewers do not turn it again.
    const std::string expected = Corners(ref);
    for (const std::string type : {"jpg", "tif"}) {
      const std::string out = dir.File("out/o" + std::to_string(o) + "." + type);
      TPeerResult r = Korvel({"convert", "--type", type, "-o", dir.File("out"), src});
      ASSERT_EQ(r.ExitCode, 0) << r.Errors;
      EXPECT_EQ(Corners(out), expected) << "orientation " << o << " to " << type;
      EXPECT_EQ(Tag(out, "Orientation", true), "1") << "orientation " << o << " to " << type;
      // The log's size is the upright one.
      const std::string size = expected.substr(0, expected.find(' '));
      // An expected "40x60" becomes the line "Dimensions: 40 x 60 pixels ...".
      const std::string logged = "Dimensions: " + size.substr(0, size.find('x')) + " x " +
                                 size.substr(size.find('x') + 1) + " pixels ...";
      EXPECT_NE(r.Output.find(logged), std::string::npos) << r.Output;
    }
  }
  // Without turning, the pixels and the tag stay as stored.
  TPeerResult r = Korvel({"convert", "--no-auto-orient", "-o", dir.File("kept"), dir.File("in/o6.jpg")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  // Orientation 6 left alone keeps the stored 60 x 40 pixels and the tag 6.
  EXPECT_EQ(Corners(dir.File("kept/o6.jpg")), "60x40 rwwb");
  EXPECT_EQ(Tag(dir.File("kept/o6.jpg"), "Orientation", true), "6");
}

TEST(KorvelPhoto, MetadataSurvivesAndStripRemovesIt) {
  if (!HavePeers()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  const std::string src = dir.File("in/p.jpg");
  ASSERT_TRUE(MakePatternJpeg(src));
  ASSERT_TRUE(WriteFileBytes(dir.File("test.icc"), TestProfile("Korvel Test RGB")));
  // The tags cover EXIF, GPS, XMP, IPTC and an embedded ICC profile; orientation 6 makes the
  // upright image 40 x 60.
  TPeerResult tag = RunPeer({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                             "-DateTimeOriginal=2021:05:06 07:08:09", "-GPSLatitude=48.5", "-GPSLatitudeRef=N",
                             "-GPSLongitude=2.25", "-GPSLongitudeRef=E", "-XMP:Title=Harbour", "-IPTC:Keywords=trip",
                             "-Orientation#=6", "-n", "-ICC_Profile<=" + dir.File("test.icc"), src});
  ASSERT_EQ(tag.ExitCode, 0) << tag.Errors;
  // This checks that the profile really went in, so a missing description later points at korvel
  // and not at the setup.
  ASSERT_EQ(Tag(src, "ProfileDescription"), "Korvel Test RGB");

  for (const std::string type : {"jpg", "tif", "png"}) {
    TPeerResult r = Korvel({"convert", "--type", type, "--long-side", "30", "-o", dir.File("kept"), src});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    const std::string out = dir.File("kept/p." + type);
    EXPECT_EQ(Tag(out, "Make"), "Canon") << type;
    EXPECT_EQ(Tag(out, "Model"), "EOS 5D") << type;
    EXPECT_EQ(Tag(out, "DateTimeOriginal"), "2021:05:06 07:08:09") << type;
    EXPECT_EQ(Tag(out, "GPSLatitude", true), "48.5") << type;
    EXPECT_EQ(Tag(out, "GPSLongitude", true), "2.25") << type;
    EXPECT_EQ(Tag(out, "ProfileDescription"), "Korvel Test RGB") << type;
    EXPECT_EQ(Tag(out, "XMP:Title"), "Harbour") << type;
    // PNG is not checked for IPTC keywords.
    if (type != "png") {
      EXPECT_EQ(Tag(out, "IPTC:Keywords"), "trip") << type;
    }
    // Turned upright: orientation 1, and the EXIF size is the written one.
    EXPECT_EQ(Tag(out, "Orientation", true), "1") << type;
    // With --long-side 30, the upright 40 x 60 becomes 20 x 30, and the EXIF size fields must give
    // that size, not the stored 60 x 40.
    EXPECT_EQ(Tag(out, "ExifImageWidth"), "20") << type;
    EXPECT_EQ(Tag(out, "ExifImageHeight"), "30") << type;

    r = Korvel({"convert", "--type", type, "--strip", "-o", dir.File("stripped"), src});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    const std::string bare = dir.File("stripped/p." + type);
    for (const char* gone : {"Make", "Model", "DateTimeOriginal", "GPSLatitude", "ProfileDescription", "XMP:Title",
                             "IPTC:Keywords"})
      EXPECT_EQ(Tag(bare, gone), "") << type << " " << gone;
    // Stripping drops the orientation tag along with the rest, so the pixels themselves must
    // already be turned.
    EXPECT_EQ(Corners(bare).substr(0, 5), "40x60") << type;  // still turned upright
  }
}

TEST(KorvelPhoto, DryRunWritesNothingAndExitsAsARunWould) {
  if (!HavePeers()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  ASSERT_TRUE(MakePatternJpeg(dir.File("in/a.jpg")));
  ASSERT_EQ(RunPeer({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-n", dir.File("in/a.jpg")}).ExitCode,
            0);
  ASSERT_TRUE(WriteFileBytes(dir.File("in/bad.jpg"), "not a jpeg at all"));
  TPeerResult r = Korvel({"convert", "--dry-run", "--fit", "30x30", "--suffix", "web", "-o", dir.File("out"),
                          dir.File("in/a.jpg")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  // --fit 30x30 scales the upright 40 x 60 by a half to 20 x 30, and --suffix adds "_web" before
  // the extension.
  EXPECT_NE(r.Output.find(dir.File("out/a_web.jpg") + " (20 x 30)"), std::string::npos) << r.Output;
  r = Korvel({"convert", "--dry-run", "-o", dir.File("out"), dir.File("in/a.jpg"), dir.File("in/bad.jpg")});
  // A dry run still reads each input, so an unreadable one gives exit 1, as a real run would.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Errors.find("bad.jpg"), std::string::npos) << r.Errors;
  // A scale of 0% is usage, exit 2, and checking ends before anything is created.
  r = Korvel({"convert", "--dry-run", "--scale", "0%", "-o", dir.File("out"), dir.File("in/a.jpg")});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

TEST(KorvelPhoto, InvalidSizesAreUsageErrors) {
  TPeerTempDir dir;
  // The input is not a real JPEG; every case must fail as usage (exit 2) before the file is read.
  ASSERT_TRUE(WriteFileBytes(dir.File("a.jpg"), "x"));
  const std::vector<std::vector<std::string>> bad = {
      {"--resize", "0x0"},      {"--fit", "0x100"},        {"--fit", "-5x100"},    {"--fit", "axb"},
      {"--fit", "60000x60000"}, {"--resize", "60000x60000"}, {"--long-side", "0"}, {"--long-side", "ten"},
      {"--scale", "-50%"},      {"--scale", "abc"},        {"--scale", "nan"},     {"--fit", "10x10", "--scale", "50"},
  };
  for (std::vector<std::string> args : bad) {
    // The label is built before "convert" is put in front, after which args[1] is the option that
    // the error must name.
    const std::string what = args[0] + " " + args[1];
    args.insert(args.begin(), "convert");
    args.insert(args.end(), {"-o", dir.File("out"), dir.File("a.jpg")});
    TPeerResult r = Korvel(args);
    EXPECT_EQ(r.ExitCode, 2) << what;
    EXPECT_NE(r.Errors.find(args[1]), std::string::npos) << what << ": " << r.Errors;
  }
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

TEST(KorvelPhoto, SkipExistingAndSuffix) {
  if (!HavePeers()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  fs::create_directory(dir.File("out"));
  ASSERT_TRUE(MakePatternJpeg(dir.File("in/a.jpg")));
  ASSERT_TRUE(MakePatternJpeg(dir.File("in/b.jpg")));
  // The placeholder text shows whether the existing output was kept or replaced.
  ASSERT_TRUE(WriteFileBytes(dir.File("out/a.jpg"), "earlier result"));
  TPeerResult r = Korvel({"convert", "--skip-existing", "-o", dir.File("out"), dir.File("in/a.jpg"), dir.File("in/b.jpg")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(ReadFileBytes(dir.File("out/a.jpg")), "earlier result");
  EXPECT_EQ(Corners(dir.File("out/b.jpg")), "60x40 rwwb");
  // The default replaces it.
  r = Korvel({"convert", "--overwrite", "-o", dir.File("out"), dir.File("in/a.jpg")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(Corners(dir.File("out/a.jpg")), "60x40 rwwb");
  r = Korvel({"convert", "--suffix", "small", "--scale", "50%", "--type", "png", "-o", dir.File("out"),
              dir.File("in/a.jpg")});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_EQ(Corners(dir.File("out/a_small.png")), "30x20 rwwb");
  // A suffix that would put the output outside the output folder is refused as usage.
  EXPECT_EQ(Korvel({"convert", "--suffix", "../x", "-o", dir.File("out"), dir.File("in/a.jpg")}).ExitCode, 2);
}
