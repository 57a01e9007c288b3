// TIFF reader on hand-built files: every pixel layout of the conversion
// table in both byte orders, strips, tiles and planes, the IFD chain and
// page selection, the tags copied into the parameters (EXIF sub-directory,
// maker note, resolution), and bad input ending in Aborting.
#include "imaging/codecs/tiff/tiffread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/io/iolzwhooks.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/metadata/exif.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/imaging/codecs/tiff_builder.h"

namespace {

using tifftest::Bytes;
using tifftest::TiffBuilder;

// Holds what one read produces: the image, the filled parameters, the alpha mask if the read
// creates one, and the abort flag and reason that the progress record points at. The destructor
// deletes whatever mask the read leaves here, so a test never frees it itself.
struct Result {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  std::string reason;
  // Starts at -1 so a read that never stores the page count shows up; the three-page tests expect
  // 3 here.
  int count = -1;
  ~Result() { delete mask; }
};

// The defaults read page 0, converted to 24-bit RGB, with pixels, alpha and no thumbnail limit;
// each test changes only the fields it needs through designated initializers.
struct ReadOptions {
  int index = 0;
  bool native = false;
  bool paramsOnly = false;
  bool thumbnail = false;
  bool noAlpha = false;
  // Runs after the page index and the native flag are stored, so it can override them or install
  // hooks such as TIFF_LZWDecompFunc or TIFF_EnableAdjustOrientation before the read starts.
  std::function<void(TIOParamsVals&)> setup = nullptr;
};

// Wraps the file bytes in a memory stream and calls ReadTiffStream with the options. Aborting and
// Reason point into the returned Result, so failures stay readable after the call. The Result
// lives on the heap because the progress record holds pointers to its fields.
std::unique_ptr<Result> Read(const std::string& file, const ReadOptions& o = {}) {
  auto r = std::make_unique<Result>();
  r->params.TIFF_ImageIndex = o.index;
  r->params.IsNativePixelFormat = o.native;
  if (o.setup) o.setup(r->params);
  TLXMemStream stream(file.data(), int64_t(file.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  progress.Reason = &r->reason;
  ReadTiffStream(&r->bmp, stream, r->count, o.thumbnail, o.noAlpha, true, r->mask, o.paramsOnly, progress,
                 &r->params);
  return r;
}

// Formats a color as six lowercase hex digits, for example r=10, g=20, b=30 gives "0a141e", so
// whole rows compare as strings with readable failure output.
std::string Hex(TRGB c) {
  char b[16];
  std::snprintf(b, sizeof b, "%02x%02x%02x", c.r, c.g, c.b);
  return b;
}

// Pixels of the image as rrggbb strings, row by row.
std::vector<std::string> Pixels(TLXBitmap& bmp) {
  std::vector<std::string> out;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) out.push_back(Hex(bmp.PixelAsRGB(x, y)));
  return out;
}

// --- pixel layouts -----------------------------------------------------------

struct LayoutCase {
  // Names the case in SCOPED_TRACE together with the byte order and the native flag.
  const char* name;
  uint32_t bits, samples, photometric;
  Bytes data;  // 2 x 2 pixels, rows packed as the file holds them (little-endian 16-bit)
  // The four pixels as rrggbb strings after conversion to RGB, row by row; the same strings must
  // come out whether or not the native format is kept.
  std::vector<std::string> expect;
  // The pixel format expected when IsNativePixelFormat is set; without it every case must come out
  // as lx24RGB.
  TLXPixelFormat nativeFormat;
  uint32_t extraSamples = 0;
};

// Swaps each pair of bytes, turning the little-endian 16-bit samples of a case into big-endian
// file bytes, for example {0x00, 0x12} becomes {0x12, 0x00}. A trailing odd byte stays in place.
Bytes Swap16(const Bytes& b) {
  Bytes o = b;
  for (size_t i = 0; i + 1 < o.size(); i += 2) std::swap(o[i], o[i + 1]);
  return o;
}

// Eleven layouts, each read in both byte orders and with and without the native format, 44 reads
// in all. Worked values: WhiteIsZero 100 gives 255 - 100 = 0x9b. 4-bit rows hold 2 pixels in one
// byte, so 0x0F gives 0 and 15, shown as f0. 6-bit rows take 2 bytes: 0xFC 0x10 starts 111111 then
// 000001, giving ff and 04. 16-bit samples keep their high byte, so 0x1234 becomes 12. CMYK with
// C=255 gives 00ffff.
TEST(TiffReadLayout, EveryConversionInBothByteOrders) {
  const std::vector<LayoutCase> cases = {
      {"rgb8", 8, 3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}, {"ff0000", "00ff00", "0000ff", "0a141e"}, lx24RGB},
      {"gray8-black-is-zero", 8, 1, 1, {0, 100, 200, 255}, {"000000", "646464", "c8c8c8", "ffffff"}, lx8g},
      {"gray8-white-is-zero", 8, 1, 0, {0, 100, 200, 255}, {"ffffff", "9b9b9b", "373737", "000000"}, lx8g},
      {"gray4", 4, 1, 1, {0x0F, 0x80}, {"000000", "f0f0f0", "808080", "000000"}, lx24RGB},
      {"gray6", 6, 1, 1, {0xFC, 0x10, 0x00, 0x00}, {"ffffff", "040404", "000000", "000000"}, lx24RGB},
      {"gray16", 16, 1, 1, {0x00, 0x12, 0xFF, 0xFF, 0x34, 0x00, 0x00, 0x80}, {"121212", "ffffff", "000000", "808080"}, lx16g},
      {"gray16-white-is-zero", 16, 1, 0, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, {"ffffff", "000000", "7f7f7f", "808080"}, lx16g},
      {"rgb16", 16, 3, 2, {0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {"ff0000", "00ff00", "0000ff", "12569a"}, lxRGB48},
      {"gray8-alpha", 8, 2, 1, {10, 255, 20, 0, 30, 128, 40, 1}, {"0a0a0a", "141414", "1e1e1e", "282828"}, lx24RGB},
      {"cmyk8", 8, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 255, 255, 0}, {"ffffff", "00ffff", "000000", "ff0000"}, lxCMYK},
      {"rgba8", 8, 4, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4}, {"ff0000", "00ff00", "0000ff", "010203"}, lx24RGB},
  };
  // Each combination gets its own trace, so a failure names the layout, the byte order and the
  // native flag.
  for (const LayoutCase& c : cases) {
    for (bool be : {false, true}) {
      for (bool native : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (be ? " MM" : " II") + (native ? " native" : ""));
        TiffBuilder t(be);
        t.Image(2, 2, c.bits, c.samples, c.photometric);
        // Only 16-bit samples depend on the byte order; 8-bit data and rows packed below 8 bits
        // are the same bytes in "II" and "MM" files.
        t.Strips({c.bits == 16 && be ? Swap16(c.data) : c.data});
        auto r = Read(t.Build(), {.native = native});
        ASSERT_FALSE(r->aborting);
        ASSERT_EQ(r->bmp.Width(), 2);
        ASSERT_EQ(r->bmp.Height(), 2);
        EXPECT_EQ(r->bmp.PixelFormat(), native ? c.nativeFormat : lx24RGB);
        EXPECT_EQ(Pixels(r->bmp), c.expect);
        EXPECT_EQ(r->params.Width, 2);
        // The parameters report the samples stored in the file, alpha included (4 for rgba8, 2 for
        // gray8-alpha), even though the bitmap holds no alpha.
        EXPECT_EQ(r->params.SamplesPerPixel, int(c.samples));
      }
    }
  }
}

// The native formats keep the file values: CMYK bytes are stored as 255 - v, so 10 becomes 245.
// 16-bit gray is turned into host order, and for WhiteIsZero it is also bitwise inverted:
// big-endian 0x12 0x34 is 0x1234, whose complement is 0xEDCB.
TEST(TiffReadLayout, NativeFormatsKeepTheFileValues) {
  {  // CMYK holds the inverted bytes.
    TiffBuilder t;
    t.Image(1, 1, 8, 4, 5);
    t.Strips({{10, 20, 30, 40}});
    auto r = Read(t.Build(), {.native = true});
    ASSERT_EQ(r->bmp.PixelFormat(), lxCMYK);
    const uint8_t* p = r->bmp.Scanline(0);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{245, 235, 225, 215}));
  }
  {  // 16-bit gray in host order, WhiteIsZero bitwise inverted.
    TiffBuilder t(true);
    t.Image(2, 1, 16, 1, 0);
    t.Strips({{0x12, 0x34, 0xFF, 0x00}});
    auto r = Read(t.Build(), {.native = true});
    ASSERT_EQ(r->bmp.PixelFormat(), lx16g);
    EXPECT_EQ(r->bmp.GetPixel16(0, 0), 0xEDCB);
    EXPECT_EQ(r->bmp.GetPixel16(1, 0), 0x00FF);
  }
  {  // RGB48 in host order.
    TiffBuilder t(true);
    t.Image(1, 1, 16, 3, 2);
    t.Strips({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}});
    auto r = Read(t.Build(), {.native = true});
    ASSERT_EQ(r->bmp.PixelFormat(), lxRGB48);
    const TRGB48 p = r->bmp.GetPixel48(0, 0);
    EXPECT_EQ(p.r, 0x1234);
    EXPECT_EQ(p.g, 0x5678);
    EXPECT_EQ(p.b, 0x9ABC);
  }
}

// The color map holds 3 x 256 SHORT values, all reds first, then all greens, then all blues, so
// index 2 takes green from map[258] and blue from map[514]. Its high bytes 0x80 and 0x40 give
// "008040". The converted read and the lx8p read must show the same colors.
TEST(TiffReadLayout, PaletteWithAndWithoutNativeFormat) {
  for (bool be : {false, true}) {
    TiffBuilder t(be);
    t.Image(3, 1, 8, 1, 3);
    std::vector<uint32_t> map(3 * 256, 0);
    // 16-bit values: only the high byte counts.
    map[1] = 0xFF00;        // red of 1
    map[256 + 2] = 0x8000;  // green of 2
    map[512 + 2] = 0x4000;  // blue of 2
    t.Short(320, map);
    t.Strips({{0, 1, 2}});
    auto rgb = Read(t.Build());
    EXPECT_EQ(Pixels(rgb->bmp), (std::vector<std::string>{"000000", "ff0000", "008040"}));
    // The parameters keep the map as 256 8-bit entries; red 0xFF00 of index 1 becomes 255.
    ASSERT_EQ(rgb->params.ColorMapCount(), 256);
    EXPECT_EQ(rgb->params.ColorMap()[1].r, 255);
    auto pal = Read(t.Build(), {.native = true});
    ASSERT_EQ(pal->bmp.PixelFormat(), lx8p);
    EXPECT_EQ(pal->bmp.GetPixel8(2, 0), 2);
    EXPECT_EQ(Pixels(pal->bmp), Pixels(rgb->bmp));
  }
}

// A 1-bit palette has 2 entries per channel, so the map is reds {10, 200}, greens {20, 210} and
// blues {30, 220}. Since no value reaches 256 they are used as 8-bit values, not by their high
// byte. The byte 0x40 starts with bits 0 and 1, so the two pixels take index 0 and then index 1.
TEST(TiffReadLayout, PaletteValuesBelow256AreTakenAsTheyAre) {
  TiffBuilder t;
  t.Image(2, 1, 1, 1, 3);
  t.Short(320, {10, 200, 20, 210, 30, 220});
  t.Strips({{0x40}});
  auto r = Read(t.Build());
  EXPECT_EQ(Pixels(r->bmp), (std::vector<std::string>{"0a141e", "c8d2dc"}));
}

// The row 0xF0 0x40 holds bits 1111 0000 01 for the 10 pixels, so pixels 0 and 9 share a value and
// pixel 4 has the other. With photometric 1 a set bit is white, and GetPixel1 is true at 0 and 9.
// Photometric 0 and 2 give the reverse, and both report TIFF_PhotometInterpret 0.
TEST(TiffReadLayout, BilevelPolaritiesAndRgbBilevel) {
  // 10 pixels wide: rows of 2 bytes.
  const Bytes row = {0xF0, 0x40};
  struct Case {
    int photometric;
    bool whiteFirst;
  } cases[] = {{0, false}, {1, true}, {2, false}};  // photometric 2 is read as WhiteIsZero
  for (const Case& c : cases) {
    TiffBuilder t;
    t.Image(10, 1, 1, 1, uint32_t(c.photometric));
    t.Strips({row});
    auto r = Read(t.Build());
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bmp.PixelFormat(), lx1g);
    EXPECT_EQ(r->bmp.GetPixel1(0, 0), c.whiteFirst) << c.photometric;
    EXPECT_EQ(r->bmp.GetPixel1(4, 0), !c.whiteFirst);
    EXPECT_EQ(r->bmp.GetPixel1(9, 0), c.whiteFirst);
    EXPECT_EQ(r->params.TIFF_PhotometInterpret, c.photometric == 1 ? 1 : 0);
  }
}

// Pixel 0 of the first block has alpha 77 and pixel 1 has 255, so the mask is not Full. The
// noAlpha read creates no mask but must give the same colors. The palette block writes an
// ExtraSamples value of 2 and keeps the alpha bytes 9 and 200 unchanged.
TEST(TiffReadLayout, AlphaSamplesGoToTheMask) {
  {  // RGB with a fourth sample and no ExtraSamples tag.
    TiffBuilder t;
    t.Image(2, 1, 8, 4, 2);
    t.Strips({{1, 2, 3, 77, 4, 5, 6, 255}});
    auto r = Read(t.Build());
    ASSERT_NE(r->mask, nullptr);
    EXPECT_EQ(r->mask->Scanline(0)[0], 77);
    EXPECT_EQ(r->mask->Scanline(0)[1], 255);
    EXPECT_FALSE(r->mask->Full);
    auto n = Read(t.Build(), {.noAlpha = true});
    EXPECT_EQ(n->mask, nullptr);
    EXPECT_EQ(Pixels(n->bmp), Pixels(r->bmp));
  }
  {  // Palette with an alpha sample: stored unchanged.
    TiffBuilder t;
    t.Image(2, 1, 8, 2, 3);
    std::vector<uint32_t> map(768, 0);
    map[1] = 0xFFFF;
    t.Short(320, map);
    t.Short(338, {2});
    t.Strips({{1, 9, 0, 200}});
    auto r = Read(t.Build());
    ASSERT_NE(r->mask, nullptr);
    EXPECT_EQ(r->mask->Scanline(0)[0], 9);
    EXPECT_EQ(r->mask->Scanline(0)[1], 200);
    EXPECT_EQ(Pixels(r->bmp), (std::vector<std::string>{"ff0000", "000000"}));
  }
  {  // Associated alpha: the colors are divided by alpha again.
    // ExtraSamples 1: each color is multiplied back by 255 / alpha and rounded. For example 64 at
    // alpha 128 gives 127.5, shown as 0x80, and 32 gives 63.75, shown as 0x40. Alpha 0 gives black
    // and alpha 255 leaves 200, 100, 50 as they are.
    TiffBuilder t;
    t.Image(3, 1, 8, 4, 2);
    t.Short(338, {1});
    t.Strips({{64, 32, 0, 128, 9, 9, 9, 0, 200, 100, 50, 255}});
    auto r = Read(t.Build());
    ASSERT_FALSE(r->aborting) << r->reason;
    ASSERT_NE(r->mask, nullptr);
    EXPECT_EQ(Pixels(r->bmp), (std::vector<std::string>{"804000", "000000", "c86432"}));
    EXPECT_EQ(r->mask->Scanline(0)[0], 128);
    EXPECT_EQ(r->mask->Scanline(0)[1], 0);
    EXPECT_EQ(r->mask->Scanline(0)[2], 255);
  }
  // Big-endian 16-bit gray 0x4000 with alpha 0x8000. As associated alpha (1) the gray is divided
  // by one half, giving 0x80. As unassociated alpha (2) its high byte 0x40 is kept. In both cases
  // the mask holds the high byte of alpha, 0x80.
  for (uint32_t extra : {1u, 2u}) {  // 16-bit gray with alpha, "MM"
    SCOPED_TRACE(extra);
    TiffBuilder t(true);
    t.Image(2, 1, 16, 2, 1);
    t.Short(338, {extra});
    t.Strips({{0x40, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}});
    auto r = Read(t.Build());
    ASSERT_FALSE(r->aborting) << r->reason;
    ASSERT_NE(r->mask, nullptr);
    EXPECT_EQ(Pixels(r->bmp)[0], extra == 1 ? "808080" : "404040");
    EXPECT_EQ(Pixels(r->bmp)[1], "ffffff");
    EXPECT_EQ(r->mask->Scanline(0)[0], 0x80);
    EXPECT_EQ(r->mask->Scanline(0)[1], 0xFF);
  }
}

// --- layouts of the data -------------------------------------------------------

Bytes Gradient(int w, int h, int samples) {
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < samples; ++s) b.push_back(uint8_t(x * 7 + y * 13 + s * 50));
  return b;
}

// The size 21 x 19 divides evenly into none of the layouts below, so the last strip, the edge
// tiles and the last planar strip are all partial. Each layout must give exactly the pixels of the
// single-strip reference.
TEST(TiffReadData, StripsTilesAndPlanesGiveTheSameImage) {
  const int w = 21, h = 19;
  const Bytes px = Gradient(w, h, 3);
  TiffBuilder one;
  one.Image(w, h, 8, 3, 2);
  // RowsPerStrip 0xFFFFFFFF exceeds the height, so all 19 rows form one strip.
  one.Long(278, {0xFFFFFFFF});  // one strip
  one.Strips({px});
  auto ref = Read(one.Build());
  ASSERT_FALSE(ref->aborting);

  // Strips of 4 rows, the last one short.
  TiffBuilder strips(true);
  strips.Image(w, h, 8, 3, 2);
  strips.Short(278, {4});
  std::vector<Bytes> parts;
  // Five strips start at rows 0, 4, 8, 12 and 16; the last holds only rows 16 to 18.
  for (int y = 0; y < h; y += 4)
    parts.emplace_back(px.begin() + y * w * 3, px.begin() + std::min(h, y + 4) * w * 3);
  strips.Strips(parts);
  auto s = Read(strips.Build());
  EXPECT_FALSE(s->aborting);
  EXPECT_EQ(Pixels(s->bmp), Pixels(ref->bmp));

  // 16 x 16 tiles: edge tiles hang over the image.
  TiffBuilder tiles;
  tiles.Image(w, h, 8, 3, 2);
  tiles.Long(322, {16});
  tiles.Long(323, {16});
  std::vector<Bytes> tl;
  for (int ty = 0; ty < h; ty += 16)
    for (int tx = 0; tx < w; tx += 16) {
      // Bytes outside the image keep the filler 0xEE. The 21 x 19 image needs 2 x 2 tiles, so any
      // filler byte that reached the bitmap would break the comparison with the reference.
      Bytes tile(16 * 16 * 3, 0xEE);
      for (int y = 0; y < 16 && ty + y < h; ++y)
        for (int x = 0; x < 16 && tx + x < w; ++x)
          for (int c = 0; c < 3; ++c) tile[size_t((y * 16 + x) * 3 + c)] = px[size_t(((ty + y) * w + tx + x) * 3 + c)];
      tl.push_back(tile);
    }
  tiles.Tiles(tl);
  auto t = Read(tiles.Build());
  EXPECT_FALSE(t->aborting);
  EXPECT_EQ(Pixels(t->bmp), Pixels(ref->bmp));

  // Planar configuration 2, two strips per plane.
  TiffBuilder planar;
  planar.Image(w, h, 8, 3, 2);
  planar.Short(284, {2});
  planar.Short(278, {10});
  std::vector<Bytes> planes;
  // Strips go plane by plane: red rows 0-9 and 10-18, then green, then blue, six strips in all.
  for (int c = 0; c < 3; ++c)
    for (int y0 = 0; y0 < h; y0 += 10) {
      Bytes p;
      for (int y = y0; y < std::min(h, y0 + 10); ++y)
        for (int x = 0; x < w; ++x) p.push_back(px[size_t((y * w + x) * 3 + c)]);
      planes.push_back(p);
    }
  planar.Strips(planes);
  auto p = Read(planar.Build());
  EXPECT_FALSE(p->aborting);
  EXPECT_EQ(p->params.TIFF_PlanarConf, 2);
  EXPECT_EQ(Pixels(p->bmp), Pixels(ref->bmp));

  // One sample of 1 or 4 bits marked as separate planes reads as the same
  // rows without the mark.
  for (int bits : {1, 4}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit gray");
    Bytes rows;
    for (int y = 0; y < h; ++y) {
      Bytes r(size_t((w * bits + 7) / 8), 0);
      for (int x = 0; x < w; ++x) {
        // Keeps the top bits of the red sample as the gray value; for 4 bits, 0x53 gives 5.
        const int v = px[size_t((y * w + x) * 3)] >> (8 - bits);
        // Packs most significant bit first. For 4 bits, pixel 3 lands in byte 1 with shift 8 - 4 -
        // 4 = 0, the low nibble. A 21-pixel row takes 3 bytes at 1 bit and 11 bytes at 4 bits.
        r[size_t(x * bits / 8)] |= uint8_t(v << (8 - bits - (x * bits) % 8));
      }
      rows.insert(rows.end(), r.begin(), r.end());
    }
    TiffBuilder plain, marked;
    plain.Image(w, h, bits, 1, 1);
    marked.Image(w, h, bits, 1, 1);
    marked.Short(284, {2});
    plain.Strips({rows});
    marked.Strips({rows});
    auto a1 = Read(plain.Build());
    auto a2 = Read(marked.Build());
    ASSERT_FALSE(a1->aborting) << a1->reason;
    EXPECT_FALSE(a2->aborting) << a2->reason;
    EXPECT_EQ(Pixels(a2->bmp), Pixels(a1->bmp));
  }
}

// PackBits strip: control 2 copies the next 3 bytes, 0xFE (-2) repeats 9 three times, 0x80 (-128)
// is skipped, and 0xFB (-5) repeats 5 six times. Each row ends after its 6 bytes, so a run may not
// spill into the next row. The file code 32773 is reported as 8.
TEST(TiffReadData, PackBitsRuns) {
  TiffBuilder t;
  t.Image(6, 2, 8, 1, 1, 32773);
  // Row 1: literal 3 bytes, a run of 3 x 9. Row 2: -128 (skipped), run of 6 x 5.
  t.Strips({{2, 1, 2, 3, 0xFE, 9, 0x80, 0xFB, 5}});
  auto r = Read(t.Build(), {.native = true});
  ASSERT_FALSE(r->aborting);
  const uint8_t* a = r->bmp.Scanline(0);
  const uint8_t* b = r->bmp.Scanline(1);
  EXPECT_EQ(Bytes(a, a + 6), (Bytes{1, 2, 3, 9, 9, 9}));
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(r->params.TIFF_Compression, 8);
}

// Stand-in LZW decoder: the "compressed" data are the plain bytes, so the
// reader's row handling (state per strip, predictor) is tested on its own.
struct FakeLzwState {
  // Read position inside the current strip; it starts at 0 for each new state, that is, for each
  // strip.
  int64_t pos = 0;
  // Holds the row handed back to the reader; its storage stays valid until the next call for the
  // same state.
  Bytes buf;
};
// Counts release calls, so the test can check that each strip's state is freed.
int gFakeReleases = 0;
// Called with null data to release the state; otherwise it returns the next n bytes of the strip,
// creating its state on the first call. It returns null once fewer than n bytes remain. For
// example a 10-byte strip asked for a 15-byte row gives null at once. The state pointer is reused
// as a FakeLzwState pointer.
uint8_t* FakeLzw(const uint8_t* data, int64_t size, int n, TTIFFLZWDecompState*& state) {
  auto*& s = reinterpret_cast<FakeLzwState*&>(state);
  if (data == nullptr) {
    delete s;
    s = nullptr;
    ++gFakeReleases;
    return nullptr;
  }
  if (s == nullptr) s = new FakeLzwState;
  if (s->pos + n > size) return nullptr;
  s->buf.assign(data + s->pos, data + s->pos + n);
  s->pos += n;
  return s->buf.data();
}

// Each sample is stored as its difference from the same sample one pixel to the left, and the
// first column stays as is; with Gradient every such difference is 7. The reader must undo this
// (predictor 2) after the hook returns each row.
TEST(TiffReadData, LzwHookPredictorAndFailures) {
  const int w = 5, h = 3;
  const Bytes px = Gradient(w, h, 3);
  Bytes diff = px;  // horizontal differencing per sample
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x > 0; --x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t((y * w + x) * 3 + c);
        diff[i] = uint8_t(px[i] - px[i - 3]);
      }
  TiffBuilder plain;
  plain.Image(w, h, 8, 3, 2);
  plain.Strips({px});
  auto ref = Read(plain.Build());

  TiffBuilder lzw(true);
  // LZW (5) in a big-endian file, two rows per strip, so the strips hold 30 and 15 bytes and get
  // separate hook states.
  lzw.Image(w, h, 8, 3, 2, 5);
  lzw.Short(317, {2});
  lzw.Short(278, {2});
  lzw.Strips({Bytes(diff.begin(), diff.begin() + 2 * w * 3), Bytes(diff.begin() + 2 * w * 3, diff.end())});
  const std::string file = lzw.Build();
  gFakeReleases = 0;
  auto r = Read(file, {.setup = [](TIOParamsVals& p) { p.TIFF_LZWDecompFunc = &FakeLzw; }});
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(Pixels(r->bmp), Pixels(ref->bmp));
  EXPECT_EQ(gFakeReleases, 2);  // one state per strip, each released
  EXPECT_EQ(r->params.TIFF_Compression, 5);

  // A failing row aborts.
  TiffBuilder bad;
  bad.Image(w, h, 8, 3, 2, 5);
  // One 10-byte strip for 15-byte rows, so the hook's first row already fails.
  bad.Strips({Bytes(10, 0)});
  auto f = Read(bad.Build(), {.setup = [](TIOParamsVals& p) { p.TIFF_LZWDecompFunc = &FakeLzw; }});
  EXPECT_TRUE(f->aborting);

  // No hook at all: Aborting, also for a parameters-only read.
  const TTIFFLZWDecompFunc saved = TiffLzwDecompressHook;
  TiffLzwDecompressHook = nullptr;
  auto none = Read(file);
  auto noneParams = Read(file, {.paramsOnly = true});
  TiffLzwDecompressHook = saved;
  EXPECT_TRUE(none->aborting);
  EXPECT_TRUE(noneParams->aborting);
  // Even the aborted parameters-only read fills in the width first.
  EXPECT_EQ(noneParams->params.Width, w);
}

// Compresses into a buffer of compressBound size, then shrinks it to the length compress reports.
Bytes Zlib(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

// Mirrors the bit order of each byte, for example 0x01 becomes 0x80 and 0x0C becomes 0x30; used to
// build strips with fill order 2.
Bytes Reversed(Bytes b) {
  for (uint8_t& v : b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (v & (1 << k)) r |= uint8_t(0x80 >> k);
    v = r;
  }
  return b;
}

// Deflate strips with the predictor, in both fill orders, and 16-bit samples
// with the predictor in both byte orders.
TEST(TiffReadData, DeflatePredictorAndFillOrder) {
  const int w = 5, h = 3;
  const Bytes px = Gradient(w, h, 3);
  Bytes diff = px;
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x > 0; --x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t((y * w + x) * 3 + c);
        diff[i] = uint8_t(px[i] - px[i - 3]);
      }
  TiffBuilder plain;
  plain.Image(w, h, 8, 3, 2);
  plain.Strips({px});
  auto ref = Read(plain.Build());
  ASSERT_FALSE(ref->aborting);
  // The file codes 8 and 32946 both give Deflate and are both reported as 9. Each is also read
  // with fill order 2 (tag 266), where every compressed byte is bit-reversed.
  for (uint32_t code : {8u, 32946u}) {
    for (bool lsb : {false, true}) {
      SCOPED_TRACE(std::to_string(code) + (lsb ? " lsb2msb" : ""));
      TiffBuilder t(/*bigEndian=*/lsb);  // the lsb2msb file is also an "MM" one
      t.Image(w, h, 8, 3, 2, code);
      t.Short(317, {2});
      if (lsb) t.Short(266, {2});
      t.Strips({lsb ? Reversed(Zlib(diff)) : Zlib(diff)});
      auto r = Read(t.Build());
      EXPECT_FALSE(r->aborting) << r->reason;
      EXPECT_EQ(Pixels(r->bmp), Pixels(ref->bmp));
      EXPECT_EQ(r->params.TIFF_Compression, 9);
    }
  }
  // 16-bit gray 1000, 1300, 900 stored as differences.
  for (bool be : {false, true}) {
    TiffBuilder t(be);
    t.Image(3, 1, 16, 1, 1, 8);
    t.Short(317, {2});
    Bytes d;
    // Stored differences in the file's byte order: 1000, then 1000 + 300 = 1300, then 1300 + 65136
    // = 66436, which wraps to 900. The predictor must add in 16 bits and in the file's byte order.
    for (uint16_t v : {uint16_t(1000), uint16_t(300), uint16_t(65136)}) {
      const Bytes b = t.W16(v);
      d.insert(d.end(), b.begin(), b.end());
    }
    t.Strips({Zlib(d)});
    auto r = Read(t.Build(), {.native = true});
    ASSERT_FALSE(r->aborting) << r->reason;
    ASSERT_EQ(r->bmp.PixelFormat(), lx16g);
    // The native lx16g scanline holds the samples in host order, so it reads directly as uint16_t.
    const uint16_t* row = reinterpret_cast<const uint16_t*>(r->bmp.Scanline(0));
    EXPECT_EQ(row[0], 1000);
    EXPECT_EQ(row[1], 1300);
    EXPECT_EQ(row[2], 900);
  }
}

// Strips in any arrangement: in order, backwards, on shared or overlapping
// bytes, with counts past the end or missing (the rest of the file), and the
// failures of offsets past the end and short strips. An 8 x 8 gray page
// in four strips of two rows; the strips are stored in the order `stored`
// (indexes into the page's strips, 16 bytes each, from offset 8) and the
// directory then points at `offsets` (slots of `stored` when below 4, else a
// file offset; 100 + n for offset n) with `counts`.
TEST(TiffReadData, StripArrangementsInTheFile) {
  const Bytes px = Gradient(8, 8, 1);
  // Strip k of the page is rows 2k and 2k + 1, 16 bytes.
  auto strip = [&](int k) { return Bytes(px.begin() + k * 16, px.begin() + (k + 1) * 16); };
  TiffBuilder plain;
  plain.Image(8, 8, 8, 1, 1);
  plain.Short(278, {2});
  plain.Strips({strip(0), strip(1), strip(2), strip(3)});
  auto ref = Read(plain.Build());
  ASSERT_FALSE(ref->aborting) << ref->reason;

  struct Case {
    const char* name;
    std::vector<int> stored;
    std::vector<uint32_t> offsets, counts;
    bool lsb2msb;
    std::vector<int> rows;  // the row of the page each row shows; empty: fails
    const char* reason;
  };
  const std::vector<int> same = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3}, {0, 1, 2, 3}, {16, 16, 16, 16}, false, same, ""},
      {"in order, bits reversed", {0, 1, 2, 3}, {0, 1, 2, 3}, {16, 16, 16, 16}, true, same, ""},
      {"backwards", {3, 2, 1, 0}, {3, 2, 1, 0}, {16, 16, 16, 16}, false, same, ""},
      {"two strips on the same bytes", {0, 1, 3, 2}, {0, 1, 1, 2}, {16, 16, 16, 16}, false,
       {0, 1, 2, 3, 2, 3, 6, 7}, ""},
      {"overlapping by half", {0, 1, 2, 3}, {0, 1, 100 + 8 + 40, 3}, {16, 16, 16, 16}, false,
       {0, 1, 2, 3, 5, 6, 6, 7}, ""},
      {"a count past the end", {0, 1, 2, 3}, {0, 1, 2, 3}, {16, 16, 0x7FFFFFFF, 16}, false, same, ""},
      {"a missing count", {0, 1, 2, 3}, {0, 1, 2, 3}, {16, 0, 16, 16}, false, same, ""},
      {"an offset past the end", {0, 1, 2, 3}, {0, 1, 0x7FFFFFF0, 3}, {16, 16, 16, 16}, false, {},
       "TIFF strip 2 lies outside the file"},
      {"a short strip", {0, 1, 2, 3}, {0, 1, 2, 3}, {16, 8, 16, 16}, false, {}, "truncated TIFF strip at row 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t;
    t.Image(8, 8, 8, 1, 1);
    t.Short(278, {2});
    if (c.lsb2msb) t.Short(266, {2});
    std::vector<Bytes> stored;
    for (int k : c.stored) stored.push_back(c.lsb2msb ? Reversed(strip(k)) : strip(k));
    t.Strips(stored);
    std::vector<uint32_t> offsets;
    // Slots 0 to 3 become their file offsets 8 + 16 * slot, and values from 100 up lose 100. For
    // example 100 + 8 + 40 gives 48, the middle of slot 2: 16 bytes read there are row 5 and then
    // row 6 from slot 3, matching rows {5, 6} in the "overlapping by half" case.
    for (uint32_t o : c.offsets) offsets.push_back(o >= 100 ? o - 100 : o < 4 ? 8 + 16 * o : o);
    std::string file = t.Build();
    // Replaces the first run of the four given 32-bit values, in the file's byte order, with new
    // ones. This works only because the builder writes the offsets 8, 24, 40, 56 and the counts 16
    // x 4 as contiguous arrays.
    auto patch = [&](const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
      std::string a, b;
      for (uint32_t v : from) a.append(reinterpret_cast<const char*>(t.W32(v).data()), 4);
      for (uint32_t v : to) b.append(reinterpret_cast<const char*>(t.W32(v).data()), 4);
      const size_t at = file.find(a);
      ASSERT_NE(at, std::string::npos);
      file.replace(at, a.size(), b);
    };
    patch({8, 24, 40, 56}, offsets);
    patch({16, 16, 16, 16}, c.counts);
    auto r = Read(file);
    if (c.rows.empty()) {
      EXPECT_TRUE(r->aborting);
      EXPECT_EQ(r->reason, c.reason);
      continue;
    }
    ASSERT_FALSE(r->aborting) << r->reason;
    const std::vector<std::string> want = Pixels(ref->bmp), got = Pixels(r->bmp);
    ASSERT_EQ(got.size(), 64u);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(got[size_t(y * 8 + x)], want[size_t(c.rows[size_t(y)] * 8 + x)])
            << "row " << y << " column " << x;
  }
}

// --- the chain and the parameters -------------------------------------------------

std::string ThreePages(bool loop) {
  TiffBuilder t;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) t.NewPage();
    t.Image(1, 1, 8, 1, 1);
    t.Strips({{uint8_t(10 * (i + 1))}});
  }
  if (loop) t.LoopTo(1);
  return t.Build();
}

// With or without the loop the count is 3 and page 1 shows 20; asking for page 3 aborts.
// TiffPageCount must leave the stream where it found it.
TEST(TiffReadChain, PageSelectionCountAndLoops) {
  for (bool loop : {false, true}) {
    const std::string file = ThreePages(loop);
    auto r = Read(file, {.index = 1, .native = true});
    EXPECT_FALSE(r->aborting);
    EXPECT_EQ(r->bmp.GetPixel8(0, 0), 20);
    EXPECT_EQ(r->count, 3);
    EXPECT_EQ(r->params.ImageCount(), 3);
    EXPECT_EQ(r->params.TIFF_ImageCount, 3);
    auto missing = Read(file, {.index = 3});
    EXPECT_TRUE(missing->aborting);
    TLXMemStream s(file.data(), int64_t(file.size()));
    EXPECT_EQ(TiffPageCount(s), 3);
    EXPECT_EQ(s.Position(), 0);
  }
  // A page pointing at itself and one pointing before the header end.
  TiffBuilder self;
  self.Image(1, 1, 8, 1, 1);
  self.Strips({{1}});
  self.LoopTo(0);
  auto r = Read(self.Build());
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(r->count, 1);
}

// The 12 bytes before the header show that offsets count from the stream position at the call, not
// from byte 0; page 2 must show 30.
TEST(TiffReadChain, OffsetsRelativeToTheStartPosition) {
  const std::string tiff = ThreePages(false);
  const std::string file = std::string(12, 'x') + tiff;
  TLXMemStream stream(file.data(), int64_t(file.size()));
  stream.SetPosition(12);
  TLXBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  params.TIFF_ImageIndex = 2;
  TLXMask* mask = nullptr;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int count = 0;
  ReadTiffStream(&bmp, stream, count, false, false, true, mask, false, progress, &params);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bmp.GetPixel8(0, 0), 30);
}

TEST(TiffReadParams, TagsIntoTheParameters) {
  TiffBuilder t(true);
  t.Image(2, 1, 8, 1, 1);
  t.Rational(282, {{72, 1}});
  t.Rational(283, {{0, 1}});
  t.Short(296, {3});
  t.Rational(286, {{10, 4}});
  t.Short(297, {2, 7});
  t.Short(274, {6});
  t.Ascii(269, "doc");
  t.Ascii(270, "A description");
  t.Ascii(271, "Maker");
  t.Ascii(272, "M1");
  t.Ascii(305, "soft");
  t.Ascii(306, "2020:01:02 03:04:05");
  t.Ascii(33432, "(c) us");
  // Tag 40091 as type 1 bytes holding "Hi" in UTF-16 little-endian with a terminating zero; it
  // must come out as the u16 string.
  t.Raw(40091, 1, 6, {'H', 0, 'i', 0, 0, 0});
  t.Rational(318, {{3127, 10000}, {3290, 10000}});
  t.Short(292, {1});
  t.Short(259, {3});  // replaces the compression of Image()
  t.Exif({{33434, 5, 1, {0, 0, 0, 1, 0, 0, 0, 125}},
          {36864, 7, 4, {'0', '2', '3', '0'}},
          {36867, 2, 20, Bytes{'2', '0', '1', '9', ':', '0', '1', ':', '0', '1', ' ', '1', '2', ':', '0', '0', ':', '0', '0', 0}},
          {34855, 3, 2, {0x01, 0x90, 0x00, 0x64}},
          {37510, 7, 12, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'y', '!'}},
          {37385, 3, 1, {0, 16, 0, 0}}});
  const std::string file = t.Build();
  auto r = Read(file, {.paramsOnly = true});
  EXPECT_FALSE(r->aborting);
  TIOParamsVals& p = r->params;
  EXPECT_EQ(p.DpiX(), 182);  // Trunc(72 x 2.54)
  EXPECT_EQ(p.DpiY(), LXDefaultDpi);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 72.0);
  EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
  EXPECT_EQ(p.TIFF_XPos, 6);  // Trunc(2.5 x 2.54)
  EXPECT_EQ(p.TIFF_PageNumber, 2);
  EXPECT_EQ(p.TIFF_PageCount, 7);
  EXPECT_EQ(p.TIFF_Orientation(), 6);
  EXPECT_EQ(p.EXIF_Orientation, 6);
  EXPECT_EQ(p.TIFF_DocName, "doc");
  EXPECT_EQ(p.TIFF_ImageDescription, "A description");
  EXPECT_EQ(p.EXIF_Make, "Maker");
  EXPECT_EQ(p.EXIF_Model, "M1");
  EXPECT_EQ(p.EXIF_Software, "soft");
  EXPECT_EQ(p.EXIF_DateTime, "2020:01:02 03:04:05");
  EXPECT_EQ(p.EXIF_Copyright, "(c) us");
  EXPECT_EQ(p.EXIF_XPTitle, u"Hi");
  EXPECT_NEAR(p.GetEXIF_WhitePoint(1), 0.329, 1e-9);
  EXPECT_EQ(p.TIFF_Compression, 3);  // G3 with T4Options bit 0: two-dimensional
  EXPECT_TRUE(p.EXIF_HasEXIFData);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 1.0 / 125);
  EXPECT_EQ(p.EXIF_ExifVersion, "0230");
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2019:01:01 12:00:00");
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(0), 400);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 100);
  EXPECT_EQ(p.EXIF_UserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(p.EXIF_UserComment, "hey!");
  EXPECT_EQ(p.EXIF_Flash, 16);
  // A parameters-only read leaves the image alone.
  EXPECT_TRUE(r->bmp.IsEmpty());
}

// Each file compression code and the code the parameters report for it. The read is
// parameters-only, and the hook covers LZW, so 34712 is reported as 9 here while a full read
// aborts on it as unsupported.
TEST(TiffReadParams, CompressionCodes) {
  const std::pair<uint32_t, int> codes[] = {{1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {32773, 8}, {34712, 9}};
  for (auto [tiff, code] : codes) {
    TiffBuilder t;
    t.Image(1, 1, 8, 1, 1, tiff);
    t.Strips({{0}});
    auto r = Read(t.Build(), {.paramsOnly = true, .setup = [](TIOParamsVals& p) { p.TIFF_LZWDecompFunc = &FakeLzw; }});
    EXPECT_EQ(r->params.TIFF_Compression, code) << tiff;
  }
}

// 2048 is stored little-endian. For the first software string it counts as a 12-bit value and
// shows as 128; for any other string only the high byte 0x08 is kept.
TEST(TiffReadParams, SixteenBitGrayOfLookAtMolliIsTwelveBit) {
  for (const char* software : {"Look@Molli v1.1 beta", "Other"}) {
    TiffBuilder t;
    t.Image(1, 1, 16, 1, 1);
    t.Ascii(305, software);
    t.Strips({{0x00, 0x08}});  // 2048
    auto r = Read(t.Build());
    EXPECT_EQ(r->bmp.PixelAsRGB(0, 0).g, std::string(software) == "Other" ? 8 : 128) << software;
  }
}

// The maker note is a big-endian directory inside a big-endian file. It is copied as a
// little-endian one and the copy stops at the type-99 entry, so the count becomes 2. The ASCII
// data are placed right after the entries, at 2 + 2 x 12 = 26 from the start of the note.
TEST(TiffReadParams, MakerNoteBecomesALittleEndianIfd) {
  TiffBuilder t(true);
  t.Image(1, 1, 8, 1, 1);
  t.Strips({{0}});
  // Two entries: a SHORT held in the value field, an 8-byte ASCII string that
  // lives in the file (its offset is patched below), and a third of type 99
  // which stops the copy.
  Bytes note = {0, 3,                                  // count
                0x00, 0x01, 0, 3, 0, 0, 0, 1, 0x12, 0x34, 0, 0,  // tag 1 SHORT 0x1234
                0x00, 0x02, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0,        // tag 2 ASCII x 8 at (patched)
                0x00, 0x03, 0, 99, 0, 0, 0, 1, 0, 0, 0, 0};
  // Stored under tag 37500 as type 7 bytes, so the raw note bytes reach the reader unchanged.
  t.Exif({{37500, 7, uint32_t(note.size()), note}});
  std::string file = t.Build();
  // Put the string at the end of the file and point entry 2 at it.
  const uint32_t at = uint32_t(file.size());
  file += "ABCDEFGH";
  const size_t notePos = file.find(std::string(reinterpret_cast<const char*>(note.data()), note.size()));
  ASSERT_NE(notePos, std::string::npos);
  // Writes the big-endian offset into entry 2's value field: 2 bytes of count, 12 bytes of entry
  // 1, then 8 bytes of tag, type and count.
  file[notePos + 2 + 12 + 8] = char(at >> 24);
  file[notePos + 2 + 12 + 9] = char(at >> 16);
  file[notePos + 2 + 12 + 10] = char(at >> 8);
  file[notePos + 2 + 12 + 11] = char(at);
  auto r = Read(file, {.paramsOnly = true});
  const Bytes got(r->params.EXIF_MakerNote.Data(), r->params.EXIF_MakerNote.Data() + r->params.EXIF_MakerNote.Size());
  const Bytes want = {2, 0,                                      // two entries copied
                      1, 0, 3, 0, 1, 0, 0, 0, 0x34, 0x12, 0, 0,  // SHORT value little-endian
                      2, 0, 2, 0, 8, 0, 0, 0, 26, 0, 0, 0,       // data at 2 + 2 x 12
                      'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(got, want);
}

// A width of 401 is refused only in thumbnail mode; the same file reads normally otherwise.
TEST(TiffReadParams, ThumbnailModeRefusesLargePages) {
  TiffBuilder t;
  t.Image(401, 1, 8, 1, 1);
  t.Strips({Bytes(401, 0)});
  EXPECT_TRUE(Read(t.Build(), {.thumbnail = true})->aborting);
  EXPECT_FALSE(Read(t.Build())->aborting);
}

// Orientation 6 is ignored by default, leaving 2 x 1. With TIFF_EnableAdjustOrientation the image
// becomes 1 x 2 with the first stored pixel on top, and the mask is turned the same way.
TEST(TiffReadParams, OrientationIsAppliedWhenAsked) {
  TiffBuilder t;
  t.Image(2, 1, 8, 4, 2);
  t.Short(274, {6});  // rotate 90 degrees clockwise to view
  t.Strips({{255, 0, 0, 10, 0, 0, 255, 20}});
  auto plain = Read(t.Build());
  EXPECT_EQ(plain->bmp.Width(), 2);
  auto turned = Read(t.Build(), {.setup = [](TIOParamsVals& p) { p.TIFF_EnableAdjustOrientation = true; }});
  ASSERT_EQ(turned->bmp.Width(), 1);
  ASSERT_EQ(turned->bmp.Height(), 2);
  EXPECT_EQ(Hex(turned->bmp.PixelAsRGB(0, 0)), "ff0000");
  EXPECT_EQ(Hex(turned->bmp.PixelAsRGB(0, 1)), "0000ff");
  ASSERT_NE(turned->mask, nullptr);
  ASSERT_EQ(turned->mask->Width(), 1);
  EXPECT_EQ(turned->mask->Scanline(0)[0], 10);
  EXPECT_EQ(turned->mask->Scanline(1)[0], 20);
}

// Page index 1 is the second page. It comes back as lx24RGB with the stored orientation. Index 2
// has no page, and a 401-pixel-wide page is refused.
TEST(TiffReadParams, ExifThumbnailPages) {
  // Installed as the page decoder of EXIF thumbnails when the library starts.
  EXPECT_EQ(ExifThumbnailPageDecoder.Get(), &TiffDecodeExifThumbnail);
  TiffBuilder t;
  t.Image(2, 1, 8, 1, 1);
  t.Strips({{1, 2}});
  t.NewPage();
  t.Image(2, 1, 8, 3, 2);
  t.Short(274, {6});  // left as stored
  t.Strips({{255, 0, 0, 0, 0, 255}});
  const std::string file = t.Build();
  TLXMemStream s(file.data(), int64_t(file.size()));
  TLXBitmap thumb;
  ASSERT_TRUE(TiffDecodeExifThumbnail(s, 1, thumb));
  ASSERT_EQ(thumb.Width(), 2);
  ASSERT_EQ(thumb.Height(), 1);
  EXPECT_EQ(thumb.PixelFormat(), lx24RGB);
  EXPECT_EQ(Hex(thumb.PixelAsRGB(0, 0)), "ff0000");
  EXPECT_EQ(Hex(thumb.PixelAsRGB(1, 0)), "0000ff");
  TLXBitmap none;
  EXPECT_FALSE(TiffDecodeExifThumbnail(s, 2, none));  // no such page

  // Pages above 400 x 400 are refused.
  TiffBuilder big;
  big.Image(1, 1, 8, 1, 1);
  big.Strips({{1}});
  big.NewPage();
  big.Image(401, 1, 8, 1, 1);
  big.Strips({Bytes(401, 0)});
  const std::string bigFile = big.Build();
  TLXMemStream b(bigFile.data(), int64_t(bigFile.size()));
  EXPECT_FALSE(TiffDecodeExifThumbnail(b, 1, none));
}

// --- bad input -------------------------------------------------------------------

TEST(TiffReadBad, EndsInAbortingWithAReason) {
  // Builds a 4 x 4 8-bit gray page by default and lets the case add strips or tags.
  auto gray = [](std::function<void(TiffBuilder&)> f, uint32_t w = 4, uint32_t h = 4) {
    TiffBuilder t;
    t.Image(w, h, 8, 1, 1);
    f(t);
    return t.Build();
  };
  // A 4 x 4 page of the given layout with 16 bytes of data.
  auto page = [](uint32_t bits, uint32_t samples, uint32_t photometric, uint32_t compression,
                 std::function<void(TiffBuilder&)> f = nullptr) {
    TiffBuilder t;
    t.Image(4, 4, bits, samples, photometric, compression);
    // Provides 16 pixels of data: 16 x samples x max(1, bits / 8) bytes, for example 96 for 16-bit
    // RGB. 1-bit and 4-bit pages also get 16 bytes.
    t.Strips({Bytes(16 * samples * std::max(1u, bits / 8), 1)});
    if (f) f(t);
    return t.Build();
  };
  // Sixteen bytes of 7, compressed; the truncated case drops its last 6 bytes.
  const Bytes deflated = Zlib(Bytes(16, 7));
  struct Case {
    const char* name;
    std::string file;
    const char* reason;  // a part of the reason given
  };
  const std::vector<Case> cases = {
      {"not tiff", "XX*\0\0\0\0\0\0\0\0\0", "not a TIFF file"},
      {"empty", "", "not a TIFF file"},
      {"strip offset past the end", gray([](TiffBuilder& t) {
         t.Strips({Bytes(16, 1)});
         t.StripOffsetOverride(0x7FFFFFF0);
       }), "lies outside the file"},
      {"zero width", gray([](TiffBuilder& t) { t.Strips({Bytes(16, 1)}); }, 0, 4), "without an image size"},
      {"differing bits", [] {
         TiffBuilder t;
         t.Image(1, 1, 8, 3, 2);
         t.Short(258, {8, 8, 4});
         t.Strips({Bytes(3, 1)});
         return t.Build();
       }(), "differing bit depths"},
      {"billions of pixels", gray([](TiffBuilder& t) { t.Strips({Bytes(16, 1)}); }, 0xFFFFFFF, 0xFFFFFFF),
       "exceeds the pixel limit"},
      {"count of billions", gray([](TiffBuilder& t) {
         t.Raw(273, 4, 0xFFFFFFF0, {0, 0, 0, 8});
         t.Raw(279, 4, 0xFFFFFFF0, {0, 0, 0, 8});
         t.Raw(320, 3, 0xFFFFFFF0, {0, 0, 0, 8});
         t.Raw(270, 2, 0xFFFFFFF0, {0, 0, 0, 8});
         t.Raw(34675, 7, 0xFFFFFFF0, {0, 0, 0, 8});
       }), "without pixel data"},
      {"uncompressed data missing", gray([](TiffBuilder& t) { t.Strips({Bytes(16, 1)}); }, 4, 400), "truncated"},
      {"truncated strip", gray([](TiffBuilder& t) { t.Strips({Bytes(10, 1)}); }), "truncated TIFF strip at row 2"},
      {"too few strips", gray([](TiffBuilder& t) {
         t.Short(278, {2});
         t.Strips({Bytes(8, 1)});
       }), "strips end at row 2"},
      {"no pixel data", gray([](TiffBuilder&) {}), "without pixel data"},
      {"tiles with planes", gray([](TiffBuilder& t) {
         t.Short(284, {2});
         t.Long(322, {16});
         t.Long(323, {16});
         t.Tiles({Bytes(256, 0)});
       }), "tiles in separate planes"},
      {"unknown compression", page(8, 1, 1, 34712), "unsupported TIFF compression 34712"},
      {"truncated Deflate", page(8, 1, 1, 8, [&](TiffBuilder& t) {
         t.Strips({Bytes(deflated.begin(), deflated.end() - 6)});
       }), "truncated TIFF strip at row"},
      {"garbage Deflate", page(8, 1, 1, 8), "bad Deflate data at row 0"},
      {"floating-point predictor", page(8, 1, 1, 8, [](TiffBuilder& t) { t.Short(317, {3}); }),
       "unsupported TIFF predictor 3"},
      {"unknown photometric", page(8, 1, 32844, 1), "unsupported TIFF photometric interpretation 32844"},
      {"YCbCr without JPEG", page(8, 3, 6, 1), "unsupported TIFF photometric interpretation 6"},
      {"transparency mask", page(1, 1, 4, 1), "unsupported TIFF photometric interpretation 4"},
      {"half floats", page(16, 1, 1, 1, [](TiffBuilder& t) { t.Short(339, {3}); }), "sample format 3"},
      {"signed samples", page(8, 1, 1, 1, [](TiffBuilder& t) { t.Short(339, {2}); }), "sample format 2"},
      {"32-bit samples", page(32, 1, 1, 1), "unsupported TIFF bit depth 32"},
      {"12-bit gray", page(12, 1, 1, 1), "unsupported TIFF layout"},
      {"gray with three samples", page(8, 3, 1, 1), "unsupported TIFF layout"},
      {"1-bit RGB", page(1, 1, 2, 5), "unsupported TIFF layout"},
      {"palette without a map", page(8, 1, 3, 1), "without a color map"},
      {"CCITT on 8-bit data", page(8, 1, 1, 4), "CCITT data"},
      {"lossless old-style JPEG", page(8, 3, 6, 6, [](TiffBuilder& t) { t.Short(512, {14}); }), "JPEG process 14"},
      {"planar 16-bit with a bad planar code", page(16, 3, 2, 1, [](TiffBuilder& t) { t.Short(284, {3}); }),
       "planar configuration 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.file);
    EXPECT_TRUE(r->aborting);
    // The expected reason only has to occur somewhere in the reported one.
    EXPECT_NE(r->reason.find(c.reason), std::string::npos) << r->reason;
  }
}

// Strips(..., false) writes no byte counts; the strip then runs to the end of the stream, which
// still covers all 4 pixels.
TEST(TiffReadBad, MissingByteCountsUseTheRestOfTheStream) {
  TiffBuilder t;
  t.Image(2, 2, 8, 1, 1);
  t.Strips({{1, 2, 3, 4}}, false);
  auto r = Read(t.Build(), {.native = true});
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(r->bmp.GetPixel8(1, 1), 4);
}

// The TIFF data go through IOReadFormat with a codec call instead of ReadTiffStream. Colors land
// in bmp and the fourth sample in call.Mask: pixel 1 is 04 05 06 with alpha 60.
TEST(TiffReadGlue, DispatchReadsTiff) {
  TiffBuilder t;
  t.Image(2, 1, 8, 4, 2);
  t.Strips({{1, 2, 3, 50, 4, 5, 6, 60}});
  const std::string file = t.Build();
  TLXMemStream stream(file.data(), int64_t(file.size()));
  TLXBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIOCodecCall call{stream, bmp, params, progress};
  // The size of the data is set on the call to the file length before dispatching.
  call.Size = int64_t(file.size());
  IOReadFormat(1, call);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(Hex(bmp.PixelAsRGB(1, 0)), "040506");
  ASSERT_NE(call.Mask, nullptr);
  EXPECT_EQ(call.Mask->Scanline(0)[1], 60);
}

}  // namespace
