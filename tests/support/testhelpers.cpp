#include "tests/support/testhelpers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "imaging/model/lxbitmap.h"

namespace testsupport {

namespace {
uint32_t Byte(const std::string& b, size_t at) { return static_cast<uint8_t>(b.at(at)); }
}  // namespace

uint32_t Get16(const std::string& b, size_t at) { return Byte(b, at) | (Byte(b, at + 1) << 8); }
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }
uint32_t Get16(const Bytes& b, size_t at) { return b.at(at) | (uint32_t(b.at(at + 1)) << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }
uint32_t Get16BE(const std::string& b, size_t at) { return (Byte(b, at) << 8) | Byte(b, at + 1); }
uint32_t Get32BE(const std::string& b, size_t at) { return (Get16BE(b, at) << 16) | Get16BE(b, at + 2); }

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

void FillRGB(TLXBitmap& bmp, int w, int h, const std::function<TRGB(int x, int y)>& color) {
  bmp.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixel24(x, y, color(x, y));
}

std::unique_ptr<TLXBitmap> MakeRGB(int w, int h, const std::function<TRGB(int x, int y)>& color) {
  auto bmp = std::make_unique<TLXBitmap>();
  FillRGB(*bmp, w, h, color);
  return bmp;
}

void FillSolid(TLXBitmap& bmp, int w, int h, TRGB color) {
  FillRGB(bmp, w, h, [color](int, int) { return color; });
}

void Picture(TLXBitmap& bmp, int colors, bool alpha) {
  bmp.Allocate(37, 23, lx24RGB);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      if (colors > 0) {
        const int k = (x / 3 + y) % colors;
        bmp.SetPixel24(x, y, TRGB(static_cast<uint8_t>(k * 37), static_cast<uint8_t>(255 - k * 13),
                                  static_cast<uint8_t>((k * 91) % 256)));
      } else {
        bmp.SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11 + (x % 3) * 40),
                                  static_cast<uint8_t>((x * y) % 256)));
      }
      if (alpha) bmp.SetAlpha(x, y, static_cast<uint8_t>((x * 13 + y * 5) % 256));
    }
}

int CountDiffs(TLXBitmap& a, TLXBitmap& b, uint8_t keepRB, uint8_t keepG) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int diffs = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.PixelAsRGB(x, y), q = b.PixelAsRGB(x, y);
      if ((p.r & keepRB) != (q.r & keepRB) || (p.g & keepG) != (q.g & keepG) || (p.b & keepRB) != (q.b & keepRB))
        ++diffs;
    }
  return diffs;
}

int MaxDiff(TLXBitmap& a, TLXBitmap& b, int rows) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 999;
  int worst = 0;
  for (int y = 0; y < (rows > 0 ? std::min(rows, a.Height()) : a.Height()); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.PixelAsRGB(x, y), q = b.PixelAsRGB(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

int64_t TShortStream::Write(const void* buffer, int64_t count) {
  const int64_t room = std::max<int64_t>(0, limit_ - Position());
  return TLXMemoryStream::Write(buffer, std::min(room, count));
}

TTempPathDir::TTempPathDir() : tempPath_(LXDefTempPath) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/korvel-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory from " + templ);
  path_ = templ;
  LXDefTempPath = path_;
}

TTempPathDir::~TTempPathDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TTempPathDir::Files() const {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  return names;
}

bool IsTempName(const std::string& name) {
  if (name.size() != 16 || name.compare(0, 4, "IMG-") != 0 || name.compare(12, 4, ".tmp") != 0) return false;
  for (size_t i = 4; i < 12; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'))) return false;
  return true;
}

}  // namespace testsupport
