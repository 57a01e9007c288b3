// Lossless JPEG sensor data (ITU-T T.81 process 14: SOF3, DHT, SOS) as
// cameras store it: the components interleaved along a row, the first
// samples of a row predicted from the first ones of the row above (2048 on
// the first row), every other sample from the one a component count before.
#pragma once

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// Decodes the stream at the data offset into the raw rows (RawWidth samples
// each, or Canon's three column slices), maps each value through the curve
// (identity when empty) and multiplies it by 4. The masked columns left of
// the visible area (Canon's left margin) set the black level.
void LoadLosslessJpeg(TRawState& s, const TRawData& d, TProgressRec& progress);

}  // namespace lxraw
