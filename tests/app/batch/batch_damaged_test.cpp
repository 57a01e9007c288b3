// The batch run and damaged or outsized sources: a metafile drawn at the
// output size, its canvases counted against the pixel limit otherwise, and
// reader warnings in the file's result and the log (a failure when strict).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/batch/batchrun.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxsetting.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/imaging/platform/mfbuilder.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

class TResults : public TBatchReporter {
 public:
  std::vector<TBatchFileResult> files;
  std::vector<std::string> log;
  void Information(const std::string&) override {}
  void Warning(const std::string&) override {}
  void Log(const std::string& line) override { log.push_back(line); }
  void FileFinished(const TBatchFileResult& r) override { files.push_back(r); }
};

struct BatchDamaged : ::testing::Test {
  TPeerTempDir dir;
  TResults rec;
  TLumivexView source, dest;
  TBatchRun run{rec, source, dest};
  void SetUp() override {
    fs::create_directories(dir.File("in"));
    fs::create_directories(dir.File("out"));
    run.Job.OutputFolder = dir.File("out");
    run.Job.OutputFormat = "bmp";
  }
  TBatchFileResult Convert(const std::string& file) {
    rec.files.clear();
    rec.log.clear();
    run.Items = {{file, true}};
    run.ConvertSelectedFiles();
    EXPECT_EQ(rec.files.size(), 1u);
    return rec.files.empty() ? TBatchFileResult{} : rec.files[0];
  }
};

// 1000 x 1000 pixels at 96 per inch, a red square in it.
std::string LargeEmf() {
  TEmfBuilder b(26458, 26458);
  b.Rec(39, {1, 0, 0x0000FF, 0}).Rec(37, {1}).Rec(37, {int32_t(0x80000008u)}).Rec(43, {40, 40, 600, 600});
  return b.Finish();
}

}  // namespace

// Under a pixel limit of 1,000,000 the 1000 x 1000 drawing (a canvas, a
// second one for transparency and the image) cannot be drawn at its own
// size, but with a size rule it is drawn at the output size.
TEST_F(BatchDamaged, MetafileDrawnAtTheOutputSize) {
  TLXSettingScope<int64_t> limit(LXMaxPixels, 1000000);
  const std::string emf = dir.File("in/big.emf");
  WriteFileBytes(emf, LargeEmf());

  const TBatchFileResult natural = Convert(emf);
  EXPECT_EQ(natural.Outcome, boReadError);
  EXPECT_NE(natural.Reason.find("metafile drawn at 1000 x 1000 needs"), std::string::npos) << natural.Reason;

  run.Job.Size = SizeFit(64, 64);
  run.Job.Filter = rfLanczos3;
  const TBatchFileResult fitted = Convert(emf);
  ASSERT_EQ(fitted.Outcome, boWritten) << fitted.Reason;
  const std::string bmp = ReadFileBytes(dir.File("out/big.bmp"));
  EXPECT_EQ(BmpWidth(bmp), 64);
  EXPECT_EQ(BmpHeight(bmp), 64);
  // The square is drawn, not lost to a resampled blank: red at its middle.
  TLXBitmap out;
  TLumivexIO io;
  io.SetAttachedBitmap(&out);
  io.LoadImageFile(dir.File("out/big.bmp"));
  ASSERT_FALSE(io.Aborting) << io.AbortReason;
  const TRGB mid = out.PixelAsRGB(20, 20);
  EXPECT_GT(mid.r, 200);
  EXPECT_LT(mid.g, 60);
}

// A JPEG cut inside its scan data: written, with libjpeg's warning in the
// result and the log; strict, not written and the warning is the reason.
TEST_F(BatchDamaged, WarningsInTheResultAndStrict) {
  TLXBitmap image;
  testsupport::FillRGB(image, 256, 160, [](int x, int y) { return TRGB(uint8_t(x), uint8_t(y), uint8_t(x ^ y)); });
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.SaveImageFile(dir.File("whole.jpg"));
  const std::string bytes = ReadFileBytes(dir.File("whole.jpg"));
  const std::string cut = dir.File("in/cut.jpg");
  WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));

  const TBatchFileResult r = Convert(cut);
  ASSERT_EQ(r.Outcome, boWritten) << r.Reason;
  ASSERT_GE(r.Warnings.size(), 1u);
  EXPECT_EQ(r.Warnings[0], "JPEG: Premature end of JPEG file");
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), cut + ": warning: JPEG: Premature end of JPEG file"),
            rec.log.end());

  fs::remove(dir.File("out/cut.bmp"));
  run.Job.Run.Strict = true;
  const TBatchFileResult strict = Convert(cut);
  EXPECT_EQ(strict.Outcome, boReadError);
  EXPECT_EQ(strict.Reason, "warning: JPEG: Premature end of JPEG file (strict: not converted)");
  EXPECT_FALSE(fs::exists(dir.File("out/cut.bmp")));
}
