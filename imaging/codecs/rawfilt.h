// Camera RAW codec (module rawfilt). For now the format descriptor; the
// decoder and the identification by content join this module later.
#pragma once

#include "imaging/io/ioformat.h"

extern const TLXFormatDescriptor RawFormat;
