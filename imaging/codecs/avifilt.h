// AVI frames (module avifilt). For now the format descriptor: AVI files are
// recognised by content and read by their extension only, from files; the
// video decoder joins this module later.
#pragma once

#include "imaging/io/ioformat.h"

extern const TLXFormatDescriptor AviFormat;
