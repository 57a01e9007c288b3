// ImageMagick 6 keeps a bottom-up Targa's rows as stored and only marks the
// orientation, so its decodes go through -auto-orient.
// TGA: every kind ImageMagick writes (gray, color-mapped, 16, 24 and 32 bits,
// RLE, both row orders) and hand-built layouts it cannot write load with the
// pixels ImageMagick decodes; every depth we write is read back by ImageMagick;
// the extension area and footer; bad data aborts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/tga/tgacodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxdatetime.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::CountDiffs;
using testsupport::Get16;
using testsupport::Get32;

// Holds the result of one read; the reader may allocate a mask, which the destructor frees.
struct TRead {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  ~TRead() { delete mask; }
};

// paramsOnly asks for the header and parameters without pixels; the abort flag lives inside the
// returned object, so it stays valid after the call.
std::unique_ptr<TRead> ReadTga(const std::string& data, bool paramsOnly = false) {
  auto r = std::make_unique<TRead>();
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  ReadTgaStream(stream, r->bmp, r->params, false, r->mask, paramsOnly, progress);
  return r;
}

// Resets aborting before each write so the flag reflects only this call.
std::string WriteTga(TLXBitmap& bmp, TIOParamsVals& params, const TLXMask* mask, bool& aborting) {
  TLXMemoryStream stream;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WriteTgaStream(stream, bmp, params, mask, progress);
  return std::string(stream.Data().begin(), stream.Data().end());
}

using testsupport::Picture;  // 37 x 23; colors > 0: exactly that many colors; alpha: a varied alpha channel

// The 18-byte header of a hand-built file.
std::string Header(int imageType, int depth, int width, int height, int descriptor, int mapType = 0, int mapFirst = 0,
                   int mapLength = 0, int mapEntry = 0) {
  // TGA header layout: byte 0 is the image-ID length (left 0, so the map or pixels follow at byte
  // 18), 1 the map type, 2 the image type, 3..4 the first map index, 5..6 the map length, 7 the
  // map entry bits, 12..15 width and height little-endian, 16 the pixel depth and 17 the
  // descriptor.
  std::string h(18, '\0');
  h[1] = static_cast<char>(mapType);
  h[2] = static_cast<char>(imageType);
  h[3] = static_cast<char>(mapFirst & 0xFF);
  h[4] = static_cast<char>(mapFirst >> 8);
  h[5] = static_cast<char>(mapLength & 0xFF);
  h[6] = static_cast<char>(mapLength >> 8);
  h[7] = static_cast<char>(mapEntry);
  h[12] = static_cast<char>(width & 0xFF);
  h[13] = static_cast<char>(width >> 8);
  h[14] = static_cast<char>(height & 0xFF);
  h[15] = static_cast<char>(height >> 8);
  h[16] = static_cast<char>(depth);
  h[17] = static_cast<char>(descriptor);
  return h;
}

// Values above 127 wrap to the same byte value in the char.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

bool HaveConvert() { return PeersAvailable({"convert"}); }

// --- reading -------------------------------------------------------------------------------

TEST(TgaFilter, PeerFilesLoadWithThePeersPixels) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
  TPeerTempDir dir;
  TLXBitmap pic;
  Picture(pic, 0, true);
  const std::string pam = dir.File("src.pam");
  ASSERT_TRUE(WriteFileBytes(pam, EncodePAM(pic)));
  struct TCase {
    std::vector<std::string> options;
    int imageType, depth;
    bool topDown, alpha;
    int bitsPerSample, samples;
  };
  // Image types 1 and 9 are color-mapped, 2 and 10 true color, 3 and 11 gray; types from 9 up are
  // run-length encoded, which the TGA_Compressed check relies on.
  const std::vector<TCase> cases = {
      {{"-alpha", "off"}, 2, 24, false, false, 8, 3},
      {{"-alpha", "off", "-orient", "TopLeft"}, 2, 24, true, false, 8, 3},
      {{"-alpha", "off", "-compress", "RLE"}, 10, 24, false, false, 8, 3},
      {{"-alpha", "off", "-compress", "RLE", "-orient", "TopLeft"}, 10, 24, true, false, 8, 3},
      {{}, 2, 32, false, true, 8, 4},
      {{"-compress", "RLE", "-orient", "TopLeft"}, 10, 32, true, true, 8, 4},
      {{"-alpha", "off", "-type", "grayscale"}, 3, 8, false, false, 8, 1},
      {{"-alpha", "off", "-type", "grayscale", "-compress", "RLE"}, 11, 8, false, false, 8, 1},
      {{"-alpha", "off", "-colors", "100", "-type", "palette"}, 1, 8, false, false, 8, 1},
      {{"-alpha", "off", "-colors", "100", "-type", "palette", "-compress", "RLE"}, 9, 8, false, false, 8, 1},
      {{"-alpha", "off", "-depth", "5"}, 2, 16, false, false, 5, 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(i);
    const std::string file = dir.File("p" + std::to_string(i) + ".tga");
    std::vector<std::string> argv = {"convert", pam};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(file);
    ASSERT_EQ(RunPeer(argv).ExitCode, 0);
    const std::string data = ReadFileBytes(file);
    ASSERT_EQ(data[2], c.imageType);
    ASSERT_EQ(data[16], c.depth);
    // Descriptor bit 0x20 marks rows stored top down.
    ASSERT_EQ((data[17] & 0x20) != 0, c.topDown);
    auto r = ReadTga(data);
    ASSERT_FALSE(r->aborting);
    TLXBitmap peer;
    ASSERT_TRUE(PeerDecode({"convert", file, "-auto-orient", "-depth", "8", c.alpha ? "pam:-" : "ppm:-"}, peer));
    // 16-bit files keep 5 bits per channel, so only the top 5 bits (mask 0xF8) are compared.
    EXPECT_EQ(CountDiffs(r->bmp, peer, c.depth == 16 ? 0xF8 : 0xFF, c.depth == 16 ? 0xF8 : 0xFF), 0);
    EXPECT_EQ(r->params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(r->params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r->params.TGA_Compressed, c.imageType >= 9);
    EXPECT_EQ(r->params.TGA_GrayLevel, c.imageType == 3 || c.imageType == 11);
    ASSERT_EQ(r->mask != nullptr, c.alpha);
    if (c.alpha) {
      int diffs = 0;
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
          if (r->mask->GetPixel(x, y) != peer.GetAlpha(x, y)) ++diffs;
      EXPECT_EQ(diffs, 0);
    }
  }
}

TEST(TgaFilter, HandBuiltLayouts) {
  // TRGB takes blue first, so red is (0, 0, 255).
  const TRGB red(0, 0, 255), green(0, 255, 0), blue(255, 0, 0);
  struct TCase {
    const char* name;
    std::string data;
    std::vector<TRGB> row0, row1;  // expected pixels of the two image rows
    std::vector<int> alpha0;       // expected mask row 0, empty: no mask
  };
  const std::string bgr = Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255});  // blue, green, red
  const std::vector<TCase> cases = {
      // Right to left, top down, 32 bits with alpha: rows come back mirrored.
      {"mirrored 32", Header(2, 32, 2, 2, 0x38) + Bytes({255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 0, 0, 255, 40}),
       {green, blue}, {red, red}, {20, 10}},
      // Bit 3 clear: the alpha bytes are ignored.
      {"32 without alpha bits", Header(2, 32, 2, 2, 0x20) + Bytes({255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0}),
       {blue, green}, {red, red}, {}},
      // A repeat packet of 3 spans the end of row 0 (bottom-up: the last image row).
      {"rle run across rows", Header(10, 24, 2, 2, 0) + Bytes({0x82, 0, 255, 0, 0x00, 0, 0, 255}), {green, red},
       {green, green}, {}},
      // Color map of 32-bit entries starting at index 1, read through 8-bit indices.
      {"32-bit map", Header(1, 8, 2, 2, 0x20, 1, 1, 2, 32) + Bytes({0, 0, 255, 128, 255, 0, 0, 0}) + Bytes({1, 2, 2, 1}),
       {red, blue}, {blue, red}, {128, 0}},
      // 15-bit map entries; index 7 lies outside the map and keeps the 3-3-2 cube color.
      {"16-bit map", Header(1, 8, 2, 2, 0x20, 1, 0, 2, 16) + Bytes({0x1F, 0x00, 0x00, 0x7C}) + Bytes({0, 1, 7, 0}),
       {TRGB(248, 0, 0), TRGB(0, 0, 248)}, {TRGB(252, 60, 28), TRGB(248, 0, 0)}, {}},
      // A map of an entry size we do not know is skipped: the cube colors stay.
      {"96-bit map", Header(1, 8, 2, 2, 0x20, 1, 0, 1, 96) + std::string(12, '\x40') + Bytes({0, 1, 1, 0}),
       {TRGB(60, 28, 28), TRGB(124, 28, 28)}, {TRGB(124, 28, 28), TRGB(60, 28, 28)}, {}},
      // 4 bits, two indices per byte, high nibble first.
      {"4-bit", Header(1, 4, 2, 2, 0x20, 1, 0, 3, 24) + bgr + Bytes({0x12, 0x00}), {green, red}, {blue, blue}, {}},
      // A map longer than the palette: the entries past 256 are skipped.
      {"long map", Header(1, 8, 2, 2, 0x20, 1, 250, 10, 24) + std::string(30, '\x40') + Bytes({250, 255, 0, 1}),
       {TRGB(64, 64, 64), TRGB(64, 64, 64)}, {TRGB(60, 28, 28), TRGB(124, 28, 28)}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadTga(c.data);
    ASSERT_FALSE(r->aborting);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(r->bmp.GetPixel24(x, 0), c.row0[x]) << x;
      EXPECT_EQ(r->bmp.GetPixel24(x, 1), c.row1[x]) << x;
    }
    ASSERT_EQ(r->mask != nullptr, !c.alpha0.empty());
    for (size_t x = 0; x < c.alpha0.size(); ++x) EXPECT_EQ(r->mask->GetPixel(static_cast<int>(x), 0), c.alpha0[x]);
  }
  // The long map gives ColorMap entries up to 256 only.
  EXPECT_EQ(ReadTga(cases.back().data)->params.ColorMapCount(), 10);

  // 1 bit: rows as stored, a set bit white.
  auto r = ReadTga(Header(3, 1, 10, 2, 0x20) + Bytes({0x80, 0x40, 0xFF, 0xC0}));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bmp.PixelFormat(), lx1g);
  EXPECT_TRUE(r->bmp.GetPixel1(0, 0));
  EXPECT_FALSE(r->bmp.GetPixel1(1, 0));
  EXPECT_TRUE(r->bmp.GetPixel1(9, 0));
  EXPECT_TRUE(r->bmp.GetPixel1(9, 1));

  // All alpha bytes 0 with alpha bits set: no mask.
  r = ReadTga(Header(2, 32, 1, 1, 0x28) + Bytes({1, 2, 3, 0}));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->mask, nullptr);
}

// Extension area with the given date; the footer points at it.
std::string WithExtension(int month, int day, int year) {
  // A 1x1 24-bit image of 21 bytes, after which the extension area starts.
  std::string s = Header(2, 24, 1, 1, 0) + Bytes({1, 2, 3});
  const size_t at = s.size();
  // The extension area begins with its own size, 495; the author field is at 2, the date and time
  // at 367..377, the job name at 379, the color at 471..473, the aspect ratio at 474..477 and the
  // gamma at 478..481.
  std::string e(495, '\0');
  e[0] = static_cast<char>(495 & 0xFF);
  e[1] = static_cast<char>(495 >> 8);
  std::memcpy(&e[2], "Ann", 3);
  std::memcpy(&e[379], "Job 7", 5);
  auto put = [&e](size_t i, int v) {
    e[i] = static_cast<char>(v & 0xFF);
    e[i + 1] = static_cast<char>(v >> 8);
  };
  put(367, month);
  put(369, day);
  put(371, year);
  put(373, 12);
  put(375, 30);
  put(377, 0);
  e[471] = 10;  // red
  e[472] = 20;
  e[473] = 30;
  put(474, 3);
  put(476, 2);
  put(478, 18);
  put(480, 10);
  s += e;
  std::string footer(26, '\0');
  // The footer's first four bytes hold the extension offset; the signature at 8 is followed by a
  // NUL from the zero fill.
  footer[0] = static_cast<char>(at & 0xFF);
  footer[1] = static_cast<char>(at >> 8);
  std::memcpy(&footer[8], "TRUEVISION-XFILE.", 17);
  return s + footer;
}

TEST(TgaFilter, ExtensionAreaAndDefaults) {
  auto r = ReadTga(WithExtension(3, 14, 2021));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.TGA_Author, "Ann");
  EXPECT_EQ(r->params.TGA_Descriptor, "Job 7");
  // 12:30 adds half a day plus 30 of the 1440 minutes in a day.
  EXPECT_DOUBLE_EQ(r->params.TGA_Date, LXEncodeDate(2021, 3, 14) + 0.5 + 30.0 / 1440);
  EXPECT_EQ(r->params.TGA_Background, TRGB(30, 20, 10));
  EXPECT_DOUBLE_EQ(r->params.TGA_AspectRatio, 1.5);
  EXPECT_DOUBLE_EQ(r->params.TGA_Gamma, 1.8);

  // 30 February keeps today's date; the other fields are still read.
  r = ReadTga(WithExtension(2, 30, 2021));
  // An impossible date falls back to today's date instead of aborting.
  EXPECT_DOUBLE_EQ(r->params.TGA_Date, LXDateToday());
  EXPECT_EQ(r->params.TGA_Author, "Ann");

  // No footer: defaults.
  r = ReadTga(Header(2, 24, 1, 1, 0) + Bytes({1, 2, 3}), true);
  EXPECT_FALSE(r->aborting);
  EXPECT_DOUBLE_EQ(r->params.TGA_Date, LXDateToday());
  EXPECT_DOUBLE_EQ(r->params.TGA_AspectRatio, 1.0);
  EXPECT_DOUBLE_EQ(r->params.TGA_Gamma, 2.2);
  EXPECT_EQ(r->params.TGA_Background, TRGB(0, 0, 0));
  EXPECT_TRUE(r->bmp.IsEmpty());
}

TEST(TgaFilter, BadDataAborts) {
  TLXBitmap pic;
  Picture(pic);
  TIOParamsVals params;
  bool aborting = false;
  const std::string good = WriteTga(pic, params, nullptr, aborting);  // RLE 24 bits
  ASSERT_FALSE(aborting);
  ASSERT_FALSE(ReadTga(good)->aborting);
  // The same picture written uncompressed, to cut in the middle of its raw pixel data.
  params.TGA_Compressed = false;
  const std::string raw = WriteTga(pic, params, nullptr, aborting);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"header cut", good.substr(0, 10)},
      {"image type", Header(4, 24, 2, 2, 0) + std::string(12, '\0')},
      {"pixel depth", Header(2, 7, 2, 2, 0) + std::string(12, '\0')},
      {"zero width", Header(2, 24, 0, 2, 0) + std::string(12, '\0')},
      {"absurd size", Header(2, 24, 65535, 65535, 0) + std::string(100, '\0')},
      {"absurd size, rle", Header(10, 24, 65535, 65535, 0) + std::string(100, '\0')},
      {"rle 1 bit", Header(11, 1, 8, 1, 0) + std::string(4, '\0')},
      {"map cut", Header(1, 8, 2, 2, 0, 1, 0, 256, 24) + std::string(30, '\0')},
      {"rle cut", good.substr(0, 18 + 1 + 200)},
      {"raw cut", raw.substr(0, raw.size() / 2)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadTga(data)->aborting);
  }
  // Every cut of a valid file ends without a crash.
  for (size_t n = 0; n < good.size(); n += 5) ReadTga(good.substr(0, n));
}

// --- writing -------------------------------------------------------------------------------

TEST(TgaFilter, EveryDepthWeWriteIsReadByImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
  TPeerTempDir dir;
  struct TCase {
    int bitsPerSample, samples, colors;
    bool compressed, gray, alpha;
    int depth, imageType;
  };
  // In the 32-bit alpha case compression is asked for, yet type 2 is expected, so the writer must
  // clear TGA_Compressed.
  const std::vector<TCase> cases = {
      {8, 3, 0, true, false, false, 24, 10},  {8, 3, 0, false, false, false, 24, 2},
      {8, 4, 0, true, false, true, 32, 2},    {8, 1, 100, true, false, false, 8, 9},
      {8, 1, 100, false, false, false, 8, 1}, {8, 1, 0, true, true, false, 8, 11},
      {8, 1, 0, false, true, false, 8, 3},    {4, 1, 12, true, false, false, 4, 1},
      {1, 1, 2, true, false, false, 1, 3},    {1, 1, 0, false, false, false, 1, 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(i);
    TLXBitmap pic;
    Picture(pic, c.colors, c.alpha);
    if (c.gray) {
      // Going through lx8g and back makes the picture gray while keeping it 24-bit.
      pic.SetPixelFormat(lx8g);
      pic.SetPixelFormat(lx24RGB);
    }
    TLXMask mask;
    if (c.alpha) {
      pic.AlphaChannel()->AlphaToMask(mask);
      mask.Full = false;
    }
    TIOParamsVals params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samples;
    params.TGA_Compressed = c.compressed;
    params.TGA_GrayLevel = c.gray;
    bool aborting = false;
    const std::string data = WriteTga(pic, params, c.alpha ? &mask : nullptr, aborting);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(data[2], c.imageType);
    EXPECT_EQ(data[16], c.depth);
    // The writer is expected to set the top-down bit at every depth.
    EXPECT_EQ(data[17] & 0x20, 0x20);
    EXPECT_EQ(params.TGA_Compressed, c.imageType >= 9);

    TLXBitmap expected;
    expected.AssignImage(&pic);
    // At one bit the expected image is lx1g; with two colors, pixels whose blue is nonzero become
    // white.
    if (c.depth == 1) {
      expected.SetPixelFormat(lx1g);
      if (c.colors == 2)  // the two colors become black and white
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 37; ++x) expected.SetPixel1(x, y, pic.GetPixel24(x, y).b != 0);
    }
    const std::string file = dir.File(std::string("w").append(std::to_string(i)) + ".tga");
    ASSERT_TRUE(WriteFileBytes(file, data));
    // Neither peer reads 4-bit Targa files; ImageMagick reads no 1-bit ones,
    // GraphicsMagick does.
    const bool viaGm = c.depth == 1;
    // The peer check runs unless the depth is 4, and at depth 1 only when gm is present.
    if (c.depth != 4 && (!viaGm || PeerAvailable("gm"))) {
      TLXBitmap peer;
      std::vector<std::string> argv = {"convert", file, "-auto-orient", "-depth", "8", c.alpha ? "pam:-" : "ppm:-"};
      if (viaGm) argv = {"gm", "convert", file, "-depth", "8", "ppm:-"};
      ASSERT_TRUE(PeerDecode(argv, peer));
      EXPECT_EQ(CountDiffs(peer, expected), 0);
      if (c.alpha) {
        EXPECT_EQ(peer.GetAlpha(5, 7), pic.GetAlpha(5, 7));
      }
    }
    auto back = ReadTga(data);
    ASSERT_FALSE(back->aborting);
    EXPECT_EQ(CountDiffs(back->bmp, expected), 0);
    EXPECT_EQ(back->mask != nullptr, c.alpha);
  }
}

TEST(TgaFilter, RunLengthPacketsHeaderAndExtensionOfTheWriter) {
  TLXBitmap row(200, 1, lx24RGB);
  for (int x = 0; x < 200; ++x) row.SetPixel24(x, 0, TRGB(static_cast<uint8_t>(x), 1, 2));
  TIOParamsVals params;
  params.TGA_ImageName = "abc";
  params.TGA_AspectRatio = 1.5;
  params.TGA_Gamma = 2.2;
  params.TGA_Author = std::string(60, 'a');
  params.TGA_Date = LXEncodeDate(2020, 2, 29) + 0.75;
  params.TGA_Background = TRGB(3, 2, 1);
  bool aborting = false;
  std::string data = WriteTga(row, params, nullptr, aborting);
  ASSERT_FALSE(aborting);
  // ID length 4: "abc" and its NUL.
  EXPECT_EQ(data[0], 4);
  EXPECT_EQ(data.substr(18, 4), std::string("abc\0", 4));
  // Pixel data starts after the 18-byte header and the 4 ID bytes; 200 distinct pixels become
  // literals of 127 and 73, each count stored minus one.
  size_t at = 22;
  EXPECT_EQ(static_cast<uint8_t>(data[at]), 126);  // literal of 127
  at += 1 + 127 * 3;
  EXPECT_EQ(static_cast<uint8_t>(data[at]), 72);   // literal of 73
  at += 1 + 73 * 3;
  const size_t extension = at;
  // The footer starts 26 bytes from the end, and its first four bytes hold the extension offset.
  EXPECT_EQ(Get32(data, data.size() - 26), extension);
  EXPECT_EQ(data.substr(data.size() - 18), std::string("TRUEVISION-XFILE.\0", 18));
  EXPECT_EQ(Get16(data, extension), 495u);
  // The 60-character author is cut to 40 characters plus a NUL.
  EXPECT_EQ(data.substr(extension + 2, 41), std::string(40, 'a') + '\0');
  EXPECT_EQ(Get16(data, extension + 367), 2u);
  EXPECT_EQ(Get16(data, extension + 369), 29u);
  EXPECT_EQ(Get16(data, extension + 371), 2020u);
  // 0.75 of a day is hour 18.
  EXPECT_EQ(Get16(data, extension + 373), 18u);
  // An aspect of 1.5 is stored as 15000/10000 and a gamma of 2.2 as 22000/10000.
  EXPECT_EQ(Get16(data, extension + 474), 15000u);
  EXPECT_EQ(Get16(data, extension + 476), 10000u);
  EXPECT_EQ(Get16(data, extension + 478), 22000u);
  EXPECT_EQ(data.substr(extension + 470, 4), Bytes({0, 1, 2, 3}));
  auto back = ReadTga(data);
  EXPECT_EQ(back->params.TGA_ImageName, "abc");
  EXPECT_DOUBLE_EQ(back->params.TGA_Date, params.TGA_Date);
  EXPECT_EQ(back->params.TGA_Background, params.TGA_Background);

  // 129 equal pixels: a repeat packet of 128 and a literal of 1.
  TLXBitmap same(129, 1, lx24RGB);
  params.TGA_ImageName.clear();
  data = WriteTga(same, params, nullptr, aborting);
  // The expectations place pixel data at offset 19, one byte after the header; 0xFF is a repeat of
  // 128 followed by one pixel, and 0x00 is a literal of 1.
  EXPECT_EQ(data.substr(19, 8), Bytes({255, 0, 0, 0, 0, 0, 0, 0}));

  // 4 bits clear TGA_Compressed; lx1g at SamplesPerPixel 3 is black and white 24-bit;
  // other formats write nothing.
  TLXBitmap pic;
  Picture(pic, 12);
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  params.TGA_Compressed = true;
  data = WriteTga(pic, params, nullptr, aborting);
  // At 4 bits the writer produces color-mapped type 1, uncompressed, with a 16-entry map.
  EXPECT_EQ(data[2], 1);
  EXPECT_EQ(data[16], 4);
  EXPECT_FALSE(params.TGA_Compressed);
  EXPECT_EQ(params.ColorMapCount(), 16);
  TLXBitmap bw(3, 1, lx1g);
  bw.SetPixel1(1, 0, true);
  params.SamplesPerPixel = 3;
  params.BitsPerSample = 8;
  params.TGA_Compressed = false;
  data = WriteTga(bw, params, nullptr, aborting);
  EXPECT_EQ(data[16], 24);
  // At 3 samples the 1-bit image is written as 24-bit black and white; only pixel 1 is white.
  EXPECT_EQ(data.substr(19, 9), Bytes({0, 0, 0, 255, 255, 255, 0, 0, 0}));
  TLXBitmap gray(3, 1, lx8g);
  // lx8g at SamplesPerPixel 3 writes nothing, yet is not an abort.
  EXPECT_TRUE(WriteTga(gray, params, nullptr, aborting).empty());
  EXPECT_FALSE(aborting);
}

TEST(TgaFilter, TgaFilesThroughTheComponent) {
  TPeerTempDir dir;
  TLumivexIO io;
  Picture(*io.Bitmap(), 0, true);
  io.Bitmap()->SetPixelFormat(lx8g);  // converted to lx24RGB by the saver
  // The alpha value 7 at (1, 1) must survive the round trip through the file.
  io.Bitmap()->SetAlpha(1, 1, 7);
  io.SaveImageFile(dir.File("a.tga"));
  ASSERT_FALSE(io.Aborting);
  TLumivexIO back;
  back.LoadImageFile(dir.File("a.tga"));
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(back.Params().FileType, lxftTGA);
  // The alpha channel makes the saved file 4 samples per pixel.
  EXPECT_EQ(back.Params().SamplesPerPixel, 4);
  EXPECT_EQ(CountDiffs(*back.Bitmap(), *io.Bitmap()), 0);
  ASSERT_TRUE(back.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(back.Bitmap()->GetAlpha(1, 1), 7);
  EXPECT_EQ(back.Bitmap()->GetAlpha(3, 2), io.Bitmap()->GetAlpha(3, 2));
}

}  // namespace
