// TIFF codec (module tiffread): the content tests that file type recognition
// uses, the reader of one page and the writer (new file or appended page).
#pragma once

#include "imaging/io/ioformat.h"

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;

// Reads page TIFF_ImageIndex of the TIFF at the stream's position into bitmap
// (null: only the page count is produced). imageCount receives the number of
// pages. thumbnail: refuse pages wider or taller than 400 pixels. noAlpha: never
// build an alpha mask. relativeOffsets: offsets count from the stream's
// position (false: from 0). alphaMask (in/out) as in the BMP reader. paramsOnly:
// copy tags, decode nothing. params may be null. Failure sets progress.Aborting
// with a reason; layouts the reader does not decode (unknown compression,
// photometric interpretation, sample format or depth) are refused that way.
// Does not throw: an error becomes the reason.
void ReadTiffStream(TLXBitmap* bitmap, TLXStream& stream, int& imageCount, bool thumbnail, bool noAlpha,
                    bool relativeOffsets, TLXMask*& alphaMask, bool paramsOnly, TProgressRec& progress,
                    TIOParamsVals* params);

// Number of pages of the TIFF at the stream's position (0 when unreadable).
int TiffPageCount(TLXStream& stream);

// The EXIF thumbnail decoder (TExifThumbnailPageDecoder, imaging/metadata/exif.h),
// installed there when the library starts: page `page` of the TIFF at the
// stream's position (offsets from there) read as a thumbnail (no page above
// 400 x 400, no alpha mask, true color unless bilevel, orientation left as
// stored). False when the read fails; the image is then to be discarded.
bool TiffDecodeExifThumbnail(TLXStream& tiff, int page, TLXBitmap& image);

// Writes bitmap (null: tags only) as a TIFF page: a new file at the stream's
// position, or with append set a page added to the chain of the TIFF the
// stream holds. Returns the number of pages the file now holds. params is
// in/out (the writer normalises some fields); TIFF_Compression 9 writes
// Deflate. Failure sets progress.Aborting with a reason; does not throw.
int WriteTiffStream(TLXStream& stream, bool append, TLXBitmap* bitmap, TProgressRec& progress,
                    TIOParamsVals& params);

// More than 8 bytes; "II" with a first-IFD offset below the stream size, or
// "MM" with the big-endian offset below the size and byte 8 not 0xBA.
// The position is restored.
bool IsTiffStream(TLXStream& stream);

// Reads IFD 0 of the TIFF at the position and tells camera raw files that
// are TIFF-structured from plain TIFF: a DNG version tag (50706, BYTE x 4),
// a CFA or linear-raw photometric interpretation (32803, 34892), or SubIFDs
// plus a TIFF/EP id (330 and 37398) with a main image below 200 x 200
// (a thumbnail in front of the sensor data). The position is restored.
bool IsCameraRawTiff(TLXStream& stream);

struct TIOCodecCall;
// Reader glue of the I/O dispatch (file type 1): page TIFF_ImageIndex, offsets
// from the stream's position, alpha returned in call.Mask.
void IOReadTiff(TIOCodecCall& call);

extern const TLXFormatDescriptor TiffFormat;
