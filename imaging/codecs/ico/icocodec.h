// Icon and cursor codec (module icocodec): reads one image of an ICO or CUR
// file (AND mask or alpha bytes as transparency, PNG-coded entries through the
// PNG reader, "BM" files through the BMP reader) and writes icon files holding
// the image at several sizes and bit counts.
#pragma once

#include "imaging/io/ioformat.h"

#include <cstdint>

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOCodecCall;

// At least 23 bytes; header reserved 0, type 1 (icon) or 2 (cursor), a
// non-zero image count; every directory entry with reserved byte 0, a
// non-zero resource size and an image offset not below the end of that
// entry. The position is restored.
bool IsIcoStream(TLXStream& stream);
bool IsCurStream(TLXStream& stream);

// The directory's image count (0 when the header cannot be read). The
// position is restored.
int IcoImageCount(TLXStream& stream);

// Reads image ICO_ImageIndex of the icon at the stream's position. An index
// outside the directory reads nothing and leaves Aborting clear. mask
// (in/out): unless skipMask, transparency is returned in an 8-bit mask (0 =
// transparent), allocated with new when none is passed and deleted (set null)
// when every pixel is opaque. paramsOnly fills params only. Failure sets
// progress.Aborting.
void ReadIcoStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipMask, TLXMask*& mask,
                   TProgressRec& progress, bool paramsOnly);
// The same for image CUR_ImageIndex of a cursor; the mask is returned even
// when it is fully opaque.
void ReadCurStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool skipMask, TLXMask*& mask,
                   TProgressRec& progress, bool paramsOnly);

// Writes an icon of count images; image k is bitmap (lx24RGB or lx1g)
// resampled to sizes[k] and stored at bitCounts[k] bits (0: from
// SamplesPerPixel / BitsPerSample; 1, 4, 8, 32 as given; anything else 24).
struct TIOICOSize;
void WriteIcoStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, const int32_t* bitCounts,
                    const TIOICOSize* sizes, int count, TProgressRec& progress);

// I/O component glue (file type table rows 6 and 7).
void IOReadIco(TIOCodecCall& call);
void IOReadCur(TIOCodecCall& call);
void IOWriteIco(TIOCodecCall& call);

extern const TLXFormatDescriptor IcoFormat;
extern const TLXFormatDescriptor CurFormat;
