// The batch run to TIFF: for each compression choice, the two TIFF lines the
// log gets from re-reading the written file.
#include <gtest/gtest.h>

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

TEST(BatchTiff, CompressionLinesAfterTheReRead) {
  TPeerTempDir dir;
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("out"));
  MakeBmpPhoto(dir.File("in/a.bmp"), 24, 16);
  TLogRecorder log;
  TLumivexView source, dest;
  TBatchRun run{log, source, dest};
  run.Settings.OutputFolder = dir.File("out");
  run.Settings.OutputMask = "*.tif";
  run.Settings.ResizeOutput = false;
  run.Items.push_back({dir.File("in/a.bmp"), true});

  struct TCase {
    int color;        // cmbOutputColor: 0 black and white, 5 true color
    int compression;  // cmbTIFF_Compression
    std::string name;
  };
  const std::vector<TCase> cases = {
      {5, 0, "Uncompressed TIFF"},
      {0, 1, "TIFF_CCITT1D Bilevel Huffman compression"},
      {0, 2, "Bilevel Group 3 CCITT compression, monodimensional"},
      {0, 3, "Bilevel Group 3 CCITT compression, bidimensional"},
      {0, 4, "Bilevel Group 4 CCITT compression, bidimensional"},
      {5, 5, "LZW compression"},
      {5, 6, "RLE compression"},
      // The fax compressions apply to black-and-white pages only.
      {5, 4, "Uncompressed TIFF"},
      {4, 2, "Uncompressed TIFF"},
      {4, 5, "LZW compression"},
      // Index 7, after the window's list: the command line's Deflate.
      {5, 7, "Deflate compression"},
      {4, 7, "Deflate compression"},
  };
  for (const TCase& c : cases) {
    run.Settings.OutputColor = c.color;
    run.Settings.TIFFCompression = c.compression;
    run.ConvertSelectedFiles();
    const std::string report = [&] {
      std::string s;
      for (const std::string& l : log.log) s += l + "\n";
      return s;
    }();
    const std::string expect =
        "SamplesPerPixel: " + std::string(c.color == 5 ? "3" : "1") + " ...\n" + "ColorMapCount: " +
        std::string(c.color == 4 ? "256" : "0") + " ...\nTIFF Compression: " + c.name +
        " ...\nTIFF JPEGQuality: 80 ...\n\n";
    EXPECT_NE(report.find(expect), std::string::npos) << c.color << "/" << c.compression << "\n" << report;
    EXPECT_NE(report.find("FileType: TIFF Bitmap (TIF)"), std::string::npos) << report;
  }
}

}  // namespace
