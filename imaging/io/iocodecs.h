// The call record every codec entry takes, and the dispatch that runs the
// reader or writer of a file type. The dispatch is the one place where a
// codec's exceptions are caught: they end the call through Aborting, with
// the error's text as the reason. A format without a reader or writer reads
// or writes nothing and fails with a reason.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/model/lxmask.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TProgressRec;

struct TIOCodecCall {
  TLXStream& Stream;
  TLXBitmap& Bitmap;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  // Reading: bytes of image data from the stream's position.
  int64_t Size = 0;
  // Reading: fill the parameters only; the image stays as it is.
  bool ParamsOnly = false;
  // Reading: transparency the reader returns (the caller turns it into the
  // alpha channel). Writing: transparency handed to the writer.
  std::unique_ptr<TLXMask> Mask{};
};

// Lends a reader's raw mask out-parameter for one call and hands what the
// reader put there to the call record, also when the reader throws:
//   ReadTgaStream(..., TMaskSlot(call.Mask), ...);
class TMaskSlot {
 public:
  explicit TMaskSlot(std::unique_ptr<TLXMask>& owner) : owner_(owner), raw_(owner.release()) {}
  ~TMaskSlot() { owner_.reset(raw_); }
  TMaskSlot(const TMaskSlot&) = delete;
  TMaskSlot& operator=(const TMaskSlot&) = delete;
  operator TLXMask*&() { return raw_; }

 private:
  std::unique_ptr<TLXMask>& owner_;
  TLXMask* raw_;
};

using TIOCodecProc = void (*)(TIOCodecCall& call);

// The reader and writer of one file type.
struct TIOCodecProcs {
  TIOCodecProc Read = nullptr;
  TIOCodecProc Write = nullptr;
};

// The procedures a file type runs: its descriptor's, unless a test stood
// other ones in through this reference (which stays in force until the test
// writes the saved procedures back). Only tests call this, while no I/O runs
// on other threads.
TIOCodecProcs& IOCodecProcs(int fileType);

// Reads or writes the format of fileType. Codes without a codec set
// Aborting through the progress record and touch nothing.
void IOReadFormat(int fileType, TIOCodecCall& call);
void IOWriteFormat(int fileType, TIOCodecCall& call);
