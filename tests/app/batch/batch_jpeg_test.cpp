// The batch run to JPEG: "256 Shades of Gray" writes a one-channel file and
// true color three channels, and the log shows the color count and the
// chosen quality as whole lines after re-reading the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch/batchrun.h"
#include "imaging/processing/lumivexproc.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

namespace {

// The component count of a JPEG's frame header (0 when there is none).
int JpegComponents(const std::string& f) {
  size_t i = 2;
  while (i + 10 <= f.size() && uint8_t(f[i]) == 0xFF) {
    const int code = uint8_t(f[i + 1]);
    if (code >= 0xC0 && code <= 0xC2) return uint8_t(f[i + 9]);
    i += 2 + testsupport::Get16BE(f, i + 2);
  }
  return 0;
}

TEST(BatchJpeg, GrayAndTrueColorWithTheChosenQuality) {
  TPeerTempDir dir;
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("out"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 40, 24);
  TLogRecorder log;
  TLumivexView source, dest;
  TBatchRun run{log, source, dest};
  run.Job.OutputFolder = dir.File("out");
  run.Job.OutputFormat = "jpg";
  run.Items.push_back({dir.File("in/a.bmp"), true});

  struct TCase {
    TColorMode color;
    int quality;
    std::string colors;
    int components;
  };
  const std::vector<TCase> cases = {{TColorMode::Gray256, 75, "256", 1},
                                    {TColorMode::TrueColor, 90, "16 Million", 3},
                                    {TColorMode::Gray256, 100, "256", 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.color) << " q" << c.quality);
    run.Job.Color = c.color;
    run.Job.FormatOptions["jpeg-quality"] = c.quality;
    run.ConvertSelectedFiles();
    const std::string out = dir.File("out/a.jpg");
    const std::string bytes = ReadFileBytes(out);
    EXPECT_EQ(JpegComponents(bytes), c.components);
    std::vector<std::string> expect = {
        "Writing " + out + " ...",
        "File written sucessfully ...",
        "FileType: JPEG Bitmap (JPG)" + std::string(c.components == 1 ? " Gray level" : " YCbCr") + " ...",
        "Dimensions: 40 x 24 pixels ...",
        "DPI: 96 ...",
        "Color: " + c.colors + " colors ...",
        "BitsPerSample: 8 ...",
        "SamplesPerPixel: " + std::to_string(c.components) + " ...",
        "ColorMapCount: 0 ...",
        "JPEG Quality: " + std::to_string(c.quality) + " ...",
    };
    auto at = std::find(log.log.begin(), log.log.end(), expect[0]);
    ASSERT_NE(at, log.log.end());
    EXPECT_EQ(std::vector<std::string>(at, std::min(log.log.end(), at + std::ptrdiff_t(expect.size()))), expect);
    if (PeerAvailable("identify")) {
      EXPECT_EQ(RunPeer({"identify", "-format", "%[colorspace] %Q", out}).Output,
                std::string(c.components == 1 ? "Gray " : "sRGB ") + std::to_string(c.quality));
    }
  }
}

}  // namespace
