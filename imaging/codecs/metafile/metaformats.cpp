#include "imaging/codecs/metafile/metaformats.h"

#include <cstdint>

#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"

bool IsEmfStream(TLXStream& stream) {
  TLXStreamPosGuard guard(stream);
  uint8_t h[100];
  if (LXReadUpTo(stream, h, sizeof h) < 44) return false;
  return LXGetDWordLE(h) == 1 && LXGetDWordLE(h + 40) == 0x464D4520;
}

bool IsWmfStream(TLXStream& stream) {
  constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
  TLXStreamPosGuard guard(stream);
  uint8_t h[20];
  if (LXReadUpTo(stream, h, 20) != 20) return false;
  const int64_t headerAt = guard.Start() + (LXGetDWordLE(h) == kPlaceableKey ? 22 : 0);
  stream.SetPosition(headerAt);
  uint8_t m[18];
  if (LXReadUpTo(stream, m, 18) != 18) return false;
  return LXGetWordLE(m) == 1 && LXGetWordLE(m + 2) == 9 && LXGetWordLE(m + 16) == 0;
}

// --- format descriptors -----------------------------------------------------------------
// Metafiles are read from files only, by TLumivexIO::LoadMetafile; they have
// no stream reader.

namespace {
bool IsWmfSignature(TLXStream& stream, const TLXDetectHead&) { return IsWmfStream(stream); }
bool IsEmfSignature(TLXStream& stream, const TLXDetectHead&) { return IsEmfStream(stream); }
}  // namespace

const TLXFormatDescriptor WmfFormat = {
    .Code = lxftWMF,
    .Name = "Windows Metafile",
    .Extensions = "WMF",
    .FileOnly = true,
    .Tests = {{19, &IsWmfSignature}},
};

const TLXFormatDescriptor EmfFormat = {
    .Code = lxftEMF,
    .Name = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .FileOnly = true,
    .Tests = {{20, &IsEmfSignature}},
};
