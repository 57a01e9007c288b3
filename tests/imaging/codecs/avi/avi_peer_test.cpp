// AVI frames: files written by ffmpeg in the test, each frame checked against
// ffmpeg's own extraction of that frame, read in a scrambled order.
#include "imaging/codecs/avi/avivideo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "tests/imaging/io/iotest_support.h"
#include "tests/support/peer.h"
#include "tests/support/testhelpers.h"

namespace {

// Wrapped in do/while so the macro acts as one statement; GTEST_SKIP returns from the test, so
// nothing after it runs when ffmpeg is absent.
#define REQUIRE_FFMPEG()                                                   \
  do {                                                                     \
    if (!PeerAvailable("ffmpeg")) GTEST_SKIP() << "peer ffmpeg is missing"; \
  } while (0)

// testsrc at 15 frames per second, 40 x 30, `frames` frames, coded as asked.
bool MakeAvi(const std::string& file, int frames, const std::vector<std::string>& codec) {
  // Fixed testsrc input of 40 x 30 at 15 fps; "-y" lets the same clip.avi be rewritten for each
  // case, and "-frames:v" caps the clip at exactly `frames` frames.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=15",
                                   "-frames:v", std::to_string(frames)};
  // Codec options go after the input and before the file name, so ffmpeg applies them to this
  // output.
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(file);
  return RunPeer(argv).ExitCode == 0;
}

// ffmpeg's own decoding of frame k as RGB.
bool PeerFrame(const std::string& file, int k, TLXBitmap& out) {
  // The comma inside select=eq(n\,k) is escaped so the filter parser keeps it inside the
  // expression; output is one rgb24 PPM on standard output, which PeerDecode parses into out.
  return PeerDecode({"ffmpeg", "-v", "error", "-i", file, "-vf", "select=eq(n\\," + std::to_string(k) + ")",
                     "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "image2pipe", "-vcodec", "ppm", "-"},
                    out);
}

// Tolerance is the largest per-sample difference MaxDiff may report; the lossy codecs get 1, raw
// formats 0.
struct TAviCase {
  const char* Name;
  std::vector<std::string> Codec;
  int Frames;
  int Tolerance;  // 0 for raw frames
  int Bits;       // BitsPerSample / SamplesPerPixel expected: 8/1 or 8/3
  int Samples;
};

}  // namespace

TEST(AviFrames, EveryFrameInAnyOrderMatchesFfmpeg) {
  REQUIRE_FFMPEG();
  const std::vector<TAviCase> cases = {
      {"bgr24", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, 5, 0, 8, 3},
      {"pal8", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, 4, 0, 8, 1},
      {"gray", {"-c:v", "rawvideo", "-pix_fmt", "gray"}, 3, 0, 8, 1},
      {"mjpeg", {"-c:v", "mjpeg", "-q:v", "3"}, 6, 1, 8, 3},
      // Key frames every 5 frames: later frames need seeking and decoding forward.
      {"mpeg4", {"-c:v", "mpeg4", "-g", "5", "-q:v", "4"}, 12, 1, 8, 3},
      {"one frame", {"-c:v", "mpeg4"}, 1, 1, 8, 3},
  };
  // One temporary directory for every case; each case overwrites clip.avi.
  TPeerTempDir dir;
  for (const TAviCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File("clip.avi");
    ASSERT_TRUE(MakeAvi(file, c.Frames, c.Codec));
    TLXBitmap image;
    TLumivexIO io;
    io.SetAttachedBitmap(&image);
    // OpenAviFile returns the frame count and must succeed before LoadAviFrame is used.
    ASSERT_EQ(io.OpenAviFile(file), c.Frames) << io.AbortReason;
    EXPECT_FALSE(io.Aborting);
    // Backwards, then forwards over every other frame, then the rest.
    std::vector<int> order;
    // With 5 frames the first loop gives 4, 2, 0.
    for (int k = c.Frames - 1; k >= 0; k -= 2) order.push_back(k);
    // Starting at Frames % 2 picks the parity the first loop skipped, so 5 frames continue with 1,
    // 3 and every frame is visited exactly once; with 1 frame this loop adds nothing.
    for (int k = c.Frames % 2; k < c.Frames; k += 2) order.push_back(k);
    for (int k : order) {
      SCOPED_TRACE("frame " + std::to_string(k));
      // The decoded frame lands in the attached bitmap `image`.
      io.LoadAviFrame(static_cast<uint32_t>(k));
      ASSERT_FALSE(io.Aborting) << io.AbortReason;
      TLXBitmap expected;
      ASSERT_TRUE(PeerFrame(file, k, expected));
      ASSERT_EQ(image.PixelFormat(), lx24RGB);
      ASSERT_EQ(image.Width(), 40);
      ASSERT_EQ(image.Height(), 30);
      EXPECT_LE(testsupport::MaxDiff(image, expected), c.Tolerance);
      EXPECT_EQ(io.Params().BitsPerSample, c.Bits);
      EXPECT_EQ(io.Params().SamplesPerPixel, c.Samples);
      EXPECT_EQ(io.Params().AVI_FrameCount, c.Frames);
      // 15 fps gives 1000 / 15 = 66.67 ms, kept as 66.
      EXPECT_EQ(io.Params().AVI_FrameDelayTime, 66);
      EXPECT_EQ(io.Params().DpiX(), 300);
    }
    // Closed before the next case rewrites the same file.
    io.CloseAviFile();
  }
}

TEST(AviFrames, LoadImageFilePicksTheFrameAndIgnoresOutOfRangeIndexes) {
  REQUIRE_FFMPEG();
  TPeerTempDir dir;
  const std::string file = dir.File("clip.avi");
  ASSERT_TRUE(MakeAvi(file, 4, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  TLXBitmap image, before;
  // `before` holds a copy of this pattern so an untouched bitmap can be told apart from a loaded
  // frame.
  FillPattern(image, 7, 5, 3);
  before.Assign(&image);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  // Frames are 0 to 3, so 4 is one past the end, 1000 far past it, and -1 negative; each must
  // leave the pixels alone without aborting, while FileType and the frame count are still filled
  // in.
  for (int index : {4, 1000, -1}) {
    io.Params().SetImageIndex(index);
    io.LoadImageFile(file);
    EXPECT_FALSE(io.Aborting) << index;
    EXPECT_EQ(io.Params().FileType, lxftAVI);
    EXPECT_EQ(io.Params().AVI_FrameCount, 4);
    EXPECT_TRUE(SamePixels(image, before)) << index;
  }
  io.Params().SetImageIndex(2);
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting) << io.AbortReason;
  TLXBitmap expected;
  ASSERT_TRUE(PeerFrame(file, 2, expected));
  EXPECT_EQ(testsupport::MaxDiff(image, expected), 0);
}

TEST(AviFrames, FilesThatAreNotReadableVideosAreRefusedWithAReason) {
  REQUIRE_FFMPEG();
  TPeerTempDir dir;
  const std::string mp4 = dir.File("movie.mp4");
  ASSERT_EQ(RunPeer({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=15", "-frames:v",
                     "3", "-c:v", "mpeg4", mp4})
                .ExitCode,
            0);
  const std::string avi = dir.File("clip.avi");
  ASSERT_TRUE(MakeAvi(avi, 3, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  // The raw bytes of a valid clip, used below to build cut-short copies.
  const std::string whole = ReadFileBytes(avi);
  const std::string audio = dir.File("sound.avi");
  // A sine tone in an AVI container gives a file with no video stream.
  ASSERT_EQ(RunPeer({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "pcm_s16le",
                     audio})
                .ExitCode,
            0);
  struct TBad {
    const char* Name;
    std::string Data;
  };
  const std::vector<TBad> bad = {
      {"mp4 named .avi", ReadFileBytes(mp4)},
      {"only the RIFF header", whole.substr(0, 12)},
      {"header cut short", whole.substr(0, 100)},
      {"audio only", ReadFileBytes(audio)},
      {"empty", ""},
  };
  // Every bad input must abort with a non-empty reason and leave the pre-filled bitmap unchanged.
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Name);
    const std::string file = dir.File("bad.avi");
    ASSERT_TRUE(WriteFileBytes(file, b.Data));
    TLXBitmap image, before;
    FillPattern(image, 6, 4, 1);
    before.Assign(&image);
    TLumivexIO io;
    io.SetAttachedBitmap(&image);
    io.LoadImageFile(file);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.AbortReason.empty());
    EXPECT_TRUE(SamePixels(image, before));
  }
}

TEST(AviFrames, TruncatedFileGivesTheFramesItHoldsAndNothingElse) {
  REQUIRE_FFMPEG();
  TPeerTempDir dir;
  const std::string file = dir.File("clip.avi");
  ASSERT_TRUE(MakeAvi(file, 6, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  TLXBitmap first;
  ASSERT_TRUE(PeerFrame(file, 0, first));
  const std::string whole = ReadFileBytes(file);
  // Cut in the middle of the frames: the index at the end is gone.
  ASSERT_TRUE(WriteFileBytes(file, whole.substr(0, whole.size() / 2)));
  TLXBitmap image;
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  // Without the index the count comes from what is still readable, so it must be above zero.
  const int count = io.OpenAviFile(file);
  ASSERT_GT(count, 0) << io.AbortReason;
  io.LoadAviFrame(0);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(testsupport::MaxDiff(image, first), 0);
  // A frame past the cut changes nothing and is reported as a failure.
  TLXBitmap before;
  before.Assign(&image);
  // The last counted frame lies past the cut, so its data is missing.
  io.LoadAviFrame(static_cast<uint32_t>(count - 1));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.AbortReason.find("cannot be decoded"), std::string::npos) << io.AbortReason;
  EXPECT_TRUE(SamePixels(image, before));
}

TEST(AviFrames, FrameDelayFollowsRateOverScale) {
  struct TRate {
    int64_t Rate, Scale;
    int Ms;
  };
  // 25/1 gives 40 ms; 30000/1001 gives 1000 * 1001 / 30000 = 33.37, so 33; 1/2 gives 2000; a zero
  // rate gives 0.
  for (const TRate& r : std::vector<TRate>{{15, 1, 66}, {25, 1, 40}, {30000, 1001, 33}, {1, 2, 2000}, {0, 1, 0}})
    EXPECT_EQ(LXAviDelayFromRate(r.Rate, r.Scale), r.Ms) << r.Rate << "/" << r.Scale;
}
