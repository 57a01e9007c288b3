// The APP13 (IPTC) payload of JPEG files built and parsed byte for byte.
#include "imaging/metadata/iptcdata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(IptcApp13, BuildsThePhotoshopResource) {
  TIOParamsVals p;
  p.IPTC_Info.Add(2, 0, "\x00\x02", 2);  // record version: never written
  p.IPTC_Info.Add(2, 5, "Titles", 6);
  p.IPTC_Info.Add(2, 25, "", 0);  // no data: not written
  const std::vector<uint8_t> out = IptcBuildApp13Payload(p.IPTC_Info);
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
  const std::vector<uint8_t> b = IptcBuildApp13Payload(big.IPTC_Info);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.begin() + 35),
            (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x80, 0}));
  EXPECT_EQ(b.size(), 26u + 9 + 0x8000 + 1);

  // Nothing to write: an empty payload (the marker is then dropped).
  TIOParamsVals none;
  none.IPTC_Info.Add(2, 0, "\x00\x02", 2);
  EXPECT_TRUE(IptcBuildApp13Payload(none.IPTC_Info).empty());
}

TEST(IptcApp13, ParseRoundTripAndEdges) {
  TIOParamsVals p;
  p.IPTC_Info.Add(2, 5, "Title", 5);
  p.IPTC_Info.Add(2, 25, "key one", 7);
  std::vector<uint8_t> large(40000, 'z');
  p.IPTC_Info.Add(2, 120, large.data(), static_cast<int>(large.size()));
  const std::vector<uint8_t> payload = IptcBuildApp13Payload(p.IPTC_Info);

  TIOParamsVals q;
  q.IPTC_Info.Add(1, 1, "old", 3);
  IptcParseApp13Payload(payload.data(), payload.size(), q.IPTC_Info);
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
    IptcParseApp13Payload(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(), r.IPTC_Info);
    ASSERT_EQ(r.IPTC_Info.Count(), c.count) << c.payload;
    if (c.count > 0) {
      EXPECT_EQ(r.IPTC_Info.DataOf(c.count - 1), Bytes(c.lastData));
    }
  }
}

}  // namespace
