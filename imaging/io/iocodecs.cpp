#include "imaging/io/iocodecs.h"

#include <exception>
#include <map>
#include <new>
#include <string>

#include "imaging/io/ioformats.h"
#include "imaging/model/lxprogress.h"

namespace {

// Codecs that tests stand in for others, by type code; every other code
// runs its descriptor's procedures.
std::map<int, TIOCodecProcs>& Overrides() {
  static std::map<int, TIOCodecProcs> overrides;
  return overrides;
}

TIOCodecProcs ProcsOf(int fileType) {
  const std::map<int, TIOCodecProcs>& overrides = Overrides();
  if (const auto it = overrides.find(fileType); it != overrides.end()) return it->second;
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  return f != nullptr ? TIOCodecProcs{f->Read, f->Write} : TIOCodecProcs{};
}

// Runs a codec; whatever it throws ends the call as a failure with the
// error's text as the reason.
void RunCodec(TIOCodecProc proc, TIOCodecCall& call) {
  try {
    proc(call);
  } catch (const std::bad_alloc&) {
    call.Progress.Abort("out of memory");
  } catch (const std::exception& e) {
    call.Progress.Abort(e.what());
  } catch (...) {
    call.Progress.Abort("unexpected error in the codec");
  }
}

}  // namespace

TIOCodecProcs& IOCodecProcs(int fileType) {
  std::map<int, TIOCodecProcs>& overrides = Overrides();
  if (const auto it = overrides.find(fileType); it != overrides.end()) return it->second;
  return overrides[fileType] = ProcsOf(fileType);
}

void IOReadFormat(int fileType, TIOCodecCall& call) {
  const TIOCodecProc read = ProcsOf(fileType).Read;
  if (read != nullptr)
    RunCodec(read, call);
  else
    call.Progress.Abort("reading " + LXFormatName(fileType) + " files is not supported");
}

void IOWriteFormat(int fileType, TIOCodecCall& call) {
  const TIOCodecProc write = ProcsOf(fileType).Write;
  if (write != nullptr)
    RunCodec(write, call);
  else
    call.Progress.Abort("writing " + LXFormatName(fileType) + " files is not supported");
}
