// The colour mode of a job: the pixel conversion with its log line, the
// depth it is written at, and the fields that depend on the output format.
#pragma once

#include <optional>
#include <string>

#include "app/batch/conversionjob.h"

class TLumivexView;
class TIOParamsVals;
struct TIOICOSize;

// Black and white and the gray modes: an RGB colour profile does not fit
// what is written.
bool IsGrayMode(TColorMode mode);

// Converts the view's image to the mode and sets the depth fields of params
// (BitsPerSample, SamplesPerPixel). Returns the log line ("" for Unchanged,
// which converts and sets nothing).
std::string ConvertColor(TColorMode mode, TLumivexView& dest, TIOParamsVals& params);

// The fields of params that depend on the output format: the icon's bit
// count (by the mode) and size (what the size step gave, when it ran), the
// colour space of a gray JPEG, and JPEG 2000's colour space and depth.
void ApplyFormatColorFields(TColorMode mode, int destType, const std::optional<TIOICOSize>& icoSize,
                            TIOParamsVals& params);
