// Stream wrappers shared by the codecs: a read-ahead reader over another stream,
// a read-only view of a caller's memory block and a self-deleting temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/model/lxstream.h"

// Reads another stream through a buffer. The source is not owned; its own position
// moves as the buffer is refilled, so read it only through the wrapper while it exists.
class TLXBufferedReadStream : public TLXStream {
 public:
  // Takes the source's size and current position and fills the buffer from there.
  TLXBufferedReadStream(TLXStream& source, int bufferSize);
  TLXBufferedReadStream(const TLXBufferedReadStream&) = delete;
  TLXBufferedReadStream& operator=(const TLXBufferedReadStream&) = delete;

  // Copies up to count bytes, stopping at the end of the source.
  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError "TLXBufferedReadStream cannot write!".
  int64_t Write(const void* buffer, int64_t count) override;
  // soFromEnd adds offset to the size, as for every stream; a position before the
  // start or an unknown origin leaves the position. Refills the buffer when it moves.
  int64_t Seek(int64_t offset, int origin) override;
  // The source's size when the wrapper was created.
  int64_t Size() override { return size_; }
  // Raises the same exception as Write.
  void SetSize(int64_t newSize) override;

  int BufferSize() const { return static_cast<int>(buffer_.size()); }

 private:
  void Fill();

  TLXStream& source_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t filled_ = 0;  // bytes of buffer_ holding data from pos_ onwards at fill time
  int64_t next_ = 0;    // index of the next unread byte
};

// Presents a caller's memory block as a read-only stream positioned at 0.
// The block is neither owned nor reallocated and must outlive the stream.
class TLXMemStream : public TLXStream {
 public:
  TLXMemStream(const void* memory, int64_t size);

  int64_t Read(void* buffer, int64_t count) override;
  // Writes nothing and returns 0.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return size_; }
  // Does nothing.
  void SetSize(int64_t newSize) override;

  const uint8_t* Memory() const { return memory_; }

 private:
  const uint8_t* memory_;
  int64_t size_;
  int64_t pos_ = 0;
};

// A new, uniquely named read/write file ("lumivex" + random suffix) in LXDefTempPath,
// or in $TMPDIR or /tmp when that is empty; created exclusively and deleted on destruction.
// Raises EFCreateError when the file cannot be created.
class TLXTmpStream : public TLXFileStream {
 public:
  TLXTmpStream();
  ~TLXTmpStream() override;

 private:
  explicit TLXTmpStream(std::pair<int, std::string> created);
};
