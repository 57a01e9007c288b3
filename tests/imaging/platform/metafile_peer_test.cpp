// Metafiles written by peers (Inkscape's EMF and WMF export, pstoedit's EMF
// driver), drawn by our player and compared with a peer's render of the same
// picture at the same size. The files and renders are committed
// (tests/data/metafile/make-fixtures.sh made them).
//
// Metric: the share of pixels within 16 levels in every channel, and the
// intersection-over-union of the shapes (pixels more than 48 levels away
// from the white background). Against Inkscape's render of the source SVG
// the bar is 95% and 0.97. Two peer renders differ from the picture itself
// and get a lower bar: libwmf draws without anti-aliasing and draws pens a
// pixel or two wider; Inkscape places pstoedit's EMF by its bounds rather
// than its frame, about one pixel higher than the frame puts it. Text is
// drawn with whatever font fontconfig gives for the face, so glyph outlines
// differ between renderers and its shapes are not compared pixel by pixel;
// for every file the drawing's inked box must agree within 2 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"

namespace {

struct TScore {
  double Within = 0;  // share of pixels within 16 levels
  double IoU = 0;     // of the shape masks
  int Box[2][4] = {{1 << 30, 1 << 30, -1, -1}, {1 << 30, 1 << 30, -1, -1}};  // inked box: ours, reference
};

void Extend(int* box, int x, int y) {
  box[0] = std::min(box[0], x), box[1] = std::min(box[1], y), box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
}

uint32_t Rgb(TLXBitmap& b, int x, int y) {
  const TRGB c = b.PixelAsRGB(x, y);
  if (!b.HasAlphaChannel()) return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
  // Over white.
  const int a = b.GetAlpha(x, y);
  auto over = [a](int v) { return static_cast<uint32_t>((v * a + 255 * (255 - a) + 127) / 255); };
  return (over(c.r) << 16) | (over(c.g) << 8) | over(c.b);
}

TScore Compare(TLXBitmap& ours, TLXBitmap& ref) {
  TScore score;
  int within = 0, both = 0, either = 0;
  const int w = ours.Width(), h = ours.Height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t a = Rgb(ours, x, y), b = Rgb(ref, x, y);
      int diff = 0, inkA = 0, inkB = 0;
      for (int s = 0; s < 24; s += 8) {
        const int ca = (a >> s) & 0xFF, cb = (b >> s) & 0xFF;
        diff = std::max(diff, std::abs(ca - cb));
        inkA = std::max(inkA, 255 - ca);
        inkB = std::max(inkB, 255 - cb);
      }
      within += diff <= 16;
      if (inkA > 48) Extend(score.Box[0], x, y);
      if (inkB > 48) Extend(score.Box[1], x, y);
      both += inkA > 48 && inkB > 48;
      either += inkA > 48 || inkB > 48;
    }
  }
  score.Within = double(within) / (w * h);
  score.IoU = either == 0 ? 1.0 : double(both) / either;
  return score;
}

}  // namespace

TEST(MetafilePeers, PeerWrittenFilesMatchThePeersRender) {
  const std::string dir = std::string(KORVEL_TEST_DATA) + "/metafile/";
  struct Case {
    const char* file;
    const char* reference;
    int width, height;  // the reference's size (and our natural size)
    double within, iou;
  };
  const Case cases[] = {
      {"shapes-inkscape.emf", "shapes-inkscape-emf-ref.png", 162, 121, 0.95, 0.97},
      {"shapes-inkscape.wmf", "shapes-inkscape-svg-ref.png", 160, 120, 0.95, 0.97},
      {"shapes-inkscape.wmf", "shapes-inkscape-wmf-ref.png", 160, 120, 0.90, 0.93},
      {"shapes-pstoedit.emf", "shapes-pstoedit-ref.png", 170, 126, 0.90, 0.90},
      {"text-pstoedit.emf", "text-pstoedit-ref.png", 236, 93, 0.90, 0.0},
  };
  for (const Case& c : cases) {
    TLXBitmap ours, ref;
    TLumivexIO io;
    io.SetAttachedBitmap(&ours);
    io.SetBackground(clWhite);
    io.LoadMetafile(dir + c.file, -1, -1, false);
    ASSERT_FALSE(io.Aborting) << c.file << ": " << io.AbortReason;
    EXPECT_EQ(ours.Width(), c.width) << c.file << ": natural size";
    EXPECT_EQ(ours.Height(), c.height) << c.file;
    TLumivexIO peer;
    peer.SetAttachedBitmap(&ref);
    peer.LoadImageFile(dir + c.reference);
    ASSERT_FALSE(peer.Aborting) << c.reference;
    ASSERT_EQ(ref.Width(), ours.Width()) << c.reference;
    ASSERT_EQ(ref.Height(), ours.Height()) << c.reference;
    const TScore s = Compare(ours, ref);
    std::printf("%s against %s: %.4f of the pixels within 16 levels, shape IoU %.4f\n", c.file, c.reference,
                s.Within, s.IoU);
    EXPECT_GE(s.Within, c.within) << c.file << " against " << c.reference;
    EXPECT_GE(s.IoU, c.iou) << c.file << " against " << c.reference;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.Box[0][i], s.Box[1][i], 2) << c.file << " against " << c.reference << ", box edge " << i;
  }
}
