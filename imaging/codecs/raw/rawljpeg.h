// Lossless JPEG sensor data (ITU-T T.81 process 14: SOF3, DHT, SOS) as
// cameras store it: the components interleaved along a row, the first
// samples of a row predicted from the first ones of the row above (2048 on
// the first row), every other sample from the one a component count before.
#pragma once

#include <functional>
#include <vector>

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

struct TLJpegInfo {
  int Width, Height, Components, Precision;
};
using TLJpegHeaderSink = std::function<void(const TLJpegInfo&)>;
// Called after each decoded row with its Width x Components interleaved samples.
using TLJpegRowSink = std::function<void(int row, const std::vector<int>& samples)>;

// Decodes the lossless JPEG at offset at. standardStart: the first row starts
// from 2^(precision - 1) and only predictor 1 is taken (as ITU-T T.81 files
// write it); otherwise the camera convention (2048, predictor ignored).
// onHeader sees the frame before any row is decoded and may throw to refuse it.
void DecodeLosslessJpeg(const TRawData& d, int64_t at, bool standardStart, const TLJpegHeaderSink& onHeader,
                        const TLJpegRowSink& onRow);


// Decodes the stream at the data offset into the raw rows (RawWidth samples
// each, or Canon's three column slices), maps each value through the curve
// (identity when empty) and multiplies it by 4. The masked columns left of
// the visible area (Canon's left margin) set the black level.
void LoadLosslessJpeg(TRawState& s, const TRawData& d, TProgressRec& progress);

}  // namespace lxraw
