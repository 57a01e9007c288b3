#include "imaging/io/iodetect.h"

#include <cstring>
#include <memory>

#include "imaging/codecs/icofilt.h"
#include "imaging/codecs/jp2filt.h"
#include "imaging/codecs/jpegfilt.h"
#include "imaging/codecs/lxtgafil.h"
#include "imaging/codecs/metafilt.h"
#include "imaging/codecs/pcxfilter.h"
#include "imaging/codecs/pngfilt.h"
#include "imaging/codecs/pnmfilt.h"
#include "imaging/codecs/tiffilt.h"
#include "imaging/io/ioregistry.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int kHeadSize = 128;

// The first n bytes of the head as zero-terminated text.
std::string HeadText(const uint8_t* head, int64_t avail, int n) {
  std::string s;
  for (int i = 0; i < n && i < avail && head[i] != 0; ++i) s.push_back(static_cast<char>(head[i]));
  return s;
}

// Camera RAW identification by content belongs to the camera RAW codec; until
// that codec is built no stream is recognised as camera RAW by content alone
// (TIFF-structured RAW files are still recognised by DetectFileType).
bool CameraRawContentTest(TLXStream&) { return false; }

int DetectFromStart(TLXStream& stream, int64_t start, int& result) {
  const int64_t size = stream.Size();
  uint8_t head[kHeadSize] = {};
  const int64_t avail = LXReadUpTo(stream, head, kHeadSize);
  stream.SetPosition(start);
  const std::string text5 = HeadText(head, avail, 5);

  if (size > 12 && text5 == "JFIF") return result = lxftJPEG;
  if (size > 13 && avail >= 3 && std::memcmp(head, "GIF", 3) == 0) return result = lxftGIF;
  if (size > 12 && text5 == "PCX2") return result = lxftPCX;
  if (size > 4 && HeadText(head, avail, 4) == "PCX") return result = lxftPCX;
  if (size > 14 && avail >= 2 && head[0] == 'B' && head[1] == 'M') return result = lxftBMP;
  if (size > 128 && avail >= 2 && head[0] == 10 && head[1] <= 5) return result = lxftPCX;
  if (size > 12 && text5 == "TIFF") return result = lxftTIFF;
  if (IsTiffStream(stream) && !IsCameraRawTiff(stream)) return result = lxftTIFF;
  if (size > 8 && IsPngStream(stream)) return result = lxftPNG;
  if (IsIcoStream(stream)) return result = lxftICO;
  if (IsCurStream(stream)) return result = lxftCUR;
  if (IsTgaStream(stream)) return result = lxftTGA;
  if (IsPnmStream(stream)) return result = lxftPXM;
  if (FindJpegStart(stream) >= 0) return result = lxftJPEG;
  if (IsJp2Stream(stream)) return result = lxftJP2;
  if (IsJ2kStream(stream)) return result = lxftJ2K;
  if (avail >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0)
    return result = lxftAVI;
  if (IsDcxStream(stream)) return result = lxftDCX;
  if (IsWmfStream(stream)) return result = lxftWMF;
  if (IsEmfStream(stream)) return result = lxftEMF;
  for (int i = 0; i < FormatRegistryCount(); ++i) {
    TIOFormatEntry* e = FormatRegistryEntry(i);
    if (e->TestProc == nullptr) continue;
    stream.SetPosition(start);
    const bool hit = e->TestProc(stream, e->FileType);
    stream.SetPosition(start);
    if (hit) return result = e->FileType;
  }
  if (result == lxftUnknown && CameraRawContentTest(stream)) result = lxftRAW;
  return result;
}

}  // namespace

int DetectStreamType(TLXStream& stream) {
  int result = lxftUnknown;
  try {
    TLXStreamPosGuard guard(stream);
    DetectFromStart(stream, guard.Start(), result);
  } catch (...) {
    // Detection never raises: an error ends it with what was found so far.
  }
  return result;
}

int DetectFileType(const std::string& fileName, bool checkExtension) {
  if (fileName.empty()) return lxftUnknown;
  int content = lxftUnknown;
  try {
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream buffered(file, 8192);
    content = DetectStreamType(buffered);
  } catch (...) {
    content = lxftUnknown;
  }
  const TIOFormatEntry* entry = FindFormatByExtension(LXExtractFileExt(fileName));
  // Many camera raw files are TIFF-structured.
  if (entry != nullptr && entry->FileType == lxftRAW && content == lxftTIFF) content = lxftRAW;
  if (!checkExtension || content == lxftUnknown) return content;
  if (entry == nullptr) return lxftUnknown;
  // Icons and cursors may be named either way.
  const bool iconFamily = [](int t) { return t == lxftICO || t == lxftCUR; }(content);
  if (iconFamily && (entry->FileType == lxftICO || entry->FileType == lxftCUR)) return entry->FileType;
  return content == entry->FileType ? content : lxftUnknown;
}
