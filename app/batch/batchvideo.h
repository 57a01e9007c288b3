// Videos as conversion sources. The desktop program's file list does not
// offer them (".avi" has no registry entry), but the command line converts
// one frame of an AVI file, and `korvel info` shows a video's frame count.
#pragma once

#include <string>

class TLumivexIO;

// The file name ends in ".avi" (any case).
bool IsVideoFile(const std::string& path);

// Reads the parameters of a video and of one of its frames (size, depth,
// AVI_FrameCount, AVI_FrameDelayTime; FileType 15) without keeping the
// pixels. False with a reason when the file is not a readable video or has
// no frame `frame`.
bool ReadVideoParams(TLumivexIO& io, const std::string& path, int frame, std::string& reason);

// Why loading frame `frame` gave nothing although the video opened: the
// reason when the index is beyond the frames, else empty.
std::string VideoFrameReason(int frame, int frameCount);
