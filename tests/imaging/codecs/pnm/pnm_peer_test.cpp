// PNM against netpbm and ImageMagick: files they write (every form, 8 and 16
// bits, maxval 15, 255, 1023 and 65535, comments) read to their pixels, and
// our files read back by both with our pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs/pnm/pnmcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using TArgv = std::vector<std::string>;

// Runs the steps as a pipeline fed with input; false when a step fails.
bool Pipe(const std::vector<TArgv>& steps, std::string data, std::string& out) {
  for (const TArgv& argv : steps) {
    TPeerResult r = RunPeer(argv, data);
    if (r.ExitCode != 0) {
      out = argv[0] + ": " + r.Errors;
      return false;
    }
    data = r.Output;
  }
  out = data;
  return true;
}

void Pattern(TLXBitmap& b) {
  b.Allocate(13, 7, lx24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      b.SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 19 + y * 3), static_cast<uint8_t>(255 - y * 36),
                              static_cast<uint8_t>((x * 37 + y * 71) & 255)));
}

bool ReadOurs(const std::string& bytes, TLXBitmap& image, TIOParamsVals& params, std::string& reason) {
  TLXMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Reason = &reason;
  ReadPnmStream(in, image, params, false, pr);
  return !aborting;
}

std::string WriteOurs(TLXBitmap& image, TIOParamsVals& params) {
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIOCodecCall call{out, image, params, pr};
  IOWritePnm(call);
  EXPECT_FALSE(aborting);
  return std::string(out.Data().begin(), out.Data().end());
}

using testsupport::MaxDiff;

bool HavePeers() { return PeersAvailable({"pamdepth", "convert"}); }

}  // namespace

TEST(PnmPeer, ReadsWhatNetpbmAndImageMagickWrite) {
  if (!HavePeers()) GTEST_SKIP() << "netpbm or ImageMagick is not installed";
  TLXBitmap source;
  Pattern(source);
  const std::string ppm = EncodePPM(source);
  const TArgv gray = {"ppmtopgm"};
  const TArgv bw1 = {"pamditherbw", "-threshold"};
  const TArgv bw2 = {"pamtopnm"};
  const TArgv plain = {"pnmtopnm", "-plain"};
  struct Case {
    const char* name;
    std::vector<TArgv> steps;
    const char* magic;
  };
  const Case cases[] = {
      {"netpbm P3", {plain}, "P3"},
      {"netpbm P2 maxval 15", {gray, {"pamdepth", "15"}, plain}, "P2"},
      {"netpbm P5", {gray}, "P5"},
      {"netpbm P5 maxval 15", {gray, {"pamdepth", "15"}}, "P5"},
      {"netpbm P5 maxval 1023", {gray, {"pamdepth", "1023"}}, "P5"},
      {"netpbm P5 maxval 65535", {gray, {"pamdepth", "65535"}}, "P5"},
      {"netpbm P6 maxval 1023", {{"pamdepth", "1023"}}, "P6"},
      {"netpbm P6 maxval 65535", {{"pamdepth", "65535"}}, "P6"},
      {"netpbm P3 maxval 1023", {{"pamdepth", "1023"}, plain}, "P3"},
      {"netpbm P4", {gray, bw1, bw2}, "P4"},
      {"netpbm P1", {gray, bw1, bw2, plain}, "P1"},
      {"ImageMagick P3", {{"convert", "ppm:-", "-compress", "none", "ppm:-"}}, "P3"},
      {"ImageMagick P6 16-bit", {{"convert", "ppm:-", "-depth", "16", "ppm:-"}}, "P6"},
      {"ImageMagick P5", {{"convert", "ppm:-", "-colorspace", "gray", "pgm:-"}}, "P5"},
      {"ImageMagick P5 16-bit", {{"convert", "ppm:-", "-colorspace", "gray", "-depth", "16", "pgm:-"}}, "P5"},
      {"ImageMagick P5 maxval 15", {{"convert", "ppm:-", "-colorspace", "gray", "-depth", "4", "pgm:-"}}, "P5"},
      {"ImageMagick P2", {{"convert", "ppm:-", "-colorspace", "gray", "-compress", "none", "pgm:-"}}, "P2"},
      {"ImageMagick P4", {{"convert", "ppm:-", "-threshold", "50%", "pbm:-"}}, "P4"},
      {"ImageMagick P1", {{"convert", "ppm:-", "-threshold", "50%", "-compress", "none", "pbm:-"}}, "P1"},
      {"ImageMagick comments", {{"convert", "ppm:-", "-set", "comment", "written by a peer", "ppm:-"}}, "P6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    ASSERT_TRUE(Pipe(c.steps, ppm, file)) << file;
    ASSERT_EQ(file.substr(0, 2), c.magic);
    // The peer's own pixels: netpbm's 8-bit form of its file.
    std::string reference;
    ASSERT_TRUE(Pipe({{"pamdepth", "255"}, {"pamtopnm"}}, file, reference)) << reference;
    TLXBitmap expected;
    ASSERT_TRUE(DecodePNM(reference, expected));
    TLXBitmap ours;
    TIOParamsVals params;
    std::string reason;
    ASSERT_TRUE(ReadOurs(file, ours, params, reason)) << reason;
    // Scaled samples may round where we truncate.
    EXPECT_LE(MaxDiff(ours, expected), 1);
    EXPECT_GE(MaxDiff(ours, expected), 0);
    if (std::string(c.name) == "ImageMagick comments") {
      bool found = false;
      for (const std::string& s : params.PXM_Comments) found = found || s == "written by a peer";
      EXPECT_TRUE(found);
    }
  }
}

TEST(PnmPeer, PeersReadOurFilesWithOurPixels) {
  if (!HavePeers()) GTEST_SKIP() << "netpbm or ImageMagick is not installed";
  TLXBitmap color;
  Pattern(color);
  TLXBitmap wide(5, 3, lxRGB48);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      wide.SetPixel48(x, y, TRGB48{static_cast<uint16_t>(x * 13000), static_cast<uint16_t>(y * 30000 + 77),
                                   static_cast<uint16_t>(65535 - x * 999)});
  struct Case {
    const char* name;
    TLXBitmap* image;
    int bps, spp;
    const char* magic;
  };
  const Case cases[] = {
      {"P4", &color, 1, 1, "P4"},
      {"P5", &color, 8, 1, "P5"},
      {"P6", &color, 8, 3, "P6"},
      {"P6 from 8 bits at 16", &color, 16, 3, "P6"},
      {"P6 from 48 bits", &wide, 16, 3, "P6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.PXM_Comments = {"made by korvel"};
    const std::string file = WriteOurs(*c.image, params);
    ASSERT_EQ(file.substr(0, 2), c.magic);
    // What we wrote, as we read it back (the gray and 1-bit forms differ from the source).
    TLXBitmap ours;
    TIOParamsVals back;
    std::string reason;
    ASSERT_TRUE(ReadOurs(file, ours, back, reason)) << reason;
    EXPECT_EQ(back.PXM_Comments, std::vector<std::string>{"made by korvel"});
    for (const std::vector<TArgv>& decoder :
         {std::vector<TArgv>{{"pamdepth", "255"}, {"pamtopnm"}}, std::vector<TArgv>{{"convert", "-", "-depth", "8", "ppm:-"}}}) {
      SCOPED_TRACE(decoder[0][0]);
      std::string decoded;
      ASSERT_TRUE(Pipe(decoder, file, decoded)) << decoded;
      TLXBitmap theirs;
      ASSERT_TRUE(DecodePNM(decoded, theirs));
      // 16-bit samples: the peers round to 8 bits where we take the high byte.
      EXPECT_LE(MaxDiff(ours, theirs), c.bps == 16 ? 1 : 0);
      EXPECT_GE(MaxDiff(ours, theirs), 0);
    }
  }
  // The 16-bit file of an 8-bit image holds v * 257 exactly: netpbm at 65535 shows it.
  TIOParamsVals p16;
  p16.BitsPerSample = 16;
  p16.SamplesPerPixel = 3;
  std::string plain;
  ASSERT_TRUE(Pipe({{"pnmtopnm", "-plain"}}, WriteOurs(color, p16), plain));
  const TRGB first = color.GetPixel24(0, 0);
  EXPECT_NE(plain.find(std::string("\n").append(std::to_string(first.r * 257)) + " " + std::to_string(first.g * 257) + " " +
                      std::to_string(first.b * 257)),
            std::string::npos)
      << plain.substr(0, 80);
}
