// The EXIF block: the APP1 payload through the TIFF structure and back, and
// a camera-style file (tagged by exiftool) loaded and saved by the I/O
// component with its EXIF fields and thumbnail intact.
#include "imaging/metadata/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxsetting.h"
#include "tests/support/peer.h"

namespace {

std::unique_ptr<TLXBitmap> Gradient(int w, int h) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(128)));
  return b;
}

TEST(ExifPayload, PayloadRoundTrip) {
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

  const std::vector<uint8_t> payload = ExifBuildPayload(p);
  ASSERT_GT(payload.size(), 6u);
  EXPECT_EQ(std::memcmp(payload.data(), "Exif\0\0", 6), 0);

  TIOParamsVals q;
  ASSERT_TRUE(ExifParsePayload(payload.data(), payload.size(), q));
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
  const std::vector<uint8_t> again = ExifBuildPayload(q);
  TIOParamsVals q2;
  ASSERT_TRUE(ExifParsePayload(again.data(), again.size(), q2));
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
  const std::vector<uint8_t> bare = ExifBuildPayload(p);
  TIOParamsVals r;
  ASSERT_TRUE(ExifParsePayload(bare.data(), bare.size(), r));
  EXPECT_EQ(r.EXIF_Make, "Cam");
  EXPECT_FALSE(r.EXIF_Bitmap && !r.EXIF_Bitmap->IsEmpty());
}

TEST(ExifPayload, OtherPayloadsChangeNothing) {
  for (const std::string& s : {std::string("Exif"), std::string("Exif\0\0junkjunk", 14),
                               std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33), std::string("Exif\0\0MM\0*", 10)}) {
    TIOParamsVals p;
    p.EXIF_Make = "keep";
    EXPECT_FALSE(ExifParsePayload(reinterpret_cast<const uint8_t*>(s.data()), s.size(), p)) << s;
    EXPECT_EQ(p.EXIF_Make, "keep");
    EXPECT_FALSE(p.EXIF_HasEXIFData);
  }
}

// --- the thumbnail hooks: the module without the image codecs ---------------------------

// Stand-ins for the codecs: the "JPEG stream" is "FAKE", the image size and
// the red value of pixel (0, 0).
struct TFakeCoders {
  static inline int encoded = 0, decoded = 0, pages = 0, lastPage = -1;
  static inline std::vector<uint8_t> lastStream;
  static std::vector<uint8_t> Encode(TLXBitmap& image, int quality) {
    ++encoded;
    std::vector<uint8_t> s = {'F', 'A', 'K', 'E', static_cast<uint8_t>(image.Width()),
                              static_cast<uint8_t>(image.Height()), image.PixelAsRGB(0, 0).r,
                              static_cast<uint8_t>(quality)};
    lastStream = s;
    return s;
  }
  static bool Decode(const uint8_t* data, size_t size, TLXBitmap& image) {
    ++decoded;
    if (size != 8 || std::memcmp(data, "FAKE", 4) != 0) return false;
    image.Allocate(data[4], data[5], lx24RGB);
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) image.SetPixel24(x, y, TRGB(0, 0, data[6]));
    return true;
  }
  // Refuses the page, as a TIFF reader refuses a directory without an image
  // size: the bare stream is decoded then.
  static bool Page(TLXStream&, int page, TLXBitmap&) {
    ++pages;
    lastPage = page;
    return false;
  }
};

TIOParamsVals& Tagged(TIOParamsVals& p, int orientation) {
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Cam";
  p.EXIF_ExposureTime = 0.004;
  p.SetTIFF_Orientation(orientation);
  return p;
}

TEST(ExifPayload, WithoutThumbnailCodersTheFieldsStillRoundTrip) {
  TIOParamsVals withThumb, plain;
  Tagged(withThumb, 6).EXIF_Bitmap = Gradient(40, 30);
  Tagged(plain, 6);
  const std::vector<uint8_t> expected = ExifBuildPayload(plain);

  TLXSettingScope<TExifThumbnailPageDecoder> page(ExifThumbnailPageDecoder, nullptr);
  TLXSettingScope<TExifThumbnailDecoder> decoder(ExifThumbnailDecoder, nullptr);
  TLXSettingScope<TExifThumbnailEncoder> encoder(ExifThumbnailEncoder, nullptr);
  // No encoder: the block is built without its thumbnail, byte for byte.
  const std::vector<uint8_t> payload = ExifBuildPayload(withThumb);
  EXPECT_EQ(payload, expected);
  TIOParamsVals back;
  ASSERT_TRUE(ExifParsePayload(payload.data(), payload.size(), back));
  EXPECT_EQ(back.EXIF_Make, "Cam");
  EXPECT_DOUBLE_EQ(back.EXIF_ExposureTime, 0.004);
  EXPECT_EQ(back.TIFF_Orientation(), 6);
  EXPECT_FALSE(back.EXIF_Bitmap);
  // ExifBuildTiff is the same block without its "Exif" prefix.
  const std::vector<uint8_t> tiff = ExifBuildTiff(withThumb);
  EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 6, payload.end()), tiff);
}

TEST(ExifPayload, ThumbnailGoesThroughTheCoderHooks) {
  TLXSettingScope<TExifThumbnailPageDecoder> page(ExifThumbnailPageDecoder, &TFakeCoders::Page);
  TLXSettingScope<TExifThumbnailDecoder> decoder(ExifThumbnailDecoder, &TFakeCoders::Decode);
  TLXSettingScope<TExifThumbnailEncoder> encoder(ExifThumbnailEncoder, &TFakeCoders::Encode);
  TFakeCoders::encoded = TFakeCoders::decoded = TFakeCoders::pages = 0;
  TIOParamsVals p;
  Tagged(p, 6).EXIF_Bitmap = Gradient(40, 30);
  p.TIFF_JPEGQuality = 55;
  const std::vector<uint8_t> payload = ExifBuildPayload(p);
  // Stored the way orientation 6 says (turned back: 30 x 40), at the quality asked for.
  EXPECT_EQ(TFakeCoders::encoded, 1);
  ASSERT_EQ(TFakeCoders::lastStream.size(), 8u);
  EXPECT_EQ(TFakeCoders::lastStream[4], 30);
  EXPECT_EQ(TFakeCoders::lastStream[5], 40);
  EXPECT_EQ(TFakeCoders::lastStream[7], 55);
  // The stream lies in the block as it came from the encoder.
  EXPECT_NE(std::search(payload.begin(), payload.end(), TFakeCoders::lastStream.begin(),
                        TFakeCoders::lastStream.end()),
            payload.end());

  TIOParamsVals back;
  ASSERT_TRUE(ExifParsePayload(payload.data(), payload.size(), back));
  EXPECT_EQ(TFakeCoders::pages, 1);
  EXPECT_EQ(TFakeCoders::lastPage, 1);
  EXPECT_EQ(TFakeCoders::decoded, 1);
  ASSERT_TRUE(back.EXIF_Bitmap);
  // Upright again, as it was given.
  EXPECT_EQ(back.EXIF_Bitmap->Width(), 40);
  EXPECT_EQ(back.EXIF_Bitmap->Height(), 30);
  EXPECT_EQ(back.EXIF_Bitmap->GetPixel24(0, 0).r, TFakeCoders::lastStream[6]);

  // A stream the decoder refuses leaves no thumbnail.
  TFakeCoders::lastStream.clear();
  std::vector<uint8_t> spoiled = payload;
  const auto at = std::search(spoiled.begin(), spoiled.end(), std::begin("FAKE"), std::end("FAKE") - 1);
  ASSERT_NE(at, spoiled.end());
  *at = 'X';
  TIOParamsVals none;
  ASSERT_TRUE(ExifParsePayload(spoiled.data(), spoiled.size(), none));
  EXPECT_EQ(none.EXIF_Make, "Cam");
  EXPECT_FALSE(none.EXIF_Bitmap);
}

TEST(ExifPayload, ThumbnailsAbove400AreRefused) {
  // Written as they are, read back only up to 400 x 400, whether the
  // directory gives the size or only the place of the JPEG stream.
  for (int w : {400, 401}) {
    TIOParamsVals p;
    Tagged(p, 1).EXIF_Bitmap = Gradient(w, 20);
    const std::vector<uint8_t> payload = ExifBuildPayload(p);
    TIOParamsVals back;
    ASSERT_TRUE(ExifParsePayload(payload.data(), payload.size(), back)) << w;
    EXPECT_EQ(back.EXIF_Make, "Cam");
    if (w <= 400) {
      ASSERT_TRUE(back.EXIF_Bitmap);
      EXPECT_EQ(back.EXIF_Bitmap->Width(), w);
    } else {
      EXPECT_FALSE(back.EXIF_Bitmap) << w;
    }
  }
}

// What exiftool says about one tag (-s -s -s: the value only).
std::string ExifTool(const std::string& tag, const std::string& file) {
  TPeerResult r = RunPeer({"exiftool", "-s", "-s", "-s", "-n", "-" + tag, file});
  std::string v = r.Output;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

TEST(ExifPayload, CameraFileRoundTripsThroughOurWriter) {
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
