/*
 * Recognises a file type from the first bytes of a stream, and for files also weighs the
 * extension. DetectFromStart reads one shared head of up to 128 bytes, then runs the descriptors'
 * content tests by priority, with the registry's user tests between the stronger tests and the
 * Late ones; the first test that answers true decides. DetectFileType puts a buffered file stream
 * under that and then applies the extension's descriptor.
 */
#include "imaging/io/iodetect.h"

#include <vector>

#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int kHeadSize = 128;

// Rewinds before and after each test, so every test starts at the same place whatever the previous
// one read.
bool RunTest(TLXStream& stream, int64_t start, const TLXDetectHead& head, TLXContentTestProc test) {
  stream.SetPosition(start);
  const bool hit = test(stream, head);
  stream.SetPosition(start);
  return hit;
}

// Unknown content never matches, so the zero-filled unused slots of ClaimsContent and
// AcceptsContent never claim an unrecognised file.
bool Holds(const int (&codes)[2], int code) {
  return code != lxftUnknown && (codes[0] == code || codes[1] == code);
}

int DetectFromStart(TLXStream& stream, int64_t start, int& result) {
  uint8_t bytes[kHeadSize] = {};
  TLXDetectHead head;
  head.Size = stream.Size();
  head.Avail = LXReadUpTo(stream, bytes, kHeadSize);
  head.Bytes = bytes;
  stream.SetPosition(start);

  // The tests arrive sorted by priority, so i stops at the first Late test and the third loop
  // resumes from there.
  const std::vector<TLXOrderedTest> tests = LXDetectionOrder();
  size_t i = 0;
  for (; i < tests.size() && tests[i].Test.Priority < TLXDetectPriority::Late; ++i)
    if (RunTest(stream, start, head, tests[i].Test.Test)) return result = tests[i].Code;
  // Formats registered by users of the library (built-in placeholders answer false).
  for (int r = 0; r < FormatRegistryCount(); ++r) {
    TIOFormatEntry* e = FormatRegistryEntry(r);
    if (e->TestProc == nullptr) continue;
    stream.SetPosition(start);
    const bool hit = e->TestProc(stream, e->FileType);
    stream.SetPosition(start);
    if (hit) return result = e->FileType;
  }
  for (; i < tests.size(); ++i)
    if (RunTest(stream, start, head, tests[i].Test.Test)) return result = tests[i].Code;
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
  const TLXFormatDescriptor* named = entry != nullptr ? LXFindFormat(entry->FileType) : nullptr;
  // For example, TIFF content under an extension whose descriptor lists TIFF in ClaimsContent
  // takes that descriptor's code before any extension check.
  if (named != nullptr && Holds(named->ClaimsContent, content)) content = named->Code;
  if (!checkExtension || content == lxftUnknown) return content;
  // With checking, recognised content under an unregistered extension still gives unknown.
  if (entry == nullptr) return lxftUnknown;
  if (named != nullptr && Holds(named->AcceptsContent, content)) return named->Code;
  return content == entry->FileType ? content : lxftUnknown;
}
