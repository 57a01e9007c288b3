// JPEG against independent programs: files cjpeg and ImageMagick write
// (baseline, progressive, gray, RGB, Adobe CMYK, every chroma sampling,
// restart intervals, arithmetic coding, EXIF and ICC markers) load with the
// pixels djpeg (or ImageMagick) decodes; every color space our writer
// produces decodes in the peers, the quality shows in the quantization
// tables, and a load and save keeps the file's markers byte for byte.
// Skipped when cjpeg/djpeg or ImageMagick's convert are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

using testsupport::MaxDiff;

// Every test here needs all four tools, so one missing tool skips the whole test.
bool PeersPresent() { return PeersAvailable({"cjpeg", "djpeg", "convert", "identify"}); }

// Odd sizes reach the partial blocks at the right and bottom edges.
void Picture(TLXBitmap& b, int w = 61, int h = 37) {
  b.Allocate(w, h, lx24RGB);
  // Red ramps 30 + 3x and green falls 220 - 4y, both within 0..255 for 61 x 37 (210 and 76 at the
  // far edges). Blue alternates 80 and 170 in 8 x 8 checkers.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel24(x, y, TRGB(uint8_t(30 + x * 3), uint8_t(220 - y * 4), uint8_t(80 + ((x / 8 + y / 8) % 2) * 90)));
}

struct TOurRead {
  TLXBitmap image;
  TIOParamsVals params;
  bool aborting = false;
};

void ReadOurs(const std::string& bytes, TOurRead& r) {
  TLXMemStream in(bytes.data(), int64_t(bytes.size()));
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  // Only the abort flag is wired. This reader has no reason string to report.
  ReadJpegStream(in, nullptr, r.image, false, true, false, false, progress, r.params);
}

std::string WriteOurs(TLXBitmap& image, TIOParamsVals& params) {
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteJpegStream(out, image, params, progress);
  // Failure is reported, but the bytes are still returned, so callers go on to check whatever was
  // written.
  EXPECT_FALSE(aborting);
  return std::string(out.Data().begin(), out.Data().end());
}

// Builds a marker segment. The big-endian length counts its own two bytes plus the payload: a
// 17-byte payload gives length 19, bytes 00 13.
std::string Segment(int code, const std::string& payload) {
  const size_t n = payload.size() + 2;
  return std::string(1, '\xFF') + char(code) + char(n >> 8) + char(n) + payload;
}

// A little-endian EXIF block: camera make and orientation 1.
std::string ExifPayload() {
  // "Exif\0\0", then a little-endian TIFF header whose first IFD starts at offset 8.
  std::string t = std::string("Exif\0\0II*\0\x08\0\0\0", 14);
  auto u16 = [&t](int v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto u32 = [&](int v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(2);
  // The ASCII value starts at offset 8 + 2 + 2 * 12 + 4 = 38. That is past the IFD's entry count,
  // its two 12-byte entries and the 4-byte next-IFD link, so the string sits right after the IFD.
  u16(0x010F), u16(2), u32(6), u32(8 + 2 + 2 * 12 + 4);  // Make, ASCII, 6 bytes, offset
  // A SHORT value of count 1 fills the four value bytes as the value and a zero pad.
  u16(0x0112), u16(3), u32(1), u16(1), u16(0);            // Orientation 1
  // A zero next-IFD link ends the chain after this one IFD.
  u32(0);
  t += std::string("Korv\0\0", 6);
  return t;
}

std::string IccChunk(int seq, int total, const std::string& data) {
  // The ICC chunk header is the signature, then this chunk's sequence number and the total chunk
  // count, each one byte.
  return std::string("ICC_PROFILE\0", 12) + char(seq) + char(total) + data;
}

TEST(JpegPeer, PeerFilesLoadAsThePeerDecodesThem) {
  if (!PeersPresent()) GTEST_SKIP() << "cjpeg, djpeg or ImageMagick missing";
  TPeerTempDir dir;
  TLXBitmap source;
  Picture(source);
  const std::string ppm = dir.File("src.ppm");
  ASSERT_TRUE(WriteFileBytes(ppm, EncodePPM(source)));
  const std::string pgm = dir.File("src.pgm");
  ASSERT_EQ(RunPeer({"convert", ppm, "-colorspace", "Gray", pgm}).ExitCode, 0);

  struct Case {
    const char* name;
    std::vector<std::string> make;  // writes dir/name
    int samples;
    bool progressive;
  };
  // Builds the cjpeg command line: quality 90 first, then the case options, then -outfile, with
  // the input last.
  auto cj = [&](std::vector<std::string> opts, const std::string& in, const char* name) {
    std::vector<std::string> argv{"cjpeg", "-quality", "90"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-outfile", dir.File(name), in});
    return argv;
  };
  const Case cases[] = {
      {"base420.jpg", cj({}, ppm, "base420.jpg"), 3, false},
      {"s422.jpg", cj({"-sample", "2x1"}, ppm, "s422.jpg"), 3, false},
      {"s444.jpg", cj({"-sample", "1x1"}, ppm, "s444.jpg"), 3, false},
      {"prog.jpg", cj({"-progressive"}, ppm, "prog.jpg"), 3, true},
      {"restart.jpg", cj({"-restart", "1"}, ppm, "restart.jpg"), 3, false},
      {"arith.jpg", cj({"-arithmetic"}, ppm, "arith.jpg"), 3, false},
      {"gray.jpg", cj({"-grayscale"}, pgm, "gray.jpg"), 1, false},
      {"rgb.jpg", cj({"-rgb"}, ppm, "rgb.jpg"), 3, false},
      {"im.jpg", {"convert", ppm, "-quality", "85", dir.File("im.jpg")}, 3, false},
      {"improg.jpg", {"convert", ppm, "-interlace", "Plane", dir.File("improg.jpg")}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunPeer(c.make).ExitCode, 0);
    std::string bytes = ReadFileBytes(dir.File(c.name));
    // The segments are inserted after the SOI marker, with chunk 2 before chunk 1. The expected
    // "one-two" then shows the reader joins chunks by sequence number, not file order.
    if (std::string(c.name) == "base420.jpg") {
      // EXIF and a two-chunk ICC profile right after SOI.
      bytes = bytes.substr(0, 2) + Segment(0xE1, ExifPayload()) + Segment(0xE2, IccChunk(2, 2, "-two")) +
              Segment(0xE2, IccChunk(1, 2, "one")) + bytes.substr(2);
      ASSERT_TRUE(WriteFileBytes(dir.File(c.name), bytes));
    }
    TLXBitmap peer;
    ASSERT_TRUE(PeerDecode({"djpeg", "-pnm", dir.File(c.name)}, peer));
    TOurRead ours;
    ReadOurs(bytes, ours);
    ASSERT_FALSE(ours.aborting);
    // Checked against the peer's decode of the same bytes, within 2 per channel.
    EXPECT_LE(MaxDiff(ours.image, peer), 2);
    if (c.samples == 3) {
      // Only color cases are compared with the source. Gray files cannot match its colors.
      EXPECT_LE(MaxDiff(ours.image, source), 40);  // and it is the picture
    }
    EXPECT_EQ(ours.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(ours.params.JPEG_Progressive, c.progressive);
    EXPECT_EQ(ours.params.JPEG_WarningTot, 0);
    if (std::string(c.name) == "base420.jpg") {
      ASSERT_TRUE(ours.params.HasInputICC());
      const TLXICCProfile* icc = ours.params.InputICC();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc->Data()), icc->Size()), "one-two");
    }
  }

  // Adobe CMYK from ImageMagick (stored inverted), against ImageMagick's own decode.
  const std::string cmyk = dir.File("cmyk.jpg");
  ASSERT_EQ(RunPeer({"convert", ppm, "-colorspace", "CMYK", "-quality", "95", cmyk}).ExitCode, 0);
  TLXBitmap peer;
  // ImageMagick's own conversion to 8-bit sRGB is the reference for the CMYK file.
  ASSERT_TRUE(PeerDecode({"convert", cmyk, "-colorspace", "sRGB", "-depth", "8", "ppm:-"}, peer));
  TOurRead ours;
  ReadOurs(ReadFileBytes(cmyk), ours);
  ASSERT_FALSE(ours.aborting);
  EXPECT_TRUE(ours.params.JPEG_ColorSpace == 3 || ours.params.JPEG_ColorSpace == 4);  // CMYK or YCCK
  EXPECT_EQ(ours.params.SamplesPerPixel, 4);
  EXPECT_LE(MaxDiff(ours.image, peer), 3);
}

TEST(JpegPeer, OurFilesDecodeInThePeers) {
  if (!PeersPresent()) GTEST_SKIP() << "cjpeg, djpeg or ImageMagick missing";
  TPeerTempDir dir;
  TLXBitmap source;
  Picture(source);
  struct Case {
    int colorSpace;
    bool progressive, optimal;
    const char* peerColors;  // ImageMagick's name of the stored color space
  };
  // ImageMagick's identify must report each stored color space as listed. Both 0 and 2 come out as
  // sRGB.
  const Case cases[] = {{2, false, false, "sRGB"}, {2, true, true, "sRGB"}, {0, false, false, "sRGB"},
                        {1, false, false, "Gray"}, {3, false, false, "CMYK"}, {4, false, false, "CMYK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colorSpace << (c.progressive ? " progressive" : ""));
    TIOParamsVals params;
    params.JPEG_Quality = 92;
    params.JPEG_ColorSpace = uint8_t(c.colorSpace);
    params.JPEG_Progressive = c.progressive;
    params.JPEG_OptimalHuffman = c.optimal;
    const std::string file = dir.File("ours.jpg");
    ASSERT_TRUE(WriteFileBytes(file, WriteOurs(source, params)));
    EXPECT_EQ(RunPeer({"identify", "-format", "%[colorspace]", file}).Output, c.peerColors);
    TLXBitmap peer;
    // Color spaces up to 2 decode with djpeg. The CMYK ones go through ImageMagick's conversion to
    // sRGB.
    if (c.colorSpace <= 2) {
      ASSERT_TRUE(PeerDecode({"djpeg", "-pnm", file}, peer));
    } else {
      ASSERT_TRUE(PeerDecode({"convert", file, "-colorspace", "sRGB", "-depth", "8", "ppm:-"}, peer));
    }
    TOurRead ours;
    ReadOurs(ReadFileBytes(file), ours);
    EXPECT_LE(MaxDiff(ours.image, peer), 3);
    if (c.colorSpace != 1) {
      EXPECT_LE(MaxDiff(peer, source), 40);  // chroma subsampling blurs the checkers
    }
  }

  // The quality is what ImageMagick estimates from the quantization tables.
  for (int q : {30, 75, 90}) {
    TIOParamsVals params;
    params.JPEG_Quality = q;
    const std::string file = dir.File("q.jpg");
    ASSERT_TRUE(WriteFileBytes(file, WriteOurs(source, params)));
    // identify's %Q estimate from the quantization tables must equal the requested quality
    // exactly.
    EXPECT_EQ(RunPeer({"identify", "-format", "%Q", file}).Output, std::to_string(q));
  }
}

TEST(JpegPeer, LoadAndSaveKeepsMarkersByteForByte) {
  if (!PeersPresent() || !PeerAvailable("wrjpgcom") || !PeerAvailable("rdjpgcom"))
    GTEST_SKIP() << "libjpeg-turbo tools or ImageMagick missing";
  TPeerTempDir dir;
  TLXBitmap source;
  Picture(source);
  ASSERT_TRUE(WriteFileBytes(dir.File("src.ppm"), EncodePPM(source)));
  ASSERT_EQ(RunPeer({"cjpeg", "-outfile", dir.File("plain.jpg"), dir.File("src.ppm")}).ExitCode, 0);
  // wrjpgcom writes the commented file to its standard output, which becomes the base file.
  const std::string withComment = RunPeer({"wrjpgcom", "-comment", "kept comment", dir.File("plain.jpg")}).Output;
  ASSERT_FALSE(withComment.empty());
  // After cjpeg's JFIF header: ICC, IPTC, a second APP0 and an APP15; then the comment.
  const std::string extra = Segment(0xE2, IccChunk(1, 1, "profile")) +
                            Segment(0xED, std::string("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x05\x1C\x02\x05\0\0", 31)) +
                            Segment(0xE0, "JFXX\x10 extension") + Segment(0xEF, std::string("\0\x01\xFF\xFE", 4));
  // Two bytes of SOI plus the two-byte APP0 marker, plus the APP0 length, which counts its own two
  // bytes. A length of 16 ends the header at byte 20.
  const size_t jfifEnd = 4 + ((uint8_t(withComment[4]) << 8) | uint8_t(withComment[5]));
  // The extra segments go between the JFIF header and the comment. The saved file must keep them
  // in that order, with the comment directly after.
  const std::string original = withComment.substr(0, jfifEnd) + extra + withComment.substr(jfifEnd);
  const std::string in = dir.File("in.jpg"), out = dir.File("out.jpg");
  ASSERT_TRUE(WriteFileBytes(in, original));

  TLumivexIO io;
  io.LoadImageFile(in);
  ASSERT_FALSE(io.Aborting);
  io.SaveImageFile(out);
  ASSERT_FALSE(io.Aborting);
  const std::string saved = ReadFileBytes(out);
  // Every marker segment between the JFIF header and the tables, as it was.
  const std::string comment = Segment(0xFE, "kept comment");
  ASSERT_NE(original.find(comment), std::string::npos);
  const size_t at = saved.find(extra);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(saved.find(comment), at + extra.size());
  EXPECT_EQ(RunPeer({"rdjpgcom", out}).Output, "kept comment\n");
  TLXBitmap peer;
  ASSERT_TRUE(PeerDecode({"djpeg", "-pnm", out}, peer));
  // The saved pixels are re-encoded, so the peer's decode need only stay within 16 of the loaded
  // bitmap.
  EXPECT_LE(MaxDiff(peer, *io.Bitmap()), 16);
}

}  // namespace
