// PCX and DCX codec (module pcxcodec): reads PCX images of 1 bit, 2 and 4
// bits packed, 16 colors in four bit planes, 8 bits with the trailing 256-color
// palette and 24 bits in three planes, run-length coded or not; writes 1, 4,
// 8 and 24 bits. DCX containers are read by page and written by inserting a
// page into a new or existing container.
#pragma once

#include "imaging/io/ioformat.h"

#include <cstdint>

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOCodecCall;

// DCX container magic (987,654,321) and its largest page table.
constexpr uint32_t DcxMagic = 0x3ADE68B1;
constexpr int DcxMaxPages = 1024;

// Reads one PCX starting at the stream's position; size is the number of
// bytes from the header to the end of the image (the 256-color palette is the
// last 768 of them). paramsOnly fills params only. Bad or truncated data sets
// progress.Aborting (rows decoded so far stay); no exception leaves for bad data.
void ReadPcxStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress, int64_t size);

// Writes bitmap as a PCX from the stream's position: BitsPerSample 1 gives
// 1 bit, else BitsPerSample x SamplesPerPixel picks 4, 8 or 24 bits (any other
// product is written as 24 bits). PCX_Compression non-zero codes the rows.
void WritePcxStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The first 4 bytes are the DCX magic and every offset of the page table
// (up to 1,024 entries, ended by a zero entry or by the end of the data) is
// below the stream size. The position is restored.
bool IsDcxStream(TLXStream& stream);
// Number of offsets in the page table (0 when not a DCX). The position is restored.
int DcxPageCount(TLXStream& stream);

// Reads page DCX_ImageIndex (clamped to the pages present; the image index
// fields receive the page read). Not a DCX, or no page: Aborting.
void ReadDcxStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

// The stream (from its start) is empty or a DCX: the container is rebuilt
// with the image, coded as PCX, inserted before the old page DCX_ImageIndex
// (appended when it equals the page count, left out when larger). Anything
// else, or a failed page, sets Aborting and leaves the stream as it was.
void WriteDcxStream(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The I/O component's calls (file types 4 PCX and 19 DCX).
void IOReadPcx(TIOCodecCall& call);
void IOWritePcx(TIOCodecCall& call);
void IOReadDcx(TIOCodecCall& call);
void IOWriteDcx(TIOCodecCall& call);

extern const TLXFormatDescriptor PcxFormat;
extern const TLXFormatDescriptor DcxFormat;
