// The PDF 1.4 writer (module pdfwrite): one image per page, scaled to fit the
// page and anchored at its top-left corner. A document is built in memory
// (begin, add a page any number of times) and written whole by the end step,
// so nothing reaches the stream before it.
#pragma once

#include <memory>
#include <vector>

#include "imaging/codecs/page/pdfobjects.h"
#include "imaging/model/lxprogress.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;

struct TPdfDocument {
  // Every indirect object in creation order (numbers 1, 2, ...); owns nothing.
  std::vector<TLXPDFObject*> Objects;
  std::vector<std::unique_ptr<TLXPDFDictionaryObject>> Pages;
  std::vector<std::unique_ptr<TLXPDFStreamObject>> Images;
  std::vector<std::unique_ptr<TLXPDFStreamObject>> Contents;
  std::unique_ptr<TLXPDFDictionaryObject> Resources;
  std::unique_ptr<TLXPDFDictionaryObject> Catalog;
  std::unique_ptr<TLXPDFDictionaryObject> PageTree;
  std::unique_ptr<TLXPDFDictionaryObject> Info;

  // Appends obj to the object list and gives it its number.
  void AddObject(TLXPDFObject& obj);
};

// The catalog (object 1) and the shared resources dictionary (object 2).
std::unique_ptr<TPdfDocument> BeginPdfDocument();

// Adds the image (lx1g or lx24RGB) as the next page: image XObject, content
// stream and page dictionary. Sets BitsPerSample and SamplesPerPixel in params
// (and PDF_Compression 4 to 3 for a bilevel image). A coder failure sets
// progress.Aborting and leaves the document as it was.
void AddPdfPage(TPdfDocument& doc, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress);

// Adds the page tree and the information dictionary, writes the whole file
// (header, objects, cross-reference table, trailer) and frees the document.
void EndPdfDocument(std::unique_ptr<TPdfDocument> doc, TLXStream& stream, TIOParamsVals& params);

// The three steps for one page.
void WritePdfStream(TLXStream& stream, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress);
