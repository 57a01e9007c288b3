/*
 * Tests the pixel buffer TLXBitmap in its three storages: a memory block with bottom-up rows
 * padded to 4 bytes, a temporary file whose rows are mapped one at a time and written back on
 * release, and a platform bitmap object whose rows the buffer uses in place. The fixture gives
 * each test its own temporary directory, puts the memory threshold and pixel limit settings back
 * afterwards, and fails any test that leaves a temporary file behind. Make picks the storage
 * through the threshold, Paint writes a byte pattern into every row and HasPattern checks it, so a
 * test can move, copy, resize or convert a buffer and then prove the pixels survived. Further
 * tests cover the palette, the alpha channel and its Full flag, fills, clipped rectangle copies
 * and the TLXWorkBitmap sibling.
 */
#include "imaging/model/lxbitmap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/model/lxfilebuffer.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxpixelconv.h"
#include "imaging/model/lxplatformbitmap.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

using testsupport::IsTempName;

// Every test runs with its own temporary directory, which must be empty at
// the end (no temporary file outlives its owner).
class LXBitmapTest : public ::testing::Test {
 protected:
  // Runs after the test body, while temp_ still exists, so a buffer whose temporary file outlived
  // it shows up here as a failure of its own test.
  void TearDown() override { EXPECT_EQ(TempFiles().size(), 0u) << "temporary files left behind"; }
  // Each file-backed buffer holds one file and a file-backed alpha channel holds another, so tests
  // count these files to see which buffers own storage.
  std::vector<std::string> TempFiles() const { return temp_.Files(); }

  // The library settings a test changes go back when the fixture ends.
  TLXSettingScope<int64_t> threshold_{LXDefMemoryThreshold}, maxPixels_{LXMaxPixels};
  // Declared before dir_ on purpose: members are built in declaration order, and dir_ reads
  // temp_.Path() while it is initialised.
  testsupport::TTempPathDir temp_;  // LXDefTempPath points there
  // Kept as a plain string so tests can compare a temporary file's parent directory with it and
  // build paths under it.
  const std::string dir_ = temp_.Path();
};

// A buffer that allocates in `loc`: a huge threshold keeps lxMemory, a zero
// threshold keeps lxFile.
std::unique_ptr<TLXBitmap> Make(TLXLocation loc, int w, int h, TLXPixelFormat f) {
  auto b = std::make_unique<TLXBitmap>();
  // 2^50 bytes is far above any buffer made here, so the allocation stays in memory.
  if (loc == lxMemory) b->MemoryThreshold = int64_t(1) << 50;
  // With a zero threshold every non-empty buffer is larger than the threshold and so goes to a
  // file; lxTBitmap matches neither branch and keeps the default threshold.
  if (loc == lxFile) b->MemoryThreshold = 0;
  // The location is set before Allocate because the threshold is weighed against the size only
  // when the block is allocated.
  b->SetLocation(loc);
  b->Allocate(w, h, f);
  return b;
}

// The value depends on row and byte, so a row that is shifted, swapped or flipped fails the check;
// the +1 keeps byte 0 of row 0 from being zero. Example: y 2, i 3 gives 62 + 21 + 1 = 84.
uint8_t PatternByte(int y, int i) { return static_cast<uint8_t>(y * 31 + i * 7 + 1); }

// Bytes of a row that hold pixels (not padding).
int PixelBytes(TLXBitmap& b) { return static_cast<int>((int64_t(b.Width()) * b.BitCount() + 7) / 8); }

// Writes only pixel bytes, never row padding, and goes through Scanline, so it works the same in
// every storage.
void Paint(TLXBitmap& b) {
  int n = PixelBytes(b);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < n; ++i) row[i] = PatternByte(y, i);
  }
}

// Checks every pixel byte of b against Paint's pattern; the last byte of a
// 1-bit row only for the bits inside the width.
::testing::AssertionResult HasPattern(TLXBitmap& b) {
  int n = PixelBytes(b);
  // The pixel bits in the last byte of a row; 13 pixels of 1 bit give two bytes, the second
  // holding 5 valid bits.
  int restBits = static_cast<int>((int64_t(b.Width()) * b.BitCount()) % 8);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int i = 0; i < n; ++i) {
      // 1-bit pixels fill a byte from its high bit, so with 5 valid bits 0xFF00 >> 5 = 0x7F8 keeps
      // 0xF8 after the cast; bits past the width are ignored because resizing may clear them.
      uint8_t mask = (i == n - 1 && restBits) ? static_cast<uint8_t>(0xFF00 >> restBits) : 0xFF;
      if ((row[i] & mask) != (PatternByte(y, i) & mask))
        return ::testing::AssertionFailure() << "byte " << i << " of row " << y << " is " << int(row[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // Reads the file from disk, not through the buffer's mapping, so only bytes already written back
  // are seen.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every pixel format, for the layout tests that must hold for each of them.
const TLXPixelFormat kAllFormats[] = {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48, lxCIELab};

}  // namespace

// --- layout --------------------------------------------------------------------------

TEST_F(LXBitmapTest, RowLengthsOfEveryFormat) {
  // Each row is width times bits rounded up to a multiple of 4 bytes: 33 pixels of lx1g take 5
  // bytes and so 8, 5 lxRGB48 pixels take 30 and so 32, 5 lxCIELab pixels take 15 and so 16, and
  // 32 lx1g pixels fill exactly 4.
  struct {
    int w;
    TLXPixelFormat f;
    int rowLength;
  } cases[] = {{1, lx1g, 4},    {33, lx1g, 8},   {3, lx24RGB, 12}, {1, lxRGB48, 8}, {5, lx8p, 8},
               {5, lx8g, 8},    {5, lx16g, 12},  {5, lx24RGB, 16}, {5, lx32f, 20}, {5, lxCMYK, 20},
               {5, lxRGB48, 32}, {5, lxCIELab, 16}, {32, lx1g, 4}};
  // Both storages are checked to show the row length does not depend on where the rows live.
  for (auto loc : {lxMemory, lxFile}) {
    for (auto& c : cases) {
      auto b = Make(loc, c.w, 3, c.f);
      EXPECT_EQ(b->RowLength(), c.rowLength) << LXPixelFormatName(c.f) << " width " << c.w;
      // The buffer takes bits and channels from the same format tables the rest of the library
      // uses.
      EXPECT_EQ(b->BitCount(), LXBitsOf(c.f));
      EXPECT_EQ(b->ChannelCount(), LXChannelsOf(c.f));
      EXPECT_EQ(b->Location(), loc);
      EXPECT_FALSE(b->IsEmpty());
    }
  }
}

TEST_F(LXBitmapTest, MemoryRowsAreBottomUpAndAligned) {
  for (auto f : kAllFormats) {
    auto b = Make(lxMemory, 7, 5, f);
    // A width of 7 makes padding in most formats, so the row step is checked where it differs from
    // the pixel bytes.
    uint8_t* top = b->Scanline(0);
    uint8_t* bottom = b->Scanline(4);
    // Row 0 lies one row above row 1: the last row starts the block.
    EXPECT_EQ(top - b->Scanline(1), b->RowLength()) << LXPixelFormatName(f);
    EXPECT_EQ(top - bottom, 4 * b->RowLength());
    // The bottom row is the lowest address and so the start of the block that must be aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 32, 0u) << "block start not 32-byte aligned";
    EXPECT_EQ(b->RowLength() % 4, 0);
  }
}

TEST_F(LXBitmapTest, FileRowsAreTopDownAndWrittenOnRelease) {
  for (auto f : kAllFormats) {
    auto b = Make(lxFile, 9, 4, f);
    ASSERT_EQ(b->Location(), lxFile);
    ASSERT_NE(b->FileBuffer(), nullptr);
    // The file name is taken while the buffer lives; the fixture's count later shows the file is
    // gone with it.
    std::string name = b->FileBuffer()->FileName();
    EXPECT_TRUE(IsTempName(fs::path(name).filename().string())) << name;
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir_));
    int rl = b->RowLength();
    // The file holds exactly the padded rows, top-down, so row 3 starts at offset 3 times the row
    // length.
    EXPECT_EQ(fs::file_size(name), uint64_t(rl) * 4);

    // Scanline maps one row at a time; the bytes written to row 0 stay in the mapping until
    // another row is asked for.
    std::memset(b->Scanline(0), 0xAB, rl);
    EXPECT_EQ(ReadWholeFile(name)[0], 0) << "written before release";
    std::memset(b->Scanline(3), 0xCD, rl);  // releases row 0 to the file
    std::vector<uint8_t> data = ReadWholeFile(name);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[rl - 1], 0xAB);
    // Row 3 is the row now mapped, so its bytes have not reached the file yet.
    EXPECT_EQ(data[3 * rl], 0) << "row 3 still mapped";
    // FlushRows writes the mapped row back without asking for another.
    b->FlushRows();
    data = ReadWholeFile(name);
    EXPECT_EQ(data[3 * rl], 0xCD);
    // Row 1 was never written, showing the file starts as zeros.
    EXPECT_EQ(data[rl], 0);
  }
}

TEST_F(LXBitmapTest, FileRowWithoutWriteAccessIsNotWrittenBack) {
  auto b = Make(lxFile, 8, 2, lx8g);
  std::string name = b->FileBuffer()->FileName();
  // With read access only, changes to a mapped row are dropped when it is released.
  b->Access = lxaRead;
  std::memset(b->Scanline(0), 7, 8);
  b->FlushRows();
  EXPECT_EQ(ReadWholeFile(name)[0], 0);
  // Read and write access: this 7 does reach the file.
  b->Access = lxaRead | lxaWrite;
  std::memset(b->Scanline(0), 7, 8);
  b->FlushRows();
  b->Access = lxaWrite;  // no read: the mapped row starts as zeros
  // Asking for row 0 again maps it afresh, from zeros instead of the stored 7.
  EXPECT_EQ(b->Scanline(0)[0], 0);
  b->Access = lxaRead | lxaWrite;
  // The earlier 7 is gone: the zero row mapped without reading was written back whole when
  // released.
  EXPECT_EQ(b->Scanline(0)[0], 0) << "a write-only row is written back whole";
}

TEST_F(LXBitmapTest, PlatformBitmapRowsAreTheObjectsRows) {
  for (auto f : {lx1g, lx8p, lx8g, lx24RGB}) {
    auto b = Make(lxTBitmap, 9, 4, f);
    // Only the lxTBitmap storage has a platform object to return.
    TLXPlatformBitmap* p = b->PlatformBitmap();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b->PixelFormat(), f);
    // The buffer reports the object's own row length and addresses its bits directly.
    EXPECT_EQ(b->RowLength(), p->RowLength());
    EXPECT_EQ(b->Scanline(0), p->Bits() + 3 * p->RowLength()) << "row 0 is the last row of the block";
    // The object's block is bottom-up as well: the last row starts it.
    EXPECT_EQ(b->Scanline(3), p->Bits());
  }
  auto g = Make(lxTBitmap, 3, 3, lx16g);
  EXPECT_EQ(g->PixelFormat(), lx8g) << "16-bit gray is kept as 8-bit gray by the platform object";
  // 3 pixels at 8 bits, not 16, round up to 4 bytes.
  EXPECT_EQ(g->RowLength(), 4);
  EXPECT_TRUE(g->PlatformBitmap()->IsGrayRamp());
}

TEST_F(LXBitmapTest, EmptyAndFree) {
  TLXBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  // A fresh buffer reports lxFile; the threshold still decides at the first allocation.
  EXPECT_EQ(b.Location(), lxFile);
  EXPECT_EQ(b.PixelFormat(), lxNone);
  // Zero width is empty but keeps the height, with rows of length 0.
  b.Allocate(0, 5, lx24RGB);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.RowLength(), 0);
  b.Allocate(4, 4, lxNone);
  EXPECT_TRUE(b.IsEmpty());
  // An indexed buffer is given a full palette of 256 entries at allocation.
  b.Allocate(4, 4, lx8p);
  EXPECT_EQ(b.PaletteLength(), 256);
  // Creates an alpha channel, so Free can be shown to drop it as well.
  b.AlphaChannel();
  b.Free();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.PaletteLength(), 0);
  EXPECT_FALSE(b.HasAlphaChannel());
  // With no pixels left, Scanline returns a null pointer instead of a row.
  EXPECT_EQ(b.Scanline(0), nullptr);
}

// --- storage decision ---------------------------------------------------------------

TEST_F(LXBitmapTest, ThresholdDecidesLocationAndEqualSizeKeepsIt) {
  // 16 x 10 lx8g: RowLength 16, size 160.
  struct {
    // The location set before allocating.
    TLXLocation before;
    int64_t threshold;
    // The location after Allocate.
    TLXLocation after;
  } cases[] = {
      {lxFile, 160, lxFile},   {lxMemory, 160, lxMemory}, {lxFile, 161, lxMemory},
      {lxMemory, 159, lxFile}, {lxFile, 159, lxFile},     {lxMemory, 161, lxMemory},
  };
  // Size 160 against 161 is below the threshold and goes to memory, against 159 above it and goes
  // to a file, and against 160 equal, which keeps whatever location was set before.
  for (auto& c : cases) {
    TLXBitmap b;
    b.SetLocation(c.before);
    b.MemoryThreshold = c.threshold;
    b.Allocate(16, 10, lx8g);
    EXPECT_EQ(b.Location(), c.after) << "before " << int(c.before) << " threshold " << c.threshold;
    // A file buffer exists exactly when the rows live in a file.
    EXPECT_EQ(b.FileBuffer() != nullptr, c.after == lxFile);
  }
}

TEST_F(LXBitmapTest, ThresholdComesFromTheLibrarySetting) {
  // New buffers copy LXDefMemoryThreshold when they are constructed.
  LXDefMemoryThreshold = 12345;
  EXPECT_EQ(TLXBitmap().MemoryThreshold, 12345);
  // -1 asks for a threshold derived from the machine's available memory.
  LXDefMemoryThreshold = -1;
  int64_t t = TLXBitmap().MemoryThreshold;
  EXPECT_GT(t, 0);
  // Half the available memory as read once: later buffers get the same
  // figure however the machine's free memory moves meanwhile.
  EXPECT_EQ(TLXBitmap().MemoryThreshold, t);
  // The figure matches the library's LXDefaultMemoryThreshold.
  EXPECT_EQ(LXDefaultMemoryThreshold(), t);
  if (LXHalfAvailableMemory() <= 0) {
    // When no available memory can be read, the fixed figure of 33554432 bytes (32 MiB) is used.
    EXPECT_EQ(t, 33554432);
  }
}

TEST_F(LXBitmapTest, UnusableTempDirectoryFallsBackToMemory) {
  // A directory that does not exist, so the temporary file cannot be created.
  LXDefTempPath = dir_ + "/missing/dir";
  auto b = Make(lxFile, 20, 20, lx24RGB);
  // The buffer falls back to memory instead of failing, and still holds pixels.
  EXPECT_EQ(b->Location(), lxMemory);
  Paint(*b);
  EXPECT_TRUE(HasPattern(*b));
  // Put back by hand: the fixture's setting scopes restore only the threshold and the pixel limit.
  LXDefTempPath = dir_;
}

TEST_F(LXBitmapTest, PixelLimitIsRefusedClearly) {
  // The limit counts pixels, whatever their format.
  LXMaxPixels = 1000;
  TLXBitmap b(10, 10, lx24RGB);
  Paint(b);
  try {
    // 100 × 11 = 1100 pixels, above 1000; the message gives the size and the limit.
    b.Allocate(100, 11, lx8g);
    FAIL() << "no exception";
  } catch (const ELXBitmapError& e) {
    EXPECT_STREQ(e.what(), "Image too large: 100 x 11 pixels exceeds the limit of 1000 pixels");
  }
  EXPECT_EQ(b.Width(), 10) << "a refused allocation leaves the buffer as it was";
  EXPECT_TRUE(HasPattern(b));
  // 100 × 10 = 1000 pixels equals the limit and is allowed.
  EXPECT_NO_THROW(b.Allocate(100, 10, lx8g));
  // 1001 pixels are refused even at 1 bit each.
  EXPECT_THROW(TLXBitmap(1001, 1, lx1g), ELXBitmapError);
  // The buffer is 100 × 10 now, so a width of 200 would make 2000 pixels; the setters and Resize
  // check the limit too.
  EXPECT_THROW(b.SetWidth(200), ELXBitmapError);
  EXPECT_THROW(b.Resize(200, 10, 0, 255, 0, 0), ELXBitmapError);

  // The pixel limit is lifted so only the row length check stays; INT_MAX pixels of 48 bits would
  // need a row of about 12 GiB.
  LXMaxPixels = int64_t(1) << 40;
  // Rows longer than 2 GiB cannot be addressed.
  EXPECT_THROW(TLXBitmap(INT_MAX, 1, lxRGB48), ELXBitmapError);
}

TEST_F(LXBitmapTest, PlatformLocationRefusesFourFormats) {
  struct {
    TLXPixelFormat f;
    const char* text;
  } cases[] = {
      {lx32f, "lx32f pixel format not allowed when Location=lxTBitmap"},
      {lxCMYK, "lxCMYK pixel format not allowed when Location=lxTBitmap"},
      {lxRGB48, "lxRGB48 pixel format not allowed when Location=lxTBitmap"},
      {lxCIELab, "lxCIELab pixel format not allowed when Location=lxTBitmap"},
  };
  for (auto& c : cases) {
    TLXBitmap b;
    b.SetLocation(lxTBitmap);
    try {
      // lxTBitmap takes only formats the platform object has, and these four are refused by name.
      b.Allocate(10, 10, c.f);
      ADD_FAILURE() << "no exception for " << LXPixelFormatName(c.f);
    } catch (const ELXBitmapError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    // After the refusal the object exists at 1 × 1.
    TLXPlatformBitmap* p = b.PlatformBitmap();
    EXPECT_EQ(p->Width(), 1);
    EXPECT_EQ(p->Height(), 1);
    // The buffer reads its size from the object, so it too is 1 × 1.
    EXPECT_EQ(b.Width(), 1) << "the buffer follows its 1 x 1 object";
  }
}

TEST_F(LXBitmapTest, MovingAnUnsupportedFormatToPlatformKeepsThePixels) {
  auto b = Make(lxFile, 6, 5, lxCMYK);
  Paint(*b);
  // An alpha value is set, so the refused move is shown to keep the channel as well.
  b->AlphaChannel()->SetPixel8(1, 1, 9);
  // lxCMYK cannot live in the platform object, so the move throws.
  EXPECT_THROW(b->SetLocation(lxTBitmap), ELXBitmapError);
  // The refused move leaves location, format, pixels and alpha as they were.
  EXPECT_EQ(b->Location(), lxFile);
  EXPECT_EQ(b->PixelFormat(), lxCMYK);
  EXPECT_TRUE(HasPattern(*b));
  EXPECT_EQ(b->GetAlpha(1, 1), 9);
}

// --- temporary files ------------------------------------------------------------------

TEST_F(LXBitmapTest, LargeImageInAFileSurvivesEveryOperation) {
  // 301 × 203 × 3 bytes is far above 4096, and the alpha channel at one byte per pixel is too.
  LXDefMemoryThreshold = 4096;  // everything bigger, temporaries too, goes to files
  // An odd width leaves row padding: 903 pixel bytes in a row of 904.
  const int W = 301, H = 203;
  TLXBitmap a(W, H, lx24RGB);
  ASSERT_EQ(a.Location(), lxFile);
  Paint(a);
  a.AlphaChannel()->Fill(200);
  EXPECT_EQ(a.AlphaChannel()->Location(), lxFile);
  // One file for the image and one for its alpha channel.
  EXPECT_EQ(TempFiles().size(), 2u);

  {  // Assign file to file: the whole file is copied
    TLXBitmap b;
    b.Assign(&a);
    EXPECT_EQ(b.Location(), lxFile);
    EXPECT_TRUE(HasPattern(b));
    EXPECT_EQ(b.GetAlpha(W - 1, H - 1), 200);
    // The copy gets its own files, four in total for the two buffers and their channels.
    EXPECT_NE(b.FileBuffer()->FileName(), a.FileBuffer()->FileName());
    EXPECT_EQ(TempFiles().size(), 4u);
    // Changing and flushing a byte of the copy must leave the source's file as it was.
    b.Scanline(0)[0] ^= 0xFF;  // the copy is independent
    b.FlushRows();
    EXPECT_TRUE(HasPattern(a));
  }
  {  // Assign file to memory
    TLXBitmap b;
    // The target's own threshold decides, so this copy lands in memory.
    b.MemoryThreshold = int64_t(1) << 40;
    b.Assign(&a);
    EXPECT_EQ(b.Location(), lxMemory);
    EXPECT_TRUE(HasPattern(b));
  }
  {  // CopyRectTo file to file and back into a memory buffer
    TLXBitmap b(W, H, lx24RGB);
    // Copies the whole image between two file buffers, each mapping rows one at a time.
    a.CopyRectTo(b, 0, 0, 0, 0, W, H);
    EXPECT_TRUE(HasPattern(b));
    TLXBitmap m;
    m.MemoryThreshold = int64_t(1) << 40;
    m.Allocate(W, H, lx24RGB);
    b.CopyRectTo(m, 0, 0, 0, 0, W, H);
    EXPECT_TRUE(HasPattern(m));
  }
  {  // Resize grows and shrinks back
    TLXBitmap b;
    b.Assign(&a);
    // Grows with colour 0x0000FF and alpha 17 for the new pixels, keeping the old ones at the top
    // left.
    b.Resize(W + 40, H + 30, 0x0000FF, 17, 0, 0);
    EXPECT_EQ(b.Location(), lxFile);
    EXPECT_EQ(b.PixelAsRGB(W + 39, H + 29), TRGB(0, 0, 255));
    EXPECT_EQ(b.GetAlpha(W + 39, H + 29), 17);
    EXPECT_EQ(b.GetAlpha(W - 1, H - 1), 200);
    // Shrinking back to the old size cuts off exactly the added pixels.
    b.Resize(W, H, 0, 0, 0, 0);
    EXPECT_TRUE(HasPattern(b));
    // Width and height setters
    b.SetWidth(W + 5);
    // The alpha channel follows each width and height change.
    b.SetHeight(H + 7);
    EXPECT_EQ(b.AlphaChannel()->Width(), W + 5);
    EXPECT_EQ(b.AlphaChannel()->Height(), H + 7);
    b.SetWidth(W);
    b.SetHeight(H);
    EXPECT_TRUE(HasPattern(b));
    EXPECT_EQ(b.GetAlpha(W / 2, H / 2), 200);
  }
  {  // to the platform object and back
    TLXBitmap b;
    b.Assign(&a);
    // lx24RGB is a format the platform object takes, so the move succeeds.
    b.SetLocation(lxTBitmap);
    EXPECT_EQ(b.Location(), lxTBitmap);
    EXPECT_TRUE(HasPattern(b));
    b.SetLocation(lxFile);
    EXPECT_EQ(b.Location(), lxFile);
    EXPECT_TRUE(HasPattern(b));
    EXPECT_EQ(b.GetAlpha(3, 3), 200);
    // lxMemory is asked for, but the size decides at the allocation
    b.SetLocation(lxMemory);
    // The buffer is still larger than the 4096 threshold, so allocation puts it back in a file.
    EXPECT_EQ(b.Location(), lxFile);
    EXPECT_TRUE(HasPattern(b));
  }
  TLXBitmap moved;
  // MoveTo hands over the pixels, files and alpha channel; the source is left empty and without a
  // channel.
  a.MoveTo(moved);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_TRUE(HasPattern(moved));
  EXPECT_EQ(moved.GetAlpha(0, 0), 200);
  // The copies made in the blocks above removed their files when they went out of scope, and the
  // move makes none.
  EXPECT_EQ(TempFiles().size(), 2u);
}

TEST_F(LXBitmapTest, TemporaryFilesGoWithTheirOwner) {
  // A zero threshold puts every buffer in a file, so each one shows in the count.
  LXDefMemoryThreshold = 0;
  {
    TLXBitmap b(50, 50, lx8g);
    b.AlphaChannel();
    EXPECT_EQ(TempFiles().size(), 2u);
    // Removing the alpha channel deletes its file at once.
    b.RemoveAlphaChannel();
    EXPECT_EQ(TempFiles().size(), 1u);
    // The new allocation replaces the old file instead of adding one.
    b.Allocate(10, 10, lx8g);  // the old file is replaced
    EXPECT_EQ(TempFiles().size(), 1u);
  }
  // The destructor removed the last file.
  EXPECT_EQ(TempFiles().size(), 0u);
  // An exception in the middle of an operation or a constructor.
  {
    TLXBitmap b(50, 50, lx24RGB);
    b.AlphaChannel();
    // 50 × 50 pixels exceed the new limit of 100, so the next two calls throw.
    LXMaxPixels = 100;
    EXPECT_THROW(b.Resize(60, 60, 0, 0, 0, 0), ELXBitmapError);
    EXPECT_THROW(b.SetLocation(lxTBitmap), ELXBitmapError);
    LXMaxPixels = int64_t(1) << 30;
    // With the limit raised, lxRGB48 makes the move to lxTBitmap throw for its format instead.
    b.Allocate(20, 20, lxRGB48);
    EXPECT_THROW(b.SetLocation(lxTBitmap), ELXBitmapError);
    EXPECT_EQ(b.Location(), lxFile);
  }
  // No files remain even though the buffer saw three exceptions.
  EXPECT_EQ(TempFiles().size(), 0u);
  LXMaxPixels = 10;
  // A constructor that throws must not leave its file behind.
  EXPECT_THROW(TLXBitmap(50, 50, lx8g), ELXBitmapError);
  EXPECT_EQ(TempFiles().size(), 0u);
}

// --- location changes ------------------------------------------------------------------

TEST_F(LXBitmapTest, LocationChangesKeepPixelsPaletteAndAlpha) {
  const TLXLocation locs[] = {lxMemory, lxFile, lxTBitmap};
  for (auto f : {lx1g, lx8p, lx8g, lx24RGB}) {
    for (auto from : locs) {
      for (auto to : locs) {
        if (from == to) continue;
        auto b = Make(from, 13, 7, f);
        // A zero threshold when moving to a file and a huge one otherwise, so the requested
        // location is the one reached.
        b->MemoryThreshold = to == lxFile ? 0 : int64_t(1) << 40;
        Paint(*b);
        if (f == lx8p) b->SetPaletteColor(5, TRGB(1, 2, 3));
        b->SetAlpha(2, 3, 77);
        // The channel's address is kept to show the move hands over the same object, not a copy.
        TLXBitmap* alpha = b->AlphaChannel();
        b->SetLocation(to);
        EXPECT_EQ(b->Location(), to);
        EXPECT_EQ(b->PixelFormat(), f);
        EXPECT_TRUE(HasPattern(*b)) << LXPixelFormatName(f) << " " << int(from) << " -> " << int(to);
        if (f == lx8p) {
          EXPECT_EQ(b->GetPaletteColor(5), TRGB(1, 2, 3));
        }
        EXPECT_EQ(b->AlphaChannel(), alpha) << "alpha channel handed over unchanged";
        EXPECT_EQ(b->GetAlpha(2, 3), 77);
      }
    }
  }
}

TEST_F(LXBitmapTest, Gray16MovedToPlatformKeepsHighBytes) {
  auto b = Make(lxMemory, 3, 2, lx16g);
  // Two 16-bit values whose high and low bytes differ.
  b->SetPixel16(0, 0, 0x1234);
  b->SetPixel16(2, 1, 0xFF01);
  b->SetLocation(lxTBitmap);
  EXPECT_EQ(b->PixelFormat(), lx8g);
  // The move keeps each high byte: 0x1234 becomes 0x12 and 0xFF01 becomes 0xFF.
  EXPECT_EQ(b->GetPixel8(0, 0), 0x12);
  EXPECT_EQ(b->GetPixel8(2, 1), 0xFF);
}

// --- the platform object seen through the buffer ----------------------------------------

TEST_F(LXBitmapTest, PlatformObjectChangesAreReadBack) {
  auto b = Make(lxTBitmap, 4, 4, lx8p);
  // The colour goes into the platform object's table as well as the buffer's palette.
  b->SetPaletteColor(1, TRGB(10, 20, 30));
  TLXPlatformBitmap* p = b->PlatformBitmap();
  EXPECT_EQ(p->ColorTable()[1], (TLXColorTableEntry{30, 20, 10, 0})) << "palette pushed as red, green, blue";
  // A transparent pixel, to show it keeps its value through a resize made on the object.
  b->SetAlpha(3, 3, 0);

  // The size is changed on the object directly; the buffer reads it back.
  p->SetSize(6, 5);
  EXPECT_EQ(b->Width(), 6);
  EXPECT_EQ(b->Height(), 5);
  EXPECT_EQ(b->AlphaChannel()->Width(), 6) << "alpha channel follows the object";
  EXPECT_EQ(b->GetAlpha(3, 3), 0);
  // Pixels added by the object's resize are opaque in the alpha channel.
  EXPECT_EQ(b->GetAlpha(5, 4), 255);

  // Turns the object's table into a gray ramp, and the resize after it is followed by the buffer
  // reading its format as lx8g.
  for (int i = 0; i < 256; ++i) p->ColorTable()[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  p->SetSize(7, 5);
  EXPECT_EQ(b->PixelFormat(), lx8g) << "an 8-bit object with a gray ramp reads as lx8g";

  p->SetPixelFormat(pf1bit);
  EXPECT_EQ(b->PixelFormat(), lx1g);
  // 7 pixels at 1 bit fit in one byte, padded to 4.
  EXPECT_EQ(b->RowLength(), 4);

  p->SetPixelFormat(pf16bit);  // not a format of ours: read as 24-bit
  EXPECT_EQ(b->PixelFormat(), lx24RGB);
  EXPECT_EQ(b->RowLength(), p->RowLength());
  // The object itself was converted to 24 bits, not only the buffer's view of it.
  EXPECT_EQ(p->PixelFormat(), pf24bit);
}

TEST_F(LXBitmapTest, AttachedObjectsAreUsedInPlaceAndNotFreed) {
  TLXPlatformBitmap obj(5, 3, pf24bit);
  obj.SetPixelColor(4, 2, TRGB(1, 2, 3));
  {
    TLXBitmap b;
    // The object belongs to the caller; the buffer works on its pixels in place and must not free
    // it.
    b.AttachPlatformBitmap(&obj, true);
    EXPECT_EQ(b.Location(), lxTBitmap);
    EXPECT_EQ(b.PixelFormat(), lx24RGB);
    EXPECT_EQ(b.GetPixel24(4, 2), TRGB(1, 2, 3));
    b.Allocate(8, 2, lx1g);  // reuses the object
    // The allocation resized and reformatted the attached object itself.
    EXPECT_EQ(obj.Width(), 8);
    EXPECT_EQ(obj.PixelFormat(), pf1bit);
    b.SetPixel1(7, 1, true);
    b.SetWidth(9);
    EXPECT_EQ(obj.Width(), 9);
    // Pixel 7 of row 1 still set after widening to 9.
    EXPECT_TRUE(b.GetPixel1(7, 1)) << "1-bit content survives the resize";
  }
  EXPECT_EQ(obj.Width(), 9);  // still alive

  // Three rows of 3 pixels, each padded to 4 bytes.
  std::vector<uint8_t> block(4 * 3, 0);
  block[0] = 42;  // bottom row first
  {
    TLXBitmap b;
    b.AttachMemory(block.data(), 3, 3, lx8g);
    // Pixel (0, 2) is the last row, which starts the block.
    EXPECT_EQ(b.GetPixel8(0, 2), 42);
    b.SetPixel8(1, 0, 9);
  }
  // Row 0 is the last in the block, so pixel (1, 0) sits at offset 2 × 4 + 1 = 9; the block
  // outlived the buffer and holds the write.
  EXPECT_EQ(block[2 * 4 + 1], 9);
}

// --- palette ---------------------------------------------------------------------------

TEST_F(LXBitmapTest, PaletteOnlyForIndexedImages) {
  TLXBitmap b(2, 2, lx8p);
  EXPECT_NE(b.Palette(), nullptr);
  b.SetPaletteColor(255, TRGB(1, 1, 1));
  // Indices outside 0 to 255 are ignored on writing.
  b.SetPaletteColor(256, TRGB(2, 2, 2));
  b.SetPaletteColor(-1, TRGB(2, 2, 2));
  EXPECT_EQ(b.GetPaletteColor(255), TRGB(1, 1, 1));
  // An index outside the palette reads as the default colour.
  EXPECT_EQ(b.GetPaletteColor(256), TRGB());
  b.Allocate(2, 2, lx8g);
  EXPECT_EQ(b.PaletteLength(), 0);
  // A non-indexed format has no palette; writing an entry is ignored and reading gives the default
  // colour.
  EXPECT_EQ(b.Palette(), nullptr);
  b.SetPaletteColor(0, TRGB(1, 1, 1));
  EXPECT_EQ(b.GetPaletteColor(0), TRGB());
}

// --- pixels ------------------------------------------------------------------------------

TEST_F(LXBitmapTest, TypedAccessorsAndPixelAsRGB) {
  for (auto loc : {lxMemory, lxFile}) {
    auto b = Make(loc, 11, 3, lx1g);
    b->SetPixel1(9, 2, true);
    EXPECT_TRUE(b->GetPixel1(9, 2));
    // Pixel 9 is byte 1, bit 1 from the top: 0x40.
    EXPECT_EQ(b->Scanline(2)[1], 0x40);
    EXPECT_EQ(b->PixelAsRGB(9, 2), TRGB(255, 255, 255));
    EXPECT_EQ(b->PixelAsRGB(8, 2), TRGB(0, 0, 0));

    b = Make(loc, 3, 3, lx8p);
    b->SetPaletteColor(7, TRGB(1, 2, 3));
    b->SetPixel8(2, 1, 7);
    EXPECT_EQ(b->PixelAsRGB(2, 1), TRGB(1, 2, 3));

    b = Make(loc, 3, 3, lx16g);
    b->SetPixel16(1, 2, 0xABCD);
    EXPECT_EQ(b->GetPixel16(1, 2), 0xABCD);
    EXPECT_EQ(b->Scanline(2)[2], 0xCD) << "little-endian words";
    // 16-bit gray shows as its high byte 0xAB in each colour.
    EXPECT_EQ(b->PixelAsRGB(1, 2), TRGB(0xAB, 0xAB, 0xAB));

    b = Make(loc, 3, 3, lx32f);
    b->SetPixel32f(2, 0, 0.5f);
    EXPECT_EQ(b->GetPixel32f(2, 0), 0.5f);
    EXPECT_EQ(b->PixelAsRGB(2, 0), TRGB(127, 127, 127)) << "Trunc(0.5 * 255)";

    b = Make(loc, 3, 3, lxCMYK);
    TCMYK k{200, 100, 50, 255};
    uint32_t raw;
    std::memcpy(&raw, &k, 4);
    b->SetPixel32(0, 0, raw);
    EXPECT_EQ(b->GetPixel32(0, 0), raw);
    // The four channel bytes {200, 100, 50, 255} read back as TRGB(50, 100, 200).
    EXPECT_EQ(b->PixelAsRGB(0, 0), TRGB(50, 100, 200));

    b = Make(loc, 3, 3, lxRGB48);
    TRGB48 w;
    w.r = 0x1111;
    w.g = 0x2222;
    w.b = 0xFF00;
    b->SetPixel48(1, 1, w);
    EXPECT_EQ(b->GetPixel48(1, 1), w);
    // Pixel 1 starts at byte 6 and its first word is red, low byte first.
    EXPECT_EQ(b->Scanline(1)[6], 0x11) << "red word first";
    // Each 16-bit channel becomes its high byte: 0x1111 gives 0x11, 0x2222 gives 0x22, 0xFF00
    // gives 0xFF.
    EXPECT_EQ(b->PixelAsRGB(1, 1), TRGB(0xFF, 0x22, 0x11));

    b = Make(loc, 3, 3, lx24RGB);
    b->SetPixel24(2, 2, TRGB(1, 2, 3));
    EXPECT_EQ(b->Scanline(2)[6], 1) << "blue byte first";
    EXPECT_EQ(b->PixelAsRGB(2, 2), TRGB(1, 2, 3));

    b = Make(loc, 3, 3, lxCIELab);
    b->Fill(clWhite);
    // Compared with the same conversion round trip, since Lab white need not convert back to exact
    // white.
    EXPECT_EQ(b->PixelAsRGB(0, 0), LXCIELab2RGB(LXRGB2CIELab(TRGB(255, 255, 255))));
  }
  TLXBitmap none;
  // A buffer without pixels answers with the default colour.
  EXPECT_EQ(none.PixelAsRGB(0, 0), TRGB());
}

TEST_F(LXBitmapTest, WritersClearFullUnlessOpaque) {
  TLXBitmap b(4, 4, lx8g);
  struct {
    // A write with one of the typed setters.
    std::function<void()> write;
    // Whether Full stays true after that write.
    bool keeps;
  } cases[] = {
      {[&] { b.SetPixel8(0, 0, 255); }, true},
      {[&] { b.SetPixel8(0, 0, 254); }, false},
      {[&] { b.SetPixel16(0, 0, 65535); }, true},
      {[&] { b.SetPixel16(0, 0, 1); }, false},
      {[&] { b.SetPixel32f(0, 0, 1.0f); }, true},
      {[&] { b.SetPixel32f(0, 0, 0.99f); }, false},
      {[&] { b.SetPixel1(0, 0, true); }, true},
      {[&] { b.SetPixel1(0, 0, false); }, false},
      {[&] { b.SetPixel24(0, 0, TRGB(255, 255, 255)); }, true},
      {[&] { b.SetPixel24(0, 0, TRGB(255, 254, 255)); }, false},
      {[&] {
         TRGB48 w;
         w.r = w.g = w.b = 65535;
         b.SetPixel48(0, 0, w);
       },
       true},
      {[&] {
         TRGB48 w;
         w.r = w.b = 65535;
         w.g = 0;
         b.SetPixel48(0, 0, w);
       },
       false},
  };
  int i = 0;
  for (auto& c : cases) {
    // Full is set again before each write, so every case starts from an opaque buffer.
    b.Full = true;
    c.write();
    // Full stays true only for the largest value each setter takes: 255, 65535, 1.0, a set bit,
    // white and three 65535 words.
    EXPECT_EQ(b.Full, c.keeps) << "case " << i++;
  }
}

// --- alpha channel -------------------------------------------------------------------------

TEST_F(LXBitmapTest, AlphaFullBookkeeping) {
  TLXBitmap b(5, 3, lx24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(4, 2), 255) << "reading creates an opaque channel";
  ASSERT_TRUE(b.HasAlphaChannel());
  TLXBitmap* a = b.AlphaChannel();
  // The channel knows it is one and is always 8-bit gray at the image's width.
  EXPECT_TRUE(a->IsAlphaChannel);
  EXPECT_EQ(a->PixelFormat(), lx8g);
  EXPECT_EQ(a->Width(), 5);
  // A new channel is all 255 and so starts Full.
  EXPECT_TRUE(a->Full);
  EXPECT_EQ(a->AlphaChannel(), nullptr) << "an alpha channel has none";

  b.SetAlpha(1, 1, 255);
  EXPECT_TRUE(a->Full);
  // Any value below 255 clears Full at once.
  b.SetAlpha(1, 1, 0);
  EXPECT_FALSE(a->Full);
  b.SetAlpha(1, 1, 255);
  EXPECT_FALSE(a->Full) << "only a recompute makes it full again";
  // SyncFull scans the pixels again to recompute the flag.
  a->SyncFull();
  // Width 5 at 8 bits leaves 3 padding bytes in each row of 8.
  EXPECT_TRUE(a->Full) << "padding bytes are not pixels";
  b.SetAlpha(4, 2, 3);
  a->SyncFull();
  EXPECT_FALSE(a->Full);
  // Filling with 255 sets Full without a scan.
  a->Fill(255);
  EXPECT_TRUE(a->Full);

  // Assign copies Full and the channel; AssignImage clears Full and keeps the target's channel.
  TLXBitmap c;
  c.Assign(a);
  EXPECT_TRUE(c.Full);
  b.SetAlpha(0, 0, 10);
  TLXBitmap d;
  // Assign copies the source's alpha channel with its values.
  d.Assign(&b);
  EXPECT_EQ(d.GetAlpha(0, 0), 10);
  EXPECT_FALSE(d.AlphaChannel()->Full);
  TLXBitmap plain(5, 3, lx24RGB);
  d.Assign(&plain);
  EXPECT_FALSE(d.HasAlphaChannel()) << "a source without alpha removes the target's";
  d.SetAlpha(2, 2, 50);
  d.Full = true;
  // AssignImage copies the pixels but keeps the target's own channel: (2, 2) keeps 50, and (0, 0)
  // reads 255, not the source's 10.
  d.AssignImage(&b);
  EXPECT_FALSE(d.Full);
  EXPECT_EQ(d.GetAlpha(2, 2), 50);
  EXPECT_EQ(d.GetAlpha(0, 0), 255);

  b.Allocate(5, 3, lx24RGB);
  EXPECT_FALSE(b.HasAlphaChannel()) << "allocation discards the channel";
  // Asked for lxTBitmap, the channel still lands in memory, 4 × 2 and all opaque.
  auto made = TLXBitmap::CreateAsAlphaChannel(4, lxTBitmap, 2);
  EXPECT_EQ(made->Location(), lxMemory);
  EXPECT_EQ(made->GetPixel8(3, 1), 255);
  EXPECT_TRUE(made->Full);
}

// Where the rectangles meet, each destination alpha becomes the larger of the two values.
TEST_F(LXBitmapTest, CopyAlphaRectKeepsTheMaximum) {
  TLXBitmap src(4, 4, lx24RGB), dst(4, 4, lx24RGB);
  src.AlphaChannel()->Fill(100);
  src.SetAlpha(1, 1, 250);
  dst.AlphaChannel()->Fill(150);
  src.CopyAlphaRectTo(dst, 0, 0, -1, 0, 4, 4);  // source column 1 lands on 0
  // The larger of 250 and 150.
  EXPECT_EQ(dst.GetAlpha(0, 1), 250);
  // The larger of 100 and 150.
  EXPECT_EQ(dst.GetAlpha(0, 0), 150);
  // Four columns starting at -1 reach only destination columns 0 to 2.
  EXPECT_EQ(dst.GetAlpha(3, 3), 150) << "outside the cut rectangle";
  TLXBitmap opaque(4, 4, lx24RGB);
  opaque.CopyAlphaRectTo(dst, 0, 0, 2, 2, 1, 1);
  // A source without a channel counts as 255 everywhere and is not given one by the copy.
  EXPECT_FALSE(opaque.HasAlphaChannel());
  EXPECT_EQ(dst.GetAlpha(2, 2), 255);
}

TEST_F(LXBitmapTest, AlphaFromAndToMask) {
  TLXMask m;
  m.Allocate(10, 3, 1);
  m.SetPixel(9, 2, 1);
  // Full is cleared by hand, to show it is carried into the buffer.
  m.Full = false;
  TLXBitmap a(10, 3, lx8g);
  a.Full = true;
  // The buffer turns into lx1g holding the mask's bits and takes its Full flag.
  a.AlphaFromMask(&m);
  EXPECT_EQ(a.PixelFormat(), lx1g);
  EXPECT_TRUE(a.GetPixel1(9, 2));
  EXPECT_FALSE(a.GetPixel1(8, 2));
  EXPECT_FALSE(a.Full);

  TLXMask back;
  // Succeeds for a 1-bit buffer and gives a 1-bit mask.
  EXPECT_TRUE(a.AlphaToMask(back));
  EXPECT_EQ(back.BitsPerPixel(), 1);
  EXPECT_EQ(back.GetPixel(9, 2) != 0, true);
  EXPECT_EQ(back.GetPixel(0, 0), 0);

  TLXMask m8;
  m8.Allocate(10, 3, 8);
  m8.SetPixel(2, 1, 77);
  // An 8-bit mask makes the buffer lx8g with the same values.
  a.AlphaFromMask(&m8);
  EXPECT_EQ(a.PixelFormat(), lx8g);
  EXPECT_EQ(a.GetPixel8(2, 1), 77);
  // A null mask makes the buffer fully opaque, with Full set.
  a.AlphaFromMask(nullptr);
  EXPECT_EQ(a.GetPixel8(2, 1), 255);
  EXPECT_TRUE(a.Full);

  TLXBitmap rgb(3, 3, lx24RGB);
  // A colour buffer is not turned into a mask.
  EXPECT_FALSE(rgb.AlphaToMask(back));
}

// --- whole-image operations -------------------------------------------------------------------

TEST_F(LXBitmapTest, FillValuesAndFull) {
  struct {
    TLXPixelFormat f;
    // Fill takes a double read per format.
    double value;
    // The bytes expected for pixel 2 of row 1.
    std::vector<uint8_t> pixel;
    // Full after the fill, true only when the value is the format's largest.
    bool full;
  } cases[] = {
      {lx1g, 1.0, {255}, true},
      {lx1g, 0.5, {0}, false},
      {lx8g, 255.9, {255}, true},
      {lx8p, 258, {2}, false},
      {lx16g, 65535, {255, 255}, true},
      {lx16g, 65536 + 0x0102, {2, 1}, false},
      {lx24RGB, 0x00332211, {0x33, 0x22, 0x11}, false},
      {lx24RGB, clWhite, {255, 255, 255}, true},
      {lx32f, 1.0, {0, 0, 0x80, 0x3F}, true},
      {lxCMYK, clBlack, {0, 0, 0, 1}, false},
      {lxCMYK, clWhite, {255, 255, 255, 255}, true},
      {lxRGB48, 0x000080FF, {0xFF, 0xFF, 0x80, 0x80, 0, 0}, false},
  };
  for (auto loc : {lxMemory, lxFile}) {
    for (auto& c : cases) {
      auto b = Make(loc, 3, 2, c.f);
      // Full is preset to the opposite, so the check sees Fill set it.
      b->Full = !c.full;
      // The value is read per format: 258 in lx8p keeps its low byte 2, 65536 + 0x0102 in lx16g
      // stores 2, 1, and 0x000080FF in lxRGB48 doubles each byte into a word.
      b->Fill(c.value);
      EXPECT_EQ(b->Full, c.full) << LXPixelFormatName(c.f) << " " << c.value;
      const uint8_t* row = b->Scanline(1);
      size_t n = c.pixel.size();
      // Pixel 2 starts n bytes in, twice (lx16g: bytes 4 and 5), but for lx1g the 3 pixels share
      // byte 0.
      EXPECT_EQ(std::vector<uint8_t>(row + 2 * (c.f == lx1g ? 0 : n), row + 2 * (c.f == lx1g ? 0 : n) + n), c.pixel)
          << LXPixelFormatName(c.f) << " " << c.value;
    }
  }
  TLXBitmap lab(2, 2, lxCIELab);
  lab.Fill(clWhite);
  TCIELab white = LXRGB2CIELab(TRGB(255, 255, 255));
  // Pixel 1 starts at byte 3: a Lab pixel takes 3 bytes.
  EXPECT_EQ(std::memcmp(lab.Scanline(1) + 3, &white, 3), 0);
  EXPECT_TRUE(lab.Full);
  TLXBitmap one(20, 1, lx1g);
  one.Fill(-3);
  // 20 pixels fill 3 bytes of a 4-byte row, and the fourth is set too; any nonzero value sets the
  // bits.
  EXPECT_EQ(one.Scanline(0)[3], 255) << "every byte of the row, padding too";
}

TEST_F(LXBitmapTest, FillRectClipsAndKeepsFull) {
  TLXBitmap b(10, 4, lx1g);
  b.Fill(0);
  b.Full = true;
  // Corners are inclusive: columns -5 to 8 and rows 2 to 99, clipped to columns 0 to 8 and rows 2
  // to 3.
  b.FillRect(-5, 2, 8, 99, 1);
  // Filling with 1 leaves Full as it was.
  EXPECT_TRUE(b.Full);
  EXPECT_EQ(b.Scanline(1)[0], 0);
  EXPECT_EQ(b.Scanline(2)[0], 0xFF);
  EXPECT_EQ(b.Scanline(3)[1], 0x80) << "columns 8 only in the second byte";
  TLXBitmap g(5, 5, lx24RGB);
  // Columns 1 to 3 and rows 1 to 2, so 3 × 2 = 6 pixels.
  g.FillRect(1, 1, 3, 2, 0x0000FF);
  int red = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) red += g.PixelAsRGB(x, y) == TRGB(0, 0, 255);
  EXPECT_EQ(red, 6);
  EXPECT_EQ(g.PixelAsRGB(3, 2), TRGB(0, 0, 255));
  // The right corner lies left of the left one, so nothing is filled.
  g.FillRect(3, 3, 2, 4, 0xFFFFFF);  // empty rectangle
  EXPECT_EQ(g.PixelAsRGB(3, 3), TRGB());
}

TEST_F(LXBitmapTest, CopyRectClipping) {
  // 5 x 4 lx8g with value 10 * y + x; destination 4 x 4 zeros.
  TLXBitmap src(5, 4, lx8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) src.SetPixel8(x, y, uint8_t(10 * y + x));
  struct {
    int sx, sy, dx, dy, w, h;
    // Values read at (0, 0) and (3, 3).
    int expectAt[2];  // destination (0,0) and (3,3); -1 = untouched (0)
  } cases[] = {
      {0, 0, 0, 0, 5, 4, {0, 33}},
      {1, 1, 0, 0, 10, 10, {11, 0}},    // the source has 3 rows left: row 3 untouched
      {0, 0, -2, -1, 5, 4, {12, 0}},    // negative destination moves the source start
      {0, 0, 3, 3, 5, 5, {0, 0}},       // only (3,3) <- (0,0)
      {-3, 0, 0, 0, 2, 1, {0, 0}},      // source clamped to 0
      {5, 0, 0, 0, 2, 2, {0, 0}},       // outside the source: nothing
  };
  for (auto& c : cases) {
    TLXBitmap dst(4, 4, lx8g);
    dst.Fill(0);
    // Example: a destination start of (-2, -1) moves the source start to (2, 1), so (0, 0) gets
    // 12, and only 3 × 3 pixels fit, leaving (3, 3) at 0.
    src.CopyRectTo(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    EXPECT_EQ(dst.GetPixel8(0, 0), c.expectAt[0]) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
    EXPECT_EQ(dst.GetPixel8(3, 3), c.expectAt[1]) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
  }
  TLXBitmap clipped(4, 4, lx8g);
  // Source pixel (0, 0) is 0, so this copy alone cannot show (3, 3) was written.
  src.CopyRectTo(clipped, 0, 0, 3, 3, 5, 5);
  EXPECT_EQ(clipped.GetPixel8(3, 3), 0);
  // Starting at (1, 1) puts 11 into (3, 3), proving the single-pixel case copies.
  src.CopyRectTo(clipped, 1, 1, 3, 3, 5, 5);
  EXPECT_EQ(clipped.GetPixel8(3, 3), 11);
}

TEST_F(LXBitmapTest, CopyRectFormatPairs) {
  TLXBitmap bw(20, 2, lx1g);
  bw.Fill(0);
  for (int x : {3, 4, 11, 12}) bw.SetPixel1(x, 1, true);
  TLXBitmap bw2(20, 2, lx1g);
  bw2.Fill(1);
  // Source columns 3 to 12 land on 6 to 15: the set bits 3, 4, 11 and 12 reach 6, 7, 14 and 15,
  // and columns outside stay 1.
  bw.CopyRectTo(bw2, 3, 1, 6, 0, 10, 1);  // bit offset 3 -> 6
  for (int x = 0; x < 20; ++x) {
    bool expect = (x >= 6 && x < 16) ? (x == 6 || x == 7 || x == 14 || x == 15) : true;
    EXPECT_EQ(bw2.GetPixel1(x, 0), expect) << x;
  }
  TLXBitmap rgb(20, 2, lx24RGB);
  rgb.Fill(0x00123456);
  // 1-bit to 24-bit: set bits become white and clear ones black.
  bw.CopyRectTo(rgb, 0, 1, 0, 0, 20, 1);
  EXPECT_EQ(rgb.PixelAsRGB(3, 0), TRGB(255, 255, 255));
  EXPECT_EQ(rgb.PixelAsRGB(5, 0), TRGB(0, 0, 0));
  // Row 1 was outside the copy and keeps the fill.
  EXPECT_EQ(rgb.PixelAsRGB(5, 1), TColor2TRGB(0x00123456));

  TLXBitmap g(20, 2, lx8g);
  g.Fill(9);
  rgb.CopyRectTo(g, 0, 0, 0, 0, 20, 2);  // other pairs copy nothing
  EXPECT_EQ(g.GetPixel8(3, 0), 9);
  TLXBitmap w48(3, 1, lxRGB48);
  TRGB48 px;
  px.r = 1;
  px.g = 2;
  px.b = 3;
  w48.SetPixel48(0, 0, px);
  TLXBitmap w48b(3, 1, lxRGB48);
  // RGB48 to RGB48 is a pair that copies.
  w48.CopyRectTo(w48b, 0, 0, 2, 0, 1, 1);
  EXPECT_EQ(w48b.GetPixel48(2, 0), px);
}

TEST_F(LXBitmapTest, CopyRectWithinOneBuffer) {
  for (auto loc : {lxMemory, lxFile}) {
    auto b = Make(loc, 6, 6, lx8g);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) b->SetPixel8(x, y, uint8_t(10 * y + x));
    // The copy must read each source pixel before it is overwritten, in memory and in a file
    // mapped row by row.
    b->CopyRectTo(*b, 0, 0, 1, 1, 5, 5);  // overlapping, down and right
    for (int y = 1; y < 6; ++y)
      for (int x = 1; x < 6; ++x) ASSERT_EQ(b->GetPixel8(x, y), 10 * (y - 1) + (x - 1)) << x << "," << y;
    // Row 0 and column 0 lie outside the destination and keep their values.
    EXPECT_EQ(b->GetPixel8(0, 0), 0);
  }
}

TEST_F(LXBitmapTest, ResizeAlignsAndFillsEveryNewPixel) {
  struct {
    // New size, then horizontal and vertical placement: 0 left or top, 1 centred, 2 right or
    // bottom.
    int nw, nh, h, v;
  } cases[] = {{6, 5, 1, 2}, {6, 5, 0, 0}, {7, 6, 2, 1}, {2, 2, 1, 1}, {3, 5, 2, 0}, {9, 1, 1, 2}};
  for (auto loc : {lxMemory, lxFile, lxTBitmap}) {
    for (auto& c : cases) {
      auto b = Make(loc, 4, 3, lx8g);
      auto value = [](int x, int y) { return uint8_t(10 * y + x + 1); };
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          b->SetPixel8(x, y, value(x, y));
          b->SetAlpha(x, y, value(x, y));
        }
      // New pixels get 200 and new alpha 7.
      b->Resize(c.nw, c.nh, 200, 7, c.h, c.v);
      ASSERT_EQ(b->Width(), c.nw);
      ASSERT_EQ(b->Height(), c.nh);
      ASSERT_EQ(b->AlphaChannel()->Width(), c.nw);
      // Example: width 7 placed right gives 7 - 4 = 3; width 6 centred gives 1; width 2 centred
      // gives -1, which crops the old image.
      int ox = c.h == 1 ? (c.nw - 4) / 2 : c.h == 2 ? c.nw - 4 : 0;
      int oy = c.v == 1 ? (c.nh - 3) / 2 : c.v == 2 ? c.nh - 3 : 0;
      for (int y = 0; y < c.nh; ++y)
        for (int x = 0; x < c.nw; ++x) {
          int sx = x - ox, sy = y - oy;
          bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
          ASSERT_EQ(b->GetPixel8(x, y), inside ? value(sx, sy) : 200)
              << "loc " << int(loc) << " to " << c.nw << "x" << c.nh << " at " << x << "," << y;
          // The alpha channel moves by the same offset.
          ASSERT_EQ(b->GetAlpha(x, y), inside ? value(sx, sy) : 7);
        }
    }
  }
}

TEST_F(LXBitmapTest, WidthHeightSettersKeepTopLeft) {
  for (auto loc : {lxMemory, lxFile, lxTBitmap}) {
    for (auto f : {lx1g, lx8p, lx24RGB}) {
      auto b = Make(loc, 37, 9, f);
      Paint(*b);
      if (f == lx8p) b->SetPaletteColor(3, TRGB(3, 3, 4));
      b->SetAlpha(36, 8, 5);
      // Growing then shrinking back must return every pixel byte, the palette and the alpha value.
      b->SetWidth(50);
      b->SetHeight(12);
      EXPECT_EQ(b->Width(), 50);
      EXPECT_EQ(b->Height(), 12);
      EXPECT_EQ(b->GetAlpha(36, 8), 5);
      EXPECT_EQ(b->AlphaChannel()->Height(), 12);
      b->SetWidth(37);
      b->SetHeight(9);
      EXPECT_TRUE(HasPattern(*b)) << LXPixelFormatName(f) << " loc " << int(loc);
      if (f == lx8p) {
        EXPECT_EQ(b->GetPaletteColor(3), TRGB(3, 3, 4));
      }
      b->SetWidth(16);  // shrink keeps the left part
      // Row 4 still starts with its first pattern byte.
      EXPECT_EQ(b->Scanline(4)[0], PatternByte(4, 0));
    }
  }
}

TEST_F(LXBitmapTest, AssignCopiesEverything) {
  for (auto from : {lxMemory, lxFile, lxTBitmap}) {
    for (auto to : {lxMemory, lxFile, lxTBitmap}) {
      auto s = Make(from, 21, 6, lx8p);
      Paint(*s);
      s->SetPaletteColor(200, TRGB(9, 8, 7));
      // BWConversion is copied along with the pixels.
      s->BWConversion = 0;
      s->SetAlpha(20, 5, 1);
      // The target starts 1 × 1 in another format; it takes the source's format but keeps its own
      // location.
      auto t = Make(to, 1, 1, lx24RGB);
      t->Assign(s.get());
      EXPECT_EQ(t->Location(), to);
      EXPECT_EQ(t->PixelFormat(), lx8p);
      EXPECT_TRUE(HasPattern(*t)) << int(from) << " -> " << int(to);
      EXPECT_EQ(t->GetPaletteColor(200), TRGB(9, 8, 7));
      EXPECT_EQ(t->BWConversion, 0);
      EXPECT_EQ(t->GetAlpha(20, 5), 1);
    }
  }
  TLXBitmap empty;
  auto t = Make(lxTBitmap, 3, 3, lx8g);
  t->Assign(&empty);
  // An empty source leaves an lxTBitmap target unchanged.
  EXPECT_EQ(t->Width(), 3) << "an empty source does nothing to an lxTBitmap target";
  TLXBitmap m(3, 3, lx8g);
  m.Assign(&empty);
  // A buffer in memory or a file becomes empty instead.
  EXPECT_TRUE(m.IsEmpty());
  TLXWorkBitmap work;
  work.Allocate(2, 2, lx24RGB);
  m.Allocate(3, 3, lx8g);
  // Assign takes only TLXBitmap sources and leaves the target as it was for others.
  m.Assign(&work);  // not a TLXBitmap: ignored
  EXPECT_EQ(m.Width(), 3);
}

TEST_F(LXBitmapTest, AssignFromPlatformBitmapByDepth) {
  TLXBitmap b;
  // 4-bit: high nibble first, 16 palette entries.
  TLXPlatformBitmap p4(3, 1, pf4bit);
  // 0x3A gives pixels 3 and 10, and 0xF0 gives pixel 15.
  p4.Scanline(0)[0] = 0x3A;
  p4.Scanline(0)[1] = 0xF0;
  b.AssignPlatformBitmap(&p4);
  EXPECT_EQ(b.PixelFormat(), lx8p);
  EXPECT_EQ(b.GetPixel8(0, 0), 3);
  EXPECT_EQ(b.GetPixel8(1, 0), 10);
  EXPECT_EQ(b.GetPixel8(2, 0), 15);
  // The object's default 16-entry table ends with white.
  EXPECT_EQ(b.GetPaletteColor(15), TRGB(255, 255, 255));
  EXPECT_EQ(b.GetPaletteColor(9), TRGB(0, 0, 255)) << "table entries are red, green, blue";

  // 1-bit, not monochrome: indices with a two-entry palette.
  TLXPlatformBitmap p1(10, 1, pf1bit);
  p1.SetMonochrome(false);
  p1.ColorTable()[1] = {10, 20, 30, 0};
  // Byte 1 with bit 6 set holds pixel 9.
  p1.Scanline(0)[1] = 0x40;
  b.AssignPlatformBitmap(&p1);
  EXPECT_EQ(b.PixelFormat(), lx8p);
  EXPECT_EQ(b.GetPixel8(9, 0), 1);
  EXPECT_EQ(b.GetPixel8(8, 0), 0);
  // Table entry {10, 20, 30, 0} reads back as TRGB(30, 20, 10).
  EXPECT_EQ(b.PixelAsRGB(9, 0), TRGB(30, 20, 10));
  p1.SetMonochrome(true);
  // A monochrome 1-bit object becomes lx1g instead of a palette.
  b.AssignPlatformBitmap(&p1);
  EXPECT_EQ(b.PixelFormat(), lx1g);
  EXPECT_TRUE(b.GetPixel1(9, 0));

  // 15 and 16 bits.
  TLXPlatformBitmap p15(1, 1, pf15bit);
  p15.Scanline(0)[0] = 0x1F;  // v = 0x7C1F: red 31, green 0, blue 31
  p15.Scanline(0)[1] = 0x7C;
  b.AssignPlatformBitmap(&p15);
  // 15-bit fields are shifted up 3 bits: 31 gives 248.
  EXPECT_EQ(b.GetPixel24(0, 0), TRGB(248, 0, 248));
  TLXPlatformBitmap p16(1, 1, pf16bit);
  p16.Scanline(0)[0] = 0xE0;  // v = 0x07E0: green 63
  p16.Scanline(0)[1] = 0x07;
  b.AssignPlatformBitmap(&p16);
  // The 6-bit green field is shifted up 2 bits: 63 gives 252.
  EXPECT_EQ(b.GetPixel24(0, 0), TRGB(0, 252, 0));

  // 32 bits: first three bytes.
  TLXPlatformBitmap p32(2, 1, pf32bit);
  uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(p32.Scanline(0), px, 8);
  b.AssignPlatformBitmap(&p32);
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  // Pixel 1 is bytes 5, 6 and 7, and byte 8 is dropped.
  EXPECT_EQ(b.GetPixel24(1, 0), TRGB(5, 6, 7));

  TLXPlatformBitmap p8(2, 2, pf8bit);
  p8.Scanline(1)[1] = 77;
  b.AssignPlatformBitmap(&p8);
  EXPECT_EQ(b.PixelFormat(), lx8p);
  // An 8-bit object becomes indexed, keeping each index.
  EXPECT_EQ(b.GetPixel8(1, 1), 77);
}

TEST_F(LXBitmapTest, IsGrayscale) {
  TLXBitmap b(3, 2, lx24RGB);
  // Equal channels count as gray.
  b.Fill(0x00808080);
  EXPECT_TRUE(b.IsGrayscale());
  b.SetPixel24(2, 1, TRGB(1, 1, 2));
  EXPECT_FALSE(b.IsGrayscale());
  b.Allocate(3, 2, lx8p);
  // A freshly allocated indexed buffer counts as gray.
  EXPECT_TRUE(b.IsGrayscale());
  b.SetPaletteColor(255, TRGB(0, 0, 1));
  // For lx8p the palette is checked, and one entry off gray is enough.
  EXPECT_FALSE(b.IsGrayscale());
  b.Allocate(3, 2, lxCMYK);
  EXPECT_TRUE(b.IsGrayscale()) << "other formats count as gray";
}

// --- siblings --------------------------------------------------------------------------------

TEST_F(LXBitmapTest, DrawingSurfaceAndWorkBitmaps) {
  // A drawing surface: only lx1g and lx24RGB.
  const TLXFormatSet surface = LXFormats({lx1g, lx24RGB});
  // A surface that takes only the formats in its set.
  TLXWorkBitmap d(surface);
  // A format outside the set is ignored without an error, leaving the bitmap empty.
  d.Allocate(9, 3, lx8g);
  EXPECT_EQ(d.Width(), 0) << "only lx1g and lx24RGB";
  d.Allocate(9, 3, lx1g);
  // 9 pixels at 1 bit take 2 bytes, padded to 4.
  EXPECT_EQ(d.RowLength(), 4);
  // Rows are bottom-up: with 3 rows, row 0 starts 2 × 4 bytes in.
  EXPECT_EQ(d.Scanline(0), d.Bits() + 8) << "bottom-up";
  EXPECT_EQ(d.PaletteLength(), 0);
  d.Scanline(2)[0] = 0x81;
  EXPECT_EQ(d.GetPaletteColor(1), TRGB(255, 255, 255)) << "1 bit draws black and white";
  TLXWorkBitmap d2(surface);
  // Assign copies the bits of an accepted format.
  d2.Assign(&d);
  EXPECT_EQ(d2.Scanline(2)[0], 0x81);
  TLXBitmap gray(3, 2, lx8g);
  d2.Assign(&gray);
  EXPECT_EQ(d2.Width(), 9) << "a format the surface does not take leaves it unchanged";
  EXPECT_EQ(d2.Scanline(2)[0], 0x81);

  // Without a format set, any format is taken.
  TLXWorkBitmap w;
  w.Allocate(5, 4, lx24RGB);
  uint8_t* bits = w.Bits();
  // 5 pixels of 3 bytes make 15, padded to 16.
  EXPECT_EQ(w.RowLength(), 16);
  // Row 3, the last, starts the block.
  EXPECT_EQ(w.Scanline(3), bits);
  w.Allocate(5, 4, lxCIELab);  // same width, height and bits: kept
  EXPECT_EQ(w.Bits(), bits);
  EXPECT_EQ(w.PixelFormat(), lxCIELab);
  TLXBitmap src(3, 2, lx8g);
  src.SetPixel8(2, 1, 99);
  // Assigning from a TLXBitmap takes its 8-bit format.
  w.Assign(&src);
  EXPECT_EQ(w.BitCount(), 8);
  // Pixel (2, 1) arrives at byte 2 of row 1.
  EXPECT_EQ(w.Scanline(1)[2], 99);
}
