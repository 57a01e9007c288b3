// The stream base every codec reads from and writes to, with a file stream
// and a growable memory stream. Positions and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/model/lxtypes.h"

class EStreamError : public ELXException {
 public:
  using ELXException::ELXException;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum TLXSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TLXStream {
 public:
  virtual ~TLXStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; soFromEnd adds offset to the size. Returns the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t p) { Seek(p, soFromBeginning); }
  // Bytes left between the position and the end.
  int64_t Remaining();

  // Whole-buffer forms: raise EReadError / EWriteError on a short transfer.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (count 0: the whole source from its start).
  int64_t CopyFrom(TLXStream& source, int64_t count);

  // Little helpers for codecs; the Try forms return false at the end of data.
  bool TryReadByte(uint8_t& b) { return Read(&b, 1) == 1; }
  uint8_t ReadByte();
  uint16_t ReadWordLE();
  uint32_t ReadDWordLE();
  uint16_t ReadWordBE();
  uint32_t ReadDWordBE();
  void WriteByte(uint8_t b) { WriteBuffer(&b, 1); }
  void WriteWordLE(uint16_t v);
  void WriteDWordLE(uint32_t v);
  void WriteWordBE(uint16_t v);
  void WriteDWordBE(uint32_t v);
};

enum TLXFileMode { fmOpenRead, fmOpenReadWrite, fmCreate };

// A file on disk. fmOpenRead denies nothing on this platform; fmCreate creates or truncates.
class TLXFileStream : public TLXStream {
 public:
  TLXFileStream(const std::string& fileName, TLXFileMode mode);
  // Opens an already created descriptor (taken over and closed by the stream).
  TLXFileStream(int fd, const std::string& fileName);
  ~TLXFileStream() override;
  TLXFileStream(const TLXFileStream&) = delete;
  TLXFileStream& operator=(const TLXFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
  std::string fileName_;
};

// A growable memory block owned by the stream.
class TLXMemoryStream : public TLXStream {
 public:
  TLXMemoryStream() = default;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;

  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};
