// Camera raw sample loaders whose layouts are documented: each reads the
// sensor data at the state's data offset into the image through
// TRawState::PutRaw, scaled toward a white level near 0x4000; samples of
// masked columns (left of the visible area or past its width) set the black
// level to their average. Truncated data raises ERawError.
#pragma once

#include "imaging/codecs/raw/rawstate.h"

namespace lxraw {

// Rows of 1120 bytes, 896 10-bit samples; rows stored even first, then odd.
void LoadPowerShot600(TRawState& s, const TRawData& d, TProgressRec& progress);
// Rows of raw width x 10 / 8 bytes of 10-bit samples.
void LoadA5(TRawState& s, const TRawData& d, TProgressRec& progress);
// 12-bit samples MSB first; raw width counts the bytes of a row.
void LoadPacked12(TRawState& s, const TRawData& d, TProgressRec& progress);
// 12-bit samples MSB first as one stream; compression 34713 skips a byte
// after every ten samples; "E" models below 5000 store even rows first.
void LoadNikonPacked(TRawState& s, const TRawData& d, TProgressRec& progress);
// Rows of raw width 16-bit words (UnpackLittle, UnpackShift).
void LoadUnpacked(TRawState& s, const TRawData& d, TProgressRec& progress);
// One byte per sample, shifted left 6.
void LoadEightBit(TRawState& s, const TRawData& d, TProgressRec& progress);
// Compressed formats whose Huffman tables have no public description: they
// fail with a reason naming the camera.
void LoadCanonCompressed(TRawState& s, const TRawData& d, TProgressRec& progress);
void LoadNikonCompressed(TRawState& s, const TRawData& d, TProgressRec& progress);

}  // namespace lxraw
