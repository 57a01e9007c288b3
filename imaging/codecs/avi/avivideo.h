// AVI frames (module avivideo): the format descriptor (AVI files are recognised
// by content and read by their extension only, from files) and the video
// decoder behind TLumivexIO's OpenAviFile / LoadAviFrame / CloseAviFile.
// Decoding goes through FFmpeg when the library is built with it; only the AVI
// demuxer, the local file protocol and the decoders AVI files carry are used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ioformat.h"

extern const TLXFormatDescriptor AviFormat;

// An open video: container, first video stream and its decoder (opaque).
struct TLXAviVideo;

// One decoded frame: 24-bit rows (blue, green, red) or, for a 1-bit stream,
// 1-bit rows (1 = white, leftmost pixel in the high bit); rows are RowBytes
// apart without padding beyond that.
struct TLXAviFrame {
  int Width = 0;
  int Height = 0;
  int BitCount = 24;  // of the stream's pixel format: 1, 8, 16, 24 or 32
  int RowBytes = 0;
  std::vector<uint8_t> Pixels;
};

// Opens the file's first video stream. nullptr with a reason on failure.
TLXAviVideo* LXAviOpen(const std::string& fileName, std::string& reason);
void LXAviClose(TLXAviVideo* video);
int LXAviFrameCount(const TLXAviVideo* video);
// Milliseconds per frame, truncated; 0 for a rate of 0.
int LXAviFrameDelay(const TLXAviVideo* video);
// Milliseconds per frame from a rate / scale pair (15 / 1 gives 66).
int LXAviDelayFromRate(int64_t rate, int64_t scale);
// Decodes frame index (below the frame count) exactly, in any order. False
// when the decoder cannot give that frame (frame untouched).
bool LXAviReadFrame(TLXAviVideo* video, uint32_t index, TLXAviFrame& frame);
