// Content detection of camera files reads only what identification needs:
// a multi-gigabyte file (sparse, so the disk holds almost nothing) costs at
// most the detection read limit, and generated camera files at the start of
// such a file are still recognised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "raw_builder.h"

using namespace rawtest;

namespace {

constexpr int64_t kHuge = int64_t(3) << 30;  // 3 GB

// Counts what is read through it from the file it wraps.
class TCountingStream : public TLXStream {
 public:
  explicit TCountingStream(TLXStream& s) : s_(s) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = s_.Read(buffer, count);
    read_ += n;
    largest_ = std::max(largest_, count);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override { return s_.Seek(offset, origin); }
  int64_t Size() override { return s_.Size(); }
  void SetSize(int64_t) override {}
  int64_t BytesRead() const { return read_; }
  int64_t LargestRead() const { return largest_; }

 private:
  TLXStream& s_;
  int64_t read_ = 0, largest_ = 0;
};

class RawDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("rawdetect_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // head at the start of a sparse file of size bytes.
  std::string Sparse(const std::string& name, const Bytes& head, int64_t size) {
    const std::string path = (dir_ / name).string();
    {
      TLXFileStream f(path, fmCreate);
      if (!head.empty()) f.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    }
    if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "cannot size " << path;
    return path;
  }

  // Detection of the file, with what it read.
  bool Detect(const std::string& path, int64_t& read, int64_t& largest) {
    TLXFileStream f(path, fmOpenRead);
    TCountingStream counted(f);
    const bool found = IsRawStream(counted);
    EXPECT_EQ(counted.Position(), 0) << path;
    read = counted.BytesRead();
    largest = counted.LargestRead();
    return found;
  }

  std::filesystem::path dir_;
};

// An Olympus E-1 file (TIFF, 16-bit words).
Bytes E1File(int w, int h) {
  return BuildTiff({SensorIfd("OLYMPUS", "E-1", w, h, 1, Words(Mosaic(w, h, [](int, int) { return uint16_t(400); }), false))},
                   false);
}

}  // namespace

TEST_F(RawDetect, HugeFilesCostAtMostTheReadLimit) {
  const uint16_t wb[4] = {512, 256, 256, 384};
  Bytes tiffFarIfd = {'I', 'I', 42, 0, 0, 0, 0, 0x90};  // first directory at 2.25 GB, in the hole
  struct {
    const char* Name;
    Bytes Head;
    bool Camera;
  } cases[] = {
      {"zeros", {}, false},
      {"TIFF header, directory far away", tiffFarIfd, false},
      {"E-1 TIFF", E1File(64, 48), true},
      {"Minolta MRM", BuildMrm("DiMAGE A1", 48, 64, wb, PackBits(Mosaic(64, 48, [](int, int) { return uint16_t(9); }), 12)), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string path = Sparse(std::string(k.Name).substr(0, 5) + ".raw", k.Head, kHuge);
    ASSERT_EQ(std::filesystem::file_size(path), uint64_t(kHuge));
    int64_t read = 0, largest = 0;
    EXPECT_EQ(Detect(path, read, largest), k.Camera);
    EXPECT_LE(read, kRawDetectReadLimit);
    EXPECT_LE(largest, kRawDetectReadLimit);
    EXPECT_GT(read, 0);
  }
}

TEST_F(RawDetect, ContentDetectionThroughTheFormatTestsFindsGeneratedFiles) {
  const std::string path = Sparse("e1.bin", E1File(64, 48), kHuge);
  TLXFileStream f(path, fmOpenRead);
  TCountingStream counted(f);
  bool found = false;
  for (const TLXContentTest& t : RawFormat.Tests)
    if (t.Test != nullptr) found = found || t.Test(counted, TLXDetectHead{});
  EXPECT_TRUE(found);
  EXPECT_LE(counted.BytesRead(), kRawDetectReadLimit);
}

// Reading a huge file that is no camera's by its extension fails after the
// bounded identification, without reading the whole file.
TEST_F(RawDetect, ReadingAHugeFileOfAnotherKindFailsCheaply) {
  const std::string path = Sparse("zeros.nef", {}, kHuge);
  TLXFileStream f(path, fmOpenRead);
  TCountingStream counted(f);
  TLXBitmap image;
  TIOParamsVals params;
  bool failed = false;
  TProgressRec progress;
  progress.Aborting = &failed;
  ReadRawStream(counted, image, params, false, progress);
  EXPECT_TRUE(failed);
  EXPECT_LE(counted.BytesRead(), kRawDetectReadLimit);
}
