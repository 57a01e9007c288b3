// The colour mode of a job: the pixel conversion with its log line, the
// depth it is written at, and the fields that depend on the output format.
#pragma once

#include <optional>
#include <string>

#include "app/batch/conversionjob.h"

class TLumivexView;
class TIOParamsVals;
struct TIOICOSize;
struct TPageOptions;

// Black and white and the gray modes: an RGB colour profile does not fit
// what is written.
bool IsGrayMode(TColorMode mode);

// Converts the view's image to the mode and sets the depth fields of params
// (BitsPerSample, SamplesPerPixel). Returns the log line ("" for Unchanged,
// which converts and sets nothing).
std::string ConvertColor(TColorMode mode, TLumivexView& dest, TIOParamsVals& params);

// What the output format needs to know of the job's choices: the colour
// mode with its depth, the size the size step gave (when it ran) and the page.
TLXWriteChoices WriteChoices(TColorMode mode, const std::optional<TIOICOSize>& size, const TPageOptions& pages);
