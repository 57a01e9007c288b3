// The camera table: the values of each camera, keyed by make and model (or
// Canon's raw width, Phase One's raw height), and the complementary-color
// coefficients of four-color sensors.
#pragma once

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// Sets the values of the first entry that matches the state's make, model
// and raw size. Entries whose data layout has no loader here leave it empty.
void ApplyCameraTable(TRawState& s);

// Coefficients of a CMYG sensor from the complementary-color table.
void ComplementaryCoefficients(TRawState& s);

}  // namespace lxraw
