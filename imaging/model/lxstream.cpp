/*
 * Implements the stream base's helpers on top of the virtual Read, Write and Seek, plus a stream
 * over a POSIX file descriptor and one over a growable byte vector. The helpers (Size, Remaining,
 * whole-buffer transfers, byte-order readers and writers) call only the virtual primitives, so
 * every subclass gets them unchanged. Read and Write report short counts, and the whole-buffer
 * forms turn a short count into EReadError or EWriteError. The memory stream loads and saves files
 * through a file stream.
 */
#include "imaging/model/lxstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The fallback for streams without their own Size seeks to the end to learn the size, then seeks
// back, so the position is the same after the call.
int64_t TLXStream::Size() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

int64_t TLXStream::Remaining() {
  // Clamped at 0 because memory streams allow a position past the end; pos 10 on 4 bytes gives 0,
  // not -6.
  int64_t r = Size() - Position();
  return r < 0 ? 0 : r;
}

void TLXStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 skips Read, so an empty transfer never raises, even at the end of data.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TLXStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TLXStream::CopyFrom(TLXStream& source, int64_t count) {
  // Count 0 means the whole source, so the source is rewound first and its earlier position is
  // ignored.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is capped at 1 MiB. A 3 MiB copy takes three passes, and a 100-byte copy allocates
  // only 100 bytes.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
    // ReadBuffer raises if the source runs short, so a normal return always equals count.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

uint8_t TLXStream::ReadByte() {
  uint8_t b;
  ReadBuffer(&b, 1);
  return b;
}
uint16_t TLXStream::ReadWordLE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  // Little-endian: bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t TLXStream::ReadDWordLE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
uint16_t TLXStream::ReadWordBE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  // Big-endian: the same bytes 0x34 0x12 give 0x3412.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
uint32_t TLXStream::ReadDWordBE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
void TLXStream::WriteWordLE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  WriteBuffer(b, 2);
}
void TLXStream::WriteDWordLE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  WriteBuffer(b, 4);
}
void TLXStream::WriteWordBE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  WriteBuffer(b, 2);
}
void TLXStream::WriteDWordBE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  WriteBuffer(b, 4);
}

// --- TLXFileStream -------------------------------------------------------------

TLXFileStream::TLXFileStream(const std::string& fileName, TLXFileMode mode) : fileName_(fileName) {
  // O_CLOEXEC keeps the descriptor out of processes started with exec. The 0644 mode matters only
  // when O_CREAT makes a new file.
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  fd_ = ::open(fileName.c_str(), flags, 0644);
  if (fd_ < 0) {
    // The exception type follows the mode: creation failures raise EFCreateError and all others
    // EFOpenError.
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  }
  struct stat st;
  // A read-only open succeeds on a directory, so fstat rejects it here. The descriptor is closed
  // by hand because a throwing constructor never runs the destructor.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
  }
}

TLXFileStream::TLXFileStream(int fd, const std::string& fileName) : fd_(fd), fileName_(fileName) {}

TLXFileStream::~TLXFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TLXFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // read may return fewer bytes than asked. The loop retries after EINTR and stops at end of
    // file (n == 0), returning the short count.
    ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TLXFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error ends the loop and returns the bytes written so far, which WriteBuffer
      // turns into EWriteError.
      break;
    }
    done += n;
  }
  return done;
}

int64_t TLXFileStream::Seek(int64_t offset, int origin) {
  // Any origin other than current or end is treated as from the beginning.
  int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) {
    // A seek before the start is refused by the system; keep the position.
    return ::lseek(fd_, 0, SEEK_CUR);
  }
  return r;
}

int64_t TLXFileStream::Size() {
  struct stat st;
  // Asks the file system directly instead of using the base seek round trip; a failing fstat reads
  // as size 0.
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

void TLXFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EWriteError("Stream write error");
  // ftruncate does not move the file offset, so a position past a shrunken end is pulled back to
  // the new end.
  if (Position() > newSize) Seek(newSize, soFromBeginning);
}

// --- TLXMemoryStream -------------------------------------------------------------

int64_t TLXMemoryStream::Read(void* buffer, int64_t count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
  // avail is negative when the position is past the end, and such a read returns 0.
  if (count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(count, avail);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TLXMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || pos_ < 0) return 0;
  // Writing past the end grows the vector and zero-fills the gap: at pos 10 on 4 bytes, writing 2
  // bytes gives size 12 with bytes 4..9 zero.
  if (pos_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

int64_t TLXMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == soFromCurrent ? pos_ : origin == soFromEnd ? static_cast<int64_t>(data_.size()) : 0;
  int64_t p = base + offset;
  // A negative target is refused and the position is kept; a target past the end is allowed.
  if (p >= 0) pos_ = p;
  return pos_;
}

void TLXMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  data_.resize(static_cast<size_t>(newSize));
  // The position is clamped so that it never lies beyond a shrunken block.
  if (pos_ > newSize) pos_ = newSize;
}

void TLXMemoryStream::LoadFromFile(const std::string& fileName) {
  TLXFileStream f(fileName, fmOpenRead);
  // The whole file is read at once; ReadBuffer raises if the file is shorter than its reported
  // size.
  data_.resize(static_cast<size_t>(f.Size()));
  f.ReadBuffer(data_.data(), static_cast<int64_t>(data_.size()));
  pos_ = 0;
}

void TLXMemoryStream::SaveToFile(const std::string& fileName) {
  TLXFileStream f(fileName, fmCreate);
  f.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}
