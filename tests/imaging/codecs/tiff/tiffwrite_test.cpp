// The TIFF writer on its own: the layout it chooses for each combination of
// parameters (read back from the raw file structure, not through our reader),
// page insertion, the tag value forms, PackBits, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::Get16;
using testsupport::Get32;
using testsupport::TShortStream;

struct TTag {
  uint32_t type = 0, count = 0, value = 0;
};

// One IFD of a little-endian file.
struct TIfd {
  std::map<uint32_t, TTag> tags;
  uint32_t next = 0;
  bool Has(uint32_t tag) const { return tags.count(tag) != 0; }
  uint32_t Value(uint32_t tag) const { return tags.at(tag).value; }
  // SHORT value i (inline or at the offset).
  uint32_t Short(const std::vector<uint8_t>& f, uint32_t tag, uint32_t i) const {
    const TTag& t = tags.at(tag);
    if (t.count <= 2) return i == 0 ? (t.value & 0xFFFF) : (t.value >> 16);
    return Get16(f, t.value + 2 * i);
  }
  uint32_t Long(const std::vector<uint8_t>& f, uint32_t tag, uint32_t i) const {
    const TTag& t = tags.at(tag);
    return t.count == 1 ? t.value : Get32(f, t.value + 4 * i);
  }
};

// Parses one little-endian IFD at offset `at`: a 2-byte entry count, then 12-byte entries (tag 2,
// type 2, count 4, value 4), then the 4-byte next-IFD offset at at + 2 + 12n; for example, 10
// entries at offset 8 put the next field at 130.
TIfd ReadIfd(const std::vector<uint8_t>& f, uint32_t at) {
  TIfd ifd;
  const uint32_t n = Get16(f, at);
  uint32_t prev = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = at + 2 + 12 * i;
    const uint32_t tag = Get16(f, e);
    // Strictly greater, with prev starting at 0: a duplicate tag or a tag 0 fails as well as an
    // unsorted entry. The check is needed because the map would sort the entries anyway.
    EXPECT_GT(tag, prev) << "entries must be sorted";
    prev = tag;
    ifd.tags[tag] = {Get16(f, e + 2), Get32(f, e + 4), Get32(f, e + 8)};
  }
  ifd.next = Get32(f, at + 2 + 12 * n);
  return ifd;
}

// Checks the little-endian "II" mark and the magic 42, then follows the chain from the first-IFD
// offset at byte 4.
std::vector<TIfd> ReadChain(const std::vector<uint8_t>& f) {
  std::vector<TIfd> chain;
  EXPECT_EQ(f.at(0), 'I');
  EXPECT_EQ(f.at(1), 'I');
  EXPECT_EQ(Get16(f, 2), 42u);
  uint32_t at = Get32(f, 4);
  // The cap of 10 IFDs ends a chain that loops, and each IFD offset must be word aligned.
  while (at != 0 && chain.size() < 10) {
    EXPECT_EQ(at % 2, 0u);
    chain.push_back(ReadIfd(f, at));
    at = chain.back().next;
  }
  return chain;
}

// The outcome of one write: the bytes of the stream afterwards, the abort flag the writer sets
// through the progress record, and the page count it returns.
struct TWrite {
  std::vector<uint8_t> file;
  bool aborting = false;
  int pages = 0;
};

// Writes into `into` when given, otherwise into a local stream. It always rewinds to position 0
// first, so repeated writes into one stream start from its beginning.
TWrite Write(TLXBitmap* image, TIOParamsVals& params, TLXMemoryStream* into = nullptr, bool append = false) {
  TLXMemoryStream own;
  TLXStream& s = into != nullptr ? *into : own;
  TWrite w;
  TProgressRec progress;
  progress.Aborting = &w.aborting;
  s.SetPosition(0);
  w.pages = WriteTiffStream(s, append, image, progress, params);
  TLXMemoryStream& m = into != nullptr ? *into : own;
  w.file = m.Data();
  return w;
}

// A 24-bit image whose pixel (x, y) takes entry (x + 3y) % colors of a four-entry set, so `colors`
// must be 1 to 4. With 2, pixel (1,0) gives 1 % 2 (white) and (0,1) gives 3 % 2 (also white); with
// 3, blue appears too.
std::unique_ptr<TLXBitmap> ColorImage(int w, int h, int colors) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  const TRGB set[4] = {TRGB(0, 0, 0), TRGB(255, 255, 255), TRGB(0, 0, 200), TRGB(30, 140, 70)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel24(x, y, set[(x + 3 * y) % colors]);
  return b;
}

TEST(TiffWriter, BilevelPagesFromColorImages) {
  // Exactly black and white pixels: a G4 page with white stored as 0 bits.
  auto two = ColorImage(16, 4, 2);
  TIOParamsVals p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.TIFF_Compression = 4;
  TWrite w = Write(two.get(), p);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(w.pages, 1);
  std::vector<TIfd> chain = ReadChain(w.file);
  ASSERT_EQ(chain.size(), 1u);
  // Compression 4 (Group 4) with PhotometricInterpretation 0, BitsPerSample 1 in the low half of
  // the inline SHORT, FillOrder 1 and T6Options 0.
  EXPECT_EQ(chain[0].Value(259), 4u);
  EXPECT_EQ(chain[0].Value(262), 0u);
  EXPECT_EQ(chain[0].Value(258) & 0xFFFF, 1u);
  EXPECT_EQ(chain[0].Value(266), 1u);
  EXPECT_EQ(chain[0].Value(293), 0u);

  // Three colors go through the black-and-white conversion first, then the
  // same G4 layout.
  auto three = ColorImage(16, 4, 3);
  TIOParamsVals q;
  q.BitsPerSample = 1;
  q.SamplesPerPixel = 1;
  q.TIFF_Compression = 4;
  w = Write(three.get(), q);
  ASSERT_FALSE(w.aborting);
  chain = ReadChain(w.file);
  EXPECT_EQ(chain[0].Value(259), 4u);
  EXPECT_EQ(chain[0].Value(262), 0u);

  // Uncompressed bilevel: BlackIsZero, the bits as the image holds them.
  TLXBitmap bw(10, 2, lx1g);
  bw.SetPixel1(0, 0, true);
  bw.SetPixel1(9, 1, true);
  TIOParamsVals r;
  r.BitsPerSample = 1;
  r.SamplesPerPixel = 1;
  w = Write(&bw, r);
  chain = ReadChain(w.file);
  EXPECT_EQ(chain[0].Value(259), 1u);
  EXPECT_EQ(chain[0].Value(262), 1u);
  EXPECT_FALSE(chain[0].Has(266));
  // With one strip, StripOffsets (273) holds the data offset inline.
  const uint32_t data = chain[0].Value(273);
  EXPECT_EQ(chain[0].Value(279), 4u);
  EXPECT_EQ(w.file[data] & 0x80, 0x80);
  EXPECT_EQ(w.file[data + 3] & 0x40, 0x40);
}

TEST(TiffWriter, CompressionAndPhotometricChoices) {
  // Each case gives the writer parameters and the image format, then the Compression, Photometric,
  // SamplesPerPixel, Predictor and ColorMap tags expected in the file.
  struct TCase {
    int bps, spp, compression;
    TLXPixelFormat format;
    uint32_t tagCompression, photometric, samples;
    bool predictor, colorMap;
  };
  // The library's LZW coder is installed at start-up.
  const std::vector<TCase> cases = {
      {8, 3, 1, lx24RGB, 1, 2, 3, false, false},  // CCITT asked for a color image
      {8, 3, 5, lx24RGB, 5, 2, 3, true, false},
      {8, 3, 8, lx24RGB, 32773, 2, 3, false, false},
      {8, 3, 9, lx24RGB, 8, 2, 3, true, false},  // Deflate, predicted like LZW
      {8, 1, 9, lx24RGB, 8, 3, 1, false, true},  // a palette page keeps Deflate
      {8, 1, 0, lx24RGB, 1, 3, 1, false, true},  // gray parameters, color image: palette
      {8, 1, 5, lx24RGB, 5, 3, 1, false, true},
      {8, 1, 8, lx24RGB, 32773, 3, 1, false, true},
      {8, 1, 2, lx24RGB, 1, 3, 1, false, true},
      {4, 1, 0, lx24RGB, 1, 3, 1, false, true},
      {8, 1, 0, lx8g, 1, 1, 1, false, false},
      {16, 1, 5, lx16g, 5, 1, 1, false, false},
      {8, 4, 0, lxCMYK, 1, 5, 4, false, false},
      {8, 3, 5, lxRGB48, 5, 2, 3, false, false},
  };
  // Every case starts from a 9x5 three-color image, converted only when the case names another
  // format.
  for (const TCase& c : cases) {
    auto img = ColorImage(9, 5, 3);
    if (c.format != lx24RGB) img->SetPixelFormat(c.format);
    TIOParamsVals p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.TIFF_Compression = static_cast<uint8_t>(c.compression);
    TWrite w = Write(img.get(), p);
    ASSERT_FALSE(w.aborting) << c.compression;
    const TIfd ifd = ReadChain(w.file).at(0);
    const std::string what = std::to_string(c.bps) + "/" + std::to_string(c.spp) + "/" +
                             std::to_string(c.compression) + "/" + std::to_string(c.format);
    EXPECT_EQ(ifd.Value(259), c.tagCompression) << what;
    EXPECT_EQ(ifd.Value(262), c.photometric) << what;
    EXPECT_EQ(ifd.Value(277), c.samples) << what;
    EXPECT_EQ(ifd.Has(317), c.predictor) << what;
    EXPECT_EQ(ifd.Has(320), c.colorMap) << what;
    if (c.colorMap) {
      // A ColorMap holds 3 * 2^bps SHORTs: 768 for 8 bits, 48 for 4 bits.
      EXPECT_EQ(ifd.tags.at(320).count, 3u << c.bps) << what;
    }
    EXPECT_FALSE(ifd.Has(266)) << what;
    // Group 3 options only on Group 3 pages.
    EXPECT_EQ(ifd.Has(292), c.tagCompression == 3) << what;
    // RowsPerStrip (278) must be present and positive; a missing tag makes at() throw and fails
    // the case.
    EXPECT_EQ(ifd.Value(278) > 0, true) << what;
  }
}

TEST(TiffWriter, LabPageWithLzwHasNoPredictor) {
  auto img = ColorImage(8, 3, 4);
  TIOParamsVals p;
  p.TIFF_PhotometInterpret = 7;
  p.TIFF_Compression = 5;
  TWrite w = Write(img.get(), p);
  ASSERT_FALSE(w.aborting);
  const TIfd ifd = ReadChain(w.file).at(0);
  // The photometric parameter 7 comes out in the file as 8, with LZW and no Predictor tag.
  EXPECT_EQ(ifd.Value(262), 8u);
  EXPECT_EQ(ifd.Value(259), 5u);
  EXPECT_FALSE(ifd.Has(317));
}

// Page widths 4, 5 and 6 tell the pages apart. Index 5 yields [4,5], index 1 yields [4,6,5], and
// index 0 yields [6,4,6,5].
TEST(TiffWriter, InsertsPagesIntoTheChain) {
  TLXMemoryStream file;
  auto a = ColorImage(4, 4, 2), b = ColorImage(5, 4, 3), c = ColorImage(6, 4, 4);
  TIOParamsVals p;
  EXPECT_EQ(Write(a.get(), p, &file).pages, 1);
  p.TIFF_ImageIndex = 5;  // past the end: appended last
  EXPECT_EQ(Write(b.get(), p, &file, true).pages, 2);
  p.TIFF_ImageIndex = 1;  // between the first and the second
  TWrite w = Write(c.get(), p, &file, true);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(w.pages, 3);
  std::vector<TIfd> chain = ReadChain(w.file);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].Value(256), 4u);
  EXPECT_EQ(chain[1].Value(256), 6u);
  EXPECT_EQ(chain[2].Value(256), 5u);
  p.TIFF_ImageIndex = 0;  // in front of the first
  EXPECT_EQ(Write(c.get(), p, &file, true).pages, 4);
  // The last Write result is not kept, so the chain is read straight from the shared stream.
  chain = ReadChain(file.Data());
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[0].Value(256), 6u);
  EXPECT_EQ(chain[1].Value(256), 4u);
}

TEST(TiffWriter, AppendRefusesOtherData) {
  // A big-endian header (built with an explicit length because of its NUL bytes), a GIF signature
  // and an empty stream. Each must be refused with zero pages and the stream left at its old size.
  for (const std::string& junk : {std::string("MM\0*\0\0\0\x08", 8), std::string("GIF89a"), std::string()}) {
    TLXMemoryStream s;
    s.Write(junk.data(), static_cast<int64_t>(junk.size()));
    auto a = ColorImage(4, 4, 2);
    TIOParamsVals p;
    TWrite w = Write(a.get(), p, &s, true);
    EXPECT_TRUE(w.aborting);
    EXPECT_EQ(w.pages, 0);
    EXPECT_EQ(w.file.size(), junk.size());
  }
}

TEST(TiffWriter, AppendToALoopingChainEndsTheLoop) {
  TLXMemoryStream file;
  auto a = ColorImage(4, 4, 2);
  TIOParamsVals p;
  Write(a.get(), p, &file);
  // Make the only IFD point at itself.
  std::vector<uint8_t> f = file.Data();
  const uint32_t ifd = Get32(f, 4);
  const uint32_t n = Get16(f, ifd);
  // The next-IFD field follows the n 12-byte entries, and writing the IFD's own offset there makes
  // the chain loop.
  file.SetPosition(ifd + 2 + 12 * n);
  file.WriteDWordLE(ifd);
  p.TIFF_ImageIndex = 9;
  TWrite w = Write(a.get(), p, &file, true);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(w.pages, 2);
  // ReadChain would stop at 10 on a loop, so a count of 2 shows the writer left the chain ending.
  EXPECT_EQ(ReadChain(w.file).size(), 2u);
}

TEST(TiffWriter, TagValueForms) {
  auto img = ColorImage(4, 2, 2);
  TIOParamsVals p;
  p.TIFF_DocName = "abc";           // inline, count 3, no NUL
  p.TIFF_PageName = "pages";        // out of line with its NUL
  p.TIFF_ImageDescription = "";     // no entry
  p.TIFF_PageNumber = 2;
  p.TIFF_PageCount = 7;
  p.TIFF_XPos = 3;
  p.SetDpiX(72);
  p.SetDpiY(150);
  std::vector<uint8_t> twelve = {1, 2, 3, 4, 5, 6, 7};  // 5-byte header + 7 = 12 bytes
  p.IPTC_Info.Add(2, 5, twelve.data(), 7);
  TWrite w = Write(img.get(), p);
  ASSERT_FALSE(w.aborting);
  TIfd ifd = ReadChain(w.file).at(0);
  EXPECT_EQ(ifd.tags.at(269).count, 4u);  // with its NUL
  // The inline value is little-endian: 'a' in the low byte, then 'b' and 'c', with the NUL in the
  // top byte.
  EXPECT_EQ(ifd.Value(269), uint32_t('a' | 'b' << 8 | 'c' << 16));
  // "pages" plus its NUL is 6 bytes, too many for the 4-byte field, so the value is an offset.
  EXPECT_EQ(ifd.tags.at(285).count, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.file[ifd.Value(285)])), "pages");
  EXPECT_FALSE(ifd.Has(270));
  // PageNumber's two SHORTs share the inline field: 2 in the low half and 7 in the high half.
  EXPECT_EQ(ifd.Short(w.file, 297, 0), 2u);
  EXPECT_EQ(ifd.Short(w.file, 297, 1), 7u);
  // XPosition 3 is stored as the rational 30000/10000, and an unset YPosition gets no entry.
  EXPECT_EQ(Get32(w.file, ifd.Value(286)), 30000u);
  EXPECT_EQ(Get32(w.file, ifd.Value(286) + 4), 10000u);
  EXPECT_FALSE(ifd.Has(287));
  EXPECT_EQ(Get32(w.file, ifd.Value(282)), 72u);
  EXPECT_EQ(Get32(w.file, ifd.Value(283)), 150u);
  // ResolutionUnit 2 goes with the whole-number dpi rationals 72 and 150.
  EXPECT_EQ(ifd.Value(296), 2u);
  // The IPTC block of 12 bytes is written as LONGs, 12 / 4 = 3, starting with the 0x1C marker.
  EXPECT_EQ(ifd.tags.at(33723).count, 3u);
  EXPECT_EQ(ifd.tags.at(33723).type, 4u);
  EXPECT_EQ(w.file[ifd.Value(33723)], 0x1C);
  EXPECT_EQ(ifd.Value(254), 0u);

  std::vector<uint8_t> eight(8, 9);
  p.IPTC_Info.Clear();
  p.IPTC_Info.Add(2, 5, eight.data(), 8);  // 13 bytes
  p.IPTC_Info.Add(2, 6, eight.data(), 0);  // empty: not written
  w = Write(img.get(), p);
  ifd = ReadChain(w.file).at(0);
  // 13 bytes round up to 4 LONGs, and the empty dataset adds nothing.
  EXPECT_EQ(ifd.tags.at(33723).count, 4u);
}

TEST(TiffWriter, ExifTagsAndSubDirectory) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Cam";
  p.EXIF_Model = "Model X100";
  p.EXIF_DateTimeOriginal = "2024:01:02 03:04:05";
  p.EXIF_ExifVersion = "0220";
  p.EXIF_ExposureTime = 0.004;
  p.EXIF_ExposureBiasValue = -0.7;
  p.EXIF_XResolution = 72.9;
  p.EXIF_ISOSpeedRatings = {200, 0};
  p.SetTIFF_Orientation(6);
  // With no image, the writer puts only the metadata tags in the IFD.
  TWrite w = Write(nullptr, p);
  ASSERT_FALSE(w.aborting);
  const TIfd ifd = ReadChain(w.file).at(0);
  EXPECT_FALSE(ifd.Has(256));  // tags only
  EXPECT_EQ(ifd.tags.at(271).count, 4u);  // with its NUL
  EXPECT_EQ(ifd.Value(271), uint32_t('C' | 'a' << 8 | 'm' << 16));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.file[ifd.Value(272)])), "Model X100");
  EXPECT_EQ(ifd.Value(274), 6u);
  EXPECT_EQ(Get32(w.file, ifd.Value(282)), 72u);
  // XResolution 72.9 is written as 72/1.
  EXPECT_EQ(Get32(w.file, ifd.Value(282) + 4), 1u);
  EXPECT_FALSE(ifd.Has(283));
  ASSERT_TRUE(ifd.Has(34665));
  // The EXIF sub-IFD is read directly from the 34665 pointer and ends its own chain.
  const TIfd exif = ReadIfd(w.file, ifd.Value(34665));
  EXPECT_EQ(exif.next, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.file[exif.Value(36867)])), "2024:01:02 03:04:05");
  // The version "0220" is stored as 4 bytes with no NUL.
  EXPECT_EQ(exif.tags.at(36864).count, 4u);
  EXPECT_EQ(Get32(w.file, exif.Value(33434)), 4000u);
  // ExposureTime 0.004 is written as 4000/1000000.
  EXPECT_EQ(Get32(w.file, exif.Value(33434) + 4), 1000000u);
  EXPECT_EQ(exif.tags.at(37380).type, 10u);
  // ExposureBias has type 10 (signed rational), and -0.7 has the numerator -700000.
  EXPECT_EQ(static_cast<int32_t>(Get32(w.file, exif.Value(37380))), -700000);
  EXPECT_EQ(exif.Value(34855), 200u);
  EXPECT_FALSE(exif.Has(36868));  // empty strings make no entry
}

TEST(TiffWriter, PackBitsRows) {
  struct TCase {
    std::vector<uint8_t> in, out;
  };
  // A header n from 0 to 127 copies the next n+1 bytes; a header above 128 read as signed, -n,
  // repeats the next byte n+1 times. Case 2 uses 0xFD = -3 for four bytes. A run of three stays a
  // literal, and case 4 uses 0xFC = -4 for five 5s.
  const std::vector<TCase> cases = {
      {{1, 2, 3}, {2, 1, 2, 3}},
      {{7, 7, 7, 7}, {0xFD, 7}},
      {{7, 7, 7}, {2, 7, 7, 7}},
      {{1, 5, 5, 5, 5, 5, 2}, {0, 1, 0xFC, 5, 0, 2}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out;
    TiffPackBitsRow(c.in.data(), static_cast<int>(c.in.size()), out);
    EXPECT_EQ(out, c.out);
  }
  // Long literal and long run stretches are split at 128.
  std::vector<uint8_t> in(300);
  for (size_t i = 0; i < 130; ++i) in[i] = static_cast<uint8_t>(i);
  for (size_t i = 130; i < 300; ++i) in[i] = 9;
  std::vector<uint8_t> out;
  TiffPackBitsRow(in.data(), 300, out);
  // 130 literals are written as header 127 and 128 bytes (out[0..128]), then header 1 and the 2
  // leftover bytes. The 170 nines become 0x81 (-127, a run of 128) at out[132] and 0xD7 (-41, a
  // run of 42) at out[134], two bytes each, for 136 in all.
  const std::vector<uint8_t> head = {127, 0, 1};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  EXPECT_EQ(out[129], 1);    // the two remaining literals
  EXPECT_EQ(out[132], 0x81);  // run of 128
  EXPECT_EQ(out[134], 0xD7);  // run of 42
  EXPECT_EQ(out.size(), 136u);
}

TEST(TiffWriter, ShortWritesAbortWithoutAnIfd) {
  for (int compression : {0, 5, 8, 9}) {
    auto img = ColorImage(64, 40, 4);
    TIOParamsVals whole;
    whole.TIFF_Compression = static_cast<uint8_t>(compression);
    // The full size from an unlimited write sets the cut points: nothing, inside the header,
    // halfway, and one byte short.
    const int64_t size = static_cast<int64_t>(Write(img.get(), whole).file.size());
    for (int64_t limit : {int64_t(0), int64_t(5), size / 2, size - 1}) {
      TShortStream s(limit);
      TIOParamsVals p;
      p.TIFF_Compression = static_cast<uint8_t>(compression);
      bool aborting = false;
      std::string reason;
      TProgressRec progress;
      progress.Aborting = &aborting;
      progress.Reason = &reason;
      EXPECT_EQ(WriteTiffStream(s, false, img.get(), progress, p), 0);
      EXPECT_TRUE(aborting) << compression << " " << limit;
      EXPECT_FALSE(reason.empty()) << compression << " " << limit;
      // Once the 8-byte header is out, its first-IFD offset must still be 0.
      if (s.Size() >= 8) {
        EXPECT_EQ(Get32(s.Data(), 4), 0u) << "no IFD linked";
      }
    }
  }
}

TEST(TiffWriter, EmptyImageAborts) {
  // A default-constructed bitmap must abort with nothing written.
  TLXBitmap empty;
  TIOParamsVals p;
  TWrite w = Write(&empty, p);
  EXPECT_TRUE(w.aborting);
  EXPECT_TRUE(w.file.empty());
}

TEST(TiffWriter, ManyStripsForLargeImages) {
  // 600 pixels * 3 bytes = 1800 bytes a row; 700 rows split into two strips of 350 rows, each 350
  // * 1800 = 630000 bytes.
  TLXBitmap img(600, 700, lx24RGB);  // 1800 bytes a row: 2 strips of 350 rows
  TIOParamsVals p;
  TWrite w = Write(&img, p);
  ASSERT_FALSE(w.aborting);
  const TIfd ifd = ReadChain(w.file).at(0);
  EXPECT_EQ(ifd.Value(278), 350u);
  EXPECT_EQ(ifd.tags.at(273).count, 2u);
  EXPECT_EQ(ifd.Long(w.file, 279, 0), 350u * 1800);
  EXPECT_EQ(ifd.Long(w.file, 279, 1), 350u * 1800);
}

}  // namespace
