/*
 * Provides the texts and index tables behind the batch window's choice lists, with small helpers
 * for the log's wording and for output extensions.
 */
#include "app/batch/batchtexts.h"

std::string AddTrailingBackslash(const std::string& path) {
  // Only '/' counts as the separator.
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ColorCountText(int bits) {
  switch (bits) {
    case 1: return "2";
    case 2: return "4";
    case 3: return "8";
    case 4: return "16";
    case 5: return "32";
    case 6: return "64";
    case 7: return "128";
    case 8: return "256";
    case 16: return "65,536";
    case 24: return "16 Million";
    case 32: return "32 Million";
    default: return "Unknown";
  }
}

// The order is the list's item index, so an entry cannot move without changing what each index
// means.
const char* const BatchColorNames[BatchColorCount] = {"Black and White", "16 Shades of Gray", "256 Shades of Gray",
                                                      "16 Colors",       "256 Colors",        "True Color",
                                                      "32 Bit"};

const char* const BatchTIFFCompressionItems[BatchTIFFCompressionCount] = {
    "TIFF_UNCOMPRESSED", "TIFF_CCITT1D", "TIFF_G3FAX1D", "TIFF_G3FAX2D", "TIFF_G4FAX", "TIFF_LZW", "TIFF_PACKBITS"};

int JPEGQualityOfIndex(int index) {
  if (index < 0 || index >= BatchJPEGQualityCount) return -1;
  if (index == 0) return 0;
  // Index 1 gives 5 and index 6 gives 10; index 7 gives (7 - 4) * 5 = 15, and index 24 gives 100.
  if (index <= 6) return index + 4;  // 5 .. 10
  return (index - 4) * 5;            // 15 .. 100
}

const char* const BatchFilterNames[BatchFilterCount] = {"None",    "Triangle", "Hermite", "Bell",
                                                        "Spline",  "Lanczos3", "Mitchell", "Nearest",
                                                        "Linear",  "FastLinear", "Bilinear", "Bicubic"};

const TBatchOutputType BatchOutputTypes[BatchOutputTypeCount] = {
    {"JPEG files (*.jpg)", "*.jpg"}, {"Bitmap files (*.bmp)", "*.bmp"}, {"PNG files (*.png)", "*.png"},
    {"TIF Files (*.tif)", "*.tif"},  {"GIF Files (*.gif)", "*.gif"},    {"PCX Files (*.pcx)", "*.pcx"},
    {"TGA Files (*.tga)", "*.tga"},  {"WMF Files (*.wmf)", "*.wmf"},    {"ICO Files (*.ico)", "*.ico"},
    {"WebP Files (*.webp)", "*.webp"}, {"AVIF Files (*.avif)", "*.avif"}, {"HEIC Files (*.heic)", "*.heic"},
    {"JPEG XL Files (*.jxl)", "*.jxl"}};

std::string MaskExtension(const std::string& mask) {
  const size_t dot = mask.find_last_of('.');
  const size_t slash = mask.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return "";
  return mask.substr(dot);
}

std::string WarningLine(const std::string& file, const std::string& warning) {
  return file + ": warning: " + warning;
}
