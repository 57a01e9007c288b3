// Kodak files with uncompressed sensor strips, and the Kodak and other
// cameras whose data layout has no public description: those are
// identified and fail naming the camera.
#include "imaging/codecs/raw/rawkodak.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/codecs/raw/rawcameras.h"
#include "imaging/codecs/raw/rawident.h"
#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "raw_builder.h"

using namespace lxraw;
using namespace rawtest;

namespace {

using TRead = TRawRead;
void Read(const Bytes& bytes, TRead& r, bool paramsOnly = false) { ReadRaw(bytes, r, paramsOnly); }

Bytes Eight(const std::vector<uint16_t>& m) { return Bytes(m.begin(), m.end()); }

TTiffIfd KodakIfd(int w, int h, int compression, const Bytes& data, int bps, int photometric = 32803) {
  TTiffIfd ifd = SensorIfd("KODAK", "DCS420", w, h, compression, data, bps);
  for (auto& e : ifd.Entries)
    if (e.Tag == 262) e.Values = {uint32_t(photometric)};
  return ifd;
}

}  // namespace

TEST(RawKodak, EasyLoaderReadsEightAndSixteenBitStrips) {
  const int w = 10, h = 6;
  const auto m8 = Mosaic(w, h, [](int r, int c) { return uint16_t((r * 40 + c * 9) & 0xFF); });
  const auto m16 = Mosaic(w, h, [](int r, int c) { return uint16_t(r * 9000 + c * 777); });
  struct {
    const char* Name;
    int Bps;
    bool Big;
    Bytes Data;
    const std::vector<uint16_t>* Expected;
    int Shift;
  } cases[] = {
      {"8-bit", 8, false, Eight(m8), &m8, 6},
      {"16-bit II", 16, false, Words(m16, false), &m16, 0},
      {"16-bit MM", 16, true, Words(m16, true), &m16, 0},
  };
  for (auto& k : cases) {
    TRawState s;
    s.RawWidth = s.Width = s.IWidth = w;
    s.RawHeight = s.Height = s.IHeight = h;
    s.Filters = 0x94949494;
    s.TiffBps = k.Bps;
    s.Photometric = 32803;
    s.DataOffset = 3;
    s.Image.assign(size_t(w) * h, {0, 0, 0, 0});
    TRawData d;
    d.BigEndian = k.Big;
    d.Bytes.assign(3, 0xEE);
    d.Bytes.insert(d.Bytes.end(), k.Data.begin(), k.Data.end());
    ASSERT_EQ(SetKodakEasy(s), "") << k.Name;
    TProgressRec pr;
    LoadKodakEasy(s, d, pr);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        ASSERT_EQ(s.Image[size_t(r) * w + c][s.Color(r, c)], (*k.Expected)[size_t(r) * w + c] << k.Shift)
            << k.Name << " " << r << "," << c;
    EXPECT_EQ(s.Maximum, k.Bps == 16 ? 0xFFFF : 0x4000) << k.Name;
  }
}

TEST(RawKodak, UncompressedFilesDecodeGrayPatchesToGray) {
  const int w = 12, h = 8;
  // A CFA file with equal red, green and blue, and a monochrome one.
  const auto flat = Mosaic(w, h, [](int, int) { return uint16_t(120); });
  const auto ramp = Mosaic(w, h, [](int, int c) { return uint16_t(20 + c * 15); });
  for (int photometric : {32803, 1}) {
    TRead r;
    Read(BuildTiff({KodakIfd(w, h, 1, Eight(photometric == 1 ? ramp : flat), 8, photometric)}, photometric == 1), r);
    ASSERT_FALSE(r.Aborting) << photometric << ": " << r.Reason;
    EXPECT_EQ(r.Params.RAW_Camera, "KODAK DCS420 ");
    ASSERT_EQ(r.Image.Width(), photometric == 1 ? w : w - 2);  // no interpolation border without filters
    const TRGB first = r.Image.GetPixel24(0, 0);
    for (int y = 0; y < r.Image.Height(); ++y)
      for (int x = 0; x < r.Image.Width(); ++x) {
        const TRGB p = r.Image.GetPixel24(x, y);
        ASSERT_TRUE(p.r == p.g && p.g == p.b) << photometric << " " << x << "," << y;
        if (photometric == 32803) {
          ASSERT_TRUE(p == first) << x << "," << y;
        } else if (x > 0) {
          ASSERT_GE(p.r, r.Image.GetPixel24(x - 1, y).r) << x << "," << y;
        }
      }
    if (photometric == 1) {
      EXPECT_LT(r.Image.GetPixel24(0, 0).r, r.Image.GetPixel24(w / 2, 0).r);
    }
  }
}

TEST(RawKodak, CfaPatternTagSetsTheFilters) {
  struct {
    std::vector<uint32_t> Dim, Pattern;
    uint32_t Filters;  // 0: refused
  } cases[] = {
      {{}, {}, 0x94949494},  // no tags: the default
      {{2, 2}, {0, 1, 1, 2}, 0x94949494},
      {{2, 2}, {1, 0, 2, 1}, 0x61616161},
      {{2, 2}, {2, 1, 1, 0}, 0x16161616},
      {{2, 2}, {1, 2, 0, 1}, 0x49494949},
      {{2, 2}, {3, 4, 5, 1}, 0},  // cyan, magenta, yellow
      {{2, 4}, {0, 1, 0, 1, 1, 2, 1, 2}, 0},
  };
  for (const auto& k : cases) {
    TTiffIfd ifd = KodakIfd(4, 4, 1, Bytes(16, 9), 8);
    if (!k.Dim.empty()) ifd.Entries.push_back({33421, 3, k.Dim, ""});
    if (!k.Pattern.empty()) ifd.Entries.push_back({33422, 1, k.Pattern, ""});
    TRead r;
    Read(BuildTiff({ifd}, true), r, true);
    const std::string name = k.Pattern.empty() ? "none" : std::to_string(k.Pattern[0]) + std::to_string(k.Pattern[1]);
    if (k.Filters == 0) {
      EXPECT_TRUE(r.Aborting) << name;
      EXPECT_NE(r.Reason.find("unsupported Kodak CFA pattern"), std::string::npos) << name << ": " << r.Reason;
      continue;
    }
    ASSERT_FALSE(r.Aborting) << name << ": " << r.Reason;
    TRawState s;
    TRawData d;
    d.Bytes = BuildTiff({ifd}, true);
    TCiffInfo ciff;
    ASSERT_EQ(IdentifyCamera(s, d, ciff), "") << name;
    EXPECT_EQ(s.Filters, k.Filters) << name;
  }
  // A red patch stored at the red positions of B G / G R: red with the
  // tag, blue without it.
  const auto m = Mosaic(12, 8, [](int r, int c) { return uint16_t((r & 1) && (c & 1) ? 200 : 20); });
  TTiffIfd bggr = KodakIfd(12, 8, 1, Eight(m), 8);
  bggr.Entries.push_back({33421, 3, {2, 2}, ""});
  bggr.Entries.push_back({33422, 1, {2, 1, 1, 0}, ""});
  TRead tagged, plain;
  Read(BuildTiff({bggr}, false), tagged);
  Read(BuildTiff({KodakIfd(12, 8, 1, Eight(m), 8)}, false), plain);
  ASSERT_FALSE(tagged.Aborting) << tagged.Reason;
  ASSERT_FALSE(plain.Aborting) << plain.Reason;
  const TRGB t = tagged.Image.GetPixel24(5, 3), p = plain.Image.GetPixel24(5, 3);
  EXPECT_GT(t.r, t.b + 50);
  EXPECT_GT(p.b, p.r + 50);
}

TEST(RawKodak, FilesItCannotReadFailWithAReason) {
  const int w = 8, h = 4;
  const Bytes data(w * h, 50);
  TTiffIfd strips = KodakIfd(w, h, 1, data, 8);
  for (auto& e : strips.Entries)
    if (e.Tag == 279) e.Values = {uint32_t(w * h / 2)};
  TTiffIfd shortData = KodakIfd(w, h, 0, Bytes(w * h, 1), 16);  // declares 16-bit samples, holds half
  for (auto& e : shortData.Entries)
    if (e.Tag == 279) e.Values = {uint32_t(w * h * 2)};
  struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } cases[] = {
      {"RGB photometric", BuildTiff({KodakIfd(w, h, 1, data, 8, 2)}, false),
       "KODAK DCS420: unsupported Kodak photometric interpretation 2"},
      {"12-bit samples", BuildTiff({KodakIfd(w, h, 1, data, 12)}, false), "unsupported Kodak sample size of 12 bits"},
      {"several strips", BuildTiff({strips}, false), "Kodak data in several strips (16 of 32 bytes in the first)"},
      {"16-bit data cut short", BuildTiff({shortData}, true), "truncated Kodak data"},
      {"unknown compression", BuildTiff({KodakIfd(w, h, 5, data, 8)}, false), "unsupported Kodak compression 5"},
      {"compressed", BuildTiff({KodakIfd(w, h, 65000, data, 8)}, false), "no decoder for DCS420 data"},
      {"YCbCr", BuildTiff({KodakIfd(w, h, 65000, data, 8, 6)}, false), "no decoder for DCS420 data"},
      {"32867", BuildTiff({KodakIfd(w, h, 32867, data, 8)}, false), "no decoder for DCS420 data"},
  };
  for (auto& k : cases) {
    TRead r;
    Read(k.File, r);
    EXPECT_TRUE(r.Aborting) << k.Name;
    EXPECT_NE(r.Reason.find(k.Reason), std::string::npos) << k.Name << ": " << r.Reason;
    EXPECT_TRUE(r.Image.IsEmpty()) << k.Name;
  }
}

TEST(RawKodak, CamerasWithoutAPublicLayoutAreNamed) {
  // A FUJIFILM file: big-endian TIFF at the offset stored at 84 (+ 12).
  Bytes fuji(128, 0);
  std::copy_n("FUJIFILMCCD-RAW ", 16, fuji.begin());
  fuji[87] = 128 - 12;
  {
    const Bytes tiff = BuildTiff({SensorIfd("FUJIFILM", "FinePixS2Pro", 4, 4, 1, Bytes(32, 0))}, true);
    fuji.insert(fuji.end(), tiff.begin(), tiff.end());
  }
  const auto tiff = [](const char* make, const char* model) {
    return BuildTiff({SensorIfd(make, model, 8, 4, 1, Bytes(64, 0))}, false);
  };
  struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } cases[] = {
      {"DC20 by size", Bytes(124928, 0), "camera raw of Kodak DC20: no decoder for DC20 data"},
      {"DC20 low resolution", Bytes(62464, 0), "camera raw of Kodak DC20: no decoder for DC20 data"},
      {"DC40", tiff("KODAK", "Digital Camera 40"), "no decoder for Digital Camera 40 data"},
      {"DC50", tiff("KODAK", "DC50"), "no decoder for DC50 data"},
      {"DC120", tiff("KODAK", "DC120"), "no decoder for DC120 data"},
      {"FinePixS2Pro", fuji, "camera raw of FUJIFILM FinePixS2Pro: no decoder for FinePixS2Pro data"},
      {"C5050Z", tiff("OLYMPUS", "C5050Z"), "no decoder for C5050Z data"},
      {"C8080WZ", tiff("OLYMPUS", "C8080WZ"), "no decoder for C8080WZ data"},
      {"QV-5700 by size", Bytes(6218368, 0), "camera raw of Casio QV-5700: no decoder for QV-5700 data"},
      {"DSC-F828", tiff("SONY", "DSC-F828"), "camera raw of SONY DSC-F828: no decoder for DSC-F828 data"},
  };
  for (auto& k : cases) {
    TRead r;
    Read(k.File, r);
    EXPECT_TRUE(r.Aborting) << k.Name;
    EXPECT_NE(r.Reason.find(k.Reason), std::string::npos) << k.Name << ": " << r.Reason;
  }
}

TEST(RawKodak, ModelRowsSetTheirGeometry) {
  struct {
    const char* Make;
    const char* Model;
    int64_t FileSize;
    int RawWidth, RawHeight, Width, Height;
  } rows[] = {
      {"Kodak", "DC20", 124928, 512, 244, 501, 242},
      {"Kodak", "DC20", 62464, 256, 244, 249, 242},
      {"Kodak", "DC25", 124928, 512, 244, 501, 242},
      {"KODAK", "Digital Camera 40", 0, 0, 0, 756, 504},
      {"KODAK", "DC50", 0, 0, 0, 756, 504},
      {"KODAK", "DC120", 0, 0, 0, 850, 984},
  };
  for (const auto& k : rows) {
    TRawState s;
    s.Make = k.Make, s.Model = k.Model, s.FileSize = k.FileSize;
    ApplyCameraTable(s);
    SCOPED_TRACE(std::string(k.Model) + " " + std::to_string(k.FileSize));
    EXPECT_EQ(s.RawWidth, k.RawWidth);
    EXPECT_EQ(s.RawHeight, k.RawHeight);
    EXPECT_EQ(s.Width, k.Width);
    EXPECT_EQ(s.Height, k.Height);
    EXPECT_EQ(s.Loader.Load, nullptr);
  }
}
