// JPEG 2000 against OpenJPEG's own tools and ImageMagick: files opj_compress
// writes (lossless and lossy, gray and RGB, 8 to 16 bits, tiled, RPCL with
// SOP/EPH, subsampled chroma) load with the top 8 bits of what
// opj_decompress decodes; a JP2 and its code stream load alike; the files we
// write decode in opj_decompress and ImageMagick to our pixels. Skipped when
// the peers are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs/jp2/jp2codec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "tests/support/peer.h"

namespace {

// Wrapped in do/while(false) so the macro is a single statement after an if. GTEST_SKIP returns
// from the enclosing function, so this belongs in a test body, where it ends the whole test.
#define REQUIRE_PEERS()                                                   \
  do {                                                                    \
    if (!PeerAvailable("opj_compress") || !PeerAvailable("opj_decompress")) \
      GTEST_SKIP() << "opj_compress/opj_decompress missing (package libopenjp2-tools)"; \
  } while (false)

// Samples of a PGM/PPM of any maxval (16-bit samples big-endian).
struct TPnm {
  // MaxVal is the header's maximum sample value, and it decides the sample width: above 255 each
  // sample takes two bytes.
  int W = 0, H = 0, Comps = 0, MaxVal = 0;
  // Samples in row-major order, with the components of each pixel interleaved: index (y * W + x) *
  // Comps + c.
  std::vector<int> S;
};

// Accepts only binary P5 (one component) and P6 (three components). Width, height and maxval are
// each read after skipping whitespace and # comments that run to the end of the line.
bool ParsePnm(const std::string& d, TPnm& p) {
  if (d.size() < 3 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
  p.Comps = d[1] == '5' ? 1 : 3;
  size_t i = 2;
  int* fields[3] = {&p.W, &p.H, &p.MaxVal};
  for (int* f : fields) {
    while (i < d.size() && (std::isspace(static_cast<unsigned char>(d[i])) || d[i] == '#')) {
      // A comment starting at '#' is skipped through its newline, and the loop then skips the
      // newline itself as whitespace.
      if (d[i] == '#')
        while (i < d.size() && d[i] != '\n') ++i;
      else
        ++i;
    }
    *f = std::atoi(d.c_str() + i);
    while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i;
  }
  // Steps over the single whitespace byte that ends the header, so that i points at the first
  // sample byte.
  ++i;
  const size_t n = static_cast<size_t>(p.W) * p.H * p.Comps;
  const int bytes = p.MaxVal > 255 ? 2 : 1;
  // Fails on non-positive sizes, including a header cut short (atoi at the end of the string
  // yields 0), and on too few sample bytes. Extra trailing bytes are ignored.
  if (p.W <= 0 || p.H <= 0 || d.size() < i + n * bytes) return false;
  p.S.resize(n);
  for (size_t k = 0; k < n; ++k)
    p.S[k] = bytes == 2 ? (static_cast<uint8_t>(d[i + 2 * k]) << 8) | static_cast<uint8_t>(d[i + 2 * k + 1])
                        : static_cast<uint8_t>(d[i + k]);
  return true;
}

// maxval is (1 << bits) - 1, for example 4095 at 12 bits. That makes ParsePnm read two bytes per
// sample for any bits above 8.
std::string MakePnm(int w, int h, int comps, int bits, const std::vector<int>& s) {
  std::string out = std::string(comps == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                    "\n" + std::to_string((1 << bits) - 1) + "\n";
  for (int v : s) {
    // High byte first for two-byte samples. This matches the big-endian order ParsePnm reads back.
    if (bits > 8) out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

// A picture of smooth ramps and noise at full precision.
std::vector<int> Pattern(int w, int h, int comps, int bits) {
  std::vector<int> s;
  uint32_t seed = 11;
  const int m = (1 << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        // A linear congruential step with a fixed seed, so every run and every case produces the
        // same picture.
        seed = seed * 1103515245u + 12345u;
        // The average of a horizontal and a vertical ramp. It is 0 at the top-left corner and m at
        // the bottom-right: at 8 bits and 75 x 50, the pixel at x = 74, y = 49 gives (255 + 255) /
        // 2 = 255.
        const int ramp = (x * m / (w - 1) + y * m / (h - 1)) / 2;
        // Component 0 is the ramp, component 1 is noise masked to the precision, and component 2
        // is the inverted ramp. A one-component image is the ramp alone.
        s.push_back(c == 1 ? static_cast<int>(seed >> 8) & m : (c == 0 ? ramp : m - ramp));
      }
  return s;
}

// Brings a sample of any precision to 8 bits. At 12 bits, 4095 >> 4 = 255; at 4 bits, 15 << 4 =
// 240. A precision below 8 leaves the low bits zero.
int Top8(int sample, int prec) { return prec >= 8 ? sample >> (prec - 8) : sample << (8 - prec); }

struct TOurs {
  // Filled by the decoder. Params receives the stored precision and the component count.
  TLXBitmap Bitmap;
  TIOParamsVals Params;
  // The progress record points at Aborting and Reason, so the decoder reports failure and its
  // message through them.
  bool Aborting = false;
  std::string Reason;
};

void ReadOurs(const std::string& data, TOurs& o) {
  TLXMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec progress;
  progress.Aborting = &o.Aborting;
  progress.Reason = &o.Reason;
  // With false, pixels are decoded as well as parameters.
  ReadJ2000Stream(stream, o.Bitmap, o.Params, false, progress);
}

// Largest difference between our pixels and the top 8 bits of a peer's decode.
int MaxDiff(TLXBitmap& ours, const TPnm& peer, int prec) {
  int worst = 0;
  for (int y = 0; y < peer.H; ++y)
    for (int x = 0; x < peer.W; ++x) {
      // A gray peer image supplies the same sample, index 0 of each pixel, for all three channels.
      // Each channel of our pixel must then match that sample.
      const TRGB p = ours.PixelAsRGB(x, y);
      const int got[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        // For a gray image c is dropped from the index. For RGB, c selects the r, g or b sample of
        // the pixel.
        const size_t k = (static_cast<size_t>(y) * peer.W + x) * peer.Comps + (peer.Comps == 1 ? 0 : c);
        worst = std::max(worst, std::abs(got[c] - Top8(peer.S[k], prec)));
      }
    }
  return worst;
}

// The .pgm or .ppm extension makes opj_decompress write a PNM with the matching component count.
std::string DecodeWithOpj(const TPeerTempDir& dir, const std::string& file, int comps) {
  const std::string out = dir.File(comps == 1 ? "peer.pgm" : "peer.ppm");
  const TPeerResult r = RunPeer({"opj_decompress", "-i", file, "-o", out});
  // EXPECT rather than ASSERT, because an ASSERT cannot stop a function that returns a value. The
  // caller's ParsePnm check then fails on whatever was read.
  EXPECT_EQ(r.ExitCode, 0) << r.Errors << r.Output;
  return ReadFileBytes(out);
}

}  // namespace

// Each case encodes the same pattern with opj_compress, decodes it with opj_decompress and with
// our reader, and compares our pixels with the top 8 bits of the peer's samples.
TEST(Jp2Peer, FilesOpjCompressWritesLoadAsOpjDecompressDecodesThem) {
  REQUIRE_PEERS();
  struct Case {
    const char* name;
    int comps, bits;
    std::vector<std::string> args;
    // Lossy cases allow our 8-bit pixels to differ from the peer's decode by 1.
    int tolerance;  // 0: lossless
  };
  // The output extension chooses the JP2 container (.jp2) or a bare code stream (.j2k, .j2c,
  // .jpc). The extra arguments set tiles and resolutions (-t, -n), progression order with SOP/EPH
  // markers (-p), ratio or quality targets (-r, -q), and the irreversible wavelet (-I).
  const Case cases[] = {
      {"gray8.jp2", 1, 8, {}, 0},
      {"rgb8.j2k", 3, 8, {}, 0},
      {"gray12.jp2", 1, 12, {}, 0},
      {"rgb12.j2c", 3, 12, {}, 0},
      {"gray16.j2k", 1, 16, {}, 0},
      {"rgb16.jp2", 3, 16, {}, 0},
      {"tiled.jp2", 3, 8, {"-t", "32,24", "-n", "3"}, 0},
      {"rpcl.j2k", 3, 8, {"-p", "RPCL", "-SOP", "-EPH"}, 0},
      {"lossy.jp2", 3, 8, {"-r", "20"}, 1},
      {"lossy97.j2k", 3, 8, {"-I", "-q", "32"}, 1},
      {"lossy12.jpc", 1, 12, {"-r", "8", "-p", "RLCP"}, 1},
  };
  TPeerTempDir dir;
  const int w = 75, h = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source file is overwritten for each case. Its extension tells opj_compress whether it is
    // a PGM or a PPM.
    const std::string src = dir.File(c.comps == 1 ? "src.pgm" : "src.ppm");
    const std::vector<int> samples = Pattern(w, h, c.comps, c.bits);
    ASSERT_TRUE(WriteFileBytes(src, MakePnm(w, h, c.comps, c.bits, samples)));
    const std::string file = dir.File(c.name);
    std::vector<std::string> argv = {"opj_compress", "-i", src, "-o", file};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const TPeerResult enc = RunPeer(argv);
    ASSERT_EQ(enc.ExitCode, 0) << enc.Errors << enc.Output;

    TPnm peer;
    ASSERT_TRUE(ParsePnm(DecodeWithOpj(dir, file, c.comps), peer));
    ASSERT_EQ(peer.W, w);
    if (c.tolerance == 0) {
      // This equality makes the peer's decode identical to the source, so lossless cases also test
      // our pixels against the source.
      EXPECT_EQ(peer.S, samples);  // the peer itself is lossless here
    }

    TOurs ours;
    ReadOurs(ReadFileBytes(file), ours);
    ASSERT_FALSE(ours.Aborting) << ours.Reason;
    // The stored precision is reported unchanged, even though the bitmap holds only 8 bits per
    // channel.
    EXPECT_EQ(ours.Params.BitsPerSample, c.bits);
    EXPECT_EQ(ours.Params.SamplesPerPixel, c.comps);
    EXPECT_LE(MaxDiff(ours.Bitmap, peer, c.bits), c.tolerance);
  }
}

// 4:2:0 chroma: each Cb and Cr sample covers 2 x 2 pixels. As a JP2 (color
// box YCbCr) the pixels go through the YCbCr tables; as a bare code stream
// (no color space) three components are RGB, each sample repeated.
TEST(Jp2Peer, SubsampledChromaIsRepeatedOverItsStep) {
  REQUIRE_PEERS();
  // Chroma planes are cw x 7 = 11 x 7, half the 22 x 14 luma plane in each direction.
  const int w = 22, h = 14, cw = 11;
  std::string raw;
  uint32_t seed = 5;
  // 308 luma bytes followed by two 77-byte chroma planes: 308 + 2 * 77 = 462 bytes of planar raw
  // input.
  for (int i = 0; i < w * h + 2 * 11 * 7; ++i) {
    seed = seed * 1103515245u + 12345u;
    raw.push_back(static_cast<char>(seed >> 24));
  }
  auto Y = [&](int x, int y) { return static_cast<uint8_t>(raw[static_cast<size_t>(y * w + x)]); };
  // Cb is the first plane after luma. Halving x and y maps each 2 x 2 block of pixels to one
  // chroma sample.
  auto Cb = [&](int x, int y) { return static_cast<uint8_t>(raw[static_cast<size_t>(w * h + (y / 2) * cw + x / 2)]); };
  // Cr follows Cb, 77 bytes (11 * 7) further on.
  auto Cr = [&](int x, int y) {
    return static_cast<uint8_t>(raw[static_cast<size_t>(w * h + 77 + (y / 2) * cw + x / 2)]);
  };
  TPeerTempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("in.raw"), raw));
  for (const char* name : {"sub.jp2", "sub.j2k"}) {
    SCOPED_TRACE(name);
    // The -F raw format gives width, height, components, bits and unsigned, then a per-component
    // step: 1x1 for luma and 2x2 for both chroma planes.
    const TPeerResult enc =
        RunPeer({"opj_compress", "-i", dir.File("in.raw"), "-F", "22,14,3,8,u@1x1:2x2:2x2", "-n", "2", "-o", dir.File(name)});
    ASSERT_EQ(enc.ExitCode, 0) << enc.Errors << enc.Output;
    TOurs ours;
    ReadOurs(ReadFileBytes(dir.File(name)), ours);
    ASSERT_FALSE(ours.Aborting) << ours.Reason;
    ASSERT_EQ(ours.Bitmap.Width(), w);
    const bool ycc = std::string(name) == "sub.jp2";
    // a = 1.402 and b = 1.772, the factors of Cr in red and of Cb in blue.
    const float a = 2.0f - 2.0f * 0.299f, b = 2.0f - 2.0f * 0.114f;
    // c ≈ 0.299 * 1.402 / 0.587 ≈ 0.71414 and e ≈ 0.114 * 1.772 / 0.587 ≈ 0.34414, the factors of
    // Cr and Cb in green.
    const float c = 0.299f * a / 0.587f, e = 0.114f * b / 0.587f;
    // nearbyint uses the current rounding mode, which by default rounds halves to even.
    auto R = [](double v) { return static_cast<int>(std::nearbyint(v)); };
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = ours.Bitmap.PixelAsRGB(x, y);
        // For the bare code stream, the three samples are expected directly as R, G and B. Only
        // the JP2 case replaces them with converted values.
        int want[3] = {Y(x, y), Cb(x, y), Cr(x, y)};
        if (ycc) {
          const double dcb = Cb(x, y) - 128, dcr = Cr(x, y) - 128;
          // Each term is rounded on its own before the sum is clamped. With Y = 100 and Cr = 228,
          // red = 100 + R(140.2) = 240.
          want[0] = std::clamp(Y(x, y) + R(a * dcr), 0, 255);
          want[1] = std::clamp(Y(x, y) - R(e * dcb) - R(c * dcr), 0, 255);
          want[2] = std::clamp(Y(x, y) + R(b * dcb), 0, 255);
        }
        bad += p.r != want[0] || p.g != want[1] || p.b != want[2];
      }
    EXPECT_EQ(bad, 0);
  }
}

// The code stream inside a JP2's jp2c box loads to the same image as the file.
TEST(Jp2Peer, Jp2AndItsCodeStreamLoadAlike) {
  REQUIRE_PEERS();
  TPeerTempDir dir;
  const int w = 40, h = 30;
  ASSERT_TRUE(WriteFileBytes(dir.File("s.ppm"), MakePnm(w, h, 3, 8, Pattern(w, h, 3, 8))));
  const TPeerResult enc = RunPeer({"opj_compress", "-i", dir.File("s.ppm"), "-o", dir.File("f.jp2"), "-r", "5", "-n", "4"});
  ASSERT_EQ(enc.ExitCode, 0) << enc.Errors;
  const std::string jp2 = ReadFileBytes(dir.File("f.jp2"));
  // The first "jp2c" in the file is taken as the code stream box's type. Everything after those
  // four bytes is treated as the bare stream.
  const size_t box = jp2.find("jp2c");
  ASSERT_NE(box, std::string::npos);
  const std::string j2k = jp2.substr(box + 4);
  // A JPEG 2000 code stream starts with the SOC marker followed by SIZ. This checks the slice
  // really begins the stream.
  ASSERT_EQ(j2k.compare(0, 4, "\xFF\x4F\xFF\x51"), 0);
  TOurs a, b;
  ReadOurs(jp2, a);
  ReadOurs(j2k, b);
  ASSERT_FALSE(a.Aborting) << a.Reason;
  ASSERT_FALSE(b.Aborting) << b.Reason;
  ASSERT_EQ(a.Bitmap.Width(), w);
  ASSERT_EQ(b.Bitmap.Width(), w);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = a.Bitmap.PixelAsRGB(x, y), q = b.Bitmap.PixelAsRGB(x, y);
      bad += p.r != q.r || p.g != q.g || p.b != q.b;
    }
  EXPECT_EQ(bad, 0);
}

// What we write, opj_decompress and ImageMagick decode: exactly at rate 1
// (at the written precision), close to the source at a lower rate.
TEST(Jp2Peer, PeersReadOurFiles) {
  REQUIRE_PEERS();
  const int w = 53, h = 31;
  // The same 8-bit pattern is written in every form, color space and precision.
  TLXBitmap src(w, h, lx24RGB);
  const std::vector<int> s = Pattern(w, h, 3, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int* p = &s[(static_cast<size_t>(y) * w + x) * 3];
      // The pattern's components are passed to TRGB in reverse order. The checks below read
      // channels back from src through PixelAsRGB, so they compare against src, not against s.
      src.SetPixel24(x, y, TRGB(static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[0])));
    }
  struct Case {
    const char* name;
    int form, colorSpace, bits;
    double rate;
  };
  // form 0 is the JP2 container and form 1 the bare code stream. colorSpace 0 writes one gray
  // component and 1 writes three. A rate of 1.0 is lossless, 0.4 lossy.
  const Case cases[] = {{"rgb.jp2", 0, 1, 8, 1.0},  {"rgb.j2k", 1, 1, 8, 1.0},   {"gray.jp2", 0, 0, 8, 1.0},
                        {"rgb12.jp2", 0, 1, 12, 1.0}, {"gray4.j2k", 1, 0, 4, 1.0}, {"lossy.jp2", 0, 1, 8, 0.4}};
  const bool magick = PeerAvailable("convert");
  // Only the ImageMagick part is dropped. The opj_decompress checks still run.
  if (!magick) std::fprintf(stderr, "ImageMagick convert missing: only opj_decompress checks our files\n");
  TPeerTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals params;
    params.J2000_ColorSpace = static_cast<uint8_t>(c.colorSpace);
    params.BitsPerSample = c.bits;
    params.J2000_Rate = c.rate;
    TLXMemoryStream out;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteJ2000Stream(out, src, params, c.form, progress);
    ASSERT_FALSE(aborting);
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(WriteFileBytes(file, std::string(out.Data().begin(), out.Data().end())));

    const int comps = c.colorSpace == 0 ? 1 : 3;
    TPnm peer;
    ASSERT_TRUE(ParsePnm(DecodeWithOpj(dir, file, comps), peer));
    // The peer must report the written precision as its maxval, for example 4095 for 12 bits.
    ASSERT_EQ(peer.MaxVal, (1 << c.bits) - 1);
    const int m = (1 << c.bits) - 1;
    double err = 0;
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = src.PixelAsRGB(x, y);
        const int v[3] = {p.r, p.g, p.b};
        // Integer weights of 21, 71 and 8 percent, truncated. For r = g = b = 100 this gives (2100
        // + 7100 + 800) / 100 = 100.
        const int gray = (p.r * 21 + p.g * 71 + p.b * 8) / 100;
        for (int k = 0; k < comps; ++k) {
          // Scales an 8-bit value to the written precision, truncating. At 4 bits, 200 * 15 / 255
          // = 11.
          const int want = (comps == 1 ? gray : v[k]) * m / 255;
          const int got = peer.S[(static_cast<size_t>(y) * w + x) * comps + k];
          bad += got != want;
          err += (got - want) * double(got - want);
        }
      }
    // Lossless output must match every sample. Lossy output must stay above 20 dB PSNR and still
    // differ somewhere.
    if (c.rate >= 1.0) {
      EXPECT_EQ(bad, 0);
    } else {
      // The peak is 255, which fits only because the lossy case is 8-bit. Mean squared error is
      // taken over all w * h * comps samples.
      const double psnr = 10 * std::log10(255.0 * 255 / (err / (w * h * comps)));
      EXPECT_GT(psnr, 20.0);
      EXPECT_GT(bad, 0);
    }
    // ImageMagick is checked only on 8-bit lossless files. It is asked for 8-bit PPM, so gray
    // images come back with r = g = b.
    if (magick && c.bits == 8 && c.rate >= 1.0) {
      TLXBitmap im;
      ASSERT_TRUE(PeerDecode({"convert", file, "-depth", "8", "ppm:-"}, im));
      int diff = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB p = src.PixelAsRGB(x, y), q = im.PixelAsRGB(x, y);
          const int gray = (p.r * 21 + p.g * 71 + p.b * 8) / 100;
          diff += comps == 1 ? (q.r != gray || q.g != gray || q.b != gray) : (q.r != p.r || q.g != p.g || q.b != p.b);
        }
      EXPECT_EQ(diff, 0);
    }
  }
}

// Four components with no color space (a bare code stream) are RGB with the
// fourth kept as alpha.
TEST(Jp2Peer, FourthComponentOfAnUntypedImageIsAlpha) {
  REQUIRE_PEERS();
  const int w = 20, h = 12, n = w * h;
  // Planar layout: all n red samples, then green, blue and alpha. Each plane starts at c * n.
  std::string raw(static_cast<size_t>(n) * 4, '\0');  // planar R, G, B, A
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) raw[static_cast<size_t>(c * n + i)] = static_cast<char>((i * (c + 3) + c * 50) & 0xFF);
  TPeerTempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("s.raw"), raw));
  const TPeerResult enc =
      RunPeer({"opj_compress", "-i", dir.File("s.raw"), "-F", "20,12,4,8,u", "-o", dir.File("s.j2k"), "-n", "3"});
  ASSERT_EQ(enc.ExitCode, 0) << enc.Errors;
  TOurs ours;
  ReadOurs(ReadFileBytes(dir.File("s.j2k")), ours);
  ASSERT_FALSE(ours.Aborting) << ours.Reason;
  EXPECT_EQ(ours.Params.SamplesPerPixel, 4);
  ASSERT_TRUE(ours.Bitmap.HasAlphaChannel());
  // Reads component c of pixel (x, y) from its plane in the raw input.
  auto at = [&](int c, int x, int y) { return static_cast<uint8_t>(raw[static_cast<size_t>(c * n + y * w + x)]); };
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = ours.Bitmap.PixelAsRGB(x, y);
      bad += p.r != at(0, x, y) || p.g != at(1, x, y) || p.b != at(2, x, y) || ours.Bitmap.GetAlpha(x, y) != at(3, x, y);
    }
  EXPECT_EQ(bad, 0);
}
