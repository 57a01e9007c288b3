// The size a batch run gives an image: the exact size of the size rule, or a
// size that fits (a box, a long side, a percentage), never larger than the
// source with ShrinkOnly.
#pragma once

struct TSizeRule;

// The output size of a w x h image (w, h > 0). False when the image keeps
// its size (no size rule, nothing to resize to, or an enlargement that
// ShrinkOnly forbids).
bool BatchTargetSize(const TSizeRule& rule, int w, int h, int& outW, int& outH);
