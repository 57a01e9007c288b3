/*
 * Backs a raster with an exclusively created temporary file. Create makes and sizes it. Map hands
 * out zeroed heap copies of file ranges, filled from the file for read access. Release writes a
 * region back only if it was mapped for writing. Open regions stay in a list until released. Close
 * and the destructor flush them before deleting the file. CopyFrom releases both buffers' regions
 * first, so pending writes reach the files before bytes move.
 */
#include "imaging/model/lxfilebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "imaging/model/lxstream.h"

namespace {

constexpr int64_t kChunk = 1048576;  // heap block of the chunked copy
constexpr int kNameAttempts = 1000;  // names drawn before giving up

uint32_t RandomNameNumber() {
  // 0 .. 2^31 - 2
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFEu)(gen);
}

}  // namespace

TLXFileBuffer::TLXFileBuffer() = default;

TLXFileBuffer::~TLXFileBuffer() {
  try {
    ReleaseAll();
  } catch (...) {
    // A row that cannot be written back is lost with the file anyway.
  }
  regions_.clear();
  stream_.reset();
  if (!fileName_.empty()) ::unlink(fileName_.c_str());
}

// LXDefTempPath wins when set, then TMPDIR, then /tmp; the trailing slash lets Create append a
// bare file name.
std::string TLXFileBuffer::TempDirectory() {
  std::string dir = LXDefTempPath;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  // dir cannot be empty here, so back() is valid.
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool TLXFileBuffer::Create(int64_t size) {
  Close();
  if (size < 0) return false;
  std::string dir = TempDirectory();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof(name), "IMG-%08X.tmp", RandomNameNumber());
    std::string path = dir + name;
    // O_EXCL makes the open fail instead of reusing a file that already has the name, and EEXIST
    // leads to a fresh draw.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // draw another name
      return false;
    }
    // Sizing up front lets any offset below size be read back, the new bytes reading as zeros.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    // If the stream cannot be built, the descriptor is closed and the file removed before
    // rethrowing.
    try {
      stream_ = std::make_unique<TLXFileStream>(fd, path);
    } catch (...) {
      ::close(fd);
      ::unlink(path.c_str());
      throw;
    }
    // fileName_ is set only after success, so Close and the destructor unlink only a file this
    // object created.
    fileName_ = path;
    size_ = size;
    return true;
  }
  return false;
}

void TLXFileBuffer::Close() {
  // The file goes whatever happens to the pending regions.
  struct TCloser {
    TLXFileBuffer* self;
    ~TCloser() {
      self->regions_.clear();
      self->stream_.reset();
      if (!self->fileName_.empty()) ::unlink(self->fileName_.c_str());
      self->fileName_.clear();
      self->size_ = 0;
    }
  } closer{this};
  ReleaseAll();
}

uint8_t* TLXFileBuffer::Map(int64_t offset, int64_t length, TLXAccess access) {
  if (!stream_ || offset < 0 || length < 0) throw EReadError("Stream read error");
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(length));  // zeroed
  if ((access & lxaRead) && length > 0) {
    stream_->Seek(offset, soFromBeginning);
    stream_->ReadBuffer(block.get(), length);
  }
  // The returned pointer stays valid as the list grows, because it points into the separately
  // allocated block.
  regions_.push_back(TRegion{offset, length, std::move(block), access});
  return regions_.back().block.get();
}

void TLXFileBuffer::ReleaseAt(size_t index) {
  // The region is forgotten even when the write-back fails.
  TRegion region = std::move(regions_[index]);
  regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(index));
  if ((region.access & lxaWrite) && region.length > 0 && stream_) {
    stream_->Seek(region.offset, soFromBeginning);
    stream_->WriteBuffer(region.block.get(), region.length);
  }
}

void TLXFileBuffer::Release(uint8_t* block) {
  // Searches newest first; an unknown pointer does nothing.
  for (size_t i = regions_.size(); i-- > 0;)
    if (regions_[i].block.get() == block) {
      ReleaseAt(i);
      return;
    }
}

void TLXFileBuffer::ReleaseAll() {
  while (!regions_.empty()) ReleaseAt(regions_.size() - 1);
}

void TLXFileBuffer::ChunkCopy(TLXFileBuffer& source, int64_t offset, int64_t length) {
  // The buffer holds at most one chunk, and max with 1 avoids a zero-size allocation. Example: 2.5
  // MB moves as 1 MB, 1 MB and 0.5 MB.
  auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(std::min(kChunk, std::max<int64_t>(length, 1))));
  int64_t pos = offset;
  int64_t left = length;
  while (left > 0) {
    int64_t n = std::min(left, kChunk);
    source.stream_->Seek(pos, soFromBeginning);
    source.stream_->ReadBuffer(buf.get(), n);
    stream_->Seek(pos, soFromBeginning);
    stream_->WriteBuffer(buf.get(), n);
    pos += n;
    left -= n;
  }
}

void TLXFileBuffer::CopyFrom(TLXFileBuffer& source, int64_t offset, int64_t length) {
  // A self-copy, a closed stream on either side or a length of zero or less changes nothing.
  if (&source == this || !stream_ || !source.stream_ || length <= 0) return;
  source.ReleaseAll();
  ReleaseAll();
  if (offset == 0 && length == source.stream_->Size()) {
    // Whole file: let the kernel copy (or share) the blocks between the two
    // open descriptors; the destination keeps its own exclusively created file.
    int in = source.stream_->Handle(), out = stream_->Handle();
    if (::ftruncate(out, 0) != 0) throw EWriteError("Stream write error");
    loff_t inOff = 0, outOff = 0;
    int64_t left = length;
    bool ok = true;
    while (left > 0) {
      // Each call is capped at 1 GiB; short counts loop on, and EINTR is retried.
      ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      // Zero means no more input; the ftruncate below still sets the full length.
      if (n == 0) break;
      left -= n;
    }
    if (::ftruncate(out, static_cast<off_t>(length)) != 0) throw EWriteError("Stream write error");
    size_ = length;
    if (ok) return;
    ChunkCopy(source, 0, length);  // no kernel copy on this file system
    return;
  }
  // Partial copies with a negative offset are ignored.
  if (offset < 0) return;
  ChunkCopy(source, offset, length);
}
