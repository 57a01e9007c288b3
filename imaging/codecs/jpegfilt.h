// JPEG codec (module jpegfilt) over libjpeg: the start search that file type
// recognition uses, the reader with DCT scaling and marker keeping, and the
// writer.
#pragma once

#include <cstdint>

#include "imaging/io/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;

// Looks for FF D8 FF starting at each of the 100 positions from the current
// one and returns the absolute position of the first match, or -1.
// The position is restored.
int64_t FindJpegStart(TLXStream& stream);

// Reads one JPEG datastream from the stream's position into bitmap.
// tables: a stream holding abbreviated table data read first (TIFF JPEGTables),
// or null. invertCMYK: Adobe-style inverted CMYK/YCCK data (TIFF passes true).
// readMetadata: parse APP1 (EXIF) and APP13 (IPTC) into params. componentsAreRGB:
// the three components are RGB, not YCbCr. paramsOnly: fill params, leave the
// bitmap untouched. Failure sets progress.Aborting; no exception leaves for bad data.
void ReadJpegStream(TLXStream& stream, TLXStream* tables, TLXBitmap& bitmap, bool invertCMYK, bool readMetadata,
                    bool componentsAreRGB, bool paramsOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes one complete JPEG datastream of bitmap (lx24RGB or lx1g) at the
// stream's position. A failure sets progress.Aborting.
void WriteJpegStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Bytes from the current position to the end of the first EOI marker (or to
// the end of the stream). The position is restored.
int64_t JpegStreamLength(TLXStream& stream);
