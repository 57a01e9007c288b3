// libFuzzer target for the AVI frame reader. FFmpeg opens files only, so each
// input goes to one temporary file; the video is opened and its first, middle
// and last frames are read. A frame that loads must have the stream's size;
// one that fails leaves the image as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/codecs/avi/avivideo.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"

namespace {
const std::string& TempFile() {
  static const std::string name = [] {
    // Memory-backed /dev/shm when there is one: rewriting a file on a disk
    // file system flushes it on every close.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == 0) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(dir) + "/avi_fuzz_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { std::remove(TempFile().c_str()); });
    return pattern;
  }();
  return name;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Frames stay small so that one input cannot dominate the run.
  LXMaxPixels.Set(1 << 20);
  const std::string& file = TempFile();
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  TLXBitmap image;
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  const int count = io.OpenAviFile(file);
  if (count <= 0) {
    if (!io.Aborting || io.AbortReason.empty()) std::abort();
    return 0;
  }
  for (uint32_t k : {0u, static_cast<uint32_t>(count / 2), static_cast<uint32_t>(count - 1), static_cast<uint32_t>(count)}) {
    image.Allocate(1, 1, lx8g);
    io.LoadAviFrame(k);
    const bool untouched = image.PixelFormat() == lx8g && image.Width() == 1 && image.Height() == 1;
    // An index past the end changes nothing and is not a failure; a frame
    // that cannot be decoded changes nothing and says why.
    if (k == static_cast<uint32_t>(count) && (io.Aborting || !untouched)) std::abort();
    if (io.Aborting && (!untouched || io.AbortReason.empty())) std::abort();
    if (!untouched && (image.Width() != io.Params().Width || image.Height() != io.Params().Height)) std::abort();
  }
  io.CloseAviFile();
  return 0;
}
