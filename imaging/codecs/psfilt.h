// PostScript and PDF writers (module psfilt). For now the format descriptors
// only: both formats are written, never read, and the writers join this module later.
#pragma once

#include "imaging/io/ioformat.h"

extern const TLXFormatDescriptor PsFormat;
extern const TLXFormatDescriptor PdfFormat;
