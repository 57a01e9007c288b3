// Picking one image of a multi-image input on the command line: the frame of
// an AVI video, the page of a TIFF, the icon of an ICO file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/batch/batch_support.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"

namespace fs = std::filesystem;

namespace {

bool Load(const std::string& file, TLXBitmap& image) {
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.LoadImageFile(file);
  return !io.Aborting && image.Width() > 0;
}

}  // namespace

TEST(KorvelFrames, AviFrameConvertedAndCountShown) {
  if (!PeerAvailable("ffmpeg")) GTEST_SKIP() << "peer ffmpeg is missing";
  TPeerTempDir dir;
  const std::string clip = dir.File("clip.avi");
  ASSERT_EQ(RunPeer({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=15", "-frames:v",
                     "4", "-c:v", "rawvideo", "-pix_fmt", "bgr24", clip})
                .ExitCode,
            0);

  TPeerResult r = Korvel({"convert", "--frame", "2", "--type", "ppm", "-o", dir.File("out"), clip});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  TLXBitmap ours, peer;
  ASSERT_TRUE(Load(dir.File("out/clip.ppm"), ours));
  ASSERT_TRUE(PeerDecode({"ffmpeg", "-v", "error", "-i", clip, "-vf", "select=eq(n\\,2)", "-frames:v", "1",
                          "-pix_fmt", "rgb24", "-f", "image2pipe", "-vcodec", "ppm", "-"},
                         peer));
  EXPECT_EQ(testsupport::MaxDiff(ours, peer), 0);

  // Frame 4 of 4 frames does not exist: a failure with its reason, nothing written.
  TPeerResult beyond = Korvel({"convert", "--frame", "4", "--type", "ppm", "-o", dir.File("beyond"), clip});
  EXPECT_EQ(beyond.ExitCode, 1);
  EXPECT_NE(beyond.Errors.find("korvel: " + clip + ": frame 4 is beyond the video's 4 frames"), std::string::npos)
      << beyond.Errors;
  EXPECT_FALSE(fs::exists(dir.File("beyond/clip.ppm")));

  TPeerResult dry = Korvel({"convert", "--dry-run", "--frame", "4", "-o", dir.File("dry"), clip});
  EXPECT_EQ(dry.ExitCode, 1);
  EXPECT_NE(dry.Errors.find("frame 4 is beyond"), std::string::npos) << dry.Errors;

  TPeerResult info = Korvel({"info", "--json", clip});
  EXPECT_EQ(info.ExitCode, 0) << info.Errors;
  for (const char* field : {"\"FileType\": 15", "\"FileTypeText\": \"AVI video\"", "\"Width\": 40", "\"Height\": 30", "\"ImageCount\": 4",
                            "\"AVI_FrameCount\": 4", "\"AVI_FrameDelayTime\": 66"})
    EXPECT_NE(info.Output.find(field), std::string::npos) << field << " in " << info.Output;

  // Not a video: a reason, exit status 1.
  WriteFileBytes(dir.File("fake.avi"), "RIFF\x10\0\0\0AVI LIST");
  TPeerResult bad = Korvel({"convert", "-o", dir.File("bad"), dir.File("fake.avi")});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_NE(bad.Errors.find("korvel: " + dir.File("fake.avi") + ": "), std::string::npos) << bad.Errors;
  EXPECT_FALSE(fs::exists(dir.File("bad/fake.jpg")));
}

// --frame picks the page of a TIFF and the icon of an ICO file (images of
// different sizes, so the output's size tells which one was read).
TEST(KorvelFrames, PageAndIconChosenByIndex) {
  if (!PeerAvailable("convert")) GTEST_SKIP() << "peer ImageMagick is missing";
  TPeerTempDir dir;
  ASSERT_EQ(RunPeer({"convert", "-size", "20x10", "xc:red", "-size", "12x8", "xc:blue", dir.File("pages.tif")}).ExitCode,
            0);
  ASSERT_EQ(RunPeer({"convert", "-size", "32x32", "xc:green", "-size", "16x16", "xc:yellow", dir.File("icons.ico")})
                .ExitCode,
            0);
  const struct {
    const char* file;
    const char* frame;
    int width, height;
  } cases[] = {{"pages.tif", "0", 20, 10}, {"pages.tif", "1", 12, 8}, {"icons.ico", "0", 32, 32},
               {"icons.ico", "1", 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " frame " + c.frame);
    const std::string out = dir.File(std::string("out-") + c.frame);
    TPeerResult r = Korvel({"convert", "--frame", c.frame, "--type", "bmp", "-o", out, dir.File(c.file)});
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    TLXBitmap image;
    ASSERT_TRUE(Load(out + "/" + fs::path(c.file).stem().string() + ".bmp", image));
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
  }
  EXPECT_EQ(Korvel({"convert", "--frame", "-1", "-o", dir.File("x"), dir.File("pages.tif")}).ExitCode, 2);
}
