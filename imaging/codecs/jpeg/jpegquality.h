// The quality a JPEG file was written with, estimated from its quantization
// tables: the quality 1..100 whose scaled standard tables (JPEG Annex K, the
// usual encoder scaling) lie closest to the file's.
#pragma once

#include <cstdint>

// luma and chroma: 64 steps each in natural (row-major) order; chroma may be
// nullptr (one-component files). Returns 1..100, or 0 without a luma table.
int JpegEstimateQuality(const uint16_t* luma, const uint16_t* chroma);
