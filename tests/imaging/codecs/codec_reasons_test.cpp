// Failure reasons of the GIF, icon, TGA, PCX/DCX and JPEG codecs: bad files
// read as the I/O component reads them fail with a reason that says what was
// wrong (cut data, absurd sizes, bad codes), and a writer whose stream stops
// taking bytes says so.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gifcodec.h"
#include "imaging/codecs/coders/giflzw.h"
#include "imaging/codecs/ico/icocodec.h"
#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/tga/tgacodec.h"
#include "imaging/codecs/pcx/pcxcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxbytes.h"
#include "imaging/model/lxstreams.h"

namespace {

// Two-byte string of v as LXPutWordLE lays it out; only the low 16 bits fit, so callers pass
// values up to 65535.
std::string Word(uint32_t v) {
  uint8_t b[2];
  LXPutWordLE(b, v);
  return std::string(reinterpret_cast<const char*>(b), 2);
}
// Low 16 bits first, then the high 16: a 32-bit field in the same byte order as Word.
std::string DWord(uint32_t v) { return Word(v & 0xFFFF) + Word(v >> 16); }

// --- GIF: one frame on a two-color table ---------------------------------------------

std::string GifFile(int w, int h, const std::string& frameData) {
  // GIF89a logical screen of w x h; the packed byte 0x80 sets the global color table flag with
  // size field 0, meaning a table of 2 entries, followed by a zero background index and a zero
  // aspect ratio.
  std::string f = "GIF89a" + Word(w) + Word(h) + "\x80" + std::string(2, '\0');
  f += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
  // Image descriptor: separator 0x2C, left and top both 0, the full w x h, and a packed byte of 0
  // (no local table, not interlaced), so the frame uses the two-entry global table.
  f += std::string("\x2C").append(Word(0)) + Word(0) + Word(w) + Word(h) + std::string(1, '\0');
  return f + frameData + "\x3B";
}

// Frame data from the codec's own LZW encoder, so a test can place index values such as 3 that a
// table of two colors cannot hold.
std::string GifFrameData(int w, int h, const std::vector<uint8_t>& indexes) {
  TLXMemoryStream out;
  GifLzwCompress(out, h, w, 2, indexes.data(), false);
  return std::string(out.Data().begin(), out.Data().end());
}

// --- TGA --------------------------------------------------------------------------------

std::string TgaHeader(int type, int depth, int w, int h) {
  // 18-byte TGA header left zero apart from image type (byte 2), width and height (bytes 12 to 15)
  // and pixel depth (byte 16); no ID field, no color map, so pixel data starts right after.
  std::string t(18, '\0');
  t[2] = static_cast<char>(type);
  t.replace(12, 4, Word(w) + Word(h));
  t[16] = static_cast<char>(depth);
  return t;
}

// --- PCX --------------------------------------------------------------------------------

std::string PcxHeader(int bpp, int planes, int w, int h, int bytesPerLine, bool rle) {
  // 128-byte PCX header: byte 0 is 10, byte 1 is version 5, byte 2 marks RLE, byte 3 the bits per
  // pixel, byte 65 the planes, bytes 66 to 67 the bytes per line; all else stays zero.
  std::string p(128, '\0');
  p[0] = 10;
  p[1] = 5;
  p[2] = rle ? 1 : 0;
  p[3] = static_cast<char>(bpp);
  // Xmax and Ymax are inclusive with Xmin and Ymin left 0, so w = 4 is stored as 3 and w = 65535
  // as 65534.
  p.replace(8, 4, Word(w - 1) + Word(h - 1));
  p[65] = static_cast<char>(planes);
  p.replace(66, 2, Word(bytesPerLine));
  return p;
}

// --- icons: one directory entry and its bitmap header ------------------------------------

std::string IconFile(int type, int entryBits, uint32_t offset, int32_t dibWidth, int32_t dibHeight, int dibBits,
                     int extraBytes) {
  // Icon directory: reserved 0, type (1 icon, 2 cursor), one entry.
  std::string f = Word(0) + Word(type) + Word(1);
  // Entry with width, height, color count and reserved all zero, one plane, entryBits, a size of
  // 40 + extraBytes, and the image offset; the directory plus entry take 6 + 16 = 22 bytes, so
  // offset 22 points at the bitmap header right after.
  f += std::string(1, '\0') + std::string(1, '\0') + std::string(2, '\0') + Word(1) + Word(entryBits) +
       DWord(40 + extraBytes) + DWord(offset);
  // 40-byte bitmap header (4 + 4 + 4 + 2 + 2 + 24 zero bytes). For the cut-rows case, 16 x 32 at
  // 24 bits has 16 x 16 pixels of 3 bytes = 768 color bytes in the upper half of its 32 rows,
  // against the 100 given.
  f += DWord(40) + DWord(static_cast<uint32_t>(dibWidth)) + DWord(static_cast<uint32_t>(dibHeight)) + Word(1) +
       Word(dibBits) + std::string(24, '\0');
  return f + std::string(static_cast<size_t>(extraBytes), '\0');
}

// --- JPEG --------------------------------------------------------------------------------

std::string SmallJpeg() {
  // A real 16 x 16 JPEG from the codec's writer, so the size and truncation cases start from a
  // well-formed stream.
  TLXBitmap image(16, 16, lx24RGB);
  image.Fill(0x336699);
  TIOParamsVals params;
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  // The writer reports trouble through this flag; the result is used whatever it holds, and the
  // caller checks only the length.
  progress.Aborting = &aborting;
  WriteJpegStream(out, image, params, progress);
  return std::string(out.Data().begin(), out.Data().end());
}

// The same file claiming another frame size.
std::string JpegWithSize(std::string jpeg, int w, int h) {
  // Baseline frame header: marker (2 bytes), length (2), precision (1), then height and width as
  // big-endian 16-bit values at offsets 5 and 7.
  const size_t sof = jpeg.find("\xFF\xC0");
  // With no baseline marker the case gets an empty file instead of a silently unchanged one.
  if (sof == std::string::npos) return {};
  uint8_t b[4];
  LXPutWordBE(b, static_cast<uint32_t>(h));
  LXPutWordBE(b + 2, static_cast<uint32_t>(w));
  jpeg.replace(sof + 5, 4, reinterpret_cast<const char*>(b), 4);
  return jpeg;
}

// One bad file: a trace name, the reader, its bytes, and a substring the failure reason must
// contain.
struct TReadCase {
  const char* name;
  TIOCodecProc read;
  std::string data;
  const char* reason;
};

TEST(CodecReasons, BadFilesSayWhatWasWrong) {
  const std::string jpeg = SmallJpeg();
  ASSERT_GT(jpeg.size(), 100u);
  // A 2 x 1 frame whose second pixel names entry 3 of a two-entry table.
  const std::string gifIndex = GifFile(2, 1, GifFrameData(2, 1, {0, 3}));
  // Minimum code size 2, then code 7 before any string exists.
  const std::string gifBadCode = GifFile(2, 1, std::string("\x02\x01\x07\x00", 4));
  // One run packet fills the first of four rows; the data ends there.
  const std::string tgaCut = TgaHeader(10, 24, 4, 4) + std::string("\x83\x10\x20\x30", 4);
  // 4 x 4, three planes: twelve literal bytes give the first row only.
  const std::string pcxCut = PcxHeader(8, 3, 4, 4, 4, true) + std::string(12, '\x01');

  // Each reader is called on bytes held in memory, never on a file.
  const std::vector<TReadCase> cases = {
      {"gif cut in its header", &IOReadGif, "GIF89a\x10", "GIF: header cut short"},
      {"gif without signature", &IOReadGif, "\x89PNG\r\n\x1a\n0000000", "GIF: no GIF signature"},
      {"gif color past the table", &IOReadGif, gifIndex, "GIF: color index 3 past a 2-entry table"},
      {"gif bad LZW code", &IOReadGif, gifBadCode, "GIF: image 0: bad LZW data"},
      {"gif absurd frame", &IOReadGif, GifFile(60000, 60000, GifFrameData(1, 1, {0})),
       "image 0 of 60000 x 60000 exceeds the pixel limit"},

      {"tga cut in its header", &IOReadTga, TgaHeader(2, 24, 4, 4).substr(0, 10), "TGA: header cut short"},
      {"tga image type", &IOReadTga, TgaHeader(4, 24, 4, 4), "TGA: unsupported image type 4"},
      {"tga pixel depth", &IOReadTga, TgaHeader(2, 7, 4, 4), "TGA: bad pixel depth 7"},
      {"tga absurd size", &IOReadTga, TgaHeader(10, 24, 65535, 65535) + std::string(100, '\0'),
       "TGA: image of 65535 x 65535 exceeds the pixel limit"},
      {"tga rows cut", &IOReadTga, tgaCut, "TGA: truncated at row 1"},

      {"pcx bits per pixel", &IOReadPcx, PcxHeader(3, 1, 4, 4, 2, true) + std::string(64, '\0'),
       "PCX: bad bits per pixel 3"},
      {"pcx layout", &IOReadPcx, PcxHeader(2, 2, 4, 4, 2, true) + std::string(64, '\0'),
       "PCX: unsupported layout of 2 planes of 2 bits"},
      {"pcx absurd size", &IOReadPcx, PcxHeader(8, 1, 65535, 65535, 65535, true) + std::string(1000, '\0'),
       "PCX: image of 65535 x 65535 exceeds the pixel limit"},
      {"pcx short lines", &IOReadPcx, PcxHeader(8, 1, 30000, 30000, 2, true) + std::string(1000, '\0'),
       "PCX: 2 bytes per line cannot hold 30000 pixels of 8 bits"},
      {"pcx rows cut", &IOReadPcx, pcxCut, "PCX: truncated at row 1"},
      {"dcx signature", &IOReadDcx, std::string(64, '\0'), "DCX: no DCX signature"},

      {"ico cut in its header", &IOReadIco, std::string("\0\0\1", 3), "ICO: header cut short"},
      {"ico offset past the end", &IOReadIco, IconFile(1, 8, 0xF000, 16, 32, 8, 0), "past the end"},
      {"ico no depth", &IOReadIco, IconFile(1, 0, 22, 16, 32, 0, 0), "gives neither a bit count nor a color count"},
      {"ico absurd size", &IOReadIco, IconFile(1, 24, 22, 1 << 20, 1 << 21, 24, 0),
       "ICO: image of 1048576 x 1048576 exceeds the pixel limit"},
      {"ico rows cut", &IOReadIco, IconFile(1, 24, 22, 16, 32, 24, 100),
       "needs 768 bytes of color rows, 100 present"},
      {"cur unsupported depth", &IOReadCur, IconFile(2, 0, 22, 4, 8, 16, 64), "CUR: unsupported bit count 16"},

      {"jpeg without start", &IOReadJpeg, "GIF89a" + std::string(200, '\0'), "JPEG: no start of image"},
      {"jpeg bad table index", &IOReadJpeg, std::string("\xFF\xD8\xFF\xDB\x00\x43\x05", 7) + std::string(64, '\1'),
       "JPEG: Bogus DQT index 5"},
      {"jpeg cut before its image", &IOReadJpeg, jpeg.substr(0, 40), "JPEG: JPEG datastream contains no image"},
      {"jpeg absurd size", &IOReadJpeg, JpegWithSize(jpeg, 60000, 60000),
       "JPEG: image of 60000 x 60000 exceeds the pixel limit"},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream reads the case bytes in place; c.data outlives each iteration.
    TLXMemStream stream(c.data.data(), static_cast<int64_t>(c.data.size()));
    TLXBitmap bitmap;
    TIOParamsVals params;
    bool aborting = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Reason = &reason;
    TIOCodecCall call{stream, bitmap, params, progress};
    // Total length given to the reader as well, so it can check the sizes it is given against the
    // real length.
    call.Size = static_cast<int64_t>(c.data.size());
    // Failure is seen only through the progress record: the abort flag must be set and the reason
    // must name the fault.
    c.read(call);
    EXPECT_TRUE(aborting);
    EXPECT_THAT(reason, ::testing::HasSubstr(c.reason));
  }
}

// Takes the first limit bytes written to it, then nothing.
class TFullStream : public TLXMemoryStream {
 public:
  explicit TFullStream(int64_t limit) : limit_(limit) {}
  // Accepts limit_ - Size() bytes clamped to [0, count]: with a limit of 60, Size() 50 and count
  // 20, only 10 are passed on; from 60 on, 0.
  int64_t Write(const void* buffer, int64_t count) override {
    return TLXMemoryStream::Write(buffer, std::clamp<int64_t>(limit_ - Size(), 0, count));
  }

 private:
  int64_t limit_;
};

// Every writer gets a 40 x 30 image, far more than 60 bytes once encoded, so each one meets a
// stream that stops taking bytes.
TEST(CodecReasons, WritersReportShortWrites) {
  const struct {
    const char* name;
    TIOCodecProc write;
    int bitsPerSample;
  } cases[] = {
      {"gif", &IOWriteGif, 8},
      {"tga", &IOWriteTga, 8},
      {"pcx", &IOWritePcx, 8},
      {"dcx", &IOWriteDcx, 8},
      {"jpeg", &IOWriteJpeg, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap image(40, 30, lx24RGB);
    // A gradient (red x * 6 up to 234, green y * 8 up to 232) so the encoded output cannot shrink
    // to fit the limit.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        image.SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90));
    TIOParamsVals params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = 3;
    // 60 bytes is roughly a header, so the refusal comes early in writing.
    TFullStream stream(60);
    bool aborting = false;
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Reason = &reason;
    TIOCodecCall call{stream, image, params, progress};
    c.write(call);
    // A refused write must both set the abort flag and say "short write".
    EXPECT_TRUE(aborting);
    EXPECT_THAT(reason, ::testing::HasSubstr("short write"));
  }
}

}  // namespace
