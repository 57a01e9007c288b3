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
  run.Job.OutputFolder = dir.File("out");
  run.Job.OutputFormat = "tif";
  run.Items.push_back({dir.File("in/a.bmp"), true});

  struct TCase {
    TColorMode color;
    int compression;  // "tiff-compression": uncompressed, ccitt1d, ... packbits, deflate
    std::string name;
  };
  const std::vector<TCase> cases = {
      {TColorMode::TrueColor, 0, "Uncompressed TIFF"},
      {TColorMode::BW, 1, "TIFF_CCITT1D Bilevel Huffman compression"},
      {TColorMode::BW, 2, "Bilevel Group 3 CCITT compression, monodimensional"},
      {TColorMode::BW, 3, "Bilevel Group 3 CCITT compression, bidimensional"},
      {TColorMode::BW, 4, "Bilevel Group 4 CCITT compression, bidimensional"},
      {TColorMode::TrueColor, 5, "LZW compression"},
      {TColorMode::TrueColor, 6, "RLE compression"},
      // The fax compressions apply to black-and-white pages only.
      {TColorMode::TrueColor, 4, "Uncompressed TIFF"},
      {TColorMode::Colors256, 2, "Uncompressed TIFF"},
      {TColorMode::Colors256, 5, "LZW compression"},
      // Index 7, after the window's list: the command line's Deflate.
      {TColorMode::TrueColor, 7, "Deflate compression"},
      {TColorMode::Colors256, 7, "Deflate compression"},
  };
  for (const TCase& c : cases) {
    run.Job.Color = c.color;
    run.Job.FormatOptions["tiff-compression"] = c.compression;
    run.ConvertSelectedFiles();
    const std::string report = [&] {
      std::string s;
      for (const std::string& l : log.log) s += l + "\n";
      return s;
    }();
    const std::string expect =
        "SamplesPerPixel: " + std::string(c.color == TColorMode::TrueColor ? "3" : "1") + " ...\n" +
        "ColorMapCount: " + std::string(c.color == TColorMode::Colors256 ? "256" : "0") + " ...\nTIFF Compression: " + c.name +
        " ...\nTIFF JPEGQuality: 80 ...\n\n";
    EXPECT_NE(report.find(expect), std::string::npos)
        << static_cast<int>(c.color) << "/" << c.compression << "\n" << report;
    EXPECT_NE(report.find("FileType: TIFF Bitmap (TIF)"), std::string::npos) << report;
  }
}

}  // namespace
