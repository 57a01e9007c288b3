#include "imaging/io/iocodecs.h"

#include <exception>
#include <new>
#include <string>

#include "imaging/io/ioformats.h"
#include "imaging/model/lxprogress.h"

namespace {

constexpr int kCodes = lxftRawPixels + 1;

// The codec procedures of every type code, taken from the format list.
struct TCodecTable {
  TIOCodecProcs Procs[kCodes];
  TCodecTable() {
    for (const TLXFormatDescriptor* f : LXFormats())
      if (f->Code > 0 && f->Code < kCodes) Procs[f->Code] = {f->Read, f->Write};
  }
};

TCodecTable& Table() {
  static TCodecTable table;
  return table;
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
  static TIOCodecProcs none;
  if (fileType < 0 || fileType >= kCodes) {
    none = {};
    return none;
  }
  return Table().Procs[fileType];
}

void IOReadFormat(int fileType, TIOCodecCall& call) {
  TIOCodecProc read = IOCodecProcs(fileType).Read;
  if (read != nullptr)
    RunCodec(read, call);
  else
    call.Progress.Abort("reading " + LXFormatName(fileType) + " files is not supported");
}

void IOWriteFormat(int fileType, TIOCodecCall& call) {
  TIOCodecProc write = IOCodecProcs(fileType).Write;
  if (write != nullptr)
    RunCodec(write, call);
  else
    call.Progress.Abort("writing " + LXFormatName(fileType) + " files is not supported");
}
