// The PostScript Level 2 writer (module pswrite): one image per page, scaled
// to fit the page and anchored at its top-left corner, data as ASCII base-85
// text (run-length, CCITT Group 4 / Group 3 2D or JPEG coded underneath).
// A document is written in three steps on one seekable stream: begin, add a
// page (any number of times), end; the header's page count is rewritten
// with each page.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;

// Encapsulated PostScript: the one page's bounding box in points.
struct TPsBoundingBox {
  int Left = 0, Bottom = 0, Right = 0, Top = 0;
};

struct TPsDocument {
  int64_t PagesLinePos = 0;  // start of the "%%Pages: " line
  int64_t EndOfPages = 0;    // end of the last page: the next page or the trailer goes there
};

// Writes the header. With eps, the first line names EPSF-3.0 and the
// bounding box is eps's (the caller adds exactly one page).
std::unique_ptr<TPsDocument> BeginPsDocument(TLXStream& stream, TIOParamsVals& params,
                                             const TPsBoundingBox* eps = nullptr);

// Adds the image (lx1g or lx24RGB) as the next page. Sets BitsPerSample and
// SamplesPerPixel in params from the image's format. A short write of coded
// data or a JPEG failure sets progress.Aborting.
void AddPsPage(TPsDocument& doc, TLXStream& stream, TLXBitmap& image, TProgressRec& progress,
               TIOParamsVals& params);

// Writes the trailer; the record is freed.
void EndPsDocument(std::unique_ptr<TPsDocument> doc, TLXStream& stream);

// The three steps for one page. eps: an Encapsulated PostScript file whose
// bounding box is the fitted image.
void WritePsStream(TLXStream& stream, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress,
                   bool eps = false);

// "ddd mmm dd hh:nn:ss yyyy" of the local time now (English names).
std::string PsCreationDate();
