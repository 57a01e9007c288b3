/*
 * Copies the job's per-format writing options into the parameter set of one destination format,
 * and copies a given paper size into both the PostScript and the PDF paper fields; a key absent
 * from FormatOptions leaves that parameter as it was.
 */
#include "app/batch/formatoptions.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/batch/batchtexts.h"
#include "app/batch/conversionjob.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioparams.h"

void ApplyFormatOptions(const TConversionJob& job, int destType, TIOParamsVals& params) {
  // Looks a key up in FormatOptions and gives nullopt when it is absent, so each setter below runs
  // only for options the job names.
  auto option = [&job](const std::string& name) -> std::optional<int> {
    const auto it = job.FormatOptions.find(name);
    return it == job.FormatOptions.end() ? std::nullopt : std::optional<int>(it->second);
  };
  if (destType == lxftTIFF) {
    if (const auto index = option("tiff-compression")) {
      // The option holds a choice index, not a compression code; a negative code from
      // TIFFCompressionOfIndex leaves TIFF_Compression unchanged.
      const int code = TIFFCompressionOfIndex(*index);
      if (code >= 0) params.TIFF_Compression = static_cast<uint8_t>(code);
    }
  }
  if (destType == lxftPNG) {
    if (const auto level = option("png-compression")) params.PNG_Compression = *level;
    if (const auto filter = option("png-filter")) params.PNG_Filter = static_cast<uint8_t>(*filter);
  }
  if (destType == lxftJPEG) {
    if (const auto quality = option("jpeg-quality")) params.JPEG_Quality = *quality;
  }
  if (destType == lxftPS || destType == lxftPDF) {
    if (const auto ps = option("ps-compression")) params.PS_Compression = static_cast<uint8_t>(*ps);
    if (const auto pdf = option("pdf-compression")) params.PDF_Compression = static_cast<uint8_t>(*pdf);
    // JPEG pages follow the JPEG quality too.
    if (const auto quality = option("jpeg-quality")) params.JPEG_Quality = *quality;
  }
}

void ApplyPaper(const TPageOptions& pages, TIOParamsVals& params) {
  // Both sides must be above zero; a zero or negative side keeps the paper fields the writers
  // already have.
  if (pages.PaperWidth > 0 && pages.PaperHeight > 0) {
    params.PS_PaperWidth = params.PDF_PaperWidth = pages.PaperWidth;
    params.PS_PaperHeight = params.PDF_PaperHeight = pages.PaperHeight;
  }
}
