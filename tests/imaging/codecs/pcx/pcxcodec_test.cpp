// PCX and DCX: files ImageMagick and GraphicsMagick write, and hand-built
// layouts they cannot write (2- and 4-bit packed, 16-color planes), load with
// the pixels ImageMagick decodes; every depth we write is read back by
// ImageMagick; DCX pages are inserted and read by index; bad data aborts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/pcx/pcxcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::CountDiffs;
using testsupport::Get16;

struct TRead {
  TLXBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
};

std::unique_ptr<TRead> ReadPcx(const std::string& data, bool paramsOnly = false) {
  auto r = std::make_unique<TRead>();
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  ReadPcxStream(stream, r->bmp, r->params, paramsOnly, progress, static_cast<int64_t>(data.size()));
  return r;
}

std::string WritePcx(TLXBitmap& bmp, TIOParamsVals& params, bool& aborting) {
  TLXMemoryStream stream;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WritePcxStream(stream, bmp, params, progress);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// What ImageMagick decodes from a file. ImageMagick 6 shows 1-bit PCX files
// inverted (GraphicsMagick's 1-bit files too), so those go to GraphicsMagick
// when it is there.
bool PeerPixels(const std::string& file, TLXBitmap& out, bool oneBit = false) {
  if (oneBit && PeerAvailable("gm")) return PeerDecode({"gm", "convert", file, "-depth", "8", "ppm:-"}, out);
  return PeerDecode({"convert", file, "-depth", "8", "ppm:-"}, out);
}

using testsupport::Picture;  // 37 x 23 true color; with colors > 0 exactly that many colors

// A hand-built PCX: header fields and the plane lines of every row (each
// bytesPerLine long), RLE-coded byte by byte when rle (every byte as a run
// of one, so runs never help but the coding is exercised).
std::string BuildPcx(int width, int height, int bpp, int planes, int bytesPerLine, bool rle,
                     const std::vector<uint8_t>& lines, const std::vector<TRGB>& headerPalette = {}) {
  std::string h(128, '\0');
  h[0] = 10;
  h[1] = 5;
  h[2] = rle ? 1 : 0;
  h[3] = static_cast<char>(bpp);
  h[8] = static_cast<char>((width - 1) & 0xFF);
  h[9] = static_cast<char>((width - 1) >> 8);
  h[10] = static_cast<char>((height - 1) & 0xFF);
  h[11] = static_cast<char>((height - 1) >> 8);
  h[12] = 72;
  h[14] = 72;
  for (size_t i = 0; i < headerPalette.size() && i < 16; ++i) {
    h[16 + 3 * i] = static_cast<char>(headerPalette[i].r);
    h[17 + 3 * i] = static_cast<char>(headerPalette[i].g);
    h[18 + 3 * i] = static_cast<char>(headerPalette[i].b);
  }
  h[65] = static_cast<char>(planes);
  h[66] = static_cast<char>(bytesPerLine & 0xFF);
  h[67] = static_cast<char>(bytesPerLine >> 8);
  h[68] = 1;
  for (uint8_t b : lines) {
    if (rle) h.push_back(static_cast<char>(0xC1));
    h.push_back(static_cast<char>(b));
  }
  return h;
}

std::vector<TRGB> SixteenColors() {
  std::vector<TRGB> p;
  for (int i = 0; i < 16; ++i)
    p.push_back(TRGB(static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 8), static_cast<uint8_t>(i * 5)));
  return p;
}

bool HaveConvert() { return PeersAvailable({"convert"}); }

// --- reading -------------------------------------------------------------------------------

TEST(PcxFilter, PeerFilesLoadWithThePeersPixels) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
  TPeerTempDir dir;
  const std::string ppm = dir.File("src.ppm");
  TLXBitmap pic;
  Picture(pic);
  ASSERT_TRUE(WriteFileBytes(ppm, EncodePPM(pic)));
  struct TCase {
    std::vector<std::string> argv;  // the output file is appended
    int bits, planes, encoding;
  };
  const std::vector<TCase> cases = {
      {{"convert", ppm}, 8, 3, 1},                                  // 24-bit, three planes, RLE
      {{"convert", ppm, "-compress", "none"}, 8, 3, 0},             // 24-bit uncoded
      {{"convert", ppm, "-colors", "200"}, 8, 1, 1},                // 8-bit with the end palette
      {{"convert", ppm, "-colors", "9", "-compress", "none"}, 8, 1, 0},
      {{"convert", ppm, "-alpha", "set"}, 8, 4, 1},                 // four planes: the fourth is alpha
      {{"gm", "convert", ppm, "-monochrome"}, 1, 1, 1},             // 1 bit
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    if (!PeerAvailable(cases[i].argv[0].c_str())) continue;
    const std::string file = dir.File(std::string("p").append(std::to_string(i)) + ".pcx");
    std::vector<std::string> argv = cases[i].argv;
    argv.push_back(file);
    ASSERT_EQ(RunPeer(argv).ExitCode, 0);
    const std::string data = ReadFileBytes(file);
    ASSERT_EQ(data[3], cases[i].bits);
    ASSERT_EQ(data[65], cases[i].planes);
    ASSERT_EQ(data[2], cases[i].encoding);
    auto r = ReadPcx(data);
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(r->bmp.PixelFormat(), cases[i].bits == 1 ? lx1g : lx24RGB);
    TLXBitmap peer;
    ASSERT_TRUE(PeerPixels(file, peer, cases[i].bits == 1));
    EXPECT_EQ(CountDiffs(r->bmp, peer), 0);
    EXPECT_EQ(r->params.Width, 37);
    EXPECT_EQ(r->params.Height, 23);
    EXPECT_EQ(r->params.BitsPerSample, cases[i].bits);
    EXPECT_EQ(r->params.SamplesPerPixel, cases[i].planes);
  }
}

TEST(PcxFilter, HandBuiltLayoutsLoadWithThePeersPixels) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
  TPeerTempDir dir;
  const std::vector<TRGB> pal = SixteenColors();
  const int w = 11, h = 5;
  // index of pixel (x, y)
  auto index = [](int x, int y, int colors) { return (x * 3 + y * 5) % colors; };
  struct TCase {
    int bpp, planes, colors, bytesPerLine;
    bool rle;
  };
  const std::vector<TCase> cases = {
      {4, 1, 16, 6, true}, {4, 1, 16, 6, false}, {2, 1, 4, 4, true},
      {1, 4, 16, 2, true},  // 16 colors in four bit planes
      {1, 4, 16, 2, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(i);
    std::vector<uint8_t> lines;
    for (int y = 0; y < h; ++y) {
      if (c.planes == 1) {
        std::vector<uint8_t> line(c.bytesPerLine, 0);
        const int perByte = 8 / c.bpp;
        for (int x = 0; x < w; ++x)
          line[x / perByte] |= static_cast<uint8_t>(index(x, y, c.colors) << (8 - c.bpp * (x % perByte + 1)));
        lines.insert(lines.end(), line.begin(), line.end());
      } else {
        for (int p = 0; p < c.planes; ++p) {
          std::vector<uint8_t> line(c.bytesPerLine, 0);
          for (int x = 0; x < w; ++x)
            if (index(x, y, c.colors) & (1 << p)) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          lines.insert(lines.end(), line.begin(), line.end());
        }
      }
    }
    const std::string data = BuildPcx(w, h, c.bpp, c.planes, c.bytesPerLine, c.rle, lines, pal);
    auto r = ReadPcx(data);
    ASSERT_FALSE(r->aborting);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(r->bmp.GetPixel24(x, y), pal[index(x, y, c.colors)]) << x << "," << y;
    EXPECT_EQ(r->params.ColorMapCount(), c.colors);
    EXPECT_EQ(r->params.BitsPerSample, c.planes == 4 ? 4 : c.bpp);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);
    const std::string file = dir.File(std::string("h").append(std::to_string(i)) + ".pcx");
    ASSERT_TRUE(WriteFileBytes(file, data));
    TLXBitmap peer;
    ASSERT_TRUE(PeerPixels(file, peer));
    EXPECT_EQ(CountDiffs(r->bmp, peer), 0);
  }
}

TEST(PcxFilter, RunsCarryAcrossRowsAndDpiDefaults) {
  // 4 x 2, 8-bit gray palette: one run of 6 bytes covers row 0 (4 bytes of
  // bytes-per-line 4) and the first two bytes of row 1.
  std::string data = BuildPcx(4, 2, 8, 1, 4, true, {});
  data += std::string("\xC6\x07\x09\x0A", 4);
  data.push_back(0x0C);
  for (int i = 0; i < 256; ++i) data += std::string(3, static_cast<char>(i));
  data[12] = 0x2C;  // horizontal 300, vertical 0
  data[13] = 0x01;
  data[14] = 0;
  auto r = ReadPcx(data);
  ASSERT_FALSE(r->aborting);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(r->bmp.GetPixel24(x, 0), TRGB(7, 7, 7));
  EXPECT_EQ(r->bmp.GetPixel24(0, 1), TRGB(7, 7, 7));
  EXPECT_EQ(r->bmp.GetPixel24(1, 1), TRGB(7, 7, 7));
  EXPECT_EQ(r->bmp.GetPixel24(2, 1), TRGB(9, 9, 9));
  EXPECT_EQ(r->bmp.GetPixel24(3, 1), TRGB(10, 10, 10));
  EXPECT_EQ(r->params.DpiX(), LXDefaultDpi);
  EXPECT_EQ(r->params.DpiY(), LXDefaultDpi);

  data[14] = 0x96;  // vertical 150
  r = ReadPcx(data, true);
  EXPECT_EQ(r->params.DpiX(), 300);
  EXPECT_EQ(r->params.DpiY(), 150);
  EXPECT_EQ(r->params.ColorMapCount(), 256);
  EXPECT_TRUE(r->bmp.IsEmpty());  // parameters only
}

TEST(PcxFilter, BadDataAborts) {
  TLXBitmap pic;
  Picture(pic);
  TIOParamsVals params;
  bool aborting = false;
  const std::string good24 = WritePcx(pic, params, aborting);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  const std::string good8 = WritePcx(pic, params, aborting);
  ASSERT_FALSE(aborting);
  ASSERT_FALSE(ReadPcx(good24)->aborting);

  auto patched = [](std::string s, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) s[at++] = static_cast<char>(b);
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"header cut", good24.substr(0, 100)},
      {"manufacturer", patched(good24, 0, {11})},
      {"bits per pixel", patched(good24, 3, {16})},
      {"encoding", patched(good24, 2, {2})},
      {"no planes", patched(good24, 65, {0})},
      {"window upside down", patched(good24, 4, {100, 0})},
      {"absurd size", patched(good24, 8, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"uncoded but short", patched(good24, 2, {0}).substr(0, 128 + 38 * 3 * 20)},
      {"rows cut", good24.substr(0, good24.size() / 2)},
      {"8-bit without room for its palette", good8.substr(0, 600)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadPcx(data)->aborting);
  }
  // Every cut of a valid file ends without a crash.
  for (size_t n = 0; n < good8.size(); n += 7) ReadPcx(good8.substr(0, n));
}

// --- writing -------------------------------------------------------------------------------

TEST(PcxFilter, EveryDepthWeWriteIsReadByImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick not installed";
  TPeerTempDir dir;
  struct TCase {
    int bitsPerSample, samples, colors;  // colors of the picture, 0 for true color
    int bpp, planes;                     // in the header
  };
  const std::vector<TCase> cases = {
      {1, 1, 2, 1, 1},   // two colors kept
      {1, 1, 0, 1, 1},   // converted to black and white
      {4, 1, 12, 4, 1},  {8, 1, 120, 8, 1}, {8, 3, 0, 8, 3},
      {8, 4, 0, 8, 3},   // 32 from the settings: written as 24 bits
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int compression = 0; compression <= 1; ++compression) {
      const TCase& c = cases[i];
      SCOPED_TRACE(std::to_string(i) + (compression ? " rle" : " raw"));
      TLXBitmap pic;
      Picture(pic, c.colors);
      TIOParamsVals params;
      params.BitsPerSample = c.bitsPerSample;
      params.SamplesPerPixel = c.samples;
      params.PCX_Compression = static_cast<uint8_t>(compression);
      params.SetDpiX(144);
      params.SetDpiY(96);
      bool aborting = false;
      const std::string data = WritePcx(pic, params, aborting);
      ASSERT_FALSE(aborting);
      EXPECT_EQ(data[2], compression);
      EXPECT_EQ(data[3], c.bpp);
      EXPECT_EQ(data[65], c.planes);
      EXPECT_EQ(Get16(data, 66) % 2, 0u);
      EXPECT_EQ(Get16(data, 12), 144u);
      EXPECT_EQ(Get16(data, 14), 96u);
      const std::string file = dir.File("w.pcx");
      ASSERT_TRUE(WriteFileBytes(file, data));
      TLXBitmap peer;
      ASSERT_TRUE(PeerPixels(file, peer, c.bpp == 1));
      // 1-bit rows read as black and white (set bits white): the two colors
      // of a two-color picture become black (the darker) and white.
      TLXBitmap expected;
      expected.AssignImage(&pic);
      if (c.bpp == 1) expected.SetPixelFormat(lx1g);
      if (c.bpp == 1 && c.colors == 2) {
        for (int y = 0; y < pic.Height(); ++y)
          for (int x = 0; x < pic.Width(); ++x) expected.SetPixel1(x, y, pic.GetPixel24(x, y).b != 0);
      }
      EXPECT_EQ(CountDiffs(peer, expected), 0);
      auto back = ReadPcx(data);
      ASSERT_FALSE(back->aborting);
      EXPECT_EQ(CountDiffs(back->bmp, expected), 0);
    }
  }
}

TEST(PcxFilter, LineLayoutOfTheWriter) {
  // A 1-bit image 20 wide: 3 bytes of data, bytes per line 4, and every
  // coded line ends in a literal 0.
  TLXBitmap bw(20, 3, lx1g);
  for (int y = 0; y < 3; ++y) std::memcpy(bw.Scanline(y), "\x01\x02\x30", 3);
  TIOParamsVals params;
  params.BitsPerSample = 1;
  bool aborting = false;
  std::string data = WritePcx(bw, params, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(Get16(data, 66), 4u);
  EXPECT_EQ(data.substr(128), std::string("\x01\x02\x30\x00\x01\x02\x30\x00\x01\x02\x30\x00", 12));

  // Runs and bytes from 192 up are coded as pairs; runs stop at 63.
  TLXBitmap wide(70 * 8, 1, lx1g);
  std::memset(wide.Scanline(0), 0xC8, 70);
  data = WritePcx(wide, params, aborting);
  EXPECT_EQ(data.substr(128), std::string("\xFF\xC8\xC7\xC8", 4));

  // 24 bits uncoded: three planes of even(width) bytes per row.
  TLXBitmap pic;
  Picture(pic);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.PCX_Compression = 0;
  data = WritePcx(pic, params, aborting);
  EXPECT_EQ(data.size(), 128u + 23 * 3 * 38);
  EXPECT_EQ(static_cast<uint8_t>(data[128 + 1]), pic.GetPixel24(1, 0).r);
  EXPECT_EQ(static_cast<uint8_t>(data[128 + 38 + 1]), pic.GetPixel24(1, 0).g);
  EXPECT_EQ(static_cast<uint8_t>(data[128 + 76 + 1]), pic.GetPixel24(1, 0).b);

  // 4 bits: one 4-bit plane, not four bit planes.
  Picture(pic, 12);
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  data = WritePcx(pic, params, aborting);
  EXPECT_EQ(data[3], 4);
  EXPECT_EQ(data[65], 1);
  EXPECT_EQ(Get16(data, 66), 20u);  // 19 rounded up to even
}

// --- DCX -----------------------------------------------------------------------------------

// Writes page `index` of a solid color into the container held in c.
void InsertPage(TLXMemoryStream& c, int index, TRGB color, bool& aborting) {
  TLXBitmap b(5, 4, lx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) b.SetPixel24(x, y, color);
  TIOParamsVals params;
  params.DCX_ImageIndex = index;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WriteDcxStream(c, b, params, progress);
}

TRGB PageColor(TLXStream& c, int index, int* indexRead = nullptr) {
  TLXBitmap b;
  TIOParamsVals params;
  params.SetImageIndex(index);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  c.SetPosition(0);
  ReadDcxStream(c, b, params, false, progress);
  if (indexRead) *indexRead = params.ImageIndex();
  EXPECT_FALSE(aborting);
  EXPECT_EQ(params.DCX_ImageIndex, params.ImageIndex());
  return aborting ? TRGB(1, 2, 3) : b.GetPixel24(4, 3);
}

TEST(PcxFilter, DcxPagesAreInsertedAndReadByIndex) {
  const TRGB red(0, 0, 255), green(0, 255, 0), blue(255, 0, 0), white(255, 255, 255);
  TLXMemoryStream c;
  bool aborting = false;
  InsertPage(c, 0, red, aborting);  // new container
  ASSERT_FALSE(aborting);
  InsertPage(c, 1, green, aborting);  // appended
  ASSERT_FALSE(aborting);
  c.SetPosition(0);
  EXPECT_EQ(DcxPageCount(c), 2);
  InsertPage(c, 1, blue, aborting);  // before the old page 1
  ASSERT_FALSE(aborting);
  InsertPage(c, 9, white, aborting);  // beyond the end: no page
  ASSERT_FALSE(aborting);
  c.SetPosition(0);
  ASSERT_TRUE(IsDcxStream(c));
  EXPECT_EQ(DcxPageCount(c), 3);
  EXPECT_EQ(PageColor(c, 0), red);
  EXPECT_EQ(PageColor(c, 1), blue);
  int read = 0;
  EXPECT_EQ(PageColor(c, 7, &read), green);  // clamped to the last page
  EXPECT_EQ(read, 2);

  if (HaveConvert()) {
    TPeerTempDir dir;
    const std::string file = dir.File("three.dcx");
    ASSERT_TRUE(WriteFileBytes(file, std::string(c.Data().begin(), c.Data().end())));
    for (int p = 0; p < 3; ++p) {
      TLXBitmap peer;
      ASSERT_TRUE(PeerPixels(file + "[" + std::to_string(p) + "]", peer));
      EXPECT_EQ(peer.GetPixel24(2, 2), (p == 0 ? red : p == 1 ? blue : green));
    }
  }

  // Not a DCX: nothing read, nothing written.
  TLXMemoryStream other;
  other.WriteBuffer("not a dcx", 9);
  InsertPage(other, 0, red, aborting);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(other.Size(), 9);
  TLXBitmap b;
  TIOParamsVals params;
  TProgressRec progress;
  progress.Aborting = &aborting;
  aborting = false;
  other.SetPosition(0);
  ReadDcxStream(other, b, params, false, progress);
  EXPECT_TRUE(aborting);
  // An empty table has no page to read.
  TLXMemoryStream empty;
  InsertPage(empty, 3, red, aborting);
  empty.SetPosition(0);
  EXPECT_TRUE(IsDcxStream(empty));
  EXPECT_EQ(DcxPageCount(empty), 0);
  aborting = false;
  empty.SetPosition(0);
  ReadDcxStream(empty, b, params, false, progress);
  EXPECT_TRUE(aborting);
}

TEST(PcxFilter, PcxAndDcxFilesThroughTheComponent) {
  TPeerTempDir dir;
  TLumivexIO io;
  Picture(*io.Bitmap(), 12);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 1;
  for (const char* name : {"a.pcx", "a.dcx"}) {
    SCOPED_TRACE(name);
    io.SaveImageFile(dir.File(name));
    ASSERT_FALSE(io.Aborting);
    TLumivexIO back;
    back.LoadImageFile(dir.File(name));
    ASSERT_FALSE(back.Aborting);
    EXPECT_EQ(back.Params().FileType, std::string(name) == "a.pcx" ? lxftPCX : lxftDCX);
    EXPECT_EQ(CountDiffs(*back.Bitmap(), *io.Bitmap()), 0);
  }
}

}  // namespace
