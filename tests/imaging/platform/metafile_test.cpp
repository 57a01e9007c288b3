// The metafile player: hand-built EMF and WMF records, one family at a time,
// drawn on a white canvas and checked at pixels whose color is certain
// (away from anti-aliased edges).
#include "imaging/platform/metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/platform/lxcanvas.h"
#include "imaging/platform/mfdevice.h"
#include "tests/imaging/platform/mfbuilder.h"

namespace {

// Selecting these gives no outline or no fill without creating an object in a handle slot;
// RedFill's null pen leaves shapes with no edge, so the fill alone decides the sampled pixels.
constexpr int32_t kNullPen = int32_t(0x80000008u), kNullBrush = int32_t(0x80000005u);

// The canvas a metafile was drawn on; At, Count and Inked read it back.
struct TRendered {
  std::unique_ptr<TLXCanvas> Canvas;
  // 0x00RRGGBB of one pixel.
  uint32_t At(int x, int y) const {
    const TRGB c = Canvas->Pixel(x, y);
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
  }
  // Pixels of exactly that color in the rectangle [x0, x1) x [y0, y1).
  int Count(uint32_t rgb, int x0, int y0, int x1, int y1) const {
    // Only exact matches count, so anti-aliased edge pixels never count; the tests compare these
    // counts against generous thresholds.
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == rgb;
    return n;
  }
  // Pixels that are not white.
  int Inked(int x0, int y0, int x1, int y1) const { return (x1 - x0) * (y1 - y0) - Count(0xFFFFFF, x0, y0, x1, y1); }
};

// Width or height 0 keeps the metafile's own size. The overrides must come before the canvas is
// made so the canvas takes the new size. A load error is an ELXMetafileError that Render does not
// catch.
TRendered Render(const std::string& bytes, int width = 0, int height = 0) {
  TLXMetafile meta;
  meta.LoadFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (width > 0) meta.SetWidth(width);
  if (height > 0) meta.SetHeight(height);
  TRendered r{std::make_unique<TLXCanvas>(meta.Width(), meta.Height())};
  // The white fill matters because Inked and every kWhite check take an untouched pixel to be
  // exactly 0xFFFFFF.
  r.Canvas->Fill(clWhite);
  meta.Draw(*r.Canvas, 0, 0);
  return r;
}

// An EMF with a red solid brush (object 1) and the null pen selected.
TEmfBuilder RedFill() {
  TEmfBuilder b;
  // The brush color 0x0000FF is red because colors inside records are in the 0x00BBGGRR byte
  // order.
  b.Rec(39, {1, 0, 0x0000FF, 0}).Rec(37, {1}).Rec(37, {kNullPen});
  return b;
}

// These are in At's 0x00RRGGBB order, the reverse of the order used inside records, so a record
// color 0xFF0000 is compared as kBlue.
constexpr uint32_t kRed = 0xFF0000, kWhite = 0xFFFFFF, kGreen = 0x00FF00, kBlue = 0x0000FF;

}  // namespace

// Each case draws one shape with RedFill's brush and checks one pixel inside and one outside. For
// the ellipse (10, 10)-(90, 50), the point (13, 13) is inside the bounding box but outside the
// curve.
TEST(MetafilePlayer, EmfShapesFillWhatTheyEnclose) {
  struct Case {
    const char* what;
    std::function<void(TEmfBuilder&)> draw;
    int inX, inY, outX, outY;
  };
  // For the pie, the arc runs from (90, 50) to (50, 10), which is the upper-right quarter; (60,
  // 40) lies in it. For the chord, (80, 25) is beyond the line y = x - 40 and still inside the
  // circle of radius 40, while (60, 40) is on the centre side.
  const Case cases[] = {
      {"rectangle", [](TEmfBuilder& b) { b.Rec(43, {10, 10, 50, 50}); }, 30, 30, 60, 60},
      {"ellipse", [](TEmfBuilder& b) { b.Rec(42, {10, 10, 90, 50}); }, 50, 30, 13, 13},
      {"round rectangle", [](TEmfBuilder& b) { b.Rec(44, {10, 10, 90, 90, 50, 50}); }, 50, 50, 12, 12},
      {"polygon16", [](TEmfBuilder& b) { b.Raw(86, Le32({0, 0, 0, 0, 3}) + Le16({10, 10, 90, 10, 10, 90})); }, 20, 20, 80, 80},
      {"polygon32", [](TEmfBuilder& b) { b.Rec(3, {0, 0, 0, 0, 3, 10, 10, 90, 10, 10, 90}); }, 20, 20, 80, 80},
      {"pie: counterclockwise from 3 to 12 o'clock", [](TEmfBuilder& b) { b.Rec(47, {10, 10, 90, 90, 90, 50, 50, 10}); }, 60, 40, 30, 70},
      {"chord: only the part beyond the chord", [](TEmfBuilder& b) { b.Rec(46, {10, 10, 90, 90, 90, 50, 50, 10}); }, 80, 25, 60, 40},
      {"polypolygon16", [](TEmfBuilder& b) {
         // There are 2 polygons with 8 points in all, split 4 and 4: a square at 5..30 and one at
         // 60..90, so (45, 45) falls between them.
         b.Raw(91, Le32({0, 0, 0, 0, 2, 8, 4, 4}) + Le16({5, 5, 30, 5, 30, 30, 5, 30, 60, 60, 90, 60, 90, 90, 60, 90}));
       }, 80, 80, 45, 45},
      {"path filled", [](TEmfBuilder& b) {
         // A closed triangle (10, 10), (90, 10), (50, 90) is filled; (15, 80) lies outside its
         // left slanted edge.
         b.Rec(59, {}).Rec(27, {10, 10}).Rec(54, {90, 10}).Rec(54, {50, 90}).Rec(61, {}).Rec(60, {}).Rec(62, {0, 0, 0, 0});
       }, 50, 30, 15, 80},
      {"path of a bezier", [](TEmfBuilder& b) {
         // The curve from (10, 80) through controls (10, 0) and (90, 0) to (90, 80) peaks at y =
         // 0.125 * 80 + 0.125 * 80 = 20. So (50, 50) is under the arch and (50, 85) is below it.
         b.Rec(59, {}).Rec(27, {10, 80}).Raw(88, Le32({0, 0, 0, 0, 3}) + Le16({10, 0, 90, 0, 90, 80}))
             .Rec(61, {}).Rec(60, {}).Rec(63, {0, 0, 0, 0});
       }, 50, 50, 50, 85},
  };
  for (const Case& c : cases) {
    TEmfBuilder b = RedFill();
    c.draw(b);
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(c.inX, c.inY), kRed) << c.what;
    EXPECT_EQ(r.At(c.outX, c.outY), kWhite) << c.what;
  }
}

TEST(MetafilePlayer, PolygonFillModeDecidesOverlaps) {
  // Two squares, the second inside the first, drawn the same way round.
  for (int mode : {1, 2}) {
    TEmfBuilder b = RedFill();
    b.Rec(19, {mode});
    // Both squares run the same way round, so the centre has a winding number of 2. The even count
    // leaves it empty under mode 1, while the nonzero rule fills it under mode 2.
    b.Raw(91, Le32({0, 0, 0, 0, 2, 8, 4, 4}) + Le16({10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70}));
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(20, 20), kRed) << mode;
    EXPECT_EQ(r.At(50, 50), mode == 1 ? kWhite : kRed) << "alternate leaves the hole, winding fills it";
  }
}

TEST(MetafilePlayer, PensStrokeWithTheirWidthStyleAndColor) {
  // A 6-unit green pen along y = 50; a dashed pen along y = 20; a null pen along y = 80.
  TEmfBuilder b;
  b.Rec(37, {kNullBrush});
  // The 6-wide pen along y = 50 covers about y 47..53, so (50, 48) is green and (50, 44) is not.
  // 0x00FF00 is green in either byte order.
  b.Rec(38, {1, 0, 6, 0, 0x00FF00}).Rec(37, {1}).Raw(87, Le32({0, 0, 0, 0, 2}) + Le16({0, 50, 96, 50}));
  // The pen color 0xFF0000 is blue in record order, which is why the dashes are counted as kBlue
  // along row 20.
  b.Rec(95, {2, 0, 0, 0, 0, 0x10000 | 0x200 | 1, 2, 0, 0xFF0000, 0, 0}).Rec(37, {2}).Rec(27, {0, 20}).Rec(54, {96, 20});
  b.Rec(37, {kNullPen}).Rec(27, {0, 80}).Rec(54, {96, 80});
  const TRendered r = Render(b.Finish());
  EXPECT_EQ(r.At(50, 50), kGreen);
  EXPECT_EQ(r.At(50, 48), kGreen);
  EXPECT_EQ(r.At(50, 44), kWhite);
  // Row 20 holds 96 pixels: more than 20 blue means dashes were drawn, fewer than 90 means gaps
  // remain.
  const int dashed = r.Count(kBlue, 0, 20, 96, 21);
  EXPECT_GT(dashed, 20) << "dashes drawn";
  EXPECT_LT(dashed, 90) << "with gaps";
  EXPECT_EQ(r.Inked(0, 75, 96, 85), 0) << "the null pen draws nothing";
}

TEST(MetafilePlayer, HatchedBrushesShowTheBackgroundWhenOpaque) {
  for (int bkMode : {1, 2}) {
    TEmfBuilder b;
    // 0x00FFFF in record order is yellow, which At reports as 0xFFFF00.
    b.Rec(25, {0x00FFFF}).Rec(18, {bkMode});                       // yellow background color
    b.Rec(39, {1, 2, 0xFF0000, 4}).Rec(37, {1}).Rec(37, {kNullPen});  // blue cross hatch
    b.Rec(43, {10, 10, 90, 90});
    const TRendered r = Render(b.Finish());
    // The 60 x 60 sample holds 3600 pixels. Hatch lines must pass 200, and the gaps between them
    // must pass 1000 in yellow (mode 2) or in white (mode 1).
    EXPECT_GT(r.Count(kBlue, 20, 20, 80, 80), 200) << bkMode;
    EXPECT_EQ(r.Count(0xFFFF00, 20, 20, 80, 80) > 1000, bkMode == 2) << "opaque mode fills between the lines";
    EXPECT_EQ(r.Count(kWhite, 20, 20, 80, 80) > 1000, bkMode == 1);
  }
}

TEST(MetafilePlayer, SaveAndRestoreBringBackObjectsAndClipping) {
  TEmfBuilder b = RedFill();
  // Between the save and the restore a blue brush is selected and a clip to the left half is set.
  // Restoring -1 goes back to the most recent save.
  b.Rec(33, {}).Rec(39, {2, 0, 0xFF0000, 0}).Rec(37, {2}).Rec(30, {0, 0, 48, 96}).Rec(34, {-1});
  b.Rec(43, {10, 10, 90, 90});
  const TRendered r = Render(b.Finish());
  // Red at (20, 50) shows the brush selection was restored too, not just the clip.
  EXPECT_EQ(r.At(20, 50), kRed);
  EXPECT_EQ(r.At(80, 50), kRed) << "the clip was restored";
}

TEST(MetafilePlayer, ClipRectanglesLimitDrawing) {
  {
    TEmfBuilder b = RedFill();
    // The clip keeps x below 48, so the full-canvas rectangle reaches (30, 50) but not (70, 50).
    b.Rec(30, {0, 0, 48, 96}).Rec(43, {0, 0, 96, 96});
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(30, 50), kRed);
    EXPECT_EQ(r.At(70, 50), kWhite);
  }
  {
    TEmfBuilder b = RedFill();
    // This rectangle cuts a hole instead: the inside of 40..60 stays white while the rest fills.
    b.Rec(29, {40, 40, 60, 60}).Rec(43, {0, 0, 96, 96});
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(20, 20), kRed);
    EXPECT_EQ(r.At(50, 50), kWhite);
  }
}

// Every case draws the rectangle (100, 100)-(200, 200) after its setup. In the anisotropic case,
// the 200-unit window on a 96-pixel viewport scales by 0.48 to 48..96. The window origin (50, 50)
// shifts it to 50..150. Both put (70, 70) inside and (40, 40) outside.
TEST(MetafilePlayer, MappingModesAndWorldTransformsPlaceShapes) {
  struct Case {
    const char* what;
    std::function<void(TEmfBuilder&)> setup;
    int inX, inY, outX, outY;
  };
  // Transform entries are 32-bit floats in the record, so the float's bits are copied into the
  // int32 slot that Rec writes.
  auto f = [](float v) {
    int32_t i;
    std::memcpy(&i, &v, 4);
    return i;
  };
  const Case cases[] = {
      // Rectangle (100, 100)-(200, 200) of a 200-unit window on a 96-pixel viewport.
      {"anisotropic window", [](TEmfBuilder& b) { b.Rec(17, {8}).Rec(9, {200, 200}).Rec(11, {96, 96}); }, 70, 70, 40, 40},
      {"window origin", [](TEmfBuilder& b) { b.Rec(10, {50, 50}); }, 70, 70, 40, 40},
      // World transform: translate by (-80, -80) moves the rectangle to (20, 20)-(120, 120).
      {"set world transform", [&](TEmfBuilder& b) { b.Rec(35, {f(1), 0, 0, f(1), f(-80), f(-80)}); }, 30, 30, 10, 10},
      // Scale 0.5 applied before the translation: (50, 50)-(100, 100) then -20.
      {"modify world transform", [&](TEmfBuilder& b) {
         // The result spans 30..80, so (40, 40) is inside and (85, 85) is past the far corner.
         b.Rec(35, {f(1), 0, 0, f(1), f(-20), f(-20)}).Rec(36, {f(0.5f), 0, 0, f(0.5f), 0, 0, 2});
       }, 40, 40, 85, 85},
  };
  for (const Case& c : cases) {
    TEmfBuilder b = RedFill();
    c.setup(b);
    b.Rec(43, {100, 100, 200, 200});
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(c.inX, c.inY), kRed) << c.what;
    EXPECT_EQ(r.At(c.outX, c.outY), kWhite) << c.what;
  }
}

namespace {

// A 2 x 2 DIB (bottom-up) of the given depth: top row red, green; bottom row blue, white.
std::string Dib2x2(int bits) {
  const uint32_t colors[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // top-left, top-right, bottom-left, bottom-right
  // A 40-byte header with width 2 and height 2, one plane, the given depth, and six zero fields.
  // The positive height is what makes the rows bottom-up.
  std::string info = Le32({40, 2, 2}) + Le16({1, bits}) + Le32({0, 0, 0, 0, 0, 0});
  std::string bits_;
  auto row = [&](int first) {
    std::string r;
    if (bits == 24) {
      for (int i = 0; i < 2; ++i) {
        const uint32_t c = colors[first + i];
        // Pixels are stored blue, green, red, the reverse of the 0x00RRGGBB constants above.
        r += static_cast<char>(c), r += static_cast<char>(c >> 8), r += static_cast<char>(c >> 16);
      }
    } else if (bits == 8) {
      // Each pixel is a color-table index; the table below maps index i to colors[i].
      r += static_cast<char>(first), r += static_cast<char>(first + 1);
    } else if (bits == 4) {
      // Two pixels share one byte, the high nibble being the left pixel.
      r += static_cast<char>((first << 4) | (first + 1));
    } else {  // 1 bit: black/white only
      // With the table black, white: 0x40 sets the right pixel of the top row to white, and 0x80
      // sets the left pixel of the bottom row to white.
      r += static_cast<char>(first == 0 ? 0x40 : 0x80);
    }
    while (r.size() % 4) r += '\0';
    return r;
  };
  if (bits <= 8) {
    if (bits == 1) {
      info += Le32({0x000000, 0xFFFFFF});
    } else {
      for (int i = 0; i < (1 << bits); ++i) {
        // Writing a 0x00RRGGBB value as a little-endian word yields the bytes B, G, R, 0 that a
        // table entry holds; entries past the fourth are black.
        const uint32_t c = i < 4 ? colors[i] : 0;
        info += Le32({c});
      }
    }
  }
  // Rows are bottom-up, so the bottom row (colors 2 and 3) is stored first.
  bits_ = row(2) + row(0);  // bottom row first
  return info + bits_;
}

// EMR_STRETCHDIBITS of a DIB (info + bits) onto (x, y, w, h).
void StretchDib(TEmfBuilder& b, const std::string& dib, size_t infoSize, int x, int y, int w, int h, uint32_t rop, int sw, int sh) {
  // The 18 fields take 72 bytes and the record header 8 more, so the DIB info starts at 80 and its
  // bits follow right after.
  const int offInfo = 80, offBits = 80 + static_cast<int>(infoSize);
  // In order: bounds, the destination x and y, the source origin 0, 0, the source size, the info
  // and bits offsets and sizes, usage 0, the rop, and the destination size.
  b.Raw(81, Le32({0, 0, 0, 0, x, y, 0, 0, sw, sh, offInfo, static_cast<int64_t>(infoSize), offBits,
                  static_cast<int64_t>(dib.size() - infoSize), 0, rop, w, h}) + dib);
}

}  // namespace

TEST(MetafilePlayer, StretchDibitsDrawsEachDepth) {
  for (int bits : {24, 8, 4, 1}) {
    const std::string dib = Dib2x2(bits);
    // Each color-table entry is 4 bytes: 40 + 1024 at 8 bits, 40 + 64 at 4, and 40 + 8 at 1.
    const size_t infoSize = 40 + (bits <= 8 ? 4u << bits : 0);
    TEmfBuilder b;
    // Each source pixel stretches to 20 x 20, so (20, 20), (40, 20), (20, 40) and (40, 40) sample
    // the four quadrants of 10..50.
    StretchDib(b, dib, infoSize, 10, 10, 40, 40, kRopSrcCopy, 2, 2);
    const TRendered r = Render(b.Finish());
    if (bits == 1) {
      // Row bits 0x40 / 0x80: top row black, white; bottom row white, black.
      EXPECT_EQ(r.At(20, 20), 0x000000u) << bits;
      EXPECT_EQ(r.At(40, 20), kWhite) << bits;
      EXPECT_EQ(r.At(20, 40), kWhite) << bits;
      EXPECT_EQ(r.At(40, 40), 0x000000u) << bits;
    } else {
      EXPECT_EQ(r.At(20, 20), 0xFF0000u) << bits;
      EXPECT_EQ(r.At(40, 20), 0x00FF00u) << bits;
      EXPECT_EQ(r.At(20, 40), 0x0000FFu) << bits;
      EXPECT_EQ(r.At(40, 40), 0xFFFFFFu) << bits;
    }
    EXPECT_EQ(r.At(55, 55), kWhite) << "outside the destination";
  }
}

TEST(MetafilePlayer, DibPatternBrushesTileTheirBitmap) {
  const std::string dib = Dib2x2(24);
  TEmfBuilder b = RedFill();
  // Six fields follow the 8-byte header, 32 bytes in all, so the info sits at 32 and the bits at
  // 32 + 40 = 72. The brush goes into slot 3.
  b.Raw(94, Le32({3, 0, 32, 40, 72, static_cast<int64_t>(dib.size() - 40)}) + dib).Rec(37, {3});
  b.Rec(43, {0, 0, 96, 96});
  const TRendered r = Render(b.Finish());
  // The 2 x 2 tile repeats from the canvas origin with its top row first, so even x and even y
  // give its top-left red.
  EXPECT_EQ(r.At(10, 10), 0xFF0000u);
  EXPECT_EQ(r.At(11, 10), 0x00FF00u);
  EXPECT_EQ(r.At(10, 11), 0x0000FFu);
  EXPECT_EQ(r.At(11, 11), 0xFFFFFFu);
}

TEST(MetafilePlayer, RasterOperationsCombineSourcePatternAndDestination) {
  // The destination is red; the source a single gray (0x808080) pixel; the brush green.
  const std::string gray = Le32({40, 1, 1}) + Le16({1, 24}) + Le32({0, 0, 0, 0, 0, 0}) + std::string("\x80\x80\x80\0", 4);
  struct Case {
    uint32_t rop;
    uint32_t expected;
  };
  // The destination is 0xFF0000. AND with 0x808080 gives 0x800000; OR gives 0xFF8080; XOR gives
  // 0x7F8080. Inverting the source gives 0x7F7F7F, and inverting the red gives 0x00FFFF.
  const Case cases[] = {{kRopSrcCopy, 0x808080}, {kRopSrcAnd, 0x800000},  {kRopSrcPaint, 0xFF8080},
                        {kRopSrcInvert, 0x7F8080}, {kRopNotSrcCopy, 0x7F7F7F}, {kRopPatCopy, 0x00FF00},
                        {kRopWhiteness, 0xFFFFFF}, {kRopBlackness, 0x000000}, {kRopDstInvert, 0x00FFFF}};
  for (const Case& c : cases) {
    TEmfBuilder b = RedFill();
    // The red fill is the destination every rop is measured against.
    b.Rec(43, {0, 0, 96, 96});
    // The green brush is selected only after the red fill, so the fill stays red and the pattern
    // operations see green.
    b.Rec(39, {2, 0, 0x00FF00, 0}).Rec(37, {2});
    if (c.rop == kRopSrcCopy || c.rop == kRopSrcAnd || c.rop == kRopSrcPaint || c.rop == kRopSrcInvert ||
        c.rop == kRopNotSrcCopy) {
      StretchDib(b, gray, 40, 20, 20, 40, 40, c.rop, 1, 1);
    } else {
      // EMR_BITBLT without a bitmap: a pattern operation.
      b.Raw(76, Le32({0, 0, 0, 0, 20, 20, 40, 40, c.rop, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    const TRendered r = Render(b.Finish());
    EXPECT_EQ(r.At(40, 40), c.expected) << std::hex << c.rop;
    // (70, 70) is outside 20..60 and must keep the red destination.
    EXPECT_EQ(r.At(70, 70), kRed) << std::hex << c.rop;
  }
}

TEST(MetafilePlayer, TextIsDrawnInTheTextColorAtItsAlignment) {
  // "HH" in blue, 24 pixels high, at (48, 20) centered at the top; then
  // rotated 90 degrees at (20, 90) from the baseline.
  auto font = [](int ih, int height, int escapement) {
    std::string face;
    // The face name is UTF-16 little-endian, null-padded to 64 bytes (32 characters).
    for (char ch : std::string("DejaVu Sans")) face += ch, face += '\0';
    face.resize(64, '\0');
    // A negative height asks for a character height of 24 pixels. Escapement and orientation are
    // in tenths of a degree, so 900 is 90 degrees; 700 is the weight.
    return Le32({ih, height, 0, escapement, escapement, 700}) + std::string(4, '\0') + std::string(4, '\0') + face;
  };
  auto text = [](int x, int y) {
    // The 17 fields take 68 bytes plus the 8-byte header, which gives the string offset 76. The
    // count 2 is followed directly by the two UTF-16 'H's.
    return Le32({0, 0, 0, 0, 1, 0, 0, x, y, 2, 76, 0, 0, 0, 0, 0, 0}) + Le16({'H', 'H'});
  };
  TEmfBuilder b;
  // 0xFF0000 in record order is blue.
  b.Rec(24, {0xFF0000}).Rec(18, {1}).Rec(22, {6});  // blue, transparent, TA_CENTER | TA_TOP
  b.Raw(82, font(1, -24, 0)).Rec(37, {1}).Raw(84, text(48, 20));
  b.Rec(22, {24});  // TA_BASELINE
  // Turning by 90 degrees makes the text run upward from (20, 90), which is why ink is looked for
  // in the band x 0..20, y 40..90.
  b.Raw(82, font(2, -24, 900)).Rec(37, {2}).Raw(84, text(20, 90));
  const TRendered r = Render(b.Finish());
  const uint32_t blue = kBlue;
  EXPECT_GT(r.Count(blue, 30, 20, 66, 44), 40) << "centered below the reference point";
  EXPECT_EQ(r.Inked(0, 0, 96, 18), 0) << "nothing above a top-aligned line";
  EXPECT_EQ(r.Inked(70, 0, 96, 96), 0) << "nothing right of the centered text";
  EXPECT_GT(r.Count(blue, 0, 40, 20, 90), 40) << "rotated text runs up from its baseline point";
  EXPECT_EQ(r.Inked(0, 92, 96, 96), 0);
}

TEST(MetafilePlayer, SetPixelCommentsAndUnknownRecords) {
  TEmfBuilder b = RedFill();
  // The player must step over the 8-byte comment and the unknown type 200 by their sizes and keep
  // drawing.
  b.Raw(70, Le32({8}) + "comment!");  // EMR_GDICOMMENT
  b.Rec(200, {1, 2, 3});              // no such record
  b.Rec(15, {5, 6, 0x00FF00});        // SetPixelV green
  b.Rec(43, {20, 20, 40, 40});
  const TRendered r = Render(b.Finish());
  EXPECT_EQ(r.At(5, 6), kGreen);
  EXPECT_EQ(r.At(30, 30), kRed);
}

TEST(MetafilePlayer, WmfRecordsDrawInTheirWindow) {
  // Bounds 0..960 at 960 per inch: 96 x 96 pixels, 10 units a pixel.
  TWmfBuilder b(960, 960, 960);
  // A window of 960 units mapped onto 96 pixels makes 10 units a pixel.
  b.Rec(0x020B, {0, 0}).Rec(0x020C, {960, 960});
  // A color is two 16-bit words, low word first: {0x00FF, 0} is red, {0xFF00, 0} is green and
  // {0x0000, 0x00FF} is blue.
  b.Rec(0x02FC, {0, 0x00FF, 0, 0});                 // brush 0: red
  b.Rec(0x02FA, {0, 20, 0, 0xFF00, 0});             // pen 1: green, 20 units
  b.Rec(0x012D, {0}).Rec(0x012D, {1});
  // 100..400 becomes pixels 10..40. The 20-unit pen is 2 pixels wide and centred on x = 10, which
  // makes (10, 25) green.
  b.Rec(0x041B, {400, 400, 100, 100});              // Rectangle l=100 t=100 r=400 b=400 (reversed)
  b.Rec(0x01F0, {0}).Rec(0x02FC, {0, 0x0000, 0x00FF, 0});  // delete brush 0; new blue brush takes slot 0
  b.Rec(0x012D, {0}).Rec(0x0418, {900, 900, 500, 500});  // Ellipse (500, 500)-(900, 900)
  // The points (100, 900), (300, 600) and (400, 900) become (10, 90), (30, 60) and (40, 90), so
  // (30, 85) is inside.
  b.Rec(0x0324, {3, 100, 900, 300, 600, 400, 900});      // Polygon
  b.Rec(0x041F, {0xFF00, 0, 50, 900});                   // SetPixel (900, 50) green
  const TRendered r = Render(b.Finish());
  EXPECT_EQ(r.At(25, 25), kRed);
  EXPECT_EQ(r.At(10, 25), kGreen) << "the pen's left edge";
  EXPECT_EQ(r.At(70, 70), kBlue);
  EXPECT_EQ(r.At(30, 85), kBlue) << "the polygon uses the new brush";
  EXPECT_EQ(r.At(90, 5), kGreen);
  EXPECT_EQ(r.At(60, 20), kWhite);
}

TEST(MetafilePlayer, WmfBlitsAndText) {
  TWmfBuilder b(96, 96);
  // DIBStretchBlt of a 2 x 2 24-bit DIB onto (10, 10, 40, 40), SRCCOPY.
  const std::string dib = Dib2x2(24);
  // The fields run in reverse: the rop as two words, low first, then the source height and width
  // of 2, the source y and x of 0, the destination height and width of 40, and the destination y
  // and x of 10.
  b.Raw(0x0B41, Le16({0x0020, 0x00CC, 2, 2, 0, 0, 40, 40, 10, 10}) + dib);
  // PatBlt with BLACKNESS at (60, 10, 20, 20).
  b.Rec(0x061D, {0x0042, 0x0000, 20, 20, 10, 60});
  // TextOut "Hi" in blue, 20 pixels high, at (10, 60), top-aligned.
  std::string font = Le16({-20, 0, 0, 0, 400}) + std::string(8, '\0') + "DejaVu Sans";
  b.Raw(0x02FB, font).Rec(0x012D, {0});
  // Text color 0x00FF0000 is blue; the next record sets the background mode to 1.
  b.Rec(0x0209, {0x0000, 0x00FF}).Rec(0x0102, {1});
  // The string length 2 comes first, then "Hi", then y 60 and x 10.
  b.Raw(0x0521, Le16({2}) + "Hi" + Le16({60, 10}));
  // ExtTextOut with ETO_OPAQUE: the rectangle (50, 60)-(90, 90) filled with the yellow background color.
  b.Rec(0x0201, {0xFFFF, 0x0000});
  // y 62, x 52, one character, option 2, and the rectangle (50, 60)-(90, 90). The preceding
  // background color 0x0000FFFF is yellow, so (88, 88) turns yellow and (48, 88) just left of it
  // stays white.
  b.Raw(0x0A32, Le16({62, 52, 1, 2, 50, 60, 90, 90}) + "x");
  const TRendered r = Render(b.Finish());
  EXPECT_EQ(r.At(88, 88), 0xFFFF00u);
  EXPECT_EQ(r.At(48, 88), kWhite);
  EXPECT_EQ(r.At(20, 20), 0xFF0000u);
  EXPECT_EQ(r.At(40, 40), 0xFFFFFFu);
  EXPECT_EQ(r.At(70, 20), 0x000000u);
  EXPECT_GT(r.Count(kBlue, 8, 58, 40, 85), 20);
}

TEST(MetafilePlayer, NaturalSizes) {
  struct Case {
    const char* what;
    std::string bytes;
    int width, height;
    bool enhanced;
  };
  TEmfBuilder noFrame(0, 0);
  const Case cases[] = {
      {"EMF frame at 96 per inch", TEmfBuilder(2540, 1270).Finish(), 96, 48, true},
      {"EMF without a frame: its bounds", noFrame.Finish(), 96, 96, true},
      {"placeable WMF", TWmfBuilder(1440, 720, 1440).Finish(), 96, 48, false},
      {"placeable WMF in twips of a larger picture", TWmfBuilder(14400, 7200, 1440).Finish(), 960, 480, false},
      {"plain WMF: its window extent", TWmfBuilder(0, 0, 0, 16, false).Rec(0x020C, {150, 300}).Finish(), 300, 150, false},
  };
  for (const Case& c : cases) {
    TLXMetafile meta;
    meta.LoadFromBytes(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(meta.Width(), c.width) << c.what;
    EXPECT_EQ(meta.Height(), c.height) << c.what;
    EXPECT_EQ(meta.Enhanced(), c.enhanced) << c.what;
  }
}

TEST(MetafilePlayer, UnreadableFilesRaiseAnErrorWithTheReason) {
  std::string emf = RedFill().Rec(43, {0, 0, 10, 10}).Finish();
  std::string wmf = TWmfBuilder(96, 96).Rec(0x041B, {9, 9, 0, 0}).Finish();
  std::string bigRecord = emf;
  // 88 + 4 is the size field of the record following the 88-byte header; 0x7FFFFFF0 overruns the
  // file and 0 cannot advance.
  TEmfBuilder::SetAt(bigRecord, 88 + 4, 0x7FFFFFF0);
  std::string zeroRecord = emf;
  TEmfBuilder::SetAt(zeroRecord, 88 + 4, 0);
  std::string bigHeader = emf;
  // Offset 4 is the header's own size field.
  TEmfBuilder::SetAt(bigHeader, 4, 100000);
  std::string wmfBig = wmf;
  // The first record begins after the 22-byte placeable header and the 18-byte header, and its
  // size is in words. Raising the low bytes of both halves makes it far larger than the file.
  wmfBig[22 + 18] = '\x7F';  // first record's size in words: low byte
  wmfBig[22 + 20] = '\x7F';
  std::string wmfZero = wmf;
  wmfZero[22 + 18] = 0;
  // The end record replaced by 4 stray bytes, the header's size agreeing.
  std::string fragment = emf.substr(0, emf.size() - 20) + "abcd";
  TEmfBuilder::SetAt(fragment, 48, static_cast<uint32_t>(fragment.size()));
  const std::string plain = TWmfBuilder(0, 0, 0, 16, false).Rec(0x020C, {96, 96}).Rec(0x041B, {9, 9, 0, 0}).Finish();
  std::string wmfFragment = wmf.substr(0, wmf.size() - 6) + "ab";
  // 22 + 6 is the low byte of the header's file size in words, updated to match the shortened
  // file.
  wmfFragment[22 + 6] = static_cast<char>((wmfFragment.size() - 22) / 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "too short"},
      {"EMF header cut", emf.substr(0, 60), "not an EMF file"},
      {"EMF header larger than the file", bigHeader, "EMF header of 100000 bytes"},
      {"EMF record past the end", bigRecord, "does not fit the file"},
      {"EMF record of size 0", zeroRecord, "has a size of 0 bytes"},
      {"EMF cut short", emf.substr(0, emf.size() - 30), "bytes its header gives"},
      {"EMF ending in a record fragment", fragment, "ends inside a record at byte"},
      {"WMF cut short", plain.substr(0, plain.size() - 6), "bytes its header gives"},
      {"WMF ending in a record fragment", wmfFragment, "ends inside a record at byte"},
      {"WMF record past the end", wmfBig, "does not fit the file"},
      {"WMF record of size 0", wmfZero, "size of 0 words"},
      {"WMF header only half there", wmf.substr(0, 30), "too short"},
      {"plain WMF without a window", TWmfBuilder(0, 0, 0, 16, false).Finish(), "size is unknown"},
      {"not a metafile", std::string(200, 'x'), "not a WMF file"},
  };
  // Every case must throw ELXMetafileError whose message contains the reason; returning normally
  // is a failure.
  for (const Case& c : cases) {
    TLXMetafile meta;
    try {
      meta.LoadFromBytes(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const ELXMetafileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(MetafilePlayer, BadIndexesAndCountsAreIgnored) {
  TEmfBuilder b = RedFill();
  // The record creates an object in slot 9999. The selects and the delete that follow reference
  // slot 9999 and -5.
  b.Rec(39, {9999, 0, 0x00FF00, 0});  // beyond the 16 handles
  b.Rec(37, {9999}).Rec(40, {9999}).Rec(37, {-5});
  // The count of 0x7FFFFFFF claims far more points than the three present; the red check at (20,
  // 20) shows the three are still drawn.
  b.Raw(86, Le32({0, 0, 0, 0, 0x7FFFFFFF}) + Le16({10, 10, 90, 10, 10, 90}));  // count far beyond the record
  b.Raw(91, Le32({0, 0, 0, 0, 0x40000000, 3, 3}) + Le16({1, 1, 2, 2, 3, 3}));   // figure count beyond the record
  b.Rec(34, {-50}).Rec(34, {7});  // restores without saves
  b.Raw(81, Le32({0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 0x7FFFFFFF, 0, kRopSrcCopy, 40, 40}));  // bits past the record
  const TRendered r = Render(b.Finish());
  EXPECT_EQ(r.At(20, 20), kRed) << "the triangle is drawn with the points the record holds";
  EXPECT_EQ(r.At(80, 80), kWhite);

  // The last argument 2 gives two object slots, so the third brush finds none. The later selects
  // and deletes reference slots 7 and 300.
  TWmfBuilder w(96, 96, 96, 2);
  w.Rec(0x02FC, {0, 0x00FF, 0, 0}).Rec(0x02FC, {0, 0xFF00, 0, 0}).Rec(0x02FC, {0, 0xFF0000, 0, 0});  // third: no slot
  w.Rec(0x012D, {0}).Rec(0x012D, {7}).Rec(0x01F0, {300});
  // The count of 30000 is past the three points present; (20, 20) red shows the triangle fills
  // with the first brush in slot 0.
  w.Rec(0x0324, {30000, 10, 10, 90, 10, 10, 90});
  w.Rec(0x0538, {2, 3, 30000, 1, 1, 2, 2, 3, 3});
  const TRendered rw = Render(w.Finish());
  EXPECT_EQ(rw.At(20, 20), kRed);
}

// Random damage to real files: every failure must be the metafile error and
// every file that loads must draw.
TEST(MetafilePlayer, DamagedPeerFilesFailCleanly) {
  const std::string dir = std::string(KORVEL_TEST_DATA) + "/metafile/";
  // A fixed seed makes every run apply the same damage.
  std::mt19937 gen(19);
  int loaded = 0, refused = 0;
  for (const char* name : {"shapes-inkscape.emf", "shapes-inkscape.wmf", "shapes-pstoedit.emf"}) {
    FILE* f = std::fopen((dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    std::vector<uint8_t> original;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) original.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = original;
      const int flips = 1 + static_cast<int>(gen() % 8);
      // Each round overwrites 1 to 8 bytes at random positions with random values.
      for (int i = 0; i < flips; ++i) bytes[gen() % bytes.size()] = static_cast<uint8_t>(gen());
      // Every fifth round also truncates the file to a random length below its size, which can be
      // 0.
      if (round % 5 == 0) bytes.resize(gen() % bytes.size());
      TLXMetafile meta;
      try {
        meta.LoadFromBytes(bytes);
      } catch (const ELXMetafileError&) {
        ++refused;
        continue;
      }
      ++loaded;
      // A damaged header can give any size, so the canvas is kept within 1..64 on each side before
      // drawing.
      const int w = std::clamp(meta.Width(), 1, 64), h = std::clamp(meta.Height(), 1, 64);
      meta.SetWidth(w);
      meta.SetHeight(h);
      TLXCanvas canvas(w, h);
      meta.Draw(canvas, 0, 0);
    }
  }
  // Both counts must be positive, so the damage reaches both the load path and the error path.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}
