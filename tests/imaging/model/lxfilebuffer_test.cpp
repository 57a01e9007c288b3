/*
 * Exercises TLXFileBuffer, a buffer backed by a temporary file. Create sizes a mode-0600 file
 * under LXDefTempPath, and Map hands out regions with read/write access. Changes reach the file
 * only when a writable region is released, and CopyFrom copies byte ranges between buffers. The
 * fixture points the temp path at a fresh directory. TearDown then requires that directory to be
 * empty, so every buffer's file must be gone once the test body ends.
 */
#include "imaging/model/lxfilebuffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "imaging/model/lxstream.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

class LXFileBufferTest : public ::testing::Test {
 protected:
  // TearDown runs after the test body's locals are destroyed, so this also catches files that a
  // destructor failed to remove.
  void TearDown() override { EXPECT_TRUE(fs::is_empty(dir_)) << "temporary files left behind"; }
  testsupport::TTempPathDir temp_;  // LXDefTempPath points there until the fixture ends
  // dir_ is declared after temp_, so temp_ already exists when Path() is called here.
  const std::string dir_ = temp_.Path();
};

}  // namespace

TEST_F(LXFileBufferTest, CreatesPrivateFileAndDeletesItOnClose) {
  TLXFileBuffer f;
  ASSERT_TRUE(f.Create(5000));
  EXPECT_EQ(fs::file_size(f.FileName()), 5000u);
  struct stat st;
  ASSERT_EQ(stat(f.FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string name = f.FileName();
  f.Close();
  EXPECT_FALSE(fs::exists(name));
  EXPECT_FALSE(f.IsOpen());

  LXDefTempPath = dir_ + "/nope";
  TLXFileBuffer g;
  EXPECT_FALSE(g.Create(10));
  LXDefTempPath = dir_;
}

TEST_F(LXFileBufferTest, RegionsReadAndWriteByAccess) {
  TLXFileBuffer f;
  ASSERT_TRUE(f.Create(100));
  uint8_t* a = f.Map(10, 5, lxaWrite);
  std::memset(a, 0x11, 5);
  uint8_t* b = f.Map(12, 2, lxaRead);
  EXPECT_EQ(b[0], 0) << "not written before release";
  EXPECT_EQ(f.RegionCount(), 2);
  f.Release(a);
  // Offsets 8..15 overlap the released region at 10..14, so c[2]..c[6] read 0x11 while c[1]
  // (offset 9) and c[7] (offset 15) stay 0.
  uint8_t* c = f.Map(8, 8, lxaRead | lxaWrite);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 0x11);
  EXPECT_EQ(c[6], 0x11);
  EXPECT_EQ(c[7], 0);
  c[0] = 0x22;
  b[0] = 0x33;  // read-only region: dropped on release
  f.ReleaseAll();  // c released before b
  EXPECT_EQ(f.RegionCount(), 0);
  // d[4] is offset 12, where b wrote 0x33; reading 0x11 there shows b's change was discarded.
  uint8_t* d = f.Map(8, 8, lxaRead);
  EXPECT_EQ(d[0], 0x22);
  EXPECT_EQ(d[4], 0x11);
  f.Release(nullptr);  // unknown blocks are ignored
  EXPECT_EQ(f.RegionCount(), 1);
  // 98 + 5 = 103 runs past the 100-byte file.
  EXPECT_THROW(f.Map(98, 5, lxaRead), EStreamError) << "beyond the end of the file";
}

TEST_F(LXFileBufferTest, CopiesWholeFileAndRanges) {
  const int64_t size = 3 * 1048576 + 123;  // more than one 1 MiB chunk
  TLXFileBuffer src, dst;
  ASSERT_TRUE(src.Create(size));
  ASSERT_TRUE(dst.Create(size));
  uint8_t* p = src.Map(0, size, lxaWrite);
  // The i / 4096 term keeps the pattern from repeating, so a misplaced chunk shows up in the
  // comparison.
  for (int64_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  // The pending region is released by the copy itself.
  dst.CopyFrom(src, 0, size);
  EXPECT_EQ(fs::file_size(dst.FileName()), uint64_t(size));
  uint8_t* q = dst.Map(0, size, lxaRead);
  EXPECT_EQ(std::memcmp(q, src.Map(0, size, lxaRead), size), 0);
  dst.ReleaseAll();
  src.ReleaseAll();

  TLXFileBuffer part;
  ASSERT_TRUE(part.Create(size));
  part.CopyFrom(src, 1048570, 1048590);  // a range across chunk borders
  uint8_t* r = part.Map(0, size, lxaRead);
  uint8_t* s = src.Map(0, size, lxaRead);
  EXPECT_EQ(r[1048569], 0);
  EXPECT_EQ(std::memcmp(r + 1048570, s + 1048570, 1048590), 0);
  EXPECT_EQ(r[1048570 + 1048590], 0);
}
