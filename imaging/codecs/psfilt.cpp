#include "imaging/codecs/psfilt.h"

const TLXFormatDescriptor PsFormat = {
    .Code = lxftPS,
    .Name = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .SaveExtensions = "ps;eps",
};

const TLXFormatDescriptor PdfFormat = {
    .Code = lxftPDF,
    .Name = "Adobe PDF",
    .Extensions = "PDF",
    .SaveExtensions = "pdf",
};
