// Opaque byte blocks the parameter record keeps for the codecs that read and
// write them: an embedded ICC profile, TIFF image annotations and the EXIF maker
// note (a small little-endian IFD image). The record only needs to fill, empty,
// copy and free them; their layout belongs to the codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TLXDataBlock {
 public:
  // Replaces the content with a copy of length bytes of data.
  void LoadFromBuffer(const void* data, size_t length);
  void Clear() { data_.clear(); }
  bool IsEmpty() const { return data_.empty(); }
  size_t Size() const { return data_.size(); }
  const uint8_t* Data() const { return data_.data(); }
  // Direct access for codecs that build the block in place.
  std::vector<uint8_t>& Bytes() { return data_; }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Assign(const TLXDataBlock& source) { data_ = source.data_; }

 private:
  std::vector<uint8_t> data_;
};

// An ICC color profile as embedded in a file.
class TLXICCProfile : public TLXDataBlock {};
// TIFF image annotations (tag 32932), kept as stored.
class TLXImagingAnnot : public TLXDataBlock {};
// The EXIF maker note: entry count, 12-byte entries and their out-of-line data,
// little-endian, offsets relative to the block.
class TLXTagData : public TLXDataBlock {};
