// Metafile formats (module metaformats): the two content tests that file type
// recognition uses and the descriptors. Metafiles are drawn by the record
// player in imaging/platform (metafile.h) through TLumivexIO::LoadMetafile.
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

extern const TLXFormatDescriptor WmfFormat;
extern const TLXFormatDescriptor EmfFormat;
