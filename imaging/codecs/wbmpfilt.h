// Wireless bitmap codec (module wbmpfilt). For now the format descriptor only:
// the format has no signature and its reader and writer join this module later.
#pragma once

#include "imaging/io/ioformat.h"

extern const TLXFormatDescriptor WbmpFormat;
