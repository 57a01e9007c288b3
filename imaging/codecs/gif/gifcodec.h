// GIF codec: reads any one image of a GIF87a/GIF89a file with its logical
// screen, color tables, interlacing, transparency, delay, disposal and
// comments, and writes a single-image GIF with one global color table from the
// quantizer, the transparent color from the alpha channel, a graphic control
// and a comment extension. LZW coding goes only through the parameter
// record's GIF LZW hooks.
#pragma once

#include "imaging/io/ioformat.h"

#include <cstdint>
#include <string>

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOCodecCall;

// Reads image GIF_ImageIndex (0-based) of the GIF at the stream's position into
// bitmap and fills params; imageCount receives the number of image descriptors
// in the file (also stored in the image count fields). Unless skipMask, the
// transparent pixels come back as 0 in an 8-bit mask (allocated with new when
// mask is null; deleted and set null when no pixel is transparent; the caller
// owns and deletes a mask that is returned). paramsOnly: headers and tables
// only, bitmap untouched. Failure (not a GIF, no or failing LZW hook, sizes the
// data cannot hold, color indexes past the table) sets progress.Aborting.
void ReadGifStream(TLXStream& stream, TLXBitmap& bitmap, int& imageCount, bool skipMask, TLXMask*& mask,
                   bool paramsOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes bitmap as a complete single-image GIF at the stream's position with
// BitsPerSample bits per pixel (1..8; more is capped at 8). An alpha channel
// makes the last table entry the transparent one. A missing compression hook,
// an image the format cannot hold or a short write sets progress.Aborting.
void WriteGifStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Creates or truncates fileName and writes bitmap into it (WriteGifStream).
void WriteGifFile(const std::string& fileName, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Number of image descriptors in the file; 0 when it does not begin with "GIF"
// or cannot be read.
int GifImageCount(const std::string& fileName);

// The I/O component's GIF calls. Loading composites the frames of an animation
// up to GIF_ImageIndex on a canvas of the logical screen (disposal 2 restores
// the background) and returns the result with its alpha channel; a
// parameters-only call reads the headers of GIF_ImageIndex.
void IOReadGif(TIOCodecCall& call);
void IOWriteGif(TIOCodecCall& call);

extern const TLXFormatDescriptor GifFormat;
