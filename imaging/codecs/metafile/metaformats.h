// Metafile formats (module metaformats): the two content tests that file type
// recognition uses, the reader and the descriptors. Metafiles are drawn by the
// record player in imaging/platform (metafile.h).
#pragma once

#include "imaging/io/ioformat.h"

class TLXStream;

// At least 44 bytes; uint32 record type 1 at offset 0 and the signature
// " EMF" (0x464D4520) at offset 40. The position is restored.
bool IsEmfStream(TLXStream& stream);
// A metafile header (after an optional 22-byte placeable header with key
// 0x9AC6CDD7) of type 1, header size 9 words and no parameters. A stream too
// short for the reads fails. The position is restored.
bool IsWmfStream(TLXStream& stream);

// Draws a WMF or EMF file (which one, by content) at call.Width x call.Height
// (-1 for a side: from the file, the aspect kept; 0: nothing is read) over
// call.Background, sides beyond 16000 scaled down; with call.WithAlpha, what
// the drawing leaves untouched becomes transparent.
void IOReadMetafile(TIOFileReadCall& call);

extern const TLXFormatDescriptor WmfFormat;
extern const TLXFormatDescriptor EmfFormat;
