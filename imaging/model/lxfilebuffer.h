// Temporary file holding the raster of an lxFile image buffer. Regions of
// the file are "mapped" into heap copies: read from the file when mapped
// with read access, written back when released with write access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"

class TLXFileStream;

class TLXFileBuffer {
 public:
  TLXFileBuffer();
  ~TLXFileBuffer();  // releases every region (errors ignored) and deletes the file
  TLXFileBuffer(const TLXFileBuffer&) = delete;
  TLXFileBuffer& operator=(const TLXFileBuffer&) = delete;

  // Creates "IMG-XXXXXXXX.tmp" exclusively in the temporary directory and sets
  // its size. Returns false on any failure (nothing is left behind then).
  bool Create(int64_t size);
  // Releases all regions, closes and deletes the file.
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  int64_t Size() const { return size_; }

  // Maps length bytes at offset into a new heap block (read from the file when
  // access holds lxaRead, zeros otherwise). File errors raise EStreamError.
  uint8_t* Map(int64_t offset, int64_t length, TLXAccess access);
  // Releases the region of that block, writing it back when it was mapped with
  // lxaWrite. Unknown blocks are ignored.
  void Release(uint8_t* block);
  // Releases every region, last mapped first.
  void ReleaseAll();
  int RegionCount() const { return static_cast<int>(regions_.size()); }

  // Copies length bytes at offset from source into this file (same offset).
  // The whole file (offset 0, full length) is copied by the kernel in one go.
  void CopyFrom(TLXFileBuffer& source, int64_t offset, int64_t length);

  // The directory temporary files go to (LXDefTempPath, $TMPDIR or /tmp).
  static std::string TempDirectory();

 private:
  struct TRegion {
    int64_t offset;
    int64_t length;
    std::unique_ptr<uint8_t[]> block;
    TLXAccess access;
  };
  std::string fileName_;
  std::unique_ptr<TLXFileStream> stream_;
  int64_t size_ = 0;
  std::vector<TRegion> regions_;

  void ReleaseAt(size_t index);
  void ChunkCopy(TLXFileBuffer& source, int64_t offset, int64_t length);
};
