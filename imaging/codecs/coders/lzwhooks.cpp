#include "imaging/io/iolzwhooks.h"

#include "imaging/codecs/coders/giflzw.h"
#include "imaging/codecs/coders/tifflzw.h"

// Constant-initialised with the library's coders, so they are installed before
// any start-up code runs (and the references keep the coders linked in from
// the static library).
constinit TLXSetting<TGIFLZWDecompFunc> GifLzwDecompressHook{&GifLzwDecompress};
constinit TLXSetting<TGIFLZWCompFunc> GifLzwCompressHook{&GifLzwCompress};
constinit TLXSetting<TTIFFLZWDecompFunc> TiffLzwDecompressHook{&TiffLzwDecompress};
constinit TLXSetting<TTIFFLZWCompFunc> TiffLzwCompressHook{&TiffLzwCompress};
