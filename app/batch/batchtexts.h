// Texts and value tables of the batch run: the destination choices the main
// window offers (by item index) and the names the log uses for them.
#pragma once

#include <string>

// The path unchanged when it ends with the path separator, else with one
// appended ("" gives "/").
std::string AddTrailingBackslash(const std::string& path);

// "2" .. "128", "256", "65,536", "16 Million", "32 Million" for a bit depth
// (bits per sample times samples per pixel); "Unknown" for anything else.
std::string ColorCountText(int bits);

// --- destination color (cmbOutputColor) ----------------------------------------
constexpr int BatchColorCount = 7;
// "Black and White" .. "32 Bit", by item index.
extern const char* const BatchColorNames[BatchColorCount];

// --- TIFF compression (cmbTIFF_Compression) ------------------------------------
constexpr int BatchTIFFCompressionCount = 7;
// "TIFF_UNCOMPRESSED" .. "TIFF_PACKBITS", by item index.
extern const char* const BatchTIFFCompressionItems[BatchTIFFCompressionCount];

// --- JPEG quality (cmbJPEG_Quality) ----------------------------------------------
constexpr int BatchJPEGQualityCount = 25;
// 0, 5, 6, 7, 8, 9, 10, 15, 20 .. 100; -1 for a bad index.
int JPEGQualityOfIndex(int index);

// --- resampling filter (cmbFilter) ----------------------------------------------
constexpr int BatchFilterCount = 12;
// "None" .. "Bicubic", in the order of TResampleFilter.
extern const char* const BatchFilterNames[BatchFilterCount];

// --- output type (cmbOutputTypeFilter) ------------------------------------------
// The main window's nine types first, then today's photo formats.
constexpr int BatchOutputTypeCount = 13;
struct TBatchOutputType {
  const char* Description;  // "JPEG files (*.jpg)"
  const char* Mask;         // "*.jpg"
};
extern const TBatchOutputType BatchOutputTypes[BatchOutputTypeCount];
// The extension of a mask, with its dot: "*.jpg" gives ".jpg" ("" without one).
std::string MaskExtension(const std::string& mask);

// The line that reports a reader's warning about a file: "FILE: warning:
// REASON" (the log's line; the command line prints it after "korvel: ").
std::string WarningLine(const std::string& file, const std::string& warning);
