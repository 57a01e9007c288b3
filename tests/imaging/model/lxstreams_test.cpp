/*
 * Tests three stream types. TLXBufferedReadStream wraps a source stream, starts at the source's
 * current position, and takes its size from the source. TLXMemStream reads a caller-owned block in
 * place and refuses every write. TLXTmpStream creates a private temporary file that is removed on
 * destruction. Most tests fill a memory stream with a counting pattern, so every read can be
 * checked against its offset.
 */
#include "imaging/model/lxstreams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <set>

#include "imaging/model/lxbitmap.h"

namespace fs = std::filesystem;

namespace {

// A memory stream holding bytes 0, 1, 2, ... (mod 256).
void FillCounting(TLXMemoryStream& s, int n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  // The uint8_t counter wraps after 255, so byte i holds i mod 256.
  std::iota(bytes.begin(), bytes.end(), uint8_t(0));
  s.WriteBuffer(bytes.data(), n);
}

// A source that claims more bytes than it can deliver.
class TOverstatedStream : public TLXMemoryStream {
 public:
  // The reported size of 1000 exceeds the bytes actually written, so a reader must stop when the
  // source's Read comes back short.
  int64_t Size() override { return 1000; }
};

}  // namespace

TEST(LXBufferedReadStream, StartsAtTheSourcePositionAndStopsAtItsEnd) {
  TLXMemoryStream src;
  FillCounting(src, 150);
  src.SetPosition(100);
  // The reader adopts the source's position of 100 at construction.
  TLXBufferedReadStream r(src, 8192);
  EXPECT_EQ(r.Position(), 100);
  EXPECT_EQ(r.Size(), 150);
  uint8_t buf[80] = {};
  // Only 50 bytes lie between 100 and 150, so the 80-byte request returns 50.
  ASSERT_EQ(r.Read(buf, 80), 50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(buf[i], 100 + i);
  EXPECT_EQ(r.Position(), 150);
  EXPECT_EQ(r.Read(buf, 1), 0);
  uint8_t b;
  // At the end, TryReadByte reports failure by returning false while ReadByte throws EReadError.
  EXPECT_FALSE(r.TryReadByte(b));
  EXPECT_THROW(r.ReadByte(), EReadError);
}

TEST(LXBufferedReadStream, ReadsAcrossRefillsAndEnlargesForLargeRequests) {
  TLXMemoryStream src;
  FillCounting(src, 300);
  src.SetPosition(0);
  TLXBufferedReadStream r(src, 7);
  // Sizes below, equal to and above the buffer; 20 enlarges it, later ones refill.
  std::vector<uint8_t> got;
  // The requests total 166 bytes; after the 100-byte one the buffer must have grown to at least
  // 100.
  for (int n : {3, 7, 1, 20, 6, 19, 9, 1, 100}) {
    std::vector<uint8_t> chunk(static_cast<size_t>(n));
    ASSERT_EQ(r.Read(chunk.data(), n), n);
    got.insert(got.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(r.Position(), static_cast<int64_t>(got.size()));
  }
  EXPECT_GE(r.BufferSize(), 100);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
  std::vector<uint8_t> rest(500);
  // 300 − 166 = 134 bytes remain, so the 500-byte request returns 134.
  EXPECT_EQ(r.Read(rest.data(), 500), 300 - static_cast<int64_t>(got.size()));
  EXPECT_EQ(rest[0], static_cast<uint8_t>(got.size()));
}

TEST(LXBufferedReadStream, LargeRequestEnlargesNoFurtherThanTheDataLeft) {
  TLXMemoryStream src;
  FillCounting(src, 150);
  src.SetPosition(140);
  TLXBufferedReadStream r(src, 16);
  std::vector<uint8_t> dest(1 << 16);
  // From position 140 only 10 bytes remain, so the 64 KiB request must not enlarge the 16-byte
  // buffer.
  EXPECT_EQ(r.Read(dest.data(), 1 << 16), 10);
  EXPECT_EQ(dest[9], 149);
  EXPECT_LE(r.BufferSize(), 16);
}

TEST(LXBufferedReadStream, SourceShorterThanItsSizeEndsTheRead) {
  TOverstatedStream src;
  FillCounting(src, 150);
  src.SetPosition(100);
  TLXBufferedReadStream r(src, 32);
  std::vector<uint8_t> dest(200);
  EXPECT_EQ(r.Read(dest.data(), 200), 50);
  EXPECT_EQ(dest[49], 149);
  EXPECT_EQ(r.Read(dest.data(), 10), 0);
}

TEST(LXBufferedReadStream, SeekOriginsAndRefusedSeeks) {
  TLXMemoryStream src;
  FillCounting(src, 150);
  src.SetPosition(0);
  TLXBufferedReadStream r(src, 16);
  struct Case { int64_t offset; int origin; int64_t expect; };
  // Applied in order; each starts where the previous one left the position.
  const Case cases[] = {
      {40, soFromBeginning, 40}, {5, soFromCurrent, 45},   {-10, soFromEnd, 140},
      {-20, soFromCurrent, 120}, {-1, soFromBeginning, 120}, {-500, soFromCurrent, 120},
      {3, 7, 120},               {0, soFromEnd, 150},       {25, soFromBeginning, 25},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(r.Seek(c.offset, c.origin), c.expect) << c.offset << " from " << c.origin;
    EXPECT_EQ(r.Position(), c.expect);
  }
  // The buffer follows the new position, and so does the source.
  EXPECT_EQ(r.ReadByte(), 25);
  // Reading 130 after the jump shows the buffer was refilled from the new source position.
  EXPECT_EQ(r.Seek(130, soFromBeginning), 130);
  EXPECT_EQ(r.ReadByte(), 130);
  EXPECT_EQ(r.Seek(200, soFromBeginning), 200);
  uint8_t b;
  EXPECT_EQ(r.Read(&b, 1), 0);
}

TEST(LXBufferedReadStream, RefusesToWrite) {
  TLXMemoryStream src;
  FillCounting(src, 10);
  TLXBufferedReadStream r(src, 8);
  uint8_t b = 1;
  try {
    r.Write(&b, 1);
    FAIL() << "Write did not raise";
  } catch (const EWriteError& e) {
    // The exact message text is part of what is checked.
    EXPECT_STREQ(e.what(), "TLXBufferedReadStream cannot write!");
  }
  EXPECT_THROW(r.WriteByte(0), EStreamError);
  EXPECT_THROW(r.SetSize(0), EStreamError);
  // The refused SetSize leaves the source at 10 bytes.
  EXPECT_EQ(src.Size(), 10);
}

TEST(LXMemStream, ReadsTheCallersBlockAndNeverWritesIt) {
  uint8_t block[6] = {10, 11, 12, 13, 14, 15};
  TLXMemStream s(block, sizeof block);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 6);
  // Memory() returns the caller's block itself, so reads see that block directly.
  EXPECT_EQ(s.Memory(), block);
  uint8_t buf[10] = {};
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(buf[3], 13);
  EXPECT_EQ(s.Read(buf, 10), 2);
  EXPECT_EQ(buf[1], 15);
  EXPECT_EQ(s.Read(buf, 1), 0);

  EXPECT_EQ(s.Seek(-3, soFromEnd), 3);
  // 3 − 4 = −1 is before the start, so the seek is refused and the position stays at 3.
  EXPECT_EQ(s.Seek(-4, soFromCurrent), 3);  // before the start: stays
  EXPECT_EQ(s.ReadByte(), 13);
  EXPECT_EQ(s.Seek(100, soFromBeginning), 100);
  EXPECT_EQ(s.Read(buf, 1), 0);

  s.SetPosition(0);
  uint8_t junk[3] = {1, 2, 3};
  // Write reports 0 bytes written, while WriteBuffer turns the same refusal into EWriteError.
  EXPECT_EQ(s.Write(junk, 3), 0);
  EXPECT_THROW(s.WriteBuffer(junk, 3), EWriteError);
  s.SetSize(2);
  // SetSize is ignored, so the size stays at 6.
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(block[0], 10);
  EXPECT_EQ(block[2], 12);
  EXPECT_EQ(s.ReadByte(), 10);
}

class LXTmpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    hadTmpDir_ = t != nullptr;
    if (t) savedTmpDir_ = t;
    // The process id keeps concurrent test runs apart; remove_all clears leftovers from an earlier
    // run that had the same id.
    root_ = fs::temp_directory_path() / ("lxtmp-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // TMPDIR is restored if it was set before, otherwise unset, so later tests see the original
    // environment.
    if (hadTmpDir_)
      ::setenv("TMPDIR", savedTmpDir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  fs::path root_;

 private:
  TLXSettingScope<std::string> tempPath_{LXDefTempPath};  // restored when the fixture ends
  std::string savedTmpDir_;
  bool hadTmpDir_ = false;
};

TEST_F(LXTmpStreamTest, CreatesUniquePrivateFilesAndDeletesThem) {
  LXDefTempPath = root_.string();
  std::string first, second;
  {
    // Two streams alive at once must get distinct file names.
    TLXTmpStream a;
    TLXTmpStream b;
    first = a.FileName();
    second = b.FileName();
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
      EXPECT_EQ(fs::path(name).parent_path(), root_);
      // rfind with position 0 returns 0 only when the name starts with the prefix.
      EXPECT_EQ(fs::path(name).filename().string().rfind("lumivex", 0), 0u) << name;
      ASSERT_TRUE(fs::exists(name));
      struct stat st;
      ASSERT_EQ(::stat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    a.WriteDWordLE(0x01020304);
    a.SetPosition(0);
    EXPECT_EQ(a.ReadDWordLE(), 0x01020304u);
    EXPECT_EQ(a.Size(), 4);
  }
  // Both files vanish when the streams go out of scope at the end of the block.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(LXTmpStreamTest, FallsBackToTmpDirAndCreatesIt) {
  // An empty LXDefTempPath makes TLXTmpStream fall back to TMPDIR; the two missing directory
  // levels must be created.
  LXDefTempPath = "";
  fs::path dir = root_ / "made" / "here";
  ::setenv("TMPDIR", dir.c_str(), 1);
  std::string name;
  {
    TLXTmpStream s;
    name = s.FileName();
    EXPECT_EQ(fs::path(name).parent_path(), dir);
    EXPECT_TRUE(fs::exists(name));
  }
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(LXTmpStreamTest, MissingConfiguredDirectoryRaisesCreateError) {
  LXDefTempPath = (root_ / "absent").string();
  // A configured directory that is missing is not created; the constructor throws EFCreateError
  // instead.
  EXPECT_THROW(TLXTmpStream s, EFCreateError);
  EXPECT_FALSE(fs::exists(root_ / "absent"));
}
