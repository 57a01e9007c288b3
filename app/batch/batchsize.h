// The size a batch run gives an image: the exact size of the resize
// settings, or a size that fits (a box, a long side, a percentage), never
// larger than the source with ShrinkOnly.
#pragma once

struct TBatchSettings;

// The output size of a w x h image (w, h > 0). False when the image keeps
// its size (no resize asked, nothing to resize to, or an enlargement that
// ShrinkOnly forbids).
bool BatchTargetSize(const TBatchSettings& settings, int w, int h, int& outW, int& outH);
