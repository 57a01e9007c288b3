#include "imaging/io/iodetect.h"

#include <algorithm>
#include <vector>

#include "imaging/io/ioformats.h"
#include "imaging/io/ioregistry.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"

namespace {

constexpr int kHeadSize = 128;

struct TRankedTest {
  int Rank;
  int Code;
  TLXContentTestProc Test;
};

// Every format's content tests in detection order, gathered once.
const std::vector<TRankedTest>& RankedTests() {
  static const std::vector<TRankedTest> tests = [] {
    std::vector<TRankedTest> t;
    for (const TLXFormatDescriptor* f : LXFormats())
      for (const TLXContentTest& c : f->Tests)
        if (c.Test != nullptr) t.push_back({c.Rank, f->Code, c.Test});
    std::stable_sort(t.begin(), t.end(), [](const TRankedTest& a, const TRankedTest& b) { return a.Rank < b.Rank; });
    return t;
  }();
  return tests;
}

bool RunTest(TLXStream& stream, int64_t start, const TLXDetectHead& head, TLXContentTestProc test) {
  stream.SetPosition(start);
  const bool hit = test(stream, head);
  stream.SetPosition(start);
  return hit;
}

int DetectFromStart(TLXStream& stream, int64_t start, int& result) {
  uint8_t bytes[kHeadSize] = {};
  TLXDetectHead head;
  head.Size = stream.Size();
  head.Avail = LXReadUpTo(stream, bytes, kHeadSize);
  head.Bytes = bytes;
  stream.SetPosition(start);

  const std::vector<TRankedTest>& tests = RankedTests();
  size_t i = 0;
  for (; i < tests.size() && tests[i].Rank < LXDetectRankRegistry; ++i)
    if (RunTest(stream, start, head, tests[i].Test)) return result = tests[i].Code;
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
    if (RunTest(stream, start, head, tests[i].Test)) return result = tests[i].Code;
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
