// Small helpers shared by the tests: little- and big-endian fields of byte
// strings, test pictures and pixel comparisons, a stream that takes only so
// many bytes, a component's event log, and the temporary directory and
// file-name check of image buffers. Reads are bounds-checked, so a test that
// looks past the end of its data fails with std::out_of_range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/lxsetting.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxtypes.h"

class TLXBitmap;

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian 16- and 32-bit fields at a byte offset.
uint32_t Get16(const std::string& b, size_t at);
uint32_t Get32(const std::string& b, size_t at);
uint32_t Get16(const Bytes& b, size_t at);
uint32_t Get32(const Bytes& b, size_t at);
// Big-endian ones.
uint32_t Get16BE(const std::string& b, size_t at);
uint32_t Get32BE(const std::string& b, size_t at);

// Appends a little-endian field to a string.
void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);
// Writes a little-endian field at an offset, growing the vector when needed.
void Put16(Bytes& b, size_t at, uint32_t v);
void Put32(Bytes& b, size_t at, uint32_t v);

// --- pictures --------------------------------------------------------------------

// A color given as red, green, blue.
constexpr TRGB Rgb(int r, int g, int b) {
  return TRGB(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
}

// Allocates `bmp` as a w x h lx24RGB image whose pixel (x, y) is color(x, y),
// filled row by row, left to right.
void FillRGB(TLXBitmap& bmp, int w, int h, const std::function<TRGB(int x, int y)>& color);
// The same in a new buffer.
std::unique_ptr<TLXBitmap> MakeRGB(int w, int h, const std::function<TRGB(int x, int y)>& color);
// A w x h lx24RGB image of one color.
void FillSolid(TLXBitmap& bmp, int w, int h, TRGB color);

// A 37 x 23 lx24RGB picture with smooth and sharp parts; with colors > 0 it
// has exactly that many colors; with alpha a varied alpha channel.
void Picture(TLXBitmap& bmp, int colors = 0, bool alpha = false);

// --- comparisons -------------------------------------------------------------------

// Pixels whose colors differ once red and blue are masked with keepRB and
// green with keepG (0xFF: exact; 0xF8 compares 5-bit values). -1 when the
// sizes differ.
int CountDiffs(TLXBitmap& a, TLXBitmap& b, uint8_t keepRB = 0xFF, uint8_t keepG = 0xFF);

// The largest channel difference over the first rows (all rows when 0); 999
// when the sizes differ.
int MaxDiff(TLXBitmap& a, TLXBitmap& b, int rows = 0);

// A memory stream that takes only the first limit bytes written to it.
class TShortStream : public TLXMemoryStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  int64_t limit_;
};

// Records what a component (TLumivexProc, TLumivexIO) reports, in order:
// each progress value as text, then "finish".
struct TEventLog {
  std::vector<std::string> events;
  template <typename TComponent>
  void Hook(TComponent& component) {
    component.OnProgress = [this](void*, int p) { events.push_back(std::to_string(p)); };
    component.OnFinishWork = [this](void*) { events.push_back("finish"); };
  }
};

// --- temporary files of image buffers ------------------------------------------------

// A fresh directory under $TMPDIR (or /tmp) where image buffers and
// temporary streams put their files while the object lives (LXDefTempPath
// points there and is restored afterwards); removed with its content.
class TTempPathDir {
 public:
  TTempPathDir();
  ~TTempPathDir();
  TTempPathDir(const TTempPathDir&) = delete;
  TTempPathDir& operator=(const TTempPathDir&) = delete;

  const std::string& Path() const { return path_; }
  // Names of the files in the directory.
  std::vector<std::string> Files() const;

 private:
  TLXSettingScope<std::string> tempPath_;
  std::string path_;
};

// The name of an image buffer's temporary file: "IMG-" + eight upper-case
// hexadecimal digits + ".tmp".
bool IsTempName(const std::string& name);

}  // namespace testsupport
