// The batch run to JPEG 2000: the gray choices write one component (16
// shades at 4 bits), true color three 8-bit ones, palette choices 8-bit RGB,
// in both forms, and the files read back at the size written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/batch/batchrun.h"
#include "imaging/codecs/jp2/jp2codec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/batch/batch_support.h"
#include "tests/support/peer.h"

namespace fs = std::filesystem;

TEST(BatchJp2, ColorChoicesGiveTheirComponents) {
  struct Case {
    const char* format;
    TColorMode color;
    int bits, samples;
  };
  const Case cases[] = {{"jp2", TColorMode::Gray256, 8, 1},
                        {"j2k", TColorMode::Gray16, 4, 1},
                        {"jp2", TColorMode::TrueColor, 8, 3},
                        {"j2c", TColorMode::Colors256, 8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " color " + std::to_string(static_cast<int>(c.color)));
    TPeerTempDir dir;
    fs::create_directories(dir.File("in"));
    fs::create_directories(dir.File("out"));
    MakeBmpPhoto(dir.File("in/a.bmp"), 40, 30);
    TLogRecorder log;
    TLumivexView source, dest;
    TBatchRun run{log, source, dest};
    run.Job.OutputFolder = dir.File("out");
    run.Job.OutputFormat = c.format;
    run.Job.Color = c.color;
    run.Items.push_back({dir.File("in/a.bmp"), true});
    ASSERT_EQ(run.ConvertSelectedFiles().Written, 1);

    const std::string bytes = ReadFileBytes(dir.File("out/a." + std::string(c.format)));
    TLXMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TLXBitmap image;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadJ2000Stream(stream, image, params, false, progress);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(image.Width(), 40);
    EXPECT_EQ(image.Height(), 30);
  }
}
