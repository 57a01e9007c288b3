// Casio sensor dumps known by their size: each must report the geometry its
// size holds and decode data of that size to the end; the QV-5700, whose
// sample order is not known, fails naming the camera.
#include <gtest/gtest.h>

#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "tests/imaging/codecs/raw/raw_builder.h"

using namespace rawtest;

namespace {

using TRead = TRawRead;
void Read(const Bytes& bytes, TRead& r, bool paramsOnly) { ReadRaw(bytes, r, paramsOnly); }

}  // namespace

TEST(RawCasio, SizeTableCamerasReportTheirGeometry) {
  struct {
    const char* Model;
    size_t Size;
    int Width, Height;  // visible sensor area
  } cases[] = {
      {"QV-2000UX", 1976352, 1632, 1211},
      {"QV-3*00EX", 3217760, 2080, 1547},
      {"QV-4000", 7684000, 2260, 1700},
  };
  for (const auto& k : cases) {
    TRead r;
    Read(std::vector<uint8_t>(k.Size, 0x40), r, true);
    ASSERT_FALSE(r.Aborting) << k.Model << ": " << r.Reason;
    EXPECT_EQ(r.Params.RAW_Camera, std::string("Casio ") + k.Model + " ");
    EXPECT_EQ(r.Params.Width, k.Width - 2) << k.Model;
    EXPECT_EQ(r.Params.Height, k.Height - 2) << k.Model;
  }
  TRead qv5700;
  Read(std::vector<uint8_t>(6218368, 0x40), qv5700, true);
  EXPECT_TRUE(qv5700.Aborting);
  EXPECT_EQ(qv5700.Reason, "camera raw of Casio QV-5700: no decoder for QV-5700 data");
}

TEST(RawCasio, EightBitDumpDecodesToTheEnd) {
  // Dark data with the last 40 rows bright: a wrong row length or count
  // would move the bright rows or leave them out.
  const int w = 1632, h = 1211, bright = 40;
  std::vector<uint8_t> f(size_t(w) * h, 0x10);
  std::fill(f.end() - w * bright, f.end(), 0xC0);
  TRead r;
  Read(f, r, false);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  ASSERT_EQ(r.Image.Width(), w - 2);
  ASSERT_EQ(r.Image.Height(), h - 2);
  const int firstBright = h - bright - 1;  // output rows are one above the raw rows
  for (int x : {0, 700, w - 3}) {
    const TRGB dark = r.Image.GetPixel24(x, 0);
    EXPECT_TRUE(r.Image.GetPixel24(x, firstBright - 2) == dark) << x;
    EXPECT_GT(int(r.Image.GetPixel24(x, firstBright + 1).g), int(dark.g) + 50) << x;
    EXPECT_GT(int(r.Image.GetPixel24(x, h - 3).g), int(dark.g) + 50) << x;
  }
}
