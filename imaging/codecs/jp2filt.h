// JPEG 2000 codec (module jp2filt). For now: the content tests that file
// type recognition uses; the reader and writer join this module later.
#pragma once

#include "imaging/io/ioformat.h"

class TLXStream;

// JP2 file: the first 12 bytes are the signature box (length 12, type
// "jP  ", content 0D 0A 87 0A). The position is restored.
bool IsJp2Stream(TLXStream& stream);
// Code stream: the first 4 bytes are FF 4F FF 51 (SOC, SIZ). The position is restored.
bool IsJ2kStream(TLXStream& stream);

extern const TLXFormatDescriptor Jp2Format;
extern const TLXFormatDescriptor J2kFormat;
