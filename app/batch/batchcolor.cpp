/*
 * Converts a view's image to a colour mode and fills in the depth fields that the writer and the
 * output format read. kColorChoices gives each mode its written depth and log line. ChoiceOf maps
 * a mode onto that table. ConvertColor runs the pixel conversion and copies the depth into params.
 * WriteChoices passes the same depth, with the size and paper, to the format.
 */
#include "app/batch/batchcolor.h"

#include <iterator>

#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"
#include "imaging/processing/lumivexproc.h"
#include "imaging/view/lumivexview.h"

namespace {

// What a colour mode writes (Unchanged has no entry).
struct TColorChoice {
  int BitsPerSample;
  int SamplesPerPixel;
  int BitsPerPixel;
  bool Invalidate;
  const char* LogLine;
};
// The rows follow the mode values starting at 1, and the switch in ConvertColor pairs each mode
// with its row, so a reordering would change both.
constexpr TColorChoice kColorChoices[] = {
    {1, 1, 1, false, "Converting to black & white ordered ..."},
    {4, 1, 4, true, "Converting to 16 shades of gray ..."},
    {8, 1, 8, true, "Converting to 256 shades of gray ..."},
    {4, 1, 4, true, "Converting to 16 colors ..."},
    {8, 1, 8, true, "Converting to 256 colors ..."},
    {8, 3, 24, true, "Converting to 24 bit  ..."},
    {8, 4, 32, true, "Converting to 32 bit  ..."},
};

const TColorChoice* ChoiceOf(TColorMode mode) {
  // Enum value 1 gives index 0, the black and white row, and value 3 gives the third row. A value
  // below 1 or past the last row gives nullptr.
  const int i = static_cast<int>(mode) - 1;
  return i >= 0 && i < static_cast<int>(std::size(kColorChoices)) ? &kColorChoices[i] : nullptr;
}

}  // namespace

bool IsGrayMode(TColorMode mode) {
  return mode == TColorMode::BW || mode == TColorMode::Gray16 || mode == TColorMode::Gray256;
}

std::string ConvertColor(TColorMode mode, TLumivexView& dest, TIOParamsVals& params) {
  const TColorChoice* c = ChoiceOf(mode);
  if (c == nullptr) return "";
  TLumivexProc& proc = dest.Proc();
  switch (mode) {
    case TColorMode::BW: proc.ConvertToBWOrdered(); break;
    // The image is made gray first, so the 16-colour reduction picks only gray shades.
    case TColorMode::Gray16: proc.ConvertToGray(); proc.ConvertTo(16, false); break;
    case TColorMode::Gray256: proc.ConvertToGray(); proc.ConvertTo(256, false); break;
    case TColorMode::Colors16: proc.ConvertTo(16, false); break;
    case TColorMode::Colors256: proc.ConvertTo(256, false); break;
    case TColorMode::TrueColor: proc.ConvertTo24Bit(); break;
    default: break;
  }
  params.BitsPerSample = c->BitsPerSample;
  params.SamplesPerPixel = c->SamplesPerPixel;
  // Only the black and white row skips Update.
  if (c->Invalidate) dest.Update();
  return c->LogLine;
}

TLXWriteChoices WriteChoices(TColorMode mode, const std::optional<TIOICOSize>& size, const TPageOptions& pages) {
  TLXWriteChoices c;
  // A mode with no row leaves Color and BitsPerPixel at the defaults of TLXWriteChoices.
  if (const TColorChoice* choice = ChoiceOf(mode)) {
    c.Color = mode;
    c.BitsPerPixel = choice->BitsPerPixel;
  }
  if (size) {
    c.Sized = true;
    c.Width = size->Width;
    c.Height = size->Height;
  }
  c.PaperWidth = pages.PaperWidth;
  c.PaperHeight = pages.PaperHeight;
  return c;
}
