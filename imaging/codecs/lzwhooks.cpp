#include "imaging/codecs/lzwhooks.h"

// Constant-initialised, so they are null before any start-up code installs a coder.
TGIFLZWDecompFunc GifLzwDecompressHook = nullptr;
TGIFLZWCompFunc GifLzwCompressHook = nullptr;
TTIFFLZWDecompFunc TiffLzwDecompressHook = nullptr;
TTIFFLZWCompFunc TiffLzwCompressHook = nullptr;
