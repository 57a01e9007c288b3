// PBM/PGM/PPM codec (module pnmfilt). For now: the header token reader and
// the content test that file type recognition uses; the reader and writer
// join this module later.
#pragma once

#include "imaging/io/ioformat.h"

#include <string>

class TLXStream;

// Longest token or comment kept; longer runs are still consumed, the rest
// dropped, so a header of garbage cannot make the reader allocate without bound.
constexpr size_t PnmTokenMax = 1024;

// Skips bytes until an ASCII letter, digit or "#". A "#" gives "#" plus the
// rest of its line (up to CR or LF, which is consumed) with surrounding
// blanks trimmed; otherwise the run of letters and digits, the byte ending it
// consumed. At the end of the stream: "".
std::string ReadPnmToken(TLXStream& stream);

// Up to 501 tokens, comments skipped: "P1".."P6", then width and height both
// above 0 (and, except for P1 and P4, one more token, not checked).
// The position is restored.
bool IsPnmStream(TLXStream& stream);

extern const TLXFormatDescriptor PnmFormat;
