// The batch run to icons: "Black and White" resized to 32 x 32 writes an icon
// whose first image is 32 x 32 at 1 bit per pixel, and logs the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch/batchrun.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

TEST(BatchIco, BlackAndWhiteThirtyTwoSquare) {
  TPeerTempDir dir;
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("out"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 64, 48);
  TLogRecorder log;
  TLumivexView source, dest;
  TBatchRun run{log, source, dest};
  run.Job.OutputFolder = dir.File("out");
  run.Job.OutputFormat = "ico";
  run.Job.Color = TColorMode::BW;
  run.Job.Size = SizeExact(32, 32);
  run.Items.push_back({dir.File("in/a.bmp"), true});
  const TBatchResult result = run.ConvertSelectedFiles();
  ASSERT_EQ(result.Written, 1);

  const std::string out = dir.File("out/a.ico");
  const std::string bytes = ReadFileBytes(out);
  ASSERT_GE(bytes.size(), 22u + 40u);
  // One image: 32 x 32, directory bit count 0 with 2 colors, header bit count 1.
  EXPECT_EQ(uint8_t(bytes[4]), 1);
  EXPECT_EQ(uint8_t(bytes[6]), 32);
  EXPECT_EQ(uint8_t(bytes[7]), 32);
  EXPECT_EQ(uint8_t(bytes[8]), 2);
  const size_t offset = testsupport::Get16(bytes, 18);
  EXPECT_EQ(uint8_t(bytes[offset + 14]), 1);

  const std::vector<std::string> expect = {
      "Converting to black & white ordered ...",
  };
  for (const std::string& line : expect) EXPECT_NE(std::find(log.log.begin(), log.log.end(), line), log.log.end()) << line;
  const std::vector<std::string> written = {
      "Writing " + out + " ...",
      "File written sucessfully ...",
      "FileType: Windows Icon (ICO) ...",
      "Dimensions: 32 x 32 pixels ...",
  };
  auto at = std::find(log.log.begin(), log.log.end(), written[0]);
  ASSERT_NE(at, log.log.end());
  EXPECT_EQ(std::vector<std::string>(at, std::min(log.log.end(), at + std::ptrdiff_t(written.size()))), written);
  if (PeerAvailable("identify")) {
    EXPECT_EQ(RunPeer({"identify", "-format", "%w %h %[type]", out}).Output, "32 32 Bilevel");
  }
}
