// One PostScript or PDF document with a page per converted input (the
// batch run's --combine): pages are added in input order and the document
// is put in place only when complete, so a failed run leaves no partial file.
#pragma once

#include <memory>
#include <string>

class TLXBitmap;
class TIOParamsVals;

class TBatchCombiner {
 public:
  // fileType: lxftPS or lxftPDF (PostScript for anything but PDF). docParams
  // gives the document-wide fields (title, information, PostScript paper).
  TBatchCombiner(std::string fileName, int fileType, TIOParamsVals& docParams);
  ~TBatchCombiner();
  TBatchCombiner(const TBatchCombiner&) = delete;
  TBatchCombiner& operator=(const TBatchCombiner&) = delete;

  const std::string& FileName() const { return fileName_; }
  int Pages() const { return pages_; }

  // Adds the image (any pixel format) as the next page with the page fields
  // of params. False with a reason when its coding failed: the document is
  // then as it was before the call.
  bool AddPage(TLXBitmap& image, TIOParamsVals& params, std::string& reason);

  // Writes the document to a temporary file beside the target and renames it
  // into place. False with a reason (nothing left behind) when that fails or
  // no page was added.
  bool Finish(std::string& reason);

 private:
  struct TImpl;
  std::string fileName_;
  int pages_ = 0;
  std::unique_ptr<TImpl> impl_;
};

// The file type a combined document's name asks for: lxftPDF for ".pdf",
// lxftPS for ".ps", else lxftUnknown (compared in any case; EPS holds one page only).
int CombineFileType(const std::string& fileName);
