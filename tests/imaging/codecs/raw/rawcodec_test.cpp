// The camera raw reader on whole generated files: identification by each
// path, the pipeline's values on flat patches, half size, row repeat,
// 16-bit output, parameters only, the embedded preview and bad input.
#include "imaging/codecs/raw/rawcodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "raw_builder.h"

using namespace rawtest;

namespace {

using TRead = TRawRead;
void Read(const Bytes& bytes, TRead& r, bool paramsOnly = false) { ReadRaw(bytes, r, paramsOnly); }

// An Olympus E-1 file: little-endian words shifted right 2 on loading.
Bytes E1File(int w, int h, const std::function<uint16_t(int, int)>& loaded, bool bigTiff = false) {
  const auto m = Mosaic(w, h, [&](int r, int c) { return uint16_t(loaded(r, c) << 2); });
  return BuildTiff({SensorIfd("OLYMPUS", "E-1", w, h, 1, Words(m, false))}, bigTiff);
}

// Loaded values of a flat color patch under filters 0x94949494 (R G / G B).
std::function<uint16_t(int, int)> Patch(uint16_t red, uint16_t green, uint16_t blue) {
  return [=](int r, int c) { return (r & 1) == 0 ? ((c & 1) == 0 ? red : green) : ((c & 1) == 0 ? green : blue); };
}

TRGB Px(TRead& r, int x, int y) { return r.Image.GetPixel24(x, y); }

// Every pixel of an lx24RGB image equals px.
bool AllEqual(TRead& r, TRGB px) {
  for (int y = 0; y < r.Image.Height(); ++y)
    for (int x = 0; x < r.Image.Width(); ++x)
      if (!(r.Image.GetPixel24(x, y) == px)) return false;
  return true;
}


}  // namespace

TEST(RawFile, IdentifiesEachPathOrNamesTheCamera) {
  const uint16_t wb[4] = {512, 256, 256, 384};
  const auto flat = Mosaic(6, 4, [](int, int) { return uint16_t(0x123); });
  // JPEG start with an Exif APP1, raw data right after it.
  Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  {
    TTiffIfd ifd = SensorIfd("PENTAX Corporation", "PENTAX *ist D", 6, 4, 1, Bytes(4, 0));
    const Bytes tiff = BuildTiff({ifd}, false);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    const size_t len = exif.size() - 4;
    exif[4] = uint8_t(len >> 8), exif[5] = uint8_t(len);
    const Bytes data = Words(flat, true);
    exif.insert(exif.end(), data.begin(), data.end());
  }
  Bytes contax(64, 0), fuji(200, 0), foveon(64, 0), nucore(64, 0);
  std::copy_n("ARECOYK", 7, contax.begin() + 25);
  std::copy_n("FUJIFILM", 8, fuji.begin());
  std::copy_n("FOVb", 4, foveon.begin());
  std::copy_n("BR", 2, nucore.begin());
  struct {
    const char* Name;
    Bytes File;
    const char* Camera;  // RAW_Camera, or nullptr when the read fails
    const char* Reason;  // part of the failure reason
  } cases[] = {
      {"TIFF", E1File(6, 4, Patch(100, 100, 100)), "OLYMPUS E-1 ", nullptr},
      {"Olympus company name",
       BuildTiff({SensorIfd("OLYMPUS OPTICAL CO.,LTD", "E-1", 6, 4, 1, Words(flat, false))}, false), "OLYMPUS E-1 ",
       nullptr},
      {"Kodak company name",
       BuildTiff({SensorIfd("EASTMAN KODAK COMPANY", "KODAK DCS Pro 14n", 6, 4, 7, EncodeLosslessJpeg(flat, 3, 4, 2))},
                 false),
       "KODAK DCS Pro 14n ", nullptr},
      {"CIFF", BuildCiff("Canon", "Canon PowerShot 600", Bytes(1120 * 613, 0x11)), "Canon PowerShot 600 ", nullptr},
      {"MRM", BuildMrm("DiMAGE A1", 4, 6, wb, PackBits(flat, 12)), "MINOLTA DiMAGE A1 ", nullptr},
      {"JPEG+Exif", exif, "PENTAX *ist D ", nullptr},
      {"KODAK lossless JPEG",
       BuildTiff({SensorIfd("Kodak", "DCS Pro 14n", 6, 4, 7, EncodeLosslessJpeg(flat, 3, 4, 2))},
                 false),
       "Kodak DCS Pro 14n ", nullptr},
      {"ARECOYK", contax, nullptr, "CONTAX N DIGITAL: sensor size unknown"},
      {"FUJIFILM", fuji, nullptr, "no camera identified"},
      {"FOVb", foveon, nullptr, "SIGMA SD9: no decoder for SD9 data"},
      {"Nucore", nucore, nullptr, "Nucore RAW: no decoder for RAW data"},
      {"E950 by size", Bytes(2465792, 0), nullptr, "NIKON E950: no decoder for E950 data"},
      {"E950 size + 1", Bytes(2465793, 0), nullptr, "no camera identified"},
      {"E950 size - 1", Bytes(2465791, 0), nullptr, "no camera identified"},
      {"Canon compressed",
       BuildCiff("Canon", "Canon PowerShot G2", Bytes(4096, 0), 2376, 1728), nullptr, "bytes cannot hold"},
  };
  for (auto& k : cases) {
    TRead r;
    Read(k.File, r, true);
    TLXMemStream probe(k.File.data(), static_cast<int64_t>(k.File.size()));
    EXPECT_EQ(IsRawStream(probe), k.Camera != nullptr) << k.Name;
    EXPECT_EQ(probe.Position(), 0) << k.Name;
    if (k.Camera != nullptr) {
      EXPECT_FALSE(r.Aborting) << k.Name << ": " << r.Reason;
      EXPECT_EQ(r.Params.RAW_Camera, k.Camera) << k.Name;
    } else {
      EXPECT_TRUE(r.Aborting) << k.Name;
      EXPECT_NE(r.Reason.find(k.Reason), std::string::npos) << k.Name << ": " << r.Reason;
    }
  }
}

TEST(RawFile, CompressedFormatsWithoutPublicTablesFailNamingTheCamera) {
  // Enough data for the size check: the loader itself refuses.
  TRead canon;
  Read(BuildCiff("Canon", "Canon PowerShot G2", Bytes(2376 * 1728 / 8 + 64, 0), 2376, 1728), canon);
  EXPECT_TRUE(canon.Aborting);
  EXPECT_EQ(canon.Reason, "Canon PowerShot G2: Canon compressed raw data is not supported (its Huffman tables are not available)");
  TRead nikon;
  Read(BuildTiff({SensorIfd("NIKON CORPORATION", "NIKON D100", 20, 10, 34713, Bytes(200, 0), 12)}, true), nikon);
  EXPECT_TRUE(nikon.Aborting);
  EXPECT_EQ(nikon.Reason, "NIKON D100: Nikon compressed raw data is not supported (its Huffman table is not available)");
  EXPECT_TRUE(canon.Image.IsEmpty());
  EXPECT_TRUE(nikon.Image.IsEmpty());
}

TEST(RawFile, FlatPatchFollowsTheOutputCurve) {
  // A flat 4000 patch: magnitude 3464 sits in histogram bin 433, so the white
  // point is 6928 and the curve at the patch is bright x 442 / 6928.
  struct {
    double Bright;
    bool Sixteen;
    int Expected;
  } cases[] = {{1.0, false, 255}, {0.5, false, 127}, {1.0, true, 65535}, {0.5, true, 32792}};
  for (const auto& k : cases) {
    TRead r;
    r.Params.RAW_Bright = k.Bright;
    r.Params.IsNativePixelFormat = k.Sixteen;
    Read(E1File(8, 6, Patch(4000, 4000, 4000)), r);
    ASSERT_FALSE(r.Aborting) << r.Reason;
    ASSERT_EQ(r.Image.Width(), 6);
    ASSERT_EQ(r.Image.Height(), 4);
    ASSERT_EQ(r.Image.PixelFormat(), k.Sixteen ? lxRGB48 : lx24RGB);
    EXPECT_EQ(r.Params.BitsPerSample, k.Sixteen ? 16 : 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        if (k.Sixteen) {
          const TRGB48 p = r.Image.GetPixel48(x, y);
          ASSERT_EQ(p.r, k.Expected);
          ASSERT_EQ(p.g, k.Expected);
          ASSERT_EQ(p.b, k.Expected);
        } else {
          ASSERT_EQ(Px(r, x, y), TRGB(uint8_t(k.Expected), uint8_t(k.Expected), uint8_t(k.Expected)));
        }
      }
  }
}

TEST(RawFile, WhiteBalanceAutomaticCameraAndScales) {
  // Red 2000, green 4000, blue 1000: as stored the pixel is (193, 255, 96);
  // automatic white balance makes it gray.
  {
    TRead r;
    Read(E1File(8, 6, Patch(2000, 4000, 1000)), r);
    ASSERT_FALSE(r.Aborting) << r.Reason;
    EXPECT_TRUE(AllEqual(r, TRGB(96, 255, 193))) << int(Px(r, 2, 2).r) << " " << int(Px(r, 2, 2).b);
  }
  {
    TRead r;
    r.Params.RAW_UseAutoWB = true;
    Read(E1File(8, 6, Patch(2000, 4000, 1000)), r);
    EXPECT_TRUE(AllEqual(r, TRGB(255, 255, 255)));
  }
  {
    // Red and blue scales do the same by hand.
    TRead r;
    r.Params.RAW_RedScale = 2.0;
    r.Params.RAW_BlueScale = 4.0;
    Read(E1File(8, 6, Patch(2000, 4000, 1000)), r);
    EXPECT_TRUE(AllEqual(r, TRGB(255, 255, 255)));
  }
  {
    // Camera white balance of an MRM file: red 512 / 256, blue 1024 / 256.
    const uint16_t wb[4] = {512, 256, 256, 1024};
    const auto m = Mosaic(8, 6, [](int r, int c) { return uint16_t(Patch(500, 1000, 250)(r, c)); });
    const Bytes file = BuildMrm("DiMAGE A1", 6, 8, wb, PackBits(m, 12));
    TRead plain, camera;
    camera.Params.RAW_UseCameraWB = true;
    Read(file, plain);
    Read(file, camera);
    ASSERT_FALSE(camera.Aborting) << camera.Reason;
    EXPECT_TRUE(AllEqual(plain, TRGB(96, 255, 193)));
    EXPECT_TRUE(AllEqual(camera, TRGB(255, 255, 255)));
  }
}

TEST(RawFile, HalfSizeQuickInterpolationAndFourColors) {
  const auto gradient = [](int r, int c) { return uint16_t(500 + r * 300 + c * 120 + ((r + c) & 1) * 50); };
  TRead full, half, slow, four;
  Read(E1File(12, 10, gradient), full);
  half.Params.RAW_HalfSize = true;
  Read(E1File(12, 10, gradient), half);
  slow.Params.RAW_QuickInterpolate = false;
  Read(E1File(12, 10, gradient), slow);
  ASSERT_FALSE(full.Aborting || half.Aborting || slow.Aborting) << full.Reason << half.Reason << slow.Reason;
  EXPECT_EQ(full.Image.Width(), 10);
  EXPECT_EQ(half.Image.Width(), 6);  // (12 + 1) / 2, no border
  EXPECT_EQ(half.Image.Height(), 5);
  EXPECT_EQ(full.Image.Width(), slow.Image.Width());
  for (int y = 0; y < full.Image.Height(); ++y)
    for (int x = 0; x < full.Image.Width(); ++x) ASSERT_EQ(Px(full, x, y), Px(slow, x, y));
  // Four-color interpolation of a flat patch stays gray.
  four.Params.RAW_FourColorRGB = true;
  Read(E1File(8, 6, Patch(4000, 4000, 4000)), four);
  ASSERT_FALSE(four.Aborting) << four.Reason;
  EXPECT_TRUE(AllEqual(four, TRGB(255, 255, 255)));
}

TEST(RawFile, SingleBrightPixelSpreadsToItsNeighbours) {
  // One bright red sample at (4, 4) among zero: after interpolation the red
  // of its row and column neighbours is half of it (weight 2 of 4), of its
  // diagonal neighbours a quarter; pixels two away get none.
  const auto spot = [](int r, int c) { return uint16_t(r == 4 && c == 4 ? 8000 : 0); };
  // Sixteen bits and a low brightness keep every value below the clip.
  TRead r;
  r.Params.IsNativePixelFormat = true;
  r.Params.RAW_Bright = 0.01;
  Read(E1File(10, 10, spot), r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  // Output pixel (x, y) is sensor pixel (x + 1, y + 1).
  const TRGB48 centre = r.Image.GetPixel48(3, 3), side = r.Image.GetPixel48(4, 3), diag = r.Image.GetPixel48(4, 4),
               far = r.Image.GetPixel48(5, 3);
  EXPECT_GT(centre.r, 0);
  EXPECT_LT(centre.r, 65535);
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 0);
  // Same curve factor at the same magnitude: side 4000 of 8000, diagonal 2000.
  EXPECT_GT(side.r, 0);
  EXPECT_GT(diag.r, 0);
  EXPECT_EQ(far.r, 0);
  EXPECT_EQ(r.Image.GetPixel48(0, 0).r, 0);
}

TEST(RawFile, D1XRowRepeatWritesEachRowTwice) {
  const int w = 4024, h = 4;
  const auto m = Mosaic(w, h, [](int r, int c) { return uint16_t(600 + r * 200 + (c % 50) * 8); });
  TRead r;
  Read(BuildTiff({SensorIfd("NIKON CORPORATION", "NIKON D1X", w, h, 1, PackBits(m, 12), 12)}, true), r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Params.RAW_Camera, "NIKON D1X ");
  ASSERT_EQ(r.Image.Width(), w - 2);
  ASSERT_EQ(r.Image.Height(), (h - 2) * 2);
  for (int x = 0; x < w - 2; x += 97) {
    EXPECT_EQ(Px(r, x, 0), Px(r, x, 1));
    EXPECT_EQ(Px(r, x, 2), Px(r, x, 3));
  }
  EXPECT_FALSE(Px(r, 5, 0) == Px(r, 5, 2));
}

TEST(RawFile, ParametersOnlyReportsTwoLessThanTheSensor) {
  TRead r;
  r.Params.ColorMapCount();
  Read(E1File(12, 10, Patch(1, 2, 3)), r, true);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Params.Width, 10);
  EXPECT_EQ(r.Params.Height, 8);
  EXPECT_EQ(r.Params.DpiX(), LXDefaultDpi);
  EXPECT_EQ(r.Params.ColorMapCount(), 0);
  EXPECT_EQ(r.Params.SamplesPerPixel, 3);
  EXPECT_TRUE(r.Image.IsEmpty());
}

TEST(RawFile, PreviewComesWithoutDecodingTheSensorData) {
  // IFD 0 an 8 x 6 RGB preview; the sensor IFD holds data that is no JPEG.
  const Bytes bad(64, 0x33);
  TTiffIfd sensor = SensorIfd("Kodak", "DCS Pro 14n", 6, 4, 7, bad);
  sensor.AsSubIfdOfFirst = true;
  const Bytes file = BuildTiff({ThumbnailIfd(8, 6, 10, 20, 30), sensor}, false);
  TRead decode;
  Read(file, decode);
  EXPECT_TRUE(decode.Aborting);  // the sensor data itself is unreadable
  TRead preview;
  preview.Params.RAW_GetExifThumbnail = true;
  Read(file, preview);
  ASSERT_FALSE(preview.Aborting) << preview.Reason;
  EXPECT_TRUE(preview.Params.RAW_GetExifThumbnail);
  ASSERT_EQ(preview.Image.Width(), 8);
  ASSERT_EQ(preview.Image.Height(), 6);
  EXPECT_TRUE(AllEqual(preview, TRGB(30, 20, 10)));
}

TEST(RawFile, ThumbnailOptionMatchesEachChannelToThePreview) {
  const auto m = Mosaic(8, 6, [](int r, int c) { return uint16_t(Patch(2000, 4000, 1000)(r, c)); });
  const Bytes data = EncodeLosslessJpeg(m, 4, 6, 2);
  TTiffIfd sensor = SensorIfd("Kodak", "DCS Pro 14n", 8, 6, 7, data);
  sensor.AsSubIfdOfFirst = true;
  const Bytes file = BuildTiff({ThumbnailIfd(4, 3, 10, 20, 30), sensor}, false);
  TRead plain, matched;
  Read(file, plain);
  matched.Params.RAW_ExifThumbnailOption = true;
  Read(file, matched);
  ASSERT_FALSE(plain.Aborting || matched.Aborting) << plain.Reason << matched.Reason;
  ASSERT_EQ(matched.Image.Width(), 6);
  // Lossless JPEG values are x 4: red 8000, green 16000, blue 4000; the
  // magnitude 9165 puts the white point at 18320.
  EXPECT_TRUE(AllEqual(plain, TRGB(96, 255, 192)));
  EXPECT_TRUE(AllEqual(matched, TRGB(30, 20, 10)));
}

TEST(RawFile, CiffRecordsAndTheSmallestEmbeddedJpeg) {
  const Bytes big = GrayJpeg(32, 24, 200), small = GrayJpeg(16, 8, 90);
  ASSERT_FALSE(big.empty());
  const Bytes file = BuildCiff("Canon", "Canon PowerShot 600", Bytes(1120 * 613, 0x11), 854, 613, {big, small});
  TRead r;
  Read(file, r, true);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Params.EXIF_Make, "Canon");
  EXPECT_EQ(r.Params.EXIF_Model, "Canon PowerShot 600");
  EXPECT_EQ(r.Params.EXIF_ExifImageWidth, 854);
  EXPECT_EQ(r.Params.EXIF_ExifImageHeight, 613);
  ASSERT_TRUE(r.Params.EXIF_Bitmap);
  EXPECT_EQ(r.Params.EXIF_Bitmap->Width(), 16);
  EXPECT_EQ(r.Params.EXIF_Bitmap->Height(), 8);
  EXPECT_EQ(r.Params.Width, 852);
  EXPECT_EQ(r.Params.Height, 611);
  TRead preview;
  preview.Params.RAW_GetExifThumbnail = true;
  Read(file, preview);
  ASSERT_FALSE(preview.Aborting) << preview.Reason;
  EXPECT_EQ(preview.Image.Width(), 16);
}

TEST(RawFile, PowerShot600DecodesThroughComplementaryColors) {
  TRead r;
  Read(BuildCiff("Canon", "Canon PowerShot 600", PackBits(std::vector<uint16_t>(896 * 613, 300), 10)), r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Image.Width(), 852);
  EXPECT_EQ(r.Image.Height(), 611);
}

TEST(RawFile, BadInputFailsWithAReasonAndNoImage) {
  const Bytes good = E1File(8, 6, Patch(100, 200, 300));
  struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } cases[] = {
      {"empty", {}, "no camera identified"},
      {"random", Bytes(777, 0x5C), "no camera identified"},
      {"truncated data", Bytes(good.begin(), good.end() - 10), "cannot hold sensor data"},
      {"huge size",
       BuildTiff({SensorIfd("OLYMPUS", "E-1", 60000, 60000, 1, Bytes(16, 0))}, false), "exceeds the pixel limit"},
      {"tiny size", BuildTiff({SensorIfd("OLYMPUS", "E-1", 2, 2, 1, Bytes(8, 0))}, false), "bad sensor size"},
      {"unknown Kodak compression",
       BuildTiff({SensorIfd("Kodak", "DCS Pro 14n", 6, 4, 5, Bytes(64, 0))}, false),
       "unsupported Kodak compression 5"},
  };
  for (auto& k : cases) {
    TRead r;
    Read(k.File, r);
    EXPECT_TRUE(r.Aborting) << k.Name;
    EXPECT_NE(r.Reason.find(k.Reason), std::string::npos) << k.Name << ": " << r.Reason;
    EXPECT_TRUE(r.Image.IsEmpty()) << k.Name;
  }
}

TEST(RawFile, ReadThroughTheFormatDispatch) {
  const Bytes file = E1File(8, 6, Patch(4000, 4000, 4000));
  TLXMemStream in(file.data(), static_cast<int64_t>(file.size()));
  TLXBitmap image;
  TIOParamsVals params;
  bool failed = false;
  TProgressRec pr;
  pr.Aborting = &failed;
  std::vector<int> seen;
  pr.Handler = [&](void*, int percent) { seen.push_back(percent); };
  TIOCodecCall call{in, image, params, pr};
  call.Size = static_cast<int64_t>(file.size());
  IOReadFormat(lxftRAW, call);
  ASSERT_FALSE(failed);
  EXPECT_EQ(image.Width(), 6);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  for (int p : {50, 70, 85, 90}) EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end()) << p;
}

TEST(RawFile, CiffSubHeapsPointingAtThemselvesEndQuickly) {
  // A heap of 200 records, each a sub-heap (0x300A) spanning the whole heap.
  Bytes f = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t records = 200, heapSize = 2 + 10 * records + 4;
  auto put16 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  put16(records);
  for (uint32_t i = 0; i < records; ++i) {
    put16(0x300A);
    put32(heapSize);
    put32(0);
  }
  put32(0);  // the directory at the heap's start
  TRead r;
  Read(f, r, true);
  EXPECT_TRUE(r.Aborting);
  EXPECT_EQ(r.Reason, "no camera identified");
}

TEST(RawFile, Eos20DReadsTheLastDirectorysLosslessJpegAtHalfSize) {
  // A CR2-like file: IFD 0 a 40 x 30 preview, then the sensor directory
  // without a size of its own; the table gives 3596 x 2360, margins 74 / 12.
  const int rw = 3596, rh = 2360;
  const auto m = Mosaic(rw, rh, [](int r, int c) { return uint16_t(r < 12 || c < 74 ? 100 : 1000 + (r & 1) * 200); });
  TTiffIfd sensor;
  const Bytes data = EncodeLosslessJpeg(m, rw / 2, rh, 2);
  sensor.Entries = {{259, 3, {6}, ""}, {273, 4, {kDataMark}, ""}, {279, 4, {uint32_t(data.size())}, ""}};
  sensor.Blob = data;
  TTiffIfd first = ThumbnailIfd(40, 30, 1, 2, 3);
  first.Entries.push_back({271, 2, {}, "Canon"});
  first.Entries.push_back({272, 2, {}, "Canon EOS 20D"});
  TRead r;
  r.Params.RAW_HalfSize = true;
  Read(BuildTiff({first, sensor}, false), r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Params.RAW_Camera, "Canon EOS 20D ");
  EXPECT_EQ(r.Image.Width(), 3522 / 2);
  EXPECT_EQ(r.Image.Height(), 2348 / 2);
  // Inside the margins every 2 x 2 block is the same: one flat color.
  EXPECT_EQ(Px(r, 0, 0), Px(r, 1760, 1173));
}

TEST(RawFile, Eos20DBlackComesFromTheMaskedLeftColumns) {
  // Visible patch R 1000, G 2000, B 3000 (raw values, x 4 on loading); the 74
  // masked columns hold `masked`, the 12 rows above 3000 (not counted).
  // Masked 500 must decode as the patch 500, 1500, 2500 over masked 0, and
  // unlike the same patch over masked 0.
  auto file = [](uint16_t red, uint16_t green, uint16_t blue, uint16_t masked) {
    const int rw = 3596, rh = 2360;
    const auto m = Mosaic(rw, rh, [&](int r, int c) {
      if (r < 12) return uint16_t(3000);
      if (c < 74) return masked;
      return (r & 1) == 0 ? ((c & 1) == 0 ? red : green) : ((c & 1) == 0 ? green : blue);
    });
    TTiffIfd sensor;
    const Bytes data = EncodeLosslessJpeg(m, rw / 2, rh, 2);
    sensor.Entries = {{259, 3, {6}, ""}, {273, 4, {kDataMark}, ""}, {279, 4, {uint32_t(data.size())}, ""}};
    sensor.Blob = data;
    TTiffIfd first = ThumbnailIfd(8, 6, 1, 2, 3);
    first.Entries.push_back({271, 2, {}, "Canon"});
    first.Entries.push_back({272, 2, {}, "Canon EOS 20D"});
    return BuildTiff({first, sensor}, false);
  };
  TRead withBlack, subtracted, unmasked;
  for (TRead* r : {&withBlack, &subtracted, &unmasked}) r->Params.RAW_HalfSize = true;
  Read(file(1000, 2000, 3000, 500), withBlack);
  Read(file(500, 1500, 2500, 0), subtracted);
  Read(file(1000, 2000, 3000, 0), unmasked);
  for (TRead* r : {&withBlack, &subtracted, &unmasked}) ASSERT_FALSE(r->Aborting) << r->Reason;
  const TRGB a = Px(withBlack, 100, 100), b = Px(subtracted, 100, 100), c = Px(unmasked, 100, 100);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  EXPECT_LT(a.r, c.r);  // less red, relative to blue, once black is taken off
}

TEST(RawFile, KodakCurveTagMapsTheLosslessJpegValues) {
  // Curve tag 0x090D of four entries, all 1000: a gradient decodes as the
  // flat patch 4000 (x 4), which the output curve puts at 255.
  const auto m = Mosaic(8, 6, [](int r, int c) { return uint16_t((r * 8 + c) % 4); });
  TTiffIfd ifd = SensorIfd("Kodak", "DCS Pro 14n", 8, 6, 7, EncodeLosslessJpeg(m, 4, 6, 2));
  ifd.Entries.push_back({0x090D, 3, {1000, 1000, 1000, 1000}, ""});
  TRead r;
  Read(BuildTiff({ifd}, false), r);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_TRUE(AllEqual(r, TRGB(255, 255, 255)));
  TRead plain;
  Read(BuildTiff({SensorIfd("Kodak", "DCS Pro 14n", 8, 6, 7, EncodeLosslessJpeg(m, 4, 6, 2))}, false), plain);
  ASSERT_FALSE(plain.Aborting) << plain.Reason;
  EXPECT_FALSE(AllEqual(plain, TRGB(255, 255, 255)));
}
