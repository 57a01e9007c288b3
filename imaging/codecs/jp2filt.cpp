#include "imaging/codecs/jp2filt.h"

#include <cstdint>
#include <cstring>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsJp2Stream(TLXStream& stream) {
  static const uint8_t kSignature[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  TLXStreamPosGuard guard(stream);
  uint8_t h[12];
  return LXReadUpTo(stream, h, 12) == 12 && std::memcmp(h, kSignature, 12) == 0;
}

bool IsJ2kStream(TLXStream& stream) {
  static const uint8_t kSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};
  TLXStreamPosGuard guard(stream);
  uint8_t h[4];
  return LXReadUpTo(stream, h, 4) == 4 && std::memcmp(h, kSignature, 4) == 0;
}

// --- format descriptors -----------------------------------------------------------------
// Recognised by content; the reader and writer are not part of the library yet.

namespace {
bool IsJp2Signature(TLXStream& stream, const TLXDetectHead&) { return IsJp2Stream(stream); }
bool IsJ2kSignature(TLXStream& stream, const TLXDetectHead&) { return IsJ2kStream(stream); }
}  // namespace

const TLXFormatDescriptor Jp2Format = {
    .Code = lxftJP2,
    .Name = "JPEG2000",
    .Extensions = "JP2",
    .SaveExtensions = "jp2",
    .DialogPages = ioppJ2000,
    .ParamsOnlyRead = true,
    .Tests = {{15, &IsJp2Signature}},
};

const TLXFormatDescriptor J2kFormat = {
    .Code = lxftJ2K,
    .Name = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .SaveExtensions = "j2k;jpc;j2c",
    .DialogPages = ioppJ2000,
    .ParamsOnlyRead = true,
    .Tests = {{16, &IsJ2kSignature}},
};
