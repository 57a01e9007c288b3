// Damaged files: convert (reading by the extension), info and detect agree
// that no image is in them; a reader that fills in missing data warns, and
// --strict turns the warning into a failure; a metafile is drawn at the
// output size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/app/batch/batch_support.h"
#include "tests/app/cli/cli_support.h"
#include "tests/imaging/platform/mfbuilder.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

// A gradient photo in the format of the file name's extension, as bytes.
std::string PhotoBytes(TPeerTempDir& dir, const std::string& name, int w, int h) {
  TLXBitmap image;
  testsupport::FillRGB(image, w, h, [&](int x, int y) {
    return TRGB(static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), static_cast<uint8_t>(x ^ y));
  });
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.SaveImageFile(dir.File(name));
  EXPECT_FALSE(io.Aborting) << name << ": " << io.AbortReason;
  return ReadFileBytes(dir.File(name));
}

// A JPEG of 320 x 200 whose EXIF block (first in the file) carries a
// 40 x 24 JPEG thumbnail that starts 56 bytes into the file.
std::string JpegWithThumbnail(TPeerTempDir& dir) {
  const std::string photo = PhotoBytes(dir, "photo.jpg", 320, 200);
  const std::string thumb = PhotoBytes(dir, "thumb.jpg", 40, 24);
  std::string tiff = "II*";
  tiff += '\0';
  testsupport::Put32(tiff, 8);     // IFD0
  testsupport::Put16(tiff, 0);     // no entries
  testsupport::Put32(tiff, 14);    // IFD1: the thumbnail's
  testsupport::Put16(tiff, 2);
  for (uint32_t tag : {0x201u, 0x202u}) {
    testsupport::Put16(tiff, tag);
    testsupport::Put16(tiff, 4);  // LONG
    testsupport::Put32(tiff, 1);
    testsupport::Put32(tiff, tag == 0x201 ? 44 : static_cast<uint32_t>(thumb.size()));
  }
  testsupport::Put32(tiff, 0);
  tiff += thumb;
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>((payload.size() + 2) >> 8);
  app1 += static_cast<char>((payload.size() + 2) & 0xFF);
  return photo.substr(0, 2) + app1 + payload + photo.substr(2);
}

struct TDamaged {
  const char* Name;
  std::string Bytes;
};

std::vector<TDamaged> DamagedFiles(TPeerTempDir& dir) {
  std::vector<TDamaged> files;
  // The JPEG's first 16 bytes overwritten: its start and the EXIF header are
  // gone, the thumbnail is still there.
  std::string jpeg = JpegWithThumbnail(dir);
  EXPECT_EQ(jpeg.substr(56, 3), "\xFF\xD8\xFF");
  for (int i = 0; i < 16; ++i) jpeg[i] = '\x11';
  files.push_back({"thumbnail.jpg", jpeg});
  // An icon directory of 0 images.
  std::string ico = PhotoBytes(dir, "icon.ico", 32, 32);
  ico[4] = ico[5] = '\0';
  files.push_back({"zero.ico", ico});
  // WMF header fields damaged: the version, and the last field (always 0).
  const std::string wmf = ReadFileBytes(std::string(KORVEL_TEST_DATA) + "/metafile/shapes-inkscape.wmf");
  std::string version = wmf, last = wmf;
  version[22 + 4] = version[22 + 5] = '\x7F';
  last[22 + 16] = last[22 + 17] = '\x7F';
  files.push_back({"version.wmf", version});
  files.push_back({"lastfield.wmf", last});
  // Signatures gone.
  auto damage = [&](const char* name, const char* made, size_t at) {
    std::string b = PhotoBytes(dir, made, 24, 16);
    b[at] = static_cast<char>(b[at] ^ 0x55);
    files.push_back({name, b});
  };
  damage("sig.png", "s.png", 1);
  damage("sig.gif", "s.gif", 0);
  damage("sig.bmp", "s.bmp", 1);
  damage("sig.tif", "s.tif", 2);
  damage("sig.pcx", "s.pcx", 0);
  std::string emf = ReadFileBytes(std::string(KORVEL_TEST_DATA) + "/metafile/shapes-pstoedit.emf");
  emf[41] = 'X';
  files.push_back({"sig.emf", emf});
  return files;
}

}  // namespace

// Each damaged file fails in all three commands, with a reason; convert
// writes nothing for it.
TEST(KorvelDamaged, ConvertInfoAndDetectAgree) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  for (const TDamaged& d : DamagedFiles(dir)) {
    const std::string file = dir.File(std::string("in/") + d.Name);
    ASSERT_TRUE(WriteFileBytes(file, d.Bytes));
    const TPeerResult convert = Korvel({"convert", "--type", "png", "-o", dir.File("out"), file});
    EXPECT_EQ(convert.ExitCode, 1) << d.Name << "\n" << convert.Output;
    EXPECT_NE(convert.Errors.find("korvel: " + file + ": "), std::string::npos) << d.Name << ": " << convert.Errors;
    EXPECT_FALSE(fs::exists(dir.File("out/" + fs::path(d.Name).stem().string() + ".png"))) << d.Name;
    const TPeerResult info = Korvel({"info", file});
    EXPECT_EQ(info.ExitCode, 1) << d.Name << "\n" << info.Output;
    const TPeerResult detect = Korvel({"detect", file});
    EXPECT_NE(detect.ExitCode, 0) << d.Name << ": " << detect.Output;
  }
}

// The undamaged JPEG is read as its own image, not as its thumbnail; the
// data under a wrong name is named by its content.
TEST(KorvelDamaged, IntactFileIsItsOwnImage) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  WriteFileBytes(dir.File("in/intact.jpg"), JpegWithThumbnail(dir));
  const TPeerResult r = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), dir.File("in/intact.jpg")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  const std::string bmp = ReadFileBytes(dir.File("out/intact.bmp"));
  EXPECT_EQ(BmpWidth(bmp), 320);
  EXPECT_EQ(BmpHeight(bmp), 200);
  WriteFileBytes(dir.File("in/png-inside.jpg"), PhotoBytes(dir, "p.png", 8, 8));
  const TPeerResult wrong = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), dir.File("in/png-inside.jpg")});
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_NE(wrong.Errors.find("the content is Portable Network Graphics, not JPEG Bitmap"), std::string::npos)
      << wrong.Errors;
}

// A JPEG cut inside its scan data: the output is written and the warning
// printed (standard error and log); with --strict the file fails instead.
TEST(KorvelDamaged, CutJpegWarnsAndStrictFails) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  const std::string photo = PhotoBytes(dir, "photo.jpg", 320, 200);
  WriteFileBytes(dir.File("in/cut.jpg"), photo.substr(0, photo.size() * 2 / 3));
  const std::string file = dir.File("in/cut.jpg");
  const std::string line = "korvel: " + file + ": warning: JPEG: Premature end of JPEG file";

  const TPeerResult r = Korvel({"convert", "--type", "bmp", "-o", dir.File("out"), file});
  EXPECT_EQ(r.ExitCode, 0) << r.Errors;
  EXPECT_NE(r.Errors.find(line + "\n"), std::string::npos) << r.Errors;
  EXPECT_NE(r.Output.find(file + ": warning: JPEG: Premature end of JPEG file\n"), std::string::npos) << r.Output;
  EXPECT_EQ(BmpWidth(ReadFileBytes(dir.File("out/cut.bmp"))), 320);

  const TPeerResult strict = Korvel({"convert", "--strict", "--type", "bmp", "-o", dir.File("strict"), file});
  EXPECT_EQ(strict.ExitCode, 1);
  EXPECT_NE(strict.Errors.find("korvel: " + file + ": warning: JPEG: Premature end of JPEG file (strict"),
            std::string::npos)
      << strict.Errors;
  EXPECT_FALSE(fs::exists(dir.File("strict/cut.bmp")));

  // An intact file gives no warning, strict or not.
  WriteFileBytes(dir.File("in/whole.jpg"), photo);
  const TPeerResult whole =
      Korvel({"convert", "--strict", "--type", "bmp", "-o", dir.File("whole"), dir.File("in/whole.jpg")});
  EXPECT_EQ(whole.ExitCode, 0) << whole.Errors;
  EXPECT_EQ(whole.Errors.find("warning"), std::string::npos) << whole.Errors;
}

// An EMF whose frame asks for 16000 x 16000 pixels, converted with --fit
// 64x64: drawn at 64 x 64 (the file's own size is named by info).
TEST(KorvelDamaged, HugeEmfFrameDrawnAtTheOutputSize) {
  TPeerTempDir dir;
  fs::create_directory(dir.File("in"));
  TEmfBuilder b(423334, 423334);
  b.Rec(39, {1, 0, 0x0000FF, 0}).Rec(37, {1}).Rec(37, {int32_t(0x80000008u)}).Rec(43, {40, 40, 60, 60});
  const std::string emf = b.Finish();
  ASSERT_LT(emf.size(), 1024u);
  WriteFileBytes(dir.File("in/huge.emf"), emf);
  const TPeerResult r =
      Korvel({"convert", "--fit", "64x64", "--type", "bmp", "-o", dir.File("out"), dir.File("in/huge.emf")});
  ASSERT_EQ(r.ExitCode, 0) << r.Errors;
  const std::string bmp = ReadFileBytes(dir.File("out/huge.bmp"));
  EXPECT_EQ(BmpWidth(bmp), 64);
  EXPECT_EQ(BmpHeight(bmp), 64);
}
