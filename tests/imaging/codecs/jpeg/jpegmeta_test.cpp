// The metadata blocks of JPEG files: the APP13 (IPTC) payload built and
// parsed byte for byte, the APP1 (EXIF) payload through the TIFF structure
// and back, and a camera-style file (tagged by exiftool) loaded and saved by
// the I/O component with its EXIF fields and thumbnail intact.
#include "imaging/codecs/jpeg/jpegmeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/support/peer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(JpegIptc, BuildsThePhotoshopResource) {
  TIOParamsVals p;
  p.IPTC_Info.Add(2, 0, "\x00\x02", 2);  // record version: never written
  p.IPTC_Info.Add(2, 5, "Titles", 6);
  p.IPTC_Info.Add(2, 25, "", 0);  // no data: not written
  const std::vector<uint8_t> out = JpegBuildIptcPayload(p);
  const std::string head("Photoshop 3.0\0008BIM\x04\x04\0\0", 22);
  ASSERT_EQ(out.size(), 22u + 4 + 11 + 1);  // odd total: one pad byte
  EXPECT_EQ(std::string(out.begin(), out.begin() + 22), head);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 22, out.begin() + 26), (std::vector<uint8_t>{0, 0, 0, 11}));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 26, out.end()),
            (std::vector<uint8_t>{0x1C, 2, 5, 0, 6, 'T', 'i', 't', 'l', 'e', 's', 0}));

  // A dataset of 0x8000 bytes or more takes the extended length form.
  TIOParamsVals big;
  std::vector<uint8_t> data(0x8000, 'x');
  big.IPTC_Info.Add(2, 120, data.data(), static_cast<int>(data.size()));
  const std::vector<uint8_t> b = JpegBuildIptcPayload(big);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.begin() + 35),
            (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x80, 0}));
  EXPECT_EQ(b.size(), 26u + 9 + 0x8000 + 1);

  // Nothing to write: an empty payload (the marker is then dropped).
  TIOParamsVals none;
  none.IPTC_Info.Add(2, 0, "\x00\x02", 2);
  EXPECT_TRUE(JpegBuildIptcPayload(none).empty());
}

TEST(JpegIptc, ParseRoundTripAndEdges) {
  TIOParamsVals p;
  p.IPTC_Info.Add(2, 5, "Title", 5);
  p.IPTC_Info.Add(2, 25, "key one", 7);
  std::vector<uint8_t> large(40000, 'z');
  p.IPTC_Info.Add(2, 120, large.data(), static_cast<int>(large.size()));
  const std::vector<uint8_t> payload = JpegBuildIptcPayload(p);

  TIOParamsVals q;
  q.IPTC_Info.Add(1, 1, "old", 3);
  JpegParseIptcPayload(payload.data(), payload.size(), q);
  ASSERT_EQ(q.IPTC_Info.Count(), 3);
  EXPECT_FALSE(q.IPTC_Info.Changed);
  EXPECT_EQ(q.IPTC_Info.DatasetOf(1), 25);
  EXPECT_EQ(q.IPTC_Info.DataOf(1), Bytes("key one"));
  EXPECT_EQ(q.IPTC_Info.DataOf(2), large);

  struct TCase {
    std::string payload;
    int count;
    std::string lastData;
  };
  const std::vector<TCase> cases = {
      {std::string("junk\x1C\x02\x05\x00\x02hi", 11), 1, "hi"},
      {std::string("\x1C\x02\x05\x00\x02hi\x1C\x02\x06\x00\x09short", 17), 1, "hi"},  // data past the end
      {std::string("\x1C\x02\x05\x00\x02hi\x1C\x02", 9), 1, "hi"},                      // header past the end
      {std::string("\x1C\x02\x05\x00\x02hi\x00\x1C\x02\x05\x00\x01x", 14), 1, "hi"},    // stops at a non-0x1C
      // Extended length, negative: taken by its absolute value.
      {std::string("\x1C\x02\x05\x80\x04\xFF\xFF\xFF\xFD" "abc", 12), 1, "abc"},
      {std::string("\x1C\x02\x05\x80\x04\x00\x00\x00", 8), 0, ""},
      {std::string(), 0, ""},
  };
  for (const TCase& c : cases) {
    TIOParamsVals r;
    JpegParseIptcPayload(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(), r);
    ASSERT_EQ(r.IPTC_Info.Count(), c.count) << c.payload;
    if (c.count > 0) {
      EXPECT_EQ(r.IPTC_Info.DataOf(c.count - 1), Bytes(c.lastData));
    }
  }
}

std::unique_ptr<TLXBitmap> Gradient(int w, int h) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(128)));
  return b;
}

TEST(JpegExif, PayloadRoundTrip) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Cam";
  p.EXIF_Model = "Model X100";
  p.EXIF_DateTime = "2024:01:02 03:04:05";
  p.EXIF_DateTimeOriginal = "2023:12:31 23:59:58";
  p.EXIF_ExifVersion = "0220";
  p.EXIF_ExposureTime = 0.004;
  p.EXIF_FNumber = 2.8;
  p.EXIF_ISOSpeedRatings = {400, 0};
  p.EXIF_UserCommentCode = std::string("ASCII\0\0\0", 8);
  p.EXIF_UserComment = "hello";
  p.EXIF_XPTitle = u"Titel";
  p.SetTIFF_Orientation(6);
  p.EXIF_Bitmap = Gradient(40, 30);

  const std::vector<uint8_t> payload = JpegBuildExifPayload(p);
  ASSERT_GT(payload.size(), 6u);
  EXPECT_EQ(std::memcmp(payload.data(), "Exif\0\0", 6), 0);

  TIOParamsVals q;
  ASSERT_TRUE(JpegParseExifPayload(payload.data(), payload.size(), q));
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  EXPECT_EQ(q.EXIF_Make, "Cam");
  EXPECT_EQ(q.EXIF_Model, "Model X100");
  EXPECT_EQ(q.EXIF_DateTime, "2024:01:02 03:04:05");
  EXPECT_EQ(q.EXIF_DateTimeOriginal, "2023:12:31 23:59:58");
  EXPECT_EQ(q.EXIF_ExifVersion, "0220");
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(q.EXIF_FNumber, 2.8);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings[0], 400);
  EXPECT_EQ(q.EXIF_UserComment, "hello");
  EXPECT_EQ(q.EXIF_XPTitle, u"Titel");
  EXPECT_EQ(q.EXIF_Orientation, 6);
  EXPECT_EQ(q.TIFF_Orientation(), 6);
  // The thumbnail is stored the way the orientation says and comes back
  // upright, as it was given; built again from the parsed fields it stays so.
  auto original = Gradient(40, 30);
  const std::vector<uint8_t> again = JpegBuildExifPayload(q);
  TIOParamsVals q2;
  ASSERT_TRUE(JpegParseExifPayload(again.data(), again.size(), q2));
  for (TIOParamsVals* r : {&q, &q2}) {
    ASSERT_TRUE(r->EXIF_Bitmap);
    ASSERT_EQ(r->EXIF_Bitmap->Width(), 40);
    ASSERT_EQ(r->EXIF_Bitmap->Height(), 30);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const TRGB c = original->GetPixel24(x, y), d = r->EXIF_Bitmap->GetPixel24(x, y);
        worst = std::max({worst, std::abs(c.r - d.r), std::abs(c.g - d.g)});
      }
    EXPECT_LT(worst, 24);
  }

  // Without a thumbnail: no second image, no bitmap.
  p.EXIF_Bitmap.reset();
  const std::vector<uint8_t> bare = JpegBuildExifPayload(p);
  TIOParamsVals r;
  ASSERT_TRUE(JpegParseExifPayload(bare.data(), bare.size(), r));
  EXPECT_EQ(r.EXIF_Make, "Cam");
  EXPECT_FALSE(r.EXIF_Bitmap && !r.EXIF_Bitmap->IsEmpty());
}

TEST(JpegExif, OtherPayloadsChangeNothing) {
  for (const std::string& s : {std::string("Exif"), std::string("Exif\0\0junkjunk", 14),
                               std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33), std::string("Exif\0\0MM\0*", 10)}) {
    TIOParamsVals p;
    p.EXIF_Make = "keep";
    EXPECT_FALSE(JpegParseExifPayload(reinterpret_cast<const uint8_t*>(s.data()), s.size(), p)) << s;
    EXPECT_EQ(p.EXIF_Make, "keep");
    EXPECT_FALSE(p.EXIF_HasEXIFData);
  }
}

// What exiftool says about one tag (-s -s -s: the value only).
std::string ExifTool(const std::string& tag, const std::string& file) {
  TPeerResult r = RunPeer({"exiftool", "-s", "-s", "-s", "-n", "-" + tag, file});
  std::string v = r.Output;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

TEST(JpegExif, CameraFileRoundTripsThroughOurWriter) {
  if (!PeerAvailable("exiftool") || !PeerAvailable("cjpeg") || !PeerAvailable("djpeg"))
    GTEST_SKIP() << "exiftool, cjpeg or djpeg missing";
  TPeerTempDir dir;
  // A camera-style file: a JPEG tagged by exiftool with an EXIF block and a
  // thumbnail.
  auto photo = Gradient(64, 48);
  auto thumb = Gradient(32, 24);
  ASSERT_TRUE(WriteFileBytes(dir.File("photo.ppm"), EncodePPM(*photo)));
  ASSERT_TRUE(WriteFileBytes(dir.File("thumb.ppm"), EncodePPM(*thumb)));
  ASSERT_EQ(RunPeer({"cjpeg", "-outfile", dir.File("camera.jpg"), dir.File("photo.ppm")}).ExitCode, 0);
  ASSERT_EQ(RunPeer({"cjpeg", "-outfile", dir.File("thumb.jpg"), dir.File("thumb.ppm")}).ExitCode, 0);
  TPeerResult tag = RunPeer({"exiftool", "-overwrite_original", "-Make=KorvelCam", "-Model=KC-1 Mark II",
                             "-DateTimeOriginal=2021:06:07 08:09:10", "-Orientation#=6", "-ExposureTime=0.01",
                             "-ThumbnailImage<=" + dir.File("thumb.jpg"), dir.File("camera.jpg")});
  ASSERT_EQ(tag.ExitCode, 0) << tag.Errors;
  ASSERT_EQ(ExifTool("Make", dir.File("camera.jpg")), "KorvelCam");

  TLXBitmap image;
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.LoadImageFile(dir.File("camera.jpg"));
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Params().EXIF_HasEXIFData);
  EXPECT_EQ(io.Params().EXIF_Make, "KorvelCam");
  ASSERT_TRUE(io.Params().EXIF_Bitmap);
  io.SaveImageFile(dir.File("ours.jpg"));
  ASSERT_FALSE(io.Aborting);

  const std::string out = dir.File("ours.jpg");
  EXPECT_EQ(ExifTool("Make", out), "KorvelCam");
  EXPECT_EQ(ExifTool("Model", out), "KC-1 Mark II");
  EXPECT_EQ(ExifTool("DateTimeOriginal", out), "2021:06:07 08:09:10");
  EXPECT_EQ(ExifTool("Orientation", out), "6");
  EXPECT_EQ(ExifTool("ExposureTime", out), "0.01");
  // The thumbnail is a JPEG that djpeg decodes.
  TPeerResult t = RunPeer({"exiftool", "-b", "-ThumbnailImage", out});
  ASSERT_EQ(t.ExitCode, 0);
  ASSERT_GT(t.Output.size(), 100u);
  TLXBitmap decoded;
  ASSERT_TRUE(WriteFileBytes(dir.File("t.jpg"), t.Output));
  ASSERT_TRUE(PeerDecode({"djpeg", "-pnm", dir.File("t.jpg")}, decoded));
  EXPECT_GT(decoded.Width(), 0);
  EXPECT_EQ(decoded.Width() * decoded.Height(), 32 * 24);
}

}  // namespace
