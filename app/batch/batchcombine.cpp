/*
 * Builds one PostScript or PDF document in memory, adding one page per AddPage call. The
 * constructor opens the document. AddPage codes each page into it. Finish closes it and writes the
 * bytes to a temporary file, then renames that file onto the target. Finish moves the document
 * object out, so the calls must come in the order constructor, pages, then a single Finish.
 */
#include "app/batch/batchcombine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "imaging/codecs/page/pdfwrite.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/iotempfiles.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"

struct TBatchCombiner::TImpl {
  int FileType = lxftPS;
  TIOParamsVals DocParams;
  TLXMemoryStream Ps;  // PostScript pages are written as they come
  std::unique_ptr<TPsDocument> PsDoc;
  std::unique_ptr<TPdfDocument> PdfDoc;
};

int CombineFileType(const std::string& fileName) {
  const std::string ext = LXLowerCase(LXExtractFileExt(fileName));
  if (ext == ".pdf") return lxftPDF;
  if (ext == ".ps") return lxftPS;  // an EPS file holds one page only
  return lxftUnknown;
}

TBatchCombiner::TBatchCombiner(std::string fileName, int fileType, TIOParamsVals& docParams)
    : fileName_(std::move(fileName)), impl_(std::make_unique<TImpl>()) {
  // Any type other than PDF, lxftUnknown included, becomes PostScript.
  impl_->FileType = fileType == lxftPDF ? lxftPDF : lxftPS;
  impl_->DocParams.Assign(docParams);
  if (impl_->FileType == lxftPDF)
    impl_->PdfDoc = BeginPdfDocument();
  else
    impl_->PsDoc = BeginPsDocument(impl_->Ps, impl_->DocParams);
}

TBatchCombiner::~TBatchCombiner() = default;

bool TBatchCombiner::AddPage(TLXBitmap& image, TIOParamsVals& params, std::string& reason) {
  if (image.IsEmpty() || image.Width() <= 0 || image.Height() <= 0) {
    reason = "no image to add";
    return false;
  }
  TLXBitmap copy;
  TLXBitmap* page = &image;
  // Pages are coded only as 1-bit gray or 24-bit RGB. Any other format is converted on a copy, so
  // the caller's image keeps its own format.
  if (image.PixelFormat() != lx1g && image.PixelFormat() != lx24RGB) {
    copy.Assign(&image);
    copy.SetPixelFormat(lx24RGB);
    page = &copy;
  }
  bool aborting = false;
  std::string why;
  TProgressRec progress;
  // The page coder reports failure through these pointers, not through a return value.
  progress.Aborting = &aborting;
  progress.Reason = &why;
  if (impl_->FileType == lxftPDF)
    AddPdfPage(*impl_->PdfDoc, *page, params, progress);
  else
    AddPsPage(*impl_->PsDoc, impl_->Ps, *page, progress, params);
  if (aborting) {
    reason = why.empty() ? "the page could not be coded" : why;
    return false;
  }
  // Only coded pages are counted, and Finish refuses a document with none.
  ++pages_;
  return true;
}

bool TBatchCombiner::Finish(std::string& reason) {
  if (pages_ == 0) {
    reason = "no page to write";
    return false;
  }
  TLXMemoryStream pdf;
  TLXMemoryStream* out = &impl_->Ps;
  if (impl_->FileType == lxftPDF) {
    EndPdfDocument(std::move(impl_->PdfDoc), pdf, impl_->DocParams);
    out = &pdf;
  } else {
    EndPsDocument(std::move(impl_->PsDoc), impl_->Ps);
  }
  std::string temp;
  const int fd = IOCreateTempBeside(fileName_, temp);
  if (fd >= 0) {
    const uint8_t* p = out->Data().data();
    size_t left = out->Data().size();
    bool ok = true;
    // Keeps writing after a partial write and retries after EINTR. A zero-byte write counts as a
    // failure, so the loop cannot spin.
    while (ok && left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else p += n, left -= static_cast<size_t>(n);
    }
    // A failing close can mean the data never reached the file, so it fails the write too.
    if (::close(fd) != 0) ok = false;
    // The target is replaced only once the complete temporary file is in place.
    if (ok && std::rename(temp.c_str(), fileName_.c_str()) == 0) {
      IOForgetTemp(temp);
      return true;
    }
    // errno here comes from whichever of write, close or rename failed last.
    reason = std::string("cannot write \"") + fileName_ + "\": " + std::strerror(errno);
    ::unlink(temp.c_str());
    IOForgetTemp(temp);
    return false;
  }
  reason = std::string("cannot create \"") + fileName_ + "\": " + std::strerror(errno);
  return false;
}
