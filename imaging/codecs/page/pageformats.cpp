#include "imaging/codecs/page/pageformats.h"

#include <string>

#include "imaging/codecs/page/pdfwrite.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"

namespace {

// The writers take lx1g or lx24RGB only.
bool PreparePage(TIOCodecCall& call) {
  TLXBitmap& bitmap = call.Bitmap;
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    call.Progress.Abort("no image to write");
    return false;
  }
  if (bitmap.PixelFormat() != lx1g && bitmap.PixelFormat() != lx24RGB) bitmap.SetPixelFormat(lx24RGB);
  return true;
}

bool EndsWithEps(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".eps";
}

}  // namespace

void IOWritePs(TIOCodecCall& call) {
  if (!PreparePage(call)) return;
  WritePsStream(call.Stream, call.Bitmap, call.Params, call.Progress, EndsWithEps(call.Params.FileName));
}

void IOWritePdf(TIOCodecCall& call) {
  if (!PreparePage(call)) return;
  WritePdfStream(call.Stream, call.Bitmap, call.Params, call.Progress);
}

const TLXFormatDescriptor PsFormat = {
    .Code = lxftPS,
    .Name = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .SaveExtensions = "ps;eps",
    .Write = IOWritePs,
};

const TLXFormatDescriptor PdfFormat = {
    .Code = lxftPDF,
    .Name = "Adobe PDF",
    .Extensions = "PDF",
    .SaveExtensions = "pdf",
    .Write = IOWritePdf,
};
