// Icons and cursors: hand-built files of each depth with AND masks and alpha,
// directory rules, bad input, and the writer's layout read back by our reader.
#include "imaging/codecs/ico/icocodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::Get16;
using testsupport::Get32;
using testsupport::Put16;
using testsupport::Put32;

// One pixel of a hand-built image: a palette index (or gray level for 24/32
// bits, alpha for 32 bits) and its AND bit.
struct TPix {
  int value;
  bool transparent;
  int alpha = 255;
};
using TPixelFn = std::function<TPix(int x, int y)>;

// A 40-byte DIB header, palette, color rows and AND rows, bottom-up.
std::string Dib(int w, int h, int bits, const TPixelFn& pixel, int headerW = -1, int headerH = -1, int paletteN = -1) {
  std::string s;
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(headerW < 0 ? w : headerW));
  Put32(s, static_cast<uint32_t>(headerH < 0 ? 2 * h : headerH));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(bits));
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 3780);  // 96 dpi
  Put32(s, 2835);  // 72 dpi
  Put32(s, 0);
  Put32(s, 0);
  const int colors = paletteN >= 0 ? paletteN : (bits <= 8 ? 1 << bits : 0);
  for (int i = 0; i < colors; ++i) {  // blue, green, red, 0: entry i is (i*3, i*5, i*7)
    s += static_cast<char>(i * 3);
    s += static_cast<char>(i * 5);
    s += static_cast<char>(i * 7);
    s += '\0';
  }
  const int colorRow = ((w * bits + 31) / 32) * 4, maskRow = ((w + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(colorRow), '\0');
    for (int x = 0; x < w; ++x) {
      const TPix p = pixel(x, y);
      switch (bits) {
        case 1:
          if (p.value) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
          break;
        case 4: row[x / 2] = static_cast<char>(row[x / 2] | (x % 2 ? p.value : p.value << 4)); break;
        case 8: row[x] = static_cast<char>(p.value); break;
        case 24:
          for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>(p.value);
          break;
        case 32:
          for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<char>(p.value);
          row[4 * x + 3] = static_cast<char>(p.alpha);
          break;
      }
    }
    s += row;
  }
  for (int y = h - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(maskRow), '\0');
    for (int x = 0; x < w; ++x)
      if (pixel(x, y).transparent) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

struct TEntrySpec {
  int w, h, colorCount, planes, bitCount;
  std::string image;
};

// An icon (type 1) or cursor (type 2) file holding the images in order.
std::string IconFile(int type, const std::vector<TEntrySpec>& entries) {
  std::string s;
  Put16(s, 0);
  Put16(s, static_cast<uint32_t>(type));
  Put16(s, static_cast<uint32_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const TEntrySpec& e : entries) {
    s += static_cast<char>(e.w);
    s += static_cast<char>(e.h);
    s += static_cast<char>(e.colorCount);
    s += '\0';
    Put16(s, static_cast<uint32_t>(e.planes));
    Put16(s, static_cast<uint32_t>(e.bitCount));
    Put32(s, static_cast<uint32_t>(e.image.size()));
    Put32(s, offset);
    offset += static_cast<uint32_t>(e.image.size());
  }
  for (const TEntrySpec& e : entries) s += e.image;
  return s;
}

struct TRead {
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  ~TRead() { delete mask; }
};

std::unique_ptr<TRead> Read(const std::string& data, bool cursor = false, int index = 0, bool paramsOnly = false,
                            TRGB background = TRGB{255, 255, 255}) {
  auto r = std::make_unique<TRead>();
  r->params.ICO_ImageIndex = index;
  r->params.CUR_ImageIndex = index;
  r->params.ICO_Background = background;
  r->params.CUR_Background = background;
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  if (cursor)
    ReadCurStream(stream, r->bmp, r->params, false, r->mask, progress, paramsOnly);
  else
    ReadIcoStream(stream, r->bmp, r->params, false, r->mask, progress, paramsOnly);
  return r;
}

TRGB PaletteEntry(int i) {
  return TRGB{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 7)};
}
bool Same(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

TEST(IcoRead, PalettedIconsTakeTheBackgroundWhereTheAndMaskIsSet) {
  // 5 x 3 so the 4-bit rows end in a half byte; the pixel (1, 2) is transparent.
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    auto pixel = [&](int x, int y) { return TPix{(x + 3 * y) % (bits == 4 ? 16 : 200), x == 1 && y == 2}; };
    auto r = Read(IconFile(1, {{5, 3, 0, 1, bits, Dib(5, 3, bits, pixel)}}), false, 0, false, TRGB{9, 8, 7});
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bmp.PixelFormat(), lx24RGB);
    ASSERT_EQ(r->bmp.Width(), 5);
    ASSERT_EQ(r->bmp.Height(), 3);
    EXPECT_EQ(r->params.BitsPerSample, bits);
    EXPECT_EQ(r->params.ColorMapCount(), 1 << bits);
    EXPECT_EQ(r->params.DpiX(), 96);
    EXPECT_EQ(r->params.DpiY(), 72);
    ASSERT_NE(r->mask, nullptr);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const TPix p = pixel(x, y);
        const TRGB want = p.transparent ? TRGB{9, 8, 7} : PaletteEntry(p.value);
        EXPECT_TRUE(Same(r->bmp.GetPixel24(x, y), want)) << x << "," << y;
        EXPECT_EQ(r->mask->GetPixel(x, y), p.transparent ? 0 : 255) << x << "," << y;
      }
  }
}

TEST(IcoRead, OneBitTransparentPixelsFollowTheBackground) {
  // Column 0 opaque white/black by row, column 1 transparent with color bit 0,
  // column 2 transparent with color bit 1 (the "inverted screen" case).
  auto pixel = [](int x, int y) { return TPix{x == 0 ? y % 2 : (x == 2 ? 1 : 0), x > 0}; };
  const std::string file = IconFile(1, {{3, 2, 2, 1, 1, Dib(3, 2, 1, pixel)}});
  struct TCase {
    TRGB background;
    bool col1, col2;  // expected white?
  };
  for (const TCase& c : {TCase{TRGB{255, 255, 255}, true, false}, TCase{TRGB{0, 0, 0}, false, true}}) {
    auto r = Read(file, false, 0, false, c.background);
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bmp.PixelFormat(), lx1g);
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(r->bmp.GetPixel1(0, y), y % 2 == 1);
      EXPECT_EQ(r->bmp.GetPixel1(1, y), c.col1);
      EXPECT_EQ(r->bmp.GetPixel1(2, y), c.col2);
      ASSERT_NE(r->mask, nullptr);
      EXPECT_EQ(r->mask->GetPixel(0, y), 255);
      EXPECT_EQ(r->mask->GetPixel(1, y), 0);
    }
  }
}

TEST(IcoRead, TrueColorDepths) {
  // 24 bits ignore the AND mask; 32 bits take their fourth byte as alpha, and
  // an all-opaque alpha gives no mask at all.
  auto pixel = [](int x, int y) { return TPix{10 * x + y, true, x == 0 ? 0 : 255}; };
  auto r24 = Read(IconFile(1, {{4, 2, 0, 1, 24, Dib(4, 2, 24, pixel)}}));
  ASSERT_FALSE(r24->aborting);
  EXPECT_EQ(r24->mask, nullptr);
  EXPECT_EQ(r24->bmp.GetPixel24(3, 1).g, 31);
  EXPECT_EQ(r24->params.SamplesPerPixel, 3);

  auto r32 = Read(IconFile(1, {{4, 2, 0, 1, 32, Dib(4, 2, 32, pixel)}}));
  ASSERT_FALSE(r32->aborting);
  EXPECT_EQ(r32->params.SamplesPerPixel, 4);
  ASSERT_NE(r32->mask, nullptr);
  EXPECT_EQ(r32->mask->GetPixel(0, 1), 0);
  EXPECT_EQ(r32->mask->GetPixel(1, 1), 255);
  EXPECT_EQ(r32->bmp.GetPixel24(2, 0).r, 20);

  auto opaque = Read(IconFile(1, {{4, 2, 0, 1, 32, Dib(4, 2, 32, [](int x, int) { return TPix{x, false}; })}}));
  ASSERT_FALSE(opaque->aborting);
  EXPECT_EQ(opaque->mask, nullptr);
}

TEST(IcoRead, DirectoryAndSizeRules) {
  auto solid = [](int, int) { return TPix{1, false}; };
  // Three entries: the sizes and bit counts are listed after any read; index 2 loads 48 x 48.
  const std::string three = IconFile(1, {{16, 16, 16, 1, 4, Dib(16, 16, 4, solid)},
                                         {32, 32, 0, 1, 8, Dib(32, 32, 8, solid)},
                                         {48, 48, 0, 1, 32, Dib(48, 48, 32, solid)}});
  auto r = Read(three, false, 2);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bmp.Width(), 48);
  EXPECT_EQ(r->bmp.Height(), 48);
  EXPECT_EQ(r->params.ICO_Sizes[0], (TIOICOSize{16, 16}));
  EXPECT_EQ(r->params.ICO_Sizes[1], (TIOICOSize{32, 32}));
  EXPECT_EQ(r->params.ICO_Sizes[2], (TIOICOSize{48, 48}));
  EXPECT_EQ(r->params.ICO_Sizes[3], (TIOICOSize{0, 0}));
  EXPECT_EQ(r->params.ICO_BitCount[0], 4);
  EXPECT_EQ(r->params.ICO_BitCount[2], 32);

  // An entry claiming 32 x 32 whose header says 48 x 96 loads as 48 x 48.
  auto claimed = Read(IconFile(1, {{32, 32, 0, 1, 8, Dib(48, 48, 8, solid)}}));
  ASSERT_FALSE(claimed->aborting);
  EXPECT_EQ(claimed->bmp.Width(), 48);
  EXPECT_EQ(claimed->bmp.Height(), 48);

  // Width and height bytes 0 mean 256: the header gives the size.
  auto big = Read(IconFile(1, {{0, 0, 0, 1, 24, Dib(256, 256, 24, solid)}}));
  ASSERT_FALSE(big->aborting);
  EXPECT_EQ(big->bmp.Width(), 256);
  EXPECT_EQ(big->bmp.Height(), 256);

  // An index outside the directory reads nothing and is not a failure.
  auto outside = Read(three, false, 3);
  EXPECT_FALSE(outside->aborting);
  EXPECT_TRUE(outside->bmp.IsEmpty());

  // Parameters only: sizes and palette, no pixels.
  auto params = Read(three, false, 1, true);
  EXPECT_FALSE(params->aborting);
  EXPECT_EQ(params->params.Width, 32);
  EXPECT_EQ(params->params.ColorMapCount(), 256);
  EXPECT_TRUE(params->bmp.IsEmpty());
}

TEST(IcoRead, CursorsKeepHotSpotAndMask) {
  // Directory planes/bit count hold the hot spot; a 2-color palette; the mask
  // comes back even though every pixel is opaque.
  auto pixel = [](int x, int y) { return TPix{(x + y) % 2, false}; };
  auto r = Read(IconFile(2, {{8, 4, 2, 3, 5, Dib(8, 4, 1, pixel, -1, -1, 2)}}), true);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.CUR_XHotSpot, 3);
  EXPECT_EQ(r->params.CUR_YHotSpot, 5);
  EXPECT_EQ(r->params.ColorMapCount(), 2);
  ASSERT_NE(r->mask, nullptr);
  EXPECT_EQ(r->mask->GetPixel(7, 3), 255);
  EXPECT_EQ(r->bmp.GetPixel1(1, 0), true);
  EXPECT_EQ(r->bmp.GetPixel1(0, 0), false);
}

TEST(IcoRead, BadInputFailsWithoutCrashing) {
  auto solid = [](int, int) { return TPix{1, false}; };
  const std::string good = IconFile(1, {{16, 16, 0, 1, 8, Dib(16, 16, 8, solid)}});
  std::string pastEnd = good;
  pastEnd[18] = static_cast<char>(0xF0);  // image offset far past the end
  std::string noDepth = IconFile(1, {{16, 16, 0, 1, 0, Dib(16, 16, 0, solid, -1, -1, 0)}});
  // Entry size 0 with a header claiming a huge raster the file cannot hold.
  std::string huge = IconFile(1, {{0, 0, 0, 1, 24, Dib(2, 2, 24, solid, 1 << 30, 1 << 30)}});
  std::string sixteen = IconFile(1, {{4, 4, 0, 1, 16, Dib(4, 4, 16, solid)}});
  std::string negativeDib = Dib(4, 4, 8, solid);
  negativeDib.replace(4, 4, "\xFC\xFF\xFF\xFF");  // header width -4
  std::string negative = IconFile(1, {{0, 0, 0, 1, 8, negativeDib}});
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"header only", good.substr(0, 6)},
      {"directory cut", good.substr(0, 14)},
      {"image offset past the end", pastEnd},
      {"no bit count and no colors", noDepth},
      {"huge header size", huge},
      {"color rows cut", good.substr(0, good.size() - 300)},
      {"16-bit pixels", sixteen},
      {"negative width", negative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.data);
    EXPECT_TRUE(r->aborting);
  }
  // Only the AND mask cut short: the image loads, the missing part opaque.
  auto shortMask = Read(good.substr(0, good.size() - 20));
  EXPECT_FALSE(shortMask->aborting);
  EXPECT_EQ(shortMask->bmp.Width(), 16);
}

TEST(IcoWrite, OneImagePerSizeAtItsBitCount) {
  // Four flat quadrants, so the colors deep inside each survive every depth.
  const TRGB quadrant[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
  TLXBitmap src(40, 30, lx24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) src.SetPixel24(x, y, quadrant[(x >= 20) + 2 * (y >= 15)]);
  src.AlphaChannel()->SetPixel8(0, 0, 0);  // one transparent corner
  TIOParamsVals params;
  params.SetDpiX(96);
  params.SetDpiY(96);
  const TIOICOSize sizes[] = {{64, 64}, {32, 32}, {16, 16}, {20, 10}};
  const int32_t bits[] = {8, 32, 4, 2};
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteIcoStream(out, src, params, bits, sizes, 4, progress);
  ASSERT_FALSE(aborting);
  const std::string file(out.Data().begin(), out.Data().end());
  ASSERT_EQ(Get16(file, 4), 4u);
  // Directory: 8- and 4-bit entries list their colors with planes and bit count 0;
  // 32 and 24 bits list planes 1 and the bit count; bit count 2 is stored at 24.
  const struct {
    int w, h, colorCount, planes, bitCount;
  } dir[] = {{64, 64, 255, 0, 0}, {32, 32, 0, 1, 32}, {16, 16, 16, 0, 0}, {20, 10, 0, 1, 24}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const size_t e = 6 + 16 * static_cast<size_t>(k);
    EXPECT_EQ(static_cast<uint8_t>(file[e]), dir[k].w);
    EXPECT_EQ(static_cast<uint8_t>(file[e + 1]), dir[k].h);
    EXPECT_EQ(static_cast<uint8_t>(file[e + 2]), dir[k].colorCount);
    EXPECT_EQ(Get16(file, e + 4), static_cast<uint32_t>(dir[k].planes));
    EXPECT_EQ(Get16(file, e + 6), static_cast<uint32_t>(dir[k].bitCount));
    const uint32_t offset = Get32(file, e + 12);
    EXPECT_EQ(Get32(file, offset + 4), static_cast<uint32_t>(dir[k].w));
    EXPECT_EQ(Get32(file, offset + 8), static_cast<uint32_t>(2 * dir[k].h));
    EXPECT_EQ(offset + Get32(file, e + 8), k == 3 ? file.size() : Get32(file, e + 16 + 12));

    // Read back: the size, and transparency in the top-left corner except at 24 bits.
    auto r = Read(file, false, k);
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(r->bmp.Width(), dir[k].w);
    EXPECT_EQ(r->bmp.Height(), dir[k].h);
    if (k == 3) {
      EXPECT_EQ(r->mask, nullptr);
    } else {
      ASSERT_NE(r->mask, nullptr);
      // AND bits make the corner fully transparent; 32-bit alpha keeps the blend.
      if (k == 1)
        EXPECT_LT(r->mask->GetPixel(0, 0), 255);
      else
        EXPECT_EQ(r->mask->GetPixel(0, 0), 0);
      EXPECT_EQ(r->mask->GetPixel(dir[k].w - 1, dir[k].h - 1), 255);
    }
    // The centre of each quadrant keeps its color within what the depth holds.
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2 ? 3 : 1) * dir[k].w / 4, y = (q / 2 ? 3 : 1) * dir[k].h / 4;
      const TRGB got = r->bmp.GetPixel24(x, y);
      const int tolerance = k == 2 ? 24 : 8;
      EXPECT_NEAR(got.r, quadrant[q].r, tolerance) << "quadrant " << q;
      EXPECT_NEAR(got.g, quadrant[q].g, tolerance) << "quadrant " << q;
      EXPECT_NEAR(got.b, quadrant[q].b, tolerance) << "quadrant " << q;
    }
  }
  // Paletted entries start with the black transparent slot; the color map
  // holds the palette of the last paletted entry (4 bits).
  const uint32_t first = Get32(file, 6 + 12);
  EXPECT_EQ(file.substr(first + 40, 4), std::string(4, '\0'));
  EXPECT_EQ(params.ColorMapCount(), 16);
}

TEST(IcoWrite, BadRequestsWriteNothingUsable) {
  TLXBitmap src(8, 8, lx24RGB);
  TIOParamsVals params;
  const TIOICOSize zero[] = {{0, 0}};
  const int32_t bits[] = {8};
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteIcoStream(out, src, params, bits, zero, 0, progress);
  EXPECT_TRUE(aborting);
  aborting = false;
  const TIOICOSize flat[] = {{16, 0}};
  WriteIcoStream(out, src, params, bits, flat, 1, progress);
  EXPECT_TRUE(aborting);
}
