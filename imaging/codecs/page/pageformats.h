// PostScript and PDF output (module pageformats): the format descriptors and the
// I/O component's writers. Both formats are written, never read; the
// writers themselves are pswrite and pdfwrite.
#pragma once

#include "imaging/io/ioformat.h"

struct TIOCodecCall;

// Convert the image to lx24RGB unless it is lx1g or lx24RGB, then write one
// page. The PostScript writer writes Encapsulated PostScript when the
// parameters' file name ends in ".eps".
void IOWritePs(TIOCodecCall& call);
void IOWritePdf(TIOCodecCall& call);

extern const TLXFormatDescriptor PsFormat;
extern const TLXFormatDescriptor PdfFormat;
