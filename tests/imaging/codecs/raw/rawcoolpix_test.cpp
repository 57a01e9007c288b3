// The E2100 sensor dump: a file of the camera's exact size, its two fields
// of 12-bit rows, must give every sample back at its row; short or
// misplaced data fails with a reason.
#include "imaging/codecs/raw/rawcoolpix.h"

#include <gtest/gtest.h>

#include "imaging/codecs/raw/rawcameras.h"
#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "raw_builder.h"

using namespace lxraw;
using namespace rawtest;

namespace {

// The camera's full sensor size, which the camera table must give the E2100 for its loader to
// accept the data.
constexpr int kW = 1616, kH = 1204;
constexpr size_t kFileSize = 2940928, kSecondField = 0x167000;

// A 12-bit test value that differs from row to row; the 0x800 term sets the top bit on odd rows so
// the two fields cannot be mistaken for each other. Example: row 1, column 0 gives 7 + 0x800 =
// 0x807.
uint16_t Sample(int r, int c) { return uint16_t((r * 7 + c * 3 + (r & 1) * 0x800) & 0xFFF); }

// Even rows from 0, odd rows from 0x167000; the reference regions between
// and after the fields hold 0x55 bytes.
Bytes E2100File() {
  // The 0x55 filler makes any read outside the two fields give visibly wrong samples.
  Bytes f(kFileSize, 0x55);
  for (int field = 0; field < 2; ++field) {
    std::vector<uint16_t> rows;
    // Field 0 collects rows 0, 2, 4 and so on, field 1 rows 1, 3, 5 and so on: 602 rows of 1616
    // samples each.
    for (int r = field; r < kH; r += 2)
      for (int c = 0; c < kW; ++c) rows.push_back(Sample(r, c));
    const Bytes packed = PackBits(rows, 12);
    std::copy(packed.begin(), packed.end(), f.begin() + (field == 0 ? 0 : long(kSecondField)));
  }
  return f;
}

// Builds the state as identification would leave it: the table supplies geometry and loader, and
// the image holds one zeroed four-channel pixel per sensor pixel at full size.
TRawState E2100State() {
  TRawState s;
  s.Make = "NIKON", s.Model = "E2100";
  ApplyCameraTable(s);
  s.IWidth = s.Width, s.IHeight = s.Height;
  s.Image.assign(size_t(s.Width) * s.Height, {0, 0, 0, 0});
  return s;
}

}  // namespace

TEST(RawCoolpix, E2100IsKnownByItsSizeAndReportsItsGeometry) {
  TRawRead r;
  ReadRaw(E2100File(), r, true);
  ASSERT_FALSE(r.Aborting) << r.Reason;
  EXPECT_EQ(r.Params.RAW_Camera, "NIKON E2100 ");
  EXPECT_EQ(r.Params.Width, kW - 2);
  EXPECT_EQ(r.Params.Height, kH - 2);
}

TEST(RawCoolpix, E2100FieldsGiveEvenAndOddRows) {
  TRawState s = E2100State();
  ASSERT_EQ(s.Loader.Load, &LoadE2100);
  TRawData d;
  d.Bytes = E2100File();
  TProgressRec pr;
  LoadE2100(s, d, pr);
  // Each sample must sit in its own color's channel, times 4. Example: Sample(1, 0) = 0x807 is
  // read back as 0x201C.
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c)
      ASSERT_EQ(s.Image[size_t(r) * kW + c][s.Color(r, c)], Sample(r, c) * 4) << r << "," << c;
}

TEST(RawCoolpix, E2100DamagedDataFailsWithAReason) {
  struct {
    const char* Name;
    size_t Size;
    int64_t Offset;
    int RawWidth;
    const char* Reason;
  } cases[] = {
      {"second field cut short", kFileSize - 4000 - 6144 - 5072, 0, kW, "truncated E2100 data"},
      {"data offset past the fields", kFileSize, 0x20000, kW, "truncated E2100 data"},
      {"first field only", kSecondField, 0, kW, "truncated E2100 data"},
      {"other geometry", kFileSize, 0, 1600, "not the camera's 1616 x 1204"},
  };
  const Bytes whole = E2100File();
  for (const auto& k : cases) {
    TRawState s = E2100State();
    s.DataOffset = k.Offset;
    s.RawWidth = k.RawWidth;
    TRawData d;
    d.Bytes.assign(whole.begin(), whole.begin() + long(k.Size));
    TProgressRec pr;
    // The loader reports damage by throwing ERawError, so a normal return counts as a failure.
    try {
      LoadE2100(s, d, pr);
      ADD_FAILURE() << k.Name << ": no error";
    } catch (const ERawError& e) {
      EXPECT_NE(std::string(e.what()).find(k.Reason), std::string::npos) << k.Name << ": " << e.what();
    }
  }
}
