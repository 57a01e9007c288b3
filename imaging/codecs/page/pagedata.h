// The image data of one page, as the PostScript and PDF writers embed it
// (module pagedata): the rows of a bilevel image as stored (1 = white), its
// CCITT coding, RGB rows of a color image, and its JPEG and LZW codings.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/lxprogress.h"

class TLXBitmap;
class TIOParamsVals;

// Bytes in one stored row of a bilevel image of this width.
int64_t BilevelRowBytes(int width);

// The rows of an lx1g image, each BilevelRowBytes, joined top to bottom.
// Reports Trunc(row * 100 / height) after each row.
std::vector<uint8_t> BilevelRows(TLXBitmap& image, TProgressRec& progress);

// The rows of an lx1g image as stored through the Group 4 (group4) or Group 3
// two-dimensional row encoder (fill order 1) and the closing call. The
// encoders take 1 for black, so the image is coded with its colors exchanged:
// decode it with BlackIs1 true. A short write sets progress.Aborting.
std::vector<uint8_t> CcittImageData(TLXBitmap& image, bool group4, TProgressRec& progress);

// One row of an lx24RGB image in red, green, blue order (3 * width bytes).
void RgbRow(TLXBitmap& image, int y, uint8_t* out);

// The JPEG writer's datastream for the image with these parameters; components
// receives the number of components it holds (1 for gray, 4 for CMYK and
// YCCK, else 3).
std::vector<uint8_t> JpegImageData(TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress, int& components);

// The image's rows (bilevel as stored, color in RGB order) through the TIFF
// LZW compression hook of the parameters, then its closing call. Empty when
// the parameters hold no hook.
std::vector<uint8_t> LzwImageData(TLXBitmap& image, TIOParamsVals& params);
