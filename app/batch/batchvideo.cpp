/*
 * Recognises AVI sources by extension and reads a video's parameters for one frame, turning each
 * failure into a reason text.
 */
#include "app/batch/batchvideo.h"

#include "imaging/io/ioformat.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"

bool IsVideoFile(const std::string& path) { return LXLowerCase(LXExtractFileExt(path)) == ".avi"; }

std::string VideoFrameReason(int frame, int frameCount) {
  if (frame >= 0 && frame < frameCount) return {};
  return "frame " + std::to_string(frame) + " is beyond the video's " + std::to_string(frameCount) +
         (frameCount == 1 ? " frame" : " frames");
}

bool ReadVideoParams(TLumivexIO& io, const std::string& path, int frame, std::string& reason) {
  const int count = io.OpenAviFile(path);
  if (count <= 0) {
    // The library's abort reason is used when it gives one; otherwise a generic text is used.
    reason = io.AbortReason.empty() ? "not a readable video" : io.AbortReason;
    io.CloseAviFile();
    return false;
  }
  // A frame outside 0..count-1 is not loaded at all.
  reason = VideoFrameReason(frame, count);
  if (reason.empty()) {
    io.LoadAviFrame(static_cast<uint32_t>(frame));
    if (io.Aborting) reason = io.AbortReason.empty() ? "frame " + std::to_string(frame) + " cannot be decoded" : io.AbortReason;
  }
  // The file is closed on each path after opening, and the parameters are filled even when the
  // frame failed.
  io.CloseAviFile();
  TIOParamsVals& p = io.Params();
  p.FileName = path;
  p.FileType = lxftAVI;
  p.SetImageCount(count);
  return reason.empty();
}
