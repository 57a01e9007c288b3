#include "imaging/codecs/wbmpfilt.h"

const TLXFormatDescriptor WbmpFormat = {
    .Code = lxftWBMP,
    .Name = "Wireless Bitmap",
    .Extensions = "WBMP",
    .SaveExtensions = "wbmp",
    .ParamsOnlyRead = true,
};
