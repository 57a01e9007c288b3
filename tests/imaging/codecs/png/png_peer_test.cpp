// PNG against ImageMagick: a set of files covering every color type and
// depth (interlaced or not, with tRNS, pHYs and text) made by ImageMagick at
// test time loads with exactly the pixels ImageMagick itself decodes, and
// every kind of file our writer makes passes pngcheck and decodes in
// ImageMagick to the expected pixels. Skipped when the peers are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/png/pngread.h"
#include "imaging/codecs/png/pngwrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"

namespace {

// A color given as red, green, blue.
constexpr TRGB RGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB(b, g, r); }

constexpr int kW = 37;
constexpr int kH = 23;

struct TOurs {
  TLXBitmap Bitmap;
  TIOParamsVals Params;
  bool Aborting = false;
};

std::unique_ptr<TOurs> ReadOurs(const std::string& data) {
  auto o = std::make_unique<TOurs>();
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &o->Aborting;
  ReadPngStream(stream, o->Bitmap, o->Params, progress, false);
  return o;
}

// A picture with smooth gradients, saturated corners and an alpha ramp with
// fully transparent and fully opaque areas.
std::unique_ptr<TLXBitmap> Source() {
  auto b = std::make_unique<TLXBitmap>(kW, kH, lx24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      b->SetPixel24(x, y, RGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(255 - y * 11),
                               static_cast<uint8_t>((x * y * 5) & 0xFF)));
      b->SetAlpha(x, y, x < 5 ? 0 : (x > 30 ? 255 : static_cast<uint8_t>(x * 8)));
    }
  return b;
}

// Decodes a file with ImageMagick at 16 bits (the high byte is kept), so low
// depths, palettes and 16-bit samples all come out as the file means them.
bool PeerRead(const std::string& file, TLXBitmap& out) {
  return PeerDecode({"convert", file, "-depth", "16", "pam:-"}, out);
}

int ColorDiffs(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.PixelAsRGB(x, y) == b.PixelAsRGB(x, y))) ++n;
  return n;
}

int AlphaDiffs(TLXBitmap& a, TLXBitmap& b) {
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetAlpha(x, y) != b.GetAlpha(x, y)) ++n;
  return n;
}

bool PeersPresent() { return PeersAvailable({"convert", "pngcheck"}); }

class PngPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeersPresent()) GTEST_SKIP() << "ImageMagick convert or pngcheck missing";
    auto src = Source();
    rgb_ = dir_.File("src.ppm");
    rgba_ = dir_.File("src.pam");
    ASSERT_TRUE(WriteFileBytes(rgb_, EncodePPM(*src)));
    ASSERT_TRUE(WriteFileBytes(rgba_, EncodePAM(*src)));
  }
  TPeerTempDir dir_;
  std::string rgb_, rgba_;
};

TEST_F(PngPeer, FilesImageMagickWritesLoadAsItDecodesThem) {
  struct TCase {
    const char* Name;
    bool Alpha;                     // start from the picture with alpha
    std::vector<std::string> Args;  // between the source and the output
    int ColorType;                  // IHDR color type expected in the file
    int Depth;
    bool ExpectAlphaChannel;
  } cases[] = {
      {"gray1", false, {"-colorspace", "Gray", "-threshold", "50%", "-define", "png:color-type=0", "-define", "png:bit-depth=1"}, 0, 1, false},
      {"gray2", false, {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=2"}, 0, 2, false},
      {"gray4 interlaced", false, {"-colorspace", "Gray", "-interlace", "PNG", "-define", "png:color-type=0", "-define", "png:bit-depth=4"}, 0, 4, false},
      {"gray8", false, {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"}, 0, 8, false},
      {"gray16", false, {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=16"}, 0, 16, false},
      {"palette1 of two colors", false, {"-colors", "2", "-define", "png:bit-depth=1", "png8:"}, 3, 1, false},
      {"palette2", false, {"-colors", "4", "-define", "png:bit-depth=2", "png8:"}, 3, 2, false},
      {"palette4", false, {"-colors", "16", "-define", "png:bit-depth=4", "png8:"}, 3, 4, false},
      {"palette8 interlaced", false, {"-colors", "200", "-interlace", "PNG", "png8:"}, 3, 8, false},
      {"palette8 tRNS", true, {"-channel", "A", "-threshold", "50%", "+channel", "-colors", "64", "png8:"}, 3, 8, true},
      {"rgb8", false, {"-define", "png:color-type=2", "-define", "png:bit-depth=8"}, 2, 8, false},
      {"rgb8 interlaced", false, {"-interlace", "PNG", "-define", "png:color-type=2", "-define", "png:bit-depth=8"}, 2, 8, false},
      {"rgb8 color key", false, {"-transparent", "rgb(0,255,0)", "-define", "png:color-type=2", "-define", "png:bit-depth=8"}, 2, 8, true},
      {"rgb16", false, {"-evaluate", "Multiply", "1.0037", "-define", "png:color-type=2", "-define", "png:bit-depth=16"}, 2, 16, false},
      {"gray+alpha8", true, {"-colorspace", "Gray", "-define", "png:color-type=4", "-define", "png:bit-depth=8"}, 4, 8, true},
      {"gray+alpha16", true, {"-colorspace", "Gray", "-define", "png:color-type=4", "-define", "png:bit-depth=16"}, 4, 16, true},
      {"rgba8", true, {"-define", "png:color-type=6", "-define", "png:bit-depth=8"}, 6, 8, true},
      {"rgba8 interlaced", true, {"-interlace", "PNG", "-define", "png:color-type=6", "-define", "png:bit-depth=8"}, 6, 8, true},
      {"rgba16", true, {"-define", "png:color-type=6", "-define", "png:bit-depth=16"}, 6, 16, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string out = dir_.File("peer.png");
    std::vector<std::string> argv = {"convert", c.Alpha ? rgba_ : rgb_};
    std::string target = out;
    for (const std::string& a : c.Args) {
      if (a == "png8:")
        target = "png8:" + out;  // the palette encoder
      else
        argv.push_back(a);
    }
    argv.insert(argv.end(), {"-density", "72", "-units", "PixelsPerInch", "-set", "comment", "made by the peer"});
    argv.push_back(target);
    const TPeerResult made = RunPeer(argv);
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    const std::string data = ReadFileBytes(out);
    ASSERT_GT(data.size(), 33u);
    ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(data[25])), c.ColorType);
    ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(data[24])), c.Depth);

    auto ours = ReadOurs(data);
    ASSERT_FALSE(ours->Aborting);
    EXPECT_EQ(ours->Params.BitsPerSample, c.Depth);
    EXPECT_EQ(ours->Params.PNG_Interlaced, data[28] == 1);
    EXPECT_EQ(ours->Params.DpiX(), 72);
    // ImageMagick puts its text chunks after the image data: not taken.
    ASSERT_NE(data.find("tEXtcomment"), std::string::npos);
    EXPECT_LT(data.find("IDAT"), data.find("tEXtcomment"));
    EXPECT_EQ(std::count(ours->Params.PNG_TextKeys.begin(), ours->Params.PNG_TextKeys.end(), "comment"), 0);

    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(out, peer));
    EXPECT_EQ(ColorDiffs(ours->Bitmap, peer), 0);
    ASSERT_EQ(ours->Bitmap.HasAlphaChannel(), c.ExpectAlphaChannel);
    if (c.ExpectAlphaChannel) {
      EXPECT_EQ(AlphaDiffs(ours->Bitmap, peer), 0);
    }
  }
}

TEST_F(PngPeer, EveryFileWeWritePassesPngcheckAndDecodes) {
  auto src = Source();
  // A copy with only 12 colors, so palettes keep every color exactly.
  TLXBitmap few(kW, kH, lx24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      few.SetPixel24(x, y, RGB(static_cast<uint8_t>((x % 4) * 80), static_cast<uint8_t>((y % 3) * 100), 40));
  TLXBitmap gray(kW, kH, lx24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t v = static_cast<uint8_t>(x * 7 + y);
      gray.SetPixel24(x, y, RGB(v, v, v));
    }
  TLXMask mask;
  mask.Allocate(kW, kH, 8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) mask.Scanline(y)[x] = src->GetAlpha(x, y);

  enum TExpect { exExact, exGrayRamp, exBW };
  struct TCase {
    const char* Name;
    TLXBitmap* Image;
    int Spp, Bits;
    bool Mask, Interlaced;
    int Filter;
    TExpect Expect;
  } cases[] = {
      {"rgb", src.get(), 3, 8, false, false, 0, exExact},
      {"rgb interlaced paeth", src.get(), 3, 8, false, true, 2, exExact},
      {"rgba", src.get(), 4, 8, true, false, 5, exExact},
      {"rgba interlaced", src.get(), 3, 8, true, true, 1, exExact},
      {"palette8", &few, 1, 8, false, false, 0, exExact},
      {"palette4 interlaced", &few, 1, 4, false, true, 0, exExact},
      {"palette8 + mask", &few, 1, 8, true, false, 0, exExact},
      {"palette4 + mask", &few, 1, 4, true, true, 2, exExact},
      {"gray8", &gray, 1, 8, false, false, 0, exExact},
      {"gray4", &gray, 1, 4, false, false, 1, exGrayRamp},
      {"gray2 interlaced", &gray, 1, 2, false, true, 0, exGrayRamp},
      {"one bit", src.get(), 1, 1, false, false, 0, exBW},
      {"one bit interlaced", src.get(), 3, 1, false, true, 0, exBW},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIOParamsVals params;
    params.SamplesPerPixel = c.Spp;
    params.BitsPerSample = c.Bits;
    params.PNG_Interlaced = c.Interlaced;
    params.PNG_Filter = static_cast<uint8_t>(c.Filter);
    params.PNG_Background = RGB(255, 255, 255);
    params.PNG_TextKeys = {"Title"};
    params.PNG_TextValues = {"peer check"};
    params.SetDpiX(96);
    params.SetDpiY(96);
    TLXMemoryStream stream;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WritePngStream(stream, *c.Image, params, c.Mask ? &mask : nullptr, progress);
    ASSERT_FALSE(aborting);
    const std::string file = dir_.File("ours.png");
    ASSERT_TRUE(WriteFileBytes(file, std::string(stream.Data().begin(), stream.Data().end())));

    const TPeerResult check = RunPeer({"pngcheck", "-v", file});
    EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
    EXPECT_NE(check.Output.find("Title"), std::string::npos);

    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(file, peer));
    ASSERT_EQ(peer.Width(), kW);
    // One bit: the library's own conversion of the picture to black and white.
    TLXBitmap bw;
    bw.AssignImage(c.Image);
    bw.SetPixelFormat(lx1g);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const TRGB got = peer.PixelAsRGB(x, y);
        const uint8_t alpha = peer.GetAlpha(x, y);
        TRGB want = c.Image->PixelAsRGB(x, y);
        if (c.Expect == exGrayRamp) {
          const int levels = (1 << c.Bits) - 1;
          const uint8_t v = static_cast<uint8_t>(want.g * (levels + 1) / 256 * 255 / levels);
          want = RGB(v, v, v);
        } else if (c.Expect == exBW) {
          want = bw.PixelAsRGB(x, y);
        }
        const bool palMask = c.Mask && c.Spp == 1;
        const uint8_t wantAlpha = !c.Mask ? 255 : (palMask ? (mask.Scanline(y)[x] == 255 ? 255 : 0) : mask.Scanline(y)[x]);
        if (alpha != wantAlpha) ++wrong;
        if (palMask && wantAlpha == 0) {
          if (!(got == RGB(255, 255, 255))) ++wrong;  // entry 0 is the background
          continue;
        }
        if (!(got == want)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Files with a color key (tRNS on gray or RGB, 8 and 16 bits) written by
// netpbm: the keyed pixels load transparent, a pixel that matches the key in
// its high byte only stays opaque, and a PNG-to-PNG conversion through the
// I/O component keeps the transparency.
TEST_F(PngPeer, ColorKeyBecomesAlphaAndSurvivesAConversion) {
  if (!PeerAvailable("pnmtopng")) GTEST_SKIP() << "netpbm's pnmtopng is missing";
  struct TCase {
    const char* Name;
    bool Gray;
    bool Wide;
  } cases[] = {{"gray8", true, false}, {"gray16", true, true}, {"rgb8", false, false}, {"rgb16", false, true}};
  constexpr int w = 6, h = 4;
  // Pixel kinds: 0 the key, 1 the key plus one in the low byte (16 bits; the
  // key itself at 8 bits), 2 and 3 other colors.
  auto kind = [](int x, int y) { return (x + 2 * y) % 4; };
  const int levels[4][3] = {{10, 20, 30}, {10, 20, 30}, {200, 150, 100}, {60, 240, 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int maxval = c.Wide ? 65535 : 255;
    std::string pnm = std::string(c.Gray ? "P2" : "P3") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                      std::to_string(maxval) + "\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < (c.Gray ? 1 : 3); ++s) {
          const int k = kind(x, y);
          const int v = c.Wide ? levels[k][s] * 257 + (k == 1 ? 1 : 0) : levels[k][s];
          pnm += std::to_string(v) + " ";
        }
    const std::string key = c.Gray ? (c.Wide ? "rgb:0a0a/0a0a/0a0a" : "rgb:0a/0a/0a")
                                   : (c.Wide ? "rgb:0a0a/1414/1e1e" : "rgb:0a/14/1e");
    const TPeerResult made = RunPeer({"pnmtopng", "-force", "-transparent", key}, pnm);
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    ASSERT_GT(made.Output.size(), 33u);
    ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(made.Output[25])), c.Gray ? 0 : 2);
    ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(made.Output[24])), c.Wide ? 16 : 8);
    ASSERT_NE(made.Output.find("tRNS"), std::string::npos);
    const std::string source = dir_.File("key.png");
    ASSERT_TRUE(WriteFileBytes(source, made.Output));
    auto transparent = [&](int x, int y) { return kind(x, y) == 0 || (!c.Wide && kind(x, y) == 1); };

    TLumivexIO io;
    io.LoadImageFile(source);
    ASSERT_FALSE(io.Aborting);
    TLXBitmap& loaded = *io.Bitmap();
    ASSERT_TRUE(loaded.HasAlphaChannel());
    TLXBitmap peer;
    ASSERT_TRUE(PeerRead(source, peer));
    EXPECT_EQ(ColorDiffs(loaded, peer), 0);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += loaded.GetAlpha(x, y) != (transparent(x, y) ? 0 : 255);
    EXPECT_EQ(wrong, 0);

    // Saved again with the parameters it was read with: RGB files go out as
    // RGB + alpha, gray ones as a quantized palette with a transparent entry
    // (so only their alpha is compared).
    const std::string converted = dir_.File("converted.png");
    io.SaveImageFile(converted);
    ASSERT_FALSE(io.Aborting);
    TLXBitmap back;
    ASSERT_TRUE(PeerRead(converted, back));
    ASSERT_TRUE(back.HasAlphaChannel());
    wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (back.GetAlpha(x, y) != (transparent(x, y) ? 0 : 255)) ++wrong;
        if (!c.Gray && !transparent(x, y) && !(back.PixelAsRGB(x, y) == peer.PixelAsRGB(x, y))) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A two-color 1-bit palette file written by netpbm keeps its colors through a
// conversion to 24 bits (the batch run's default), as PNG and as BMP.
TEST_F(PngPeer, OneBitPaletteOfTwoColorsKeepsThemThroughAConversion) {
  if (!PeerAvailable("pnmtopng")) GTEST_SKIP() << "netpbm's pnmtopng is missing";
  TLXBitmap two(kW, kH, lx24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) two.SetPixel24(x, y, (x * y) % 7 < 3 ? RGB(200, 30, 40) : RGB(20, 90, 160));
  const TPeerResult made = RunPeer({"pnmtopng"}, EncodePPM(two));
  ASSERT_EQ(made.ExitCode, 0) << made.Errors;
  ASSERT_GT(made.Output.size(), 33u);
  ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(made.Output[25])), 3);  // palette
  ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(made.Output[24])), 1);  // one bit
  const std::string source = dir_.File("two.png");
  ASSERT_TRUE(WriteFileBytes(source, made.Output));
  for (const char* ext : {".png", ".bmp"}) {
    SCOPED_TRACE(ext);
    TLumivexIO io;
    io.LoadImageFile(source);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(ColorDiffs(*io.Bitmap(), two), 0);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    const std::string out = dir_.File(std::string("converted") + ext);
    io.SaveImageFile(out);
    ASSERT_FALSE(io.Aborting);
    TLXBitmap back;
    ASSERT_TRUE(PeerRead(out, back));
    EXPECT_EQ(ColorDiffs(back, two), 0);
  }
}

}  // namespace
