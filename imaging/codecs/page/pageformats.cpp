/*
 * Adapts the PostScript and PDF page writers to the I/O component and describes both formats for
 * lookup and option parsing. Each entry point first checks and converts the bitmap, then hands the
 * stream, bitmap, parameters and progress to its writer. The PostScript path also picks the
 * encapsulated form from the file name. Options store compression codes in the parameters, and
 * page size choices are copied into both formats' paper fields.
 */
#include "imaging/codecs/page/pageformats.h"

#include <string>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/page/pdfwrite.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"

namespace {

// The writers take lx1g or lx24RGB only.
bool PreparePage(TIOCodecCall& call) {
  TLXBitmap& bitmap = call.Bitmap;
  // An empty bitmap, or one with a side of zero or less, aborts the call before anything is
  // written.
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
  // Lower-cases ASCII letters only, so "PAGE.EPS" matches, while names shorter than four
  // characters never do.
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

namespace {
// JPEG-coded pages follow the JPEG quality.
const TLXFormatOption kPsOptions[] = {
    {
        .Name = "ps-compression",
        .Min = 0,
        .Max = 5,
        // Photos: colour pages JPEG-coded unless asked otherwise.
        .Default = 3,
        .Help = "PostScript data [3]: 0 run-length; 1 bilevel CCITT G4, color run-length;\n"
                "2 bilevel CCITT G3 2D, color run-length; 3 color JPEG; 4, 5 run-length",
        .Apply = [](TIOParamsVals& p, int v) { p.PS_Compression = static_cast<uint8_t>(v); },
    },
    JpegQualityOption,
};
const TLXFormatOption kPdfOptions[] = {
    {
        .Name = "pdf-compression",
        .Min = 0,
        .Max = 5,
        .Default = 4,
        .Help = "PDF data [4]: 0 none; 1 bilevel run-length; 2 bilevel CCITT G4;\n"
                "3 bilevel CCITT G3 2D; 4 bilevel G3 2D, color JPEG; 5 LZW\n"
                "(color is stored uncompressed for 0 to 3; --color bw gives bilevel pages)",
        .Apply = [](TIOParamsVals& p, int v) { p.PDF_Compression = static_cast<uint8_t>(v); },
    },
    JpegQualityOption,
};

// The page is set for both page formats, as a combined document may be either.
void PageChoices(const TLXWriteChoices& c, TIOParamsVals& p) {
  // Both sides must be positive; otherwise the paper sizes already in the parameters stay.
  if (c.PaperWidth > 0 && c.PaperHeight > 0) {
    p.PS_PaperWidth = p.PDF_PaperWidth = c.PaperWidth;
    p.PS_PaperHeight = p.PDF_PaperHeight = c.PaperHeight;
  }
}
}  // namespace

// Only a writer is set, so this descriptor gives no way to read either format.
const TLXFormatDescriptor PsFormat = {
    .Code = lxftPS,
    .Name = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .SaveExtensions = "ps;eps",
    .Write = IOWritePs,
    .Options = kPsOptions,
    .ApplyChoices = &PageChoices,
};

const TLXFormatDescriptor PdfFormat = {
    .Code = lxftPDF,
    .Name = "Adobe PDF",
    .Extensions = "PDF",
    .SaveExtensions = "pdf",
    .Write = IOWritePdf,
    .Options = kPdfOptions,
    .ApplyChoices = &PageChoices,
};
