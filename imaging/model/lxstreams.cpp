/*
 * Implements a read-ahead reader, a read-only view of caller memory and a temporary file stream.
 * The reader keeps its own position and serves bytes from a vector that Fill reloads by seeking
 * the source to that position, so the source's own position is left wherever the last refill put
 * it. It records the source's size once at construction, so data appended later is not seen. The
 * temporary stream creates its file in a helper and hands the descriptor and name to the file
 * stream base, which owns and closes the descriptor.
 */
#include "imaging/model/lxstreams.h"

#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "imaging/model/lxbitmap.h"

// --- TLXBufferedReadStream ----------------------------------------------------------

TLXBufferedReadStream::TLXBufferedReadStream(TLXStream& source, int bufferSize) : source_(source) {
  size_ = source.Size();
  pos_ = source.Position();
  // A buffer of at least 1 byte gives Fill room to read; a bufferSize of 0 becomes 1.
  buffer_.resize(static_cast<size_t>(std::max(bufferSize, 1)));
  Fill();
}

void TLXBufferedReadStream::Fill() {
  next_ = 0;
  filled_ = 0;
  // A position at or past the recorded size leaves the buffer empty, and Read then returns 0.
  if (pos_ < 0 || pos_ >= size_) return;
  source_.Seek(pos_, soFromBeginning);
  int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer_.size()), size_ - pos_);
  filled_ = source_.Read(buffer_.data(), want);
  if (filled_ < 0) filled_ = 0;
}

int64_t TLXBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // For example, with a 4096-byte buffer, a read of 10000 bytes with 6000 left grows the buffer to
  // 6000 and refills it. With only 3000 left, the buffer stays at 4096.
  if (count > static_cast<int64_t>(buffer_.size())) {
    // Enlarge only as far as the data left can fill, so a bogus count allocates nothing.
    int64_t wanted = std::min(count, size_ - pos_);
    if (wanted > static_cast<int64_t>(buffer_.size())) {
      buffer_.resize(static_cast<size_t>(wanted));
      Fill();
    }
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && pos_ < size_) {
    if (next_ >= filled_) {
      Fill();
      if (filled_ == 0) break;  // the source ended early
    }
    // Each copy is limited by what the caller still wants, what the buffer still holds and what
    // the recorded size allows.
    int64_t n = std::min({count - done, filled_ - next_, size_ - pos_});
    std::memcpy(out + done, buffer_.data() + next_, static_cast<size_t>(n));
    next_ += n;
    pos_ += n;
    done += n;
  }
  return done;
}

int64_t TLXBufferedReadStream::Write(const void*, int64_t) {
  throw EWriteError("TLXBufferedReadStream cannot write!");
}

void TLXBufferedReadStream::SetSize(int64_t) {
  throw EWriteError("TLXBufferedReadStream cannot write!");
}

int64_t TLXBufferedReadStream::Seek(int64_t offset, int origin) {
  int64_t p;
  switch (origin) {
    case soFromBeginning: p = offset; break;
    case soFromCurrent: p = pos_ + offset; break;
    case soFromEnd: p = size_ + offset; break;
    default: return pos_;
  }
  // Seeking to the current position keeps the buffered bytes without a refill.
  if (p < 0 || p == pos_) return pos_;
  pos_ = p;
  Fill();
  return pos_;
}

// --- TLXMemStream --------------------------------------------------------------------

TLXMemStream::TLXMemStream(const void* memory, int64_t size)
    : memory_(static_cast<const uint8_t*>(memory)), size_(memory && size > 0 ? size : 0) {}

int64_t TLXMemStream::Read(void* buffer, int64_t count) {
  int64_t avail = size_ - pos_;
  if (count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(count, avail);
  std::memcpy(buffer, memory_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

// Returning 0 makes WriteBuffer raise EWriteError for any non-empty write.
int64_t TLXMemStream::Write(const void*, int64_t) { return 0; }

int64_t TLXMemStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == soFromCurrent ? pos_ : origin == soFromEnd ? size_ : 0;
  int64_t p = base + offset;
  if (p >= 0) pos_ = p;
  return pos_;
}

void TLXMemStream::SetSize(int64_t) {}

// --- TLXTmpStream --------------------------------------------------------------------

namespace {

std::pair<int, std::string> CreateTempFile() {
  std::string dir = LXDefTempPath;
  // An empty setting falls back to $TMPDIR, then /tmp. A failure to create that folder is ignored
  // because mkostemp then fails and raises.
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows up below
  }
  if (dir.back() != '/') dir += '/';
  std::string name = dir + "lumivexXXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(errno));
  // mkostemp replaced the X's in name in place, so name is the real path that the destructor
  // unlinks.
  return {fd, name};
}

}  // namespace

TLXTmpStream::TLXTmpStream() : TLXTmpStream(CreateTempFile()) {}

TLXTmpStream::TLXTmpStream(std::pair<int, std::string> created) : TLXFileStream(created.first, created.second) {}

// The file is unlinked while still open; the base destructor closes it afterwards, and the data is
// freed at that close.
TLXTmpStream::~TLXTmpStream() { ::unlink(FileName().c_str()); }
