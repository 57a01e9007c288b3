// Our outputs open in peers without a warning: every TIFF compression with
// every colour mode, from a source with EXIF data and one without, through
// tiffinfo, ImageMagick's identify and vipsheader; the other output types
// through identify; a PNG carries its EXIF block once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/app/cli/cli_support.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

// A 48 x 32 photo saved under name; with EXIF fields as a camera writes them.
std::string MakeSource(TPeerTempDir& dir, const std::string& name, bool exif) {
  TLXBitmap image;
  testsupport::FillRGB(image, 48, 32, [](int x, int y) { return TRGB(uint8_t(x * 5), uint8_t(y * 7), uint8_t(x ^ y)); });
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  if (exif) {
    TIOParamsVals& p = io.Params();
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Korvel";
    p.EXIF_Model = "Test camera";
    p.EXIF_ExifVersion = "0231";
    p.EXIF_FlashPixVersion = "0100";
    p.EXIF_ExposureTime = 0.008;
    p.EXIF_FNumber = 5.6;
    p.EXIF_ISOSpeedRatings[0] = 200;
    p.EXIF_ColorSpace = 1;
    p.EXIF_FileSource = 3;
    p.EXIF_SceneType = 1;
    p.EXIF_XResolution = 72;
    p.EXIF_YResolution = 72;
    p.EXIF_DateTimeOriginal = "2024:05:01 12:00:00";
  }
  io.SaveImageFile(dir.File(name));
  EXPECT_FALSE(io.Aborting) << io.AbortReason;
  return dir.File(name);
}

// What a peer prints on standard error about the file (empty: no warning),
// or why the peer failed.
std::string PeerComplaint(const std::vector<std::string>& argv) {
  const TPeerResult r = RunPeer(argv);
  if (r.ExitCode != 0) return "exit " + std::to_string(r.ExitCode) + ": " + r.Errors;
  return r.Errors;
}

}  // namespace

TEST(KorvelPeers, EveryTiffOpensWithoutWarnings) {
  if (!PeersAvailable({"tiffinfo", "identify", "vipsheader"})) GTEST_SKIP();
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  const std::vector<std::string> sources = {MakeSource(dir, "in/camera.jpg", true),
                                            MakeSource(dir, "in/plain.png", false)};
  const char* compressions[] = {"uncompressed", "ccitt1d", "g3fax1d", "g3fax2d", "g4fax", "lzw", "packbits", "deflate"};
  const char* colors[] = {"bw", "gray16", "gray256", "colors16", "colors256", "truecolor", "32bit"};
  int files = 0;
  for (const char* c : compressions)
    for (const char* m : colors) {
      const std::string out = dir.File(std::string("out-") + c + "-" + m);
      const TPeerResult r =
          Korvel({"convert", "--type", "tif", "--tiff-compression", c, "--color", m, "-o", out, sources[0], sources[1]});
      ASSERT_EQ(r.ExitCode, 0) << c << " " << m << ": " << r.Errors;
      for (const char* base : {"camera.tif", "plain.tif"}) {
        const std::string file = out + "/" + base;
        const std::string what = std::string(c) + " " + m + " " + base;
        EXPECT_EQ(PeerComplaint({"tiffinfo", file}), "") << what;
        EXPECT_EQ(PeerComplaint({"identify", file}), "") << what;
        EXPECT_EQ(PeerComplaint({"vipsheader", file}), "") << what;
        ++files;
      }
    }
  EXPECT_EQ(files, 8 * 7 * 2);
}

TEST(KorvelPeers, OtherOutputsOpenWithoutWarnings) {
  if (!PeersAvailable({"identify"})) GTEST_SKIP();
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  const std::string src = MakeSource(dir, "in/camera.jpg", true);
  for (const char* type : {"png", "jpg", "gif", "bmp", "pcx", "tga", "ico", "webp", "jp2", "ppm", "pgm", "pbm"}) {
    const std::string out = dir.File(std::string("out-") + type);
    const TPeerResult r = Korvel({"convert", "--type", type, "-o", out, src});
    ASSERT_EQ(r.ExitCode, 0) << type << ": " << r.Errors;
    EXPECT_EQ(PeerComplaint({"identify", out + "/camera." + type}), "") << type;
  }
  // One eXIf chunk in the PNG (libpng would add a second one after the data).
  const std::string png = ReadFileBytes(dir.File("out-png/camera.png"));
  size_t count = 0;
  for (size_t at = png.find("eXIf"); at != std::string::npos; at = png.find("eXIf", at + 4)) ++count;
  EXPECT_EQ(count, 1u);
}
