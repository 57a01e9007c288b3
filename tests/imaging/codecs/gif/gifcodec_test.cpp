// GIF codec: the frame reader's fields, pixel formats, transparency and
// comments; the animated load's compositing and disposal; the writer's file
// layout and round trips; failures for missing LZW hooks and bad files.
// Fixture files are assembled here with the library's GIF LZW coder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gifcodec.h"
#include "imaging/codecs/coders/giflzw.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::Put16;

using testsupport::Rgb;
// Shared colors for the fixtures. Each test's expectations compare read-back pixels against these
// same values, so a test never depends on how Rgb orders its arguments.
const TRGB kBlack = Rgb(0, 0, 0), kWhite = Rgb(255, 255, 255), kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255),
           kGreen = Rgb(0, 255, 0), kYellow = Rgb(255, 255, 0);

// One image of a fixture file. It holds the descriptor's position and size, its palette indexes,
// an optional local table, and an optional graphic control extension.
struct TFixtureFrame {
  int x = 0, y = 0, w = 1, h = 1;
  std::vector<uint8_t> indexes;  // w * h, top row first
  std::vector<TRGB> local;       // local table (power of two entries) or none
  bool interlaced = false;
  // Packed byte of the graphic control extension. The disposal goes in bits 2 to 4, so `d << 2`
  // selects disposal d, and bit 0 is the transparency flag. For example, (1 << 2) | 1 reads back
  // as GIF_Action 1 with GIF_FlagTranspColor set.
  int gce = -1;  // graphic control packed byte, -1: no extension
  int delay = 0;
  int transparent = 0;
  // Set this when no table supplies a size, as the "no table" failure case does. Otherwise zero
  // gives TableCode(entries) + 1.
  int codeSize = 0;  // LZW minimum code size written (0: from the table)
};

// A whole fixture file. Build turns it into bytes: the logical screen, an optional global table,
// one optional comment extension placed before every frame, and the frames in order.
struct TFixture {
  std::string version = "GIF89a";
  int width = 0, height = 0;
  std::vector<TRGB> global;
  int background = 0;
  int ratio = 0;
  // Each string becomes one sub-block whose length byte is its size, so each must stay within 255
  // bytes.
  std::vector<std::string> commentBlocks;  // one comment extension, one sub-block each (before the frames)
  std::vector<TFixtureFrame> frames;
};

// Size code of a color table: the smallest code with 2 << code >= entries. Two entries give 0,
// four give 1, and 200 or 256 give 7. Zero or one entry also gives 0.
int TableCode(size_t entries) {
  int code = 0;
  while ((2u << code) < entries) ++code;
  return code;
}

void PutTable(std::string& out, const std::vector<TRGB>& table) {
  // Writes the full power-of-two table that the code announces, padding with default TRGB entries.
  // Three colors therefore write four entries, 12 bytes.
  for (size_t i = 0; i < (2u << TableCode(table.size())); ++i) {
    const TRGB c = i < table.size() ? table[i] : TRGB();
    out += static_cast<char>(c.r);
    out += static_cast<char>(c.g);
    out += static_cast<char>(c.b);
  }
}

// Serializes a fixture as a GIF with little-endian 16-bit fields. The frame data comes from the
// library's own GIF LZW coder, so fixtures decode only as far as that coder agrees with the
// reader.
std::string Build(const TFixture& f) {
  std::string out = f.version;
  Put16(out, f.width);
  Put16(out, f.height);
  const bool hasGlobal = !f.global.empty();
  // The global-table flag 0x80 plus code * 17, which places the size code both in the
  // color-resolution bits and in the table-size bits. Code 7 gives 0x77, so 0xF7, which is the
  // value the writer test expects for 256 entries.
  out += static_cast<char>(hasGlobal ? 0x80 | TableCode(f.global.size()) * 17 : 0);
  out += static_cast<char>(f.background);
  out += static_cast<char>(f.ratio);
  if (hasGlobal) PutTable(out, f.global);
  if (!f.commentBlocks.empty()) {
    // Comment extension introducer and label. All blocks share this one extension.
    out += "\x21\xFE";
    for (const std::string& c : f.commentBlocks) {
      out += static_cast<char>(c.size());
      out += c;
    }
    // The zero-length sub-block that ends the extension.
    out += '\0';
  }
  for (const TFixtureFrame& fr : f.frames) {
    if (fr.gce >= 0) {
      // Graphic control extension with its block size of 4. The packed byte, 16-bit delay and
      // transparent index follow, then the terminator.
      out += "\x21\xF9\x04";
      out += static_cast<char>(fr.gce);
      Put16(out, fr.delay);
      out += static_cast<char>(fr.transparent);
      out += '\0';
    }
    // Image separator, then the descriptor's position and size.
    out += '\x2C';
    Put16(out, fr.x);
    Put16(out, fr.y);
    Put16(out, fr.w);
    Put16(out, fr.h);
    // Local-table flag and size code, plus 0x40 for interlaced. Unlike the screen descriptor, no
    // resolution bits are set here.
    out += static_cast<char>((fr.local.empty() ? 0 : 0x80 | TableCode(fr.local.size())) | (fr.interlaced ? 0x40 : 0));
    if (!fr.local.empty()) PutTable(out, fr.local);
    // The code size follows the local table when there is one, otherwise the global one. With
    // neither, entries is zero, which is why the "no table" case sets codeSize.
    const size_t entries = fr.local.empty() ? f.global.size() : fr.local.size();
    TLXMemoryStream lzw;
    GifLzwCompress(lzw, fr.h, fr.w, fr.codeSize ? fr.codeSize : TableCode(entries) + 1, fr.indexes.data(),
                   fr.interlaced);
    // The coder's output is appended as it is. Build adds no code-size byte or block terminator of
    // its own.
    out.append(reinterpret_cast<const char*>(lzw.Data().data()), lzw.Data().size());
  }
  // Trailer (0x3B).
  out += ';';
  return out;
}

// A w x h index buffer of one value, sized in size_t so the product cannot overflow int.
std::vector<uint8_t> Fill(int w, int h, uint8_t v) { return std::vector<uint8_t>(static_cast<size_t>(w) * h, v); }

// One frame read with the frame reader.
struct TRead {
  // Outputs of one ReadGifStream call. The mask, when the reader creates one, is owned here and
  // freed in the destructor.
  TLXBitmap bmp;
  TIOParamsVals params;
  TLXMask* mask = nullptr;
  bool aborting = false;
  // Starts at -1 so a test can see that the reader stored the image count.
  int count = -1;
  ~TRead() { delete mask; }
};

// Runs the frame reader on image `index` alone, with no compositing. paramsOnly asks for fields
// without pixels. native sets IsNativePixelFormat, which lets paletted tables come back as lx8p.
std::unique_ptr<TRead> ReadFrame(const std::string& data, int index = 0, bool paramsOnly = false, bool native = false) {
  auto r = std::make_unique<TRead>();
  r->params.GIF_ImageIndex = index;
  r->params.IsNativePixelFormat = native;
  // The memory stream reads `data` in place, so the string must outlive the call, which it does
  // here.
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  ReadGifStream(stream, r->bmp, r->count, false, r->mask, paramsOnly, progress, r->params);
  return r;
}

// The I/O component's load (compositing) of image `index`.
struct TLoad {
  TLXBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
};

// Goes through IOReadGif with SetImageIndex, the path that composites animation frames onto a
// canvas.
std::unique_ptr<TLoad> Load(const std::string& data, int index, bool paramsOnly = false) {
  auto r = std::make_unique<TLoad>();
  r->params.SetImageIndex(index);
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  TIOCodecCall call{stream, r->bmp, r->params, progress};
  call.ParamsOnly = paramsOnly;
  IOReadGif(call);
  // The load hands back no separate mask. Transparency arrives as the bitmap's alpha channel
  // instead, which TransparentIndexBecomesTheMask checks.
  EXPECT_EQ(call.Mask, nullptr);
  return r;
}

// Callers seed `aborting` with true. Resetting it here means a false result shows the writer
// itself did not set it.
std::string Write(TLXBitmap& bmp, TIOParamsVals& params, bool& aborting) {
  TLXMemoryStream stream;
  TProgressRec progress;
  aborting = false;
  progress.Aborting = &aborting;
  WriteGifStream(stream, bmp, params, progress);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// A 2 x 2 checker of indexes a, b in a w x h frame.
std::vector<uint8_t> Checker(int w, int h, uint8_t a, uint8_t b) {
  // An index is `a` where x + y is even and `b` where it is odd. For example, (0,0) gets a and
  // (1,0) gets b.
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = ((x + y) & 1) ? b : a;
  return v;
}

// --- reading ---------------------------------------------------------------------------

TEST(GifFilter, ReadsFieldsOfTheWantedImage) {
  TFixture f;
  f.version = "GIF87a";
  f.width = 20;
  f.height = 11;
  f.ratio = 49;
  f.global = {kBlack, kRed, kGreen, kBlue};
  f.background = 2;
  TFixtureFrame a;
  a.w = 3;
  a.h = 2;
  a.indexes = Fill(3, 2, 1);
  // Disposal 1 with the transparency flag, so index 3 (kBlue) becomes the transparent color.
  a.gce = (1 << 2) | 1;
  a.delay = 7;
  a.transparent = 3;
  TFixtureFrame b;
  b.x = 5;
  b.y = 4;
  b.w = 6;
  b.h = 5;
  b.indexes = Checker(6, 5, 0, 1);
  b.local = {kYellow, kBlue};
  b.interlaced = true;
  // Disposal 3 with no transparency flag, so the second image reports no transparent color and
  // gets no mask.
  b.gce = 3 << 2;
  b.delay = 300;
  f.frames = {a, b};
  const std::string gif = Build(f);

  auto r0 = ReadFrame(gif, 0);
  ASSERT_FALSE(r0->aborting);
  EXPECT_EQ(r0->count, 2);
  EXPECT_EQ(r0->params.GIF_ImageCount, 2);
  EXPECT_EQ(r0->params.ImageCount(), 2);
  EXPECT_EQ(r0->params.GIF_Version, "GIF87a");
  EXPECT_EQ(r0->params.GIF_WinWidth, 20);
  EXPECT_EQ(r0->params.GIF_WinHeight, 11);
  EXPECT_EQ(r0->params.GIF_Ratio, 49);
  // Background index 2 is reported as its color from the global table.
  EXPECT_EQ(r0->params.GIF_Background, kGreen);
  EXPECT_EQ(r0->params.DpiX(), LXDefaultDpi);
  EXPECT_EQ(r0->params.SamplesPerPixel, 1);
  // A four-entry table has size code 1, so 2 bits per sample.
  EXPECT_EQ(r0->params.BitsPerSample, 2);
  ASSERT_EQ(r0->params.ColorMapCount(), 4);
  EXPECT_EQ(r0->params.ColorMap()[3], kBlue);
  EXPECT_EQ(r0->params.GIF_DelayTime, 7);
  EXPECT_EQ(r0->params.GIF_Action, 1);
  EXPECT_TRUE(r0->params.GIF_FlagTranspColor);
  EXPECT_EQ(r0->params.GIF_TranspColor, kBlue);
  EXPECT_EQ(r0->params.Width, 3);
  // Without the native flag, a four-color table comes back as 24-bit RGB. Frame 0 is all index 1,
  // so every pixel is kRed.
  EXPECT_EQ(r0->bmp.PixelFormat(), lx24RGB);
  EXPECT_EQ(r0->bmp.GetPixel24(2, 1), kRed);

  // The second image with its local table, interlaced rows and own extension.
  auto r1 = ReadFrame(gif, 1);
  ASSERT_FALSE(r1->aborting);
  EXPECT_EQ(r1->params.GIF_XPos, 5);
  EXPECT_EQ(r1->params.GIF_YPos, 4);
  EXPECT_EQ(r1->params.Width, 6);
  EXPECT_EQ(r1->params.Height, 5);
  EXPECT_TRUE(r1->params.GIF_Interlaced);
  EXPECT_EQ(r1->params.GIF_DelayTime, 300);
  EXPECT_EQ(r1->params.GIF_Action, 3);
  EXPECT_FALSE(r1->params.GIF_FlagTranspColor);
  // The second image's own two-entry local table gives 1 bit. That table's colors also decide the
  // pixels checked below.
  EXPECT_EQ(r1->params.BitsPerSample, 1);
  EXPECT_EQ(r1->mask, nullptr);
  ASSERT_EQ(r1->bmp.Width(), 6);
  ASSERT_EQ(r1->bmp.Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r1->bmp.GetPixel24(x, y), ((x + y) & 1) ? kBlue : kYellow) << x << "," << y;

  // Parameters only: the fields, no pixels.
  auto p = ReadFrame(gif, 1, true);
  ASSERT_FALSE(p->aborting);
  // With paramsOnly the bitmap stays empty while the descriptor fields and image count are filled.
  EXPECT_TRUE(p->bmp.IsEmpty());
  EXPECT_EQ(p->params.Width, 6);
  EXPECT_EQ(p->params.GIF_ImageCount, 2);
}

TEST(GifFilter, ChoosesThePixelFormatFromTheTable) {
  struct Case {
    const char* name;
    std::vector<TRGB> table;
    bool native;
    TLXPixelFormat format;
  };
  // Only a table of exactly black then white maps to lx1g, whether native or not. Any other
  // two-color table gives lx24RGB, or lx8p when native.
  const std::vector<Case> cases = {
      {"black-white", {kBlack, kWhite}, false, lx1g},
      {"black-white native", {kBlack, kWhite}, true, lx1g},
      {"white-black", {kWhite, kBlack}, false, lx24RGB},
      {"red-blue", {kRed, kBlue}, false, lx24RGB},
      {"red-blue native", {kRed, kBlue}, true, lx8p},
      {"four native", {kRed, kBlue, kGreen, kWhite}, true, lx8p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    f.width = 9;
    f.height = 2;
    f.global = c.table;
    TFixtureFrame fr;
    fr.w = 9;
    fr.h = 2;
    fr.indexes = Checker(9, 2, 1, 0);
    fr.indexes[8] = 1;  // the last pixel of the first row is the second entry too
    f.frames = {fr};
    auto r = ReadFrame(Build(f), 0, false, c.native);
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bmp.PixelFormat(), c.format);
    if (c.format == lx8p) {
      // A paletted result carries exactly the file's table, 2 or 4 entries.
      EXPECT_EQ(r->bmp.PaletteColors, static_cast<int>(c.table.size()));
    }
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t i = fr.indexes[static_cast<size_t>(y) * 9 + x];
        // Whatever the format, each pixel must resolve to its index's table color.
        EXPECT_EQ(r->bmp.PixelAsRGB(x, y), c.table[i]) << x << "," << y;
        if (c.format == lx8p) {
          EXPECT_EQ(r->bmp.GetPixel8(x, y), i);
        }
      }
  }

  // Width 9 in black and white: all nine pixels white.
  TFixture f;
  f.width = 9;
  f.height = 1;
  f.global = {kBlack, kWhite};
  TFixtureFrame fr;
  fr.w = 9;
  fr.indexes = Fill(9, 1, 1);
  f.frames = {fr};
  auto r = ReadFrame(Build(f));
  ASSERT_EQ(r->bmp.PixelFormat(), lx1g);
  for (int x = 0; x < 9; ++x) EXPECT_TRUE(r->bmp.GetPixel1(x, 0)) << x;
}

TEST(GifFilter, TransparentIndexBecomesTheMask) {
  for (bool bw : {false, true}) {
    for (bool flag : {false, true}) {
      SCOPED_TRACE(std::string(bw ? "bw " : "color ") + (flag ? "flag" : "no flag"));
      TFixture f;
      f.width = 5;
      f.height = 3;
      f.global = bw ? std::vector<TRGB>{kBlack, kWhite} : std::vector<TRGB>{kRed, kBlue};
      TFixtureFrame fr;
      fr.w = 5;
      fr.h = 3;
      fr.indexes = Checker(5, 3, 0, 1);
      // Both variants write an extension with transparent index 1. Only the flag bit decides
      // whether a mask appears.
      fr.gce = flag ? 1 : 0;
      fr.transparent = 1;
      f.frames = {fr};
      auto r = ReadFrame(Build(f));
      ASSERT_FALSE(r->aborting);
      if (!flag) {
        EXPECT_EQ(r->mask, nullptr);
        continue;
      }
      ASSERT_NE(r->mask, nullptr);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(r->mask->GetPixel(x, y), ((x + y) & 1) ? 0 : 255) << x << "," << y;

      // The load turns it into the alpha channel.
      auto l = Load(Build(f), 0);
      ASSERT_FALSE(l->aborting);
      ASSERT_TRUE(l->bmp.HasAlphaChannel());
      EXPECT_EQ(l->bmp.GetAlpha(1, 0), 0);
      EXPECT_EQ(l->bmp.GetAlpha(0, 0), 255);
      // Transparency does not change the format: black and white stays lx1g even with alpha added.
      EXPECT_EQ(l->bmp.PixelFormat(), bw ? lx1g : lx24RGB);
    }
  }
}

TEST(GifFilter, CollectsCommentsInFileOrder) {
  TFixture f;
  f.width = 1;
  f.height = 1;
  f.global = {kBlack, kWhite};
  // A NUL ends a comment early, so "cut\0here" yields "cut". A block that starts with NUL yields
  // nothing and is left out of the list.
  f.commentBlocks = {"first", std::string("cut\0here", 8), std::string("\0gone", 5), "last"};
  TFixtureFrame fr;
  fr.indexes = {0};
  f.frames = {fr};
  std::string gif = Build(f);
  // A second comment extension after the image.
  gif.insert(gif.size() - 1, std::string("\x21\xFE\x05" "after\x00", 9));
  auto r = ReadFrame(gif);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.GIF_Comments, (std::vector<std::string>{"first", "cut", "last", "after"}));
  // The animated load reads the file once per frame; the list stays single.
  auto l = Load(gif, 0);
  EXPECT_EQ(l->params.GIF_Comments.size(), 4u);
}

// --- the animated load -------------------------------------------------------------------

// A 6 x 4 screen, background green: frame 0 fills it red; frame 1 (2 x 2 blue
// at 1,1) and frame 2 (1 x 1 yellow at 4,2) follow.
TFixture Animation(int disposal0, int disposal1) {
  TFixture f;
  f.width = 6;
  f.height = 4;
  f.global = {kRed, kBlue, kGreen, kYellow};
  f.background = 2;
  TFixtureFrame a;
  a.w = 6;
  a.h = 4;
  a.indexes = Fill(6, 4, 0);
  a.gce = disposal0 << 2;
  TFixtureFrame b;
  b.x = 1;
  b.y = 1;
  b.w = 2;
  b.h = 2;
  b.indexes = Fill(2, 2, 1);
  b.gce = disposal1 << 2;
  TFixtureFrame c;
  c.x = 4;
  c.y = 2;
  c.indexes = {3};
  c.gce = 0;
  f.frames = {a, b, c};
  return f;
}

TEST(GifFilter, LoadCompositesWithDisposalTwoClearingToBackground) {
  // Loading image 1 applies frame 0's disposal before frame 1 is drawn. Only disposal 2 changes
  // the canvas: it clears to the green background with alpha 0. Disposals 0, 1 and 3 leave frame
  // 0's red opaque.
  for (int disposal : {0, 1, 2, 3}) {
    SCOPED_TRACE(disposal);
    auto l = Load(Build(Animation(disposal, 0)), 1);
    ASSERT_FALSE(l->aborting);
    ASSERT_EQ(l->bmp.Width(), 6);
    ASSERT_EQ(l->bmp.Height(), 4);
    // An animation's composited canvas always carries alpha, even where every pixel is opaque.
    ASSERT_TRUE(l->bmp.HasAlphaChannel());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
        if (inside) {
          EXPECT_EQ(l->bmp.GetPixel24(x, y), kBlue);
          EXPECT_EQ(l->bmp.GetAlpha(x, y), 255);
        } else if (disposal == 2) {
          EXPECT_EQ(l->bmp.GetPixel24(x, y), kGreen);
          EXPECT_EQ(l->bmp.GetAlpha(x, y), 0);
        } else {
          EXPECT_EQ(l->bmp.GetPixel24(x, y), kRed);
          EXPECT_EQ(l->bmp.GetAlpha(x, y), 255);
        }
      }
    // Position and disposal describe the composited canvas; the size is the frame's.
    EXPECT_EQ(l->params.GIF_XPos, 0);
    EXPECT_EQ(l->params.GIF_YPos, 0);
    EXPECT_EQ(l->params.GIF_Action, 2);
    EXPECT_EQ(l->params.Width, 2);
    EXPECT_EQ(l->params.Height, 2);
    EXPECT_EQ(l->params.GIF_ImageIndex, 1);
  }
}

TEST(GifFilter, ImageIndexPastTheLastShowsTheLastComposited) {
  // Frame 0 is kept (1) and frame 1 is cleared to background (2). Asking for index 5 of three
  // frames yields frame 2 drawn over that state, while the requested index is reported unchanged.
  const std::string gif = Build(Animation(1, 2));
  auto l = Load(gif, 5);
  ASSERT_FALSE(l->aborting);
  EXPECT_EQ(l->params.GIF_ImageCount, 3);
  EXPECT_EQ(l->params.GIF_ImageIndex, 5);
  EXPECT_EQ(l->bmp.GetPixel24(4, 2), kYellow);
  EXPECT_EQ(l->bmp.GetPixel24(1, 1), kGreen);  // frame 1 disposed of
  EXPECT_EQ(l->bmp.GetAlpha(1, 1), 0);
  EXPECT_EQ(l->bmp.GetPixel24(0, 0), kRed);

  // Parameters only: no image fields, the count.
  auto p = Load(gif, 5, true);
  ASSERT_FALSE(p->aborting);
  EXPECT_EQ(p->params.GIF_ImageCount, 3);
  // With paramsOnly and an index past the end, only the count is filled: no size and no color map.
  EXPECT_EQ(p->params.Width, 0);
  EXPECT_EQ(p->params.ColorMapCount(), 0);
  EXPECT_TRUE(p->bmp.IsEmpty());
}

TEST(GifFilter, CanvasGrowsToFramesLargerThanTheScreen) {
  TFixture f = Animation(0, 0);
  // A zero-sized screen lets the canvas follow the frames. It starts at frame 0's 6 x 4 and grows
  // to 8 x 5 when frame 1 reaches beyond it.
  f.width = 0;
  f.height = 0;
  // Frame 0 at its own size; frame 1 is 8 x 5 and widens the canvas.
  f.frames[1].x = 0;
  f.frames[1].y = 0;
  f.frames[1].w = 8;
  f.frames[1].h = 5;
  f.frames[1].indexes = Fill(8, 5, 1);
  const std::string gif = Build(f);
  auto l0 = Load(gif, 0);
  ASSERT_FALSE(l0->aborting);
  EXPECT_EQ(l0->bmp.Width(), 6);
  EXPECT_EQ(l0->bmp.Height(), 4);
  auto l1 = Load(gif, 1);
  ASSERT_FALSE(l1->aborting);
  EXPECT_EQ(l1->bmp.Width(), 8);
  EXPECT_EQ(l1->bmp.Height(), 5);
  // The bottom-right corner exists only because of the growth, and it is filled with frame 1's
  // index 1 (blue).
  EXPECT_EQ(l1->bmp.GetPixel24(7, 4), kBlue);

  // A single image needs no screen at all.
  TFixture one;
  one.global = {kRed, kBlue};
  TFixtureFrame fr;
  fr.w = 3;
  fr.h = 2;
  fr.indexes = Fill(3, 2, 1);
  one.frames = {fr};
  auto s = Load(Build(one), 0);
  ASSERT_FALSE(s->aborting);
  EXPECT_EQ(s->bmp.Width(), 3);
  // Unlike an animation, a lone image gets no alpha channel.
  EXPECT_FALSE(s->bmp.HasAlphaChannel());
}

TEST(GifFilter, LoadThroughTheComponentSetsBackground) {
  TPeerTempDir dir;
  TFixture f = Animation(2, 0);
  // Frame 0 now clears to background and flags index 3 (yellow) as transparent.
  f.frames[0].gce = (2 << 2) | 1;
  f.frames[0].transparent = 3;
  const std::string file = dir.File("anim.gif");
  ASSERT_TRUE(WriteFileBytes(file, Build(f)));
  TLumivexIO io;
  io.Params().SetImageIndex(0);
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, lxftGIF);
  EXPECT_EQ(io.Bitmap()->Width(), 6);
  // For image 0 the component's background is the frame's transparent color. For image 1, whose
  // frame has no transparency, it is the screen's background index 2 (green).
  EXPECT_EQ(io.Background(), TRGB2TColor(kYellow));  // the transparent color
  io.Params().SetImageIndex(1);
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Background(), TRGB2TColor(kGreen));
  EXPECT_EQ(GifImageCount(file), 3);
  // A missing file counts zero images rather than failing.
  EXPECT_EQ(GifImageCount(dir.File("missing.gif")), 0);

  // Saved through the component and loaded back.
  const std::string out = dir.File("out.gif");
  // This saves the composited image 1. Frame 0's disposal left the outside transparent, so the
  // saved file must carry that as transparency, opaque blue inside.
  io.SaveImageFile(out);
  ASSERT_FALSE(io.Aborting);
  TLumivexIO back;
  back.LoadImageFile(out);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(back.Bitmap()->GetPixel24(1, 1), kBlue);
  EXPECT_EQ(back.Bitmap()->GetAlpha(0, 0), 0);
  EXPECT_EQ(back.Bitmap()->GetAlpha(1, 1), 255);
}

// --- writing -------------------------------------------------------------------------------

// 16 x 16 picture of exactly `colors` colors.
void Picture(TLXBitmap& b, int colors) {
  b.Allocate(16, 16, lx24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int k = (x + 16 * y) % colors;
      b.SetPixel24(x, y, Rgb(static_cast<uint8_t>(k * 37), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k * 11)));
    }
}

TEST(GifFilter, WritesTheDocumentedLayout) {
  TLXBitmap b;
  Picture(b, 256);
  TIOParamsVals params;
  params.BitsPerSample = 8;
  // The writer ignores the requested screen size and uses the image's 16 x 16.
  params.GIF_WinWidth = 999;
  params.GIF_WinHeight = 999;
  params.GIF_XPos = 3;
  params.GIF_YPos = 70000;  // beyond the 16-bit field: clamped
  params.GIF_DelayTime = 25;
  params.GIF_Action = 1;
  bool aborting = true;
  std::string gif = Write(b, params, aborting);
  ASSERT_FALSE(aborting);
  // Header and screen take 13 bytes, the 256-entry table 768, the graphic control extension 8 and
  // the descriptor 10, all before any image data.
  ASSERT_GT(gif.size(), 13u + 768 + 8 + 10);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<uint8_t>(gif[6]), 16);  // screen = image size
  EXPECT_EQ(static_cast<uint8_t>(gif[8]), 16);
  EXPECT_EQ(static_cast<uint8_t>(gif[10]), 0xF7);  // 256-entry global table
  EXPECT_EQ(static_cast<uint8_t>(gif[12]), 0);
  // The extension starts right after the global table. The separator is 8 bytes further on, x at
  // +9, y at +11, and the packed byte at +17.
  const size_t gce = 13 + 768;
  EXPECT_EQ(gif.substr(gce, 3), std::string("\x21\xF9\x04", 3));
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 3]), 1 << 2);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 4]), 25);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 8]), 0x2C);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 9]), 3);
  // A Y of 70000 does not fit 16 bits and is written as 0xFFFF.
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 11]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 12]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 17]), 0);  // not interlaced, no local table
  // No comments: an empty comment extension before the trailer.
  EXPECT_EQ(gif.substr(gif.size() - 4), std::string("\x21\xFE\x00\x3B", 4));

  // With an alpha channel: 255 colors, a black transparency entry 255.
  b.AlphaChannel()->Fill(255);
  b.SetAlpha(0, 0, 0);
  params.GIF_FlagTranspColor = false;
  gif = Write(b, params, aborting);
  ASSERT_FALSE(aborting);
  // The writer reports back that it wrote a transparent color, although the caller had cleared the
  // flag.
  EXPECT_TRUE(params.GIF_FlagTranspColor);
  EXPECT_EQ(static_cast<uint8_t>(gif[10]), 0xF7);
  EXPECT_EQ(gif.substr(13 + 255 * 3, 3), std::string(3, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 3]), (1 << 2) | 1);
  EXPECT_EQ(static_cast<uint8_t>(gif[gce + 6]), 255);
  auto r = ReadFrame(gif);
  ASSERT_FALSE(r->aborting);
  ASSERT_NE(r->mask, nullptr);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 0);
  EXPECT_EQ(r->mask->GetPixel(1, 0), 255);
}

TEST(GifFilter, RoundTripsEveryDepth) {
  struct Case {
    const char* name;
    int bits;
    int colors;                 // of the picture (0: black and white lx1g)
    TLXPixelFormat format;      // the picture's format before writing
    bool alpha;
    bool interlaced;
    int fileBits;               // table size code + 1 expected in the file
  };
  // fileBits is the table size code plus one. Alpha costs one extra entry: two colors plus
  // transparency need four (2 bits), and 15 plus one fit 16. A request of 16 bits is capped at 8.
  const std::vector<Case> cases = {
      {"1 bit lx1g", 1, 0, lx1g, false, false, 1},
      {"1 bit two colors", 1, 2, lx24RGB, false, false, 1},
      {"1 bit with alpha", 1, 0, lx1g, true, false, 2},
      {"2 bits", 2, 4, lx24RGB, false, true, 2},
      {"4 bits", 4, 16, lx24RGB, false, false, 4},
      {"4 bits from lx8p", 4, 16, lx8p, false, false, 4},
      {"4 bits with alpha", 4, 15, lx24RGB, true, false, 4},
      {"8 bits", 8, 256, lx24RGB, false, true, 8},
      {"8 bits from lx8p", 8, 200, lx8p, false, false, 8},
      {"16 bits capped", 16, 100, lx24RGB, false, false, 8},
      {"gray lx8g", 8, 0, lx8g, false, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    if (c.format == lx1g) {
      b.Allocate(16, 16, lx1g);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b.SetPixel1(x, y, (x * y) % 3 == 0);
    } else if (c.format == lx8g) {
      b.Allocate(16, 16, lx8g);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b.SetPixel8(x, y, static_cast<uint8_t>(x * 16 + y));
    } else {
      Picture(b, c.colors);
      if (c.format == lx8p) b.SetPixelFormat(lx8p);
      ASSERT_EQ(b.PixelFormat(), c.format);
    }
    if (c.alpha)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b.SetAlpha(x, y, x == y ? 0 : 255);
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.GIF_Interlaced = c.interlaced;
    params.GIF_Comments = {"one", std::string(300, 'x')};
    bool aborting = true;
    const std::string gif = Write(b, params, aborting);
    ASSERT_FALSE(aborting);
    // The low three bits of the screen's packed byte hold the global table's size code.
    EXPECT_EQ((static_cast<uint8_t>(gif[10]) & 7) + 1, c.fileBits);
    auto r = ReadFrame(gif);
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bmp.Width(), 16);
    EXPECT_EQ(r->params.GIF_Interlaced, c.interlaced);
    // A long comment comes back in pieces of 255.
    EXPECT_EQ(r->params.GIF_Comments,
              (std::vector<std::string>{"one", std::string(255, 'x'), std::string(45, 'x')}));
    int diffs = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool transparent = c.alpha && x == y;
        if (c.alpha) {
          // A missing mask counts as fully opaque. Either way, only the diagonal may be
          // transparent.
          EXPECT_EQ(r->mask != nullptr ? r->mask->GetPixel(x, y) : 255, transparent ? 0 : 255);
        }
        // Colors under transparent pixels are not compared.
        if (transparent) continue;
        const TRGB want = b.PixelAsRGB(x, y);
        const TRGB got = r->bmp.PixelAsRGB(x, y);
        diffs += !(want == got);
      }
    EXPECT_EQ(diffs, 0);
  }
}

TEST(GifFilter, WriterBackgroundAndTransparentIndexes) {
  TLXBitmap b;
  // In row 0, k = x % 4, so pixels (2,0) and (3,0) carry two different colors of the four.
  Picture(b, 4);
  TIOParamsVals params;
  params.BitsPerSample = 2;
  params.GIF_Background = b.GetPixel24(2, 0);
  params.GIF_TranspColor = b.GetPixel24(3, 0);
  // Both colors are written as indexes of the matching palette entries and must resolve back to
  // the same colors.
  params.GIF_FlagTranspColor = true;
  bool aborting = true;
  const std::string gif = Write(b, params, aborting);
  ASSERT_FALSE(aborting);
  auto r = ReadFrame(gif);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.GIF_Background, b.GetPixel24(2, 0));
  EXPECT_EQ(r->params.GIF_TranspColor, b.GetPixel24(3, 0));
  ASSERT_NE(r->mask, nullptr);
  // The pixel holding the transparent color is masked, and the background-colored one next to it
  // is not.
  EXPECT_EQ(r->mask->GetPixel(3, 0), 0);
  EXPECT_EQ(r->mask->GetPixel(2, 0), 255);
}

// --- failures ----------------------------------------------------------------------------

// Sets both library-wide GIF hooks for the scope of a test.
class TGifHooksScope {
 public:
  // The current library hooks are captured before being replaced, so the destructor restores them
  // even when an assertion leaves the test early.
  TGifHooksScope(TGIFLZWDecompFunc d, TGIFLZWCompFunc c) : d_(GifLzwDecompressHook), c_(GifLzwCompressHook) {
    GifLzwDecompressHook = d;
    GifLzwCompressHook = c;
  }
  ~TGifHooksScope() {
    GifLzwDecompressHook = d_;
    GifLzwCompressHook = c_;
  }

 private:
  TGIFLZWDecompFunc d_;
  TGIFLZWCompFunc c_;
};

// A 4 x 4 checker on a two-entry global table, with no extension or comment. The image descriptor
// therefore starts at byte 19.
TFixture SmallGif() {
  TFixture f;
  f.width = 4;
  f.height = 4;
  f.global = {kRed, kBlue};
  TFixtureFrame fr;
  fr.w = 4;
  fr.h = 4;
  fr.indexes = Checker(4, 4, 0, 1);
  f.frames = {fr};
  return f;
}

TEST(GifFilter, MissingHooksFailThroughAborting) {
  const std::string gif = Build(SmallGif());
  TLXBitmap b;
  Picture(b, 4);
  {
    TGifHooksScope none(nullptr, nullptr);
    // A parameter record takes the library hooks when it is built, so one made inside the scope
    // has none.
    TIOParamsVals params;  // reset while the library hooks are empty
    ASSERT_EQ(params.GIF_LZWDecompFunc, nullptr);
    TLXMemStream in(gif.data(), static_cast<int64_t>(gif.size()));
    TLXBitmap target;
    TLXMask* mask = nullptr;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int count = 0;
    // With no decoder hook, the read must abort and leave neither a bitmap nor a mask behind.
    ReadGifStream(in, target, count, false, mask, false, progress, params);
    EXPECT_TRUE(aborting);
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(mask, nullptr);

    // Writing stops after the image descriptor.
    params.BitsPerSample = 2;
    const std::string out = Write(b, params, aborting);
    EXPECT_TRUE(aborting);
    // Output of 43 bytes: 13 for header and screen, 12 for the four-entry table, 8 for the
    // extension and 10 for the descriptor. Nothing follows once the missing encoder is found.
    EXPECT_EQ(out.size(), 13u + 3 * 4 + 8 + 10);
  }
  // A record's own hook is used when present.
  TGifHooksScope none(nullptr, nullptr);
  TIOParamsVals params;
  params.GIF_LZWDecompFunc = &GifLzwDecompress;
  params.GIF_LZWCompFunc = &GifLzwCompress;
  bool aborting = true;
  const std::string out = Write(b, params, aborting);
  ASSERT_FALSE(aborting);
  TLXMemStream in(out.data(), static_cast<int64_t>(out.size()));
  TLXBitmap target;
  TLXMask* mask = nullptr;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int count = 0;
  // The same record is reused, so its hooks serve the read as well as the write.
  ReadGifStream(in, target, count, false, mask, false, progress, params);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(target.Width(), 16);
  delete mask;
}

TEST(GifFilter, BadFilesEndInAborting) {
  const TFixture small = SmallGif();
  const std::string good = Build(small);
  struct Case {
    const char* name;
    std::string data;
  };
  std::vector<Case> cases;
  cases.push_back({"not a gif", "GIX89a" + good.substr(6)});
  // The screen descriptor needs 13 bytes, so 12 stops inside it.
  cases.push_back({"header only", good.substr(0, 12)});
  // The two-entry table ends at byte 19, so 15 cuts it.
  cases.push_back({"global table cut", good.substr(0, 15)});
  // Descriptor fields patched: width at 24, height at 26.
  auto patched = [&](int width, int height) {
    std::string d = good;
    d[24] = static_cast<char>(width & 0xFF);
    d[25] = static_cast<char>(width >> 8);
    d[26] = static_cast<char>(height & 0xFF);
    d[27] = static_cast<char>(height >> 8);
    return d;
  };
  cases.push_back({"absurd image size", patched(65535, 65535)});
  // A 4000 x 3000 frame whose LZW data holds only 16 pixels.
  cases.push_back({"image size beyond its data", patched(4000, 3000)});
  cases.push_back({"empty frame", patched(0, 4)});
  {
    // Animation on a logical screen far beyond what the file can fill.
    TFixture f = small;
    f.width = 30000;
    f.height = 30000;
    f.frames.push_back(f.frames[0]);
    // A second frame makes it an animation, so the load must build the 30000 x 30000 screen, while
    // the frame reader alone never does.
    cases.push_back({"absurd screen", Build(f)});
  }
  {
    // No screen, but a wide and a high frame that would span a huge canvas.
    TFixture f = small;
    f.width = 0;
    f.height = 0;
    f.frames[0].w = 4000;
    f.frames[0].h = 1;
    f.frames[0].indexes = Fill(4000, 1, 0);
    f.frames.push_back(f.frames[0]);
    // Swapping gives a 1 x 4000 frame with the same 4000 indexes. Together with the first frame,
    // the grown canvas would be 4000 x 4000.
    std::swap(f.frames[1].w, f.frames[1].h);
    cases.push_back({"crossing frames", Build(f)});
  }
  {
    // Index 3 with a two-entry table (coded at two bits).
    TFixture f = small;
    // Index 3 lies past the two entries the table has.
    f.frames[0].indexes[5] = 3;
    cases.push_back({"index past the table", Build(f)});
  }
  {
    // No color table anywhere.
    TFixture f = small;
    f.global.clear();
    // Without this the empty table would give TableCode(0) + 1.
    f.frames[0].codeSize = 2;
    cases.push_back({"no table", Build(f)});
  }
  {
    // LZW data that starts with a code above the table.
    std::string d = good.substr(0, 13 + 6 + 10);
    d += std::string("\x02\x02\xFF\xFF\x00\x3B", 6);
    cases.push_back({"lzw garbage", d});
  }
  {
    std::string d = good.substr(0, 13 + 6 + 10);
    // A 2-byte sub-block of zeros, a terminator and the trailer follow.
    d += std::string("\x0C\x02\x00\x00\x00\x3B", 6);  // minimum code size 12
    cases.push_back({"bad code size", d});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadFrame(c.data);
    // The frame reader alone does not use the logical screen.
    if (std::string(c.name) != "absurd screen" && std::string(c.name) != "crossing frames") {
      EXPECT_TRUE(r->aborting);
    }
    // Index 1 is asked for even from one-frame files. Every case must still abort the load.
    auto l = Load(c.data, 1);
    EXPECT_TRUE(l->aborting);
  }
  // Every truncation of a valid animation ends without crash: a cut before the
  // wanted frame's data fails, a cut inside it at worst decodes part of it.
  const std::string anim = Build(Animation(2, 1));
  for (size_t n = 0; n < anim.size(); ++n) {
    auto l = Load(anim.substr(0, n), 2);
    // Any load that does not abort must have produced pixels.
    if (!l->aborting) {
      EXPECT_FALSE(l->bmp.IsEmpty());
    }
    // The parameters-only load of each prefix only has to return. Its result is not checked.
    auto p = Load(anim.substr(0, n), 0, true);
    (void)p;
  }
  // A file with no image at all does not pass for a loaded one.
  TFixture none = small;
  // Screen and table remain, but no image is left.
  none.frames.clear();
  auto l = Load(Build(none), 0);
  EXPECT_TRUE(l->aborting);
}

TEST(GifFilter, WriterRefusesWhatTheFormatCannotHold) {
  TIOParamsVals params;
  bool aborting = false;
  TLXBitmap empty;
  EXPECT_TRUE(Write(empty, params, aborting).empty());
  EXPECT_TRUE(aborting);
  // A width of 70000 cannot fit the descriptor's 16-bit field, so nothing is written.
  TLXBitmap wide(70000, 1, lx1g);
  EXPECT_TRUE(Write(wide, params, aborting).empty());
  EXPECT_TRUE(aborting);
  // A version that is no GIF signature gives way to the default.
  TLXBitmap b;
  Picture(b, 2);
  // Any version string the writer does not accept is replaced by GIF89a.
  params.GIF_Version = "xx";
  const std::string gif = Write(b, params, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
}

}  // namespace
