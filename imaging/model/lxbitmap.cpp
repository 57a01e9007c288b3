#include "imaging/model/lxbitmap.h"

#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "imaging/model/lxconvert.h"
#include "imaging/model/lxfilebuffer.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxpixelconv.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/numerics.h"

constinit TLXSetting<int64_t> LXDefMemoryThreshold{-1};
TLXSetting<std::string> LXDefTempPath;
constinit TLXSetting<int64_t> LXMaxPixels{int64_t(1) << 30};

namespace {

constexpr int64_t kDefaultThreshold = 33554432;  // 32 MiB when no memory figure is available

// Trunc of a double that may be out of range or NaN (then 0).
int64_t SafeTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return LXTrunc(v);
}

int BytesPerPixel(TLXPixelFormat f) { return LXBitsOf(f) / 8; }

// Clipping of a rectangle copy: negative destination coordinates move the
// source start, then both starts are clamped and the size cut to fit both.
bool ClipCopyRect(int& sx, int& sy, int& dx, int& dy, int& w, int& h, int srcW, int srcH, int dstW, int dstH) {
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  sx = std::max(sx, 0);
  sy = std::max(sy, 0);
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  return w > 0 && h > 0;
}

// Copies `count` bits from src (starting at bit sbit) to dst (starting at dbit);
// leftmost pixel in the most significant bit.
void CopyBits(const uint8_t* src, int sbit, uint8_t* dst, int dbit, int count) {
  for (int i = 0; i < count; ++i) {
    int s = sbit + i, d = dbit + i;
    uint8_t m = static_cast<uint8_t>(0x80 >> (d & 7));
    if (src[s >> 3] & (0x80 >> (s & 7)))
      dst[d >> 3] |= m;
    else
      dst[d >> 3] &= static_cast<uint8_t>(~m);
  }
}

// The bytes one pixel of `format` holds for a fill value, and whether that
// value is the opaque maximum.
struct TFillPattern {
  uint8_t bytes[8] = {};
  int size = 0;
  bool full = false;
};

TFillPattern MakeFillPattern(TLXPixelFormat format, double value) {
  TFillPattern p;
  int64_t t = SafeTrunc(value);
  TRGB rgb = TColor2TRGB(static_cast<TColor>(static_cast<uint64_t>(t) & 0xFFFFFFFFu));
  bool white = rgb.r == 255 && rgb.g == 255 && rgb.b == 255;
  switch (format) {
    case lx1g:
      p.size = 1;
      p.bytes[0] = t != 0 ? 255 : 0;
      p.full = t != 0;
      break;
    case lx8p:
    case lx8g:
      p.size = 1;
      p.bytes[0] = static_cast<uint8_t>(t & 0xFF);
      p.full = p.bytes[0] == 255;
      break;
    case lx16g: {
      auto w = static_cast<uint16_t>(t & 0xFFFF);
      p.size = 2;
      std::memcpy(p.bytes, &w, 2);
      p.full = w == 65535;
      break;
    }
    case lx24RGB:
      p.size = 3;
      std::memcpy(p.bytes, &rgb, 3);
      p.full = white;
      break;
    case lx32f: {
      auto f = static_cast<float>(value);
      p.size = 4;
      std::memcpy(p.bytes, &f, 4);
      p.full = value == 1.0;
      break;
    }
    case lxCMYK: {
      TCMYK c = LXRGB2CMYK(rgb);
      p.size = 4;
      std::memcpy(p.bytes, &c, 4);
      p.full = white;
      break;
    }
    case lxRGB48: {
      TRGB48 c;
      c.r = static_cast<uint16_t>(rgb.r * 257);
      c.g = static_cast<uint16_t>(rgb.g * 257);
      c.b = static_cast<uint16_t>(rgb.b * 257);
      p.size = 6;
      std::memcpy(p.bytes, &c, 6);
      p.full = white;
      break;
    }
    case lxCIELab: {
      TCIELab c = LXRGB2CIELab(rgb);
      p.size = 3;
      std::memcpy(p.bytes, &c, 3);
      p.full = white;
      break;
    }
    case lxNone: break;
  }
  return p;
}

// Sets the access mode of a buffer for the length of a whole-buffer pass
// (read-only source, write-only destination) and restores it afterwards.
int AlignOffset(int align, int newSize, int oldSize) {
  switch (align) {
    case 1: return (newSize - oldSize) / 2;
    case 2: return newSize - oldSize;
    default: return 0;
  }
}

}  // namespace

int64_t LXHalfAvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024 / 2;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) return static_cast<int64_t>(pages) * pageSize / 2;
  return 0;
}

int64_t LXDefaultMemoryThreshold() {
  const int64_t threshold = LXDefMemoryThreshold;
  if (threshold != -1) return threshold;
  // Read once per process: every buffer (every alpha channel, every work
  // raster) asks, and reading the kernel's statistics each time was most of
  // the cost of a small image.
  static const int64_t half = LXHalfAvailableMemory();
  return half > 0 ? half : kDefaultThreshold;
}

int64_t LXRowLength(int64_t width, int bitsPerPixel, int alignment) {
  if (alignment < 8 || alignment % 8 != 0) alignment = 32;  // no meaningful row padding otherwise
  return ((width * bitsPerPixel + alignment - 1) / alignment) * (alignment / 8);
}

TLXBaseBitmap::~TLXBaseBitmap() = default;

// ============================================================================
// TLXBitmap

struct TLXBitmap::TRaster {
  // Zeroed pixel memory. Large blocks are mapped on their own and marked for
  // huge pages: filling a 12-megapixel image then takes a few dozen page
  // faults instead of thousands, which is most of the cost of fresh memory.
  class TPixelBlock {
   public:
    TPixelBlock() = default;
    ~TPixelBlock() { reset(); }
    TPixelBlock(const TPixelBlock&) = delete;
    TPixelBlock& operator=(const TPixelBlock&) = delete;

    // Returns a 32-byte aligned, zeroed area of size bytes.
    uint8_t* Allocate(size_t size) {
      reset();
      constexpr size_t kHuge = size_t(2) << 20;
      if (size >= 4 * kHuge) {
        const size_t length = size + kHuge;
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
          base_ = p;
          length_ = length;
          const auto addr = reinterpret_cast<uintptr_t>(p);
          auto* start = reinterpret_cast<uint8_t*>((addr + kHuge - 1) & ~(kHuge - 1));
          madvise(start, (size / kHuge) * kHuge, MADV_HUGEPAGE);
          return start;
        }
      }
      void* p = std::calloc(size + 32, 1);
      if (!p) throw std::bad_alloc();
      base_ = p;
      const auto addr = reinterpret_cast<uintptr_t>(p);
      return static_cast<uint8_t*>(p) + ((32 - addr % 32) % 32);
    }
    void reset() {
      if (base_ != nullptr) {
        if (length_ != 0)
          munmap(base_, length_);
        else
          std::free(base_);
      }
      base_ = nullptr;
      length_ = 0;
    }

   private:
    void* base_ = nullptr;
    size_t length_ = 0;  // non-zero: mapped
  };

  int width = 0, height = 0;
  TLXPixelFormat format = lxNone;
  int bits = 0, channels = 0, rowLength = 0;
  TLXLocation location = lxFile;
  // lxMemory: the allocation and the 32-byte aligned start of the pixels.
  TPixelBlock block;
  uint8_t* pixels = nullptr;
  bool externalMemory = false;
  // lxFile: the temporary file and the one row mapped by the latest Scanline.
  std::unique_ptr<TLXFileBuffer> file;
  uint8_t* mappedRow = nullptr;
  // lxTBitmap: the platform object, owned unless attached.
  std::unique_ptr<TLXPlatformBitmap> ownPlatform;
  TLXPlatformBitmap* platform = nullptr;
  bool externalPlatform = false;
  std::unique_ptr<TRGB[]> palette;
  int paletteCount = 0;
  std::unique_ptr<TLXBitmap> alpha;
};

TLXBitmap::TLXBitmap() : MemoryThreshold(LXDefaultMemoryThreshold()), r_(std::make_unique<TRaster>()) {}

TLXBitmap::TLXBitmap(int width, int height, TLXPixelFormat format) : TLXBitmap() { Allocate(width, height, format); }

TLXBitmap::~TLXBitmap() = default;

namespace {
std::unique_ptr<TLXBitmap> NewAlphaChannel(int width, TLXLocation location, int height, int64_t threshold) {
  auto a = std::make_unique<TLXBitmap>();
  a->IsAlphaChannel = true;
  a->MemoryThreshold = threshold;
  a->SetLocation(location == lxTBitmap ? lxMemory : location);
  a->Allocate(width, height, lx8g);
  a->Fill(255);
  return a;
}
}  // namespace

std::unique_ptr<TLXBitmap> TLXBitmap::CreateAsAlphaChannel(int width, TLXLocation location, int height) {
  return NewAlphaChannel(width, location, height, LXDefaultMemoryThreshold());
}

// --- storage --------------------------------------------------------------------

void TLXBitmap::ReleaseMappedRow() {
  if (r_->mappedRow && r_->file) {
    uint8_t* p = r_->mappedRow;
    r_->mappedRow = nullptr;
    r_->file->Release(p);
  }
  r_->mappedRow = nullptr;
}

void TLXBitmap::FlushRows() { ReleaseMappedRow(); }

void TLXBitmap::DiscardRaster(bool keepPlatform) {
  TRaster& r = *r_;
  r.alpha.reset();
  r.palette.reset();
  r.paletteCount = 0;
  r.mappedRow = nullptr;
  r.file.reset();
  r.block.reset();
  r.pixels = nullptr;
  r.externalMemory = false;
  if (!keepPlatform) {
    r.ownPlatform.reset();
    r.platform = nullptr;
    r.externalPlatform = false;
  }
}

void TLXBitmap::Free() {
  DiscardRaster(false);
  TRaster& r = *r_;
  r.width = r.height = r.bits = r.channels = r.rowLength = 0;
  r.format = lxNone;
  Full = false;
}

void TLXBitmap::CheckSize(int width, int height, TLXPixelFormat format) {
  if (format >= LXPixelFormatCount) throw ELXBitmapError("Invalid pixel format " + std::to_string(int(format)));
  if (width <= 0 || height <= 0 || format == lxNone) return;
  int64_t pixels = int64_t(width) * height;
  const int64_t limit = LXMaxPixels;
  if (pixels > limit)
    throw ELXBitmapError("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels exceeds the limit of " + std::to_string(limit) + " pixels");
  if (LXRowLength(width, LXBitsOf(format), RowAlignment) > INT32_MAX)
    throw ELXBitmapError("Image too large: rows of " + std::to_string(width) + " " + LXPixelFormatName(format) +
                         " pixels do not fit in memory");
}

void TLXBitmap::Allocate(int width, int height, TLXPixelFormat format) {
  CheckSize(width, height, format);
  TRaster& r = *r_;
  DiscardRaster(r.location == lxTBitmap && r.platform && r.externalPlatform);
  r.width = width;
  r.height = height;
  r.format = format;
  r.bits = r.channels = r.rowLength = 0;
  Full = false;
  if (width <= 0 || height <= 0 || format == lxNone) return;
  try {
    AllocateStorage();
  } catch (...) {
    // No storage: the buffer reports its new dimensions but is empty.
    r.palette.reset();
    r.paletteCount = 0;
    r.bits = r.channels = r.rowLength = 0;
    r.file.reset();
    r.block.reset();
    r.pixels = nullptr;
    throw;
  }
  Full = false;
}

void TLXBitmap::AllocateStorage() {
  TRaster& r = *r_;
  if (r.format == lx8p) {
    r.palette = std::make_unique<TRGB[]>(256);
    r.paletteCount = 256;
  }
  r.bits = LXBitsOf(r.format);
  r.channels = LXChannelsOf(r.format);
  r.rowLength = static_cast<int>(LXRowLength(r.width, r.bits, RowAlignment));
  int64_t size = int64_t(r.rowLength) * r.height;
  if (r.location == lxFile && size < MemoryThreshold) r.location = lxMemory;
  if (r.location == lxMemory && size > MemoryThreshold) r.location = lxFile;
  if (r.location == lxFile) {
    r.file = std::make_unique<TLXFileBuffer>();
    if (!r.file->Create(size)) {
      r.file.reset();
      r.location = lxMemory;
    }
  }
  if (r.location == lxMemory) {
    // Zeroed so that padding and unwritten pixels never carry stale heap data.
    r.pixels = r.block.Allocate(static_cast<size_t>(size));
  } else if (r.location == lxTBitmap) {
    SetupPlatform(r.format);
  }
}

void TLXBitmap::SetupPlatform(TLXPixelFormat format) {
  TRaster& r = *r_;
  if (!r.platform) {
    r.ownPlatform = std::make_unique<TLXPlatformBitmap>();
    r.platform = r.ownPlatform.get();
  }
  TLXPlatformBitmap& p = *r.platform;
  p.SetSize(1, 1);
  p.SetPixelFormat(pfDevice);
  switch (format) {
    case lx1g: p.SetPixelFormat(pf1bit); break;
    case lx8p:
    case lx8g: p.SetPixelFormat(pf8bit); break;
    case lx16g:
      // The platform object has no 16-bit gray: the buffer becomes lx8g.
      p.SetPixelFormat(pf8bit);
      r.format = lx8g;
      r.bits = LXBitsOf(lx8g);
      r.channels = LXChannelsOf(lx8g);
      break;
    case lx24RGB: p.SetPixelFormat(pf24bit); break;
    default:
      r.bits = r.channels = r.rowLength = 0;
      throw ELXBitmapError(std::string(LXPixelFormatName(format)) + " pixel format not allowed when Location=lxTBitmap");
  }
  if (p.PixelFormat() == pf1bit) p.SetMonochrome(true);
  p.SetSize(r.width, r.height);
  if (r.format == lx8g) {
    for (int i = 0; i < 256; ++i) p.ColorTable()[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  } else if (r.format == lx8p) {
    for (int i = 0; i < 256; ++i) p.ColorTable()[i] = {r.palette[i].r, r.palette[i].g, r.palette[i].b, 0};
  }
  r.rowLength = p.RowLength();
}

void TLXBitmap::SyncPlatform() {
  TRaster& r = *r_;
  if (r.location != lxTBitmap || !r.platform) return;
  TLXPlatformBitmap& p = *r.platform;
  TLXPixelFormat nf;
  switch (p.PixelFormat()) {
    case pf1bit: nf = lx1g; break;
    case pf8bit: nf = (IsAlphaChannel || p.IsGrayRamp()) ? lx8g : lx8p; break;
    case pfDevice:
    case pf24bit: nf = lx24RGB; break;
    default:
      // 4-, 15-, 16- and 32-bit rows cannot be read as any format of ours:
      // the object is turned into 24-bit first.
      p.SetPixelFormat(pf24bit);
      nf = lx24RGB;
      break;
  }
  int rowLength = (p.Width() > 0 && p.Height() > 0) ? p.RowLength() : 0;
  if (p.Width() == r.width && p.Height() == r.height && nf == r.format && rowLength == r.rowLength) return;
  bool wasPalette = r.format == lx8p && r.palette;
  r.width = p.Width();
  r.height = p.Height();
  r.format = nf;
  r.bits = rowLength ? LXBitsOf(nf) : 0;
  r.channels = rowLength ? LXChannelsOf(nf) : 0;
  r.rowLength = rowLength;
  if (nf == lx8p) {
    if (!wasPalette) {
      r.palette = std::make_unique<TRGB[]>(256);
      for (int i = 0; i < 256; ++i) {
        const TLXColorTableEntry& e = p.ColorTable()[i];
        r.palette[i] = TRGB(e.blue, e.green, e.red);
      }
    }
    r.paletteCount = 256;
  } else {
    r.palette.reset();
    r.paletteCount = 0;
  }
  if (r.alpha && (r.alpha->Width() != r.width || r.alpha->Height() != r.height))
    r.alpha->Resize(r.width, r.height, 255, 255, 0, 0);
}

bool TLXBitmap::IsEmpty() {
  SyncPlatform();
  const TRaster& r = *r_;
  return !(r.width && r.height && r.rowLength && r.bits);
}

int TLXBitmap::ChannelCount() {
  SyncPlatform();
  return r_->channels;
}

int TLXBitmap::BitCount() {
  SyncPlatform();
  return r_->bits;
}

int TLXBitmap::Height() {
  SyncPlatform();
  return r_->height;
}

int TLXBitmap::Width() {
  SyncPlatform();
  return r_->width;
}

TLXPixelFormat TLXBitmap::PixelFormat() {
  SyncPlatform();
  return r_->format;
}

int TLXBitmap::RowLength() {
  SyncPlatform();
  return r_->rowLength;
}

TLXLocation TLXBitmap::Location() { return r_->location; }

TLXFileBuffer* TLXBitmap::FileBuffer() { return r_->location == lxFile ? r_->file.get() : nullptr; }

uint8_t* TLXBitmap::Scanline(int row) {
  TRaster& r = *r_;
  switch (r.location) {
    case lxMemory:
      if (!r.pixels) return nullptr;
      return r.pixels + static_cast<size_t>(r.height - 1 - row) * static_cast<size_t>(r.rowLength);
    case lxFile:
      if (!r.file) return nullptr;
      ReleaseMappedRow();
      r.mappedRow = r.file->Map(int64_t(row) * r.rowLength, r.rowLength, Access);
      return r.mappedRow;
    case lxTBitmap: return r.platform ? r.platform->Scanline(row) : nullptr;
  }
  return nullptr;
}

void TLXBitmap::MoveTo(TLXBitmap& dest) {
  if (&dest == this) return;
  dest.Free();
  TLXLocation keep = r_->location;
  dest.r_.swap(r_);
  r_->location = keep;
  dest.RowAlignment = RowAlignment;
  dest.PaletteColors = PaletteColors;
  dest.BWConversion = BWConversion;
  dest.MemoryThreshold = MemoryThreshold;
  dest.IsAlphaChannel = IsAlphaChannel;
  dest.Full = Full;
  Full = false;
}

void TLXBitmap::CopyRowsFrom(TLXBitmap& source, bool allowFileCopy) {
  TRaster& r = *r_;
  TRaster& s = *source.r_;
  if (&source == this || !r.rowLength || !s.rowLength) return;
  if (allowFileCopy && r.location == lxFile && s.location == lxFile && r.file && s.file &&
      r.rowLength == s.rowLength && r.height == s.height) {
    source.ReleaseMappedRow();
    ReleaseMappedRow();
    r.file->CopyFrom(*s.file, 0, s.file->Size());
    return;
  }
  TLXAccessScope readOnly(source, lxaRead);
  TLXAccessScope writeOnly(*this, lxaWrite);
  int rows = std::min(r.height, s.height);
  bool highByte = s.format == lx16g && r.format == lx8g;  // lx16g kept in an 8-bit platform object
  int bytes = std::min(r.rowLength, s.rowLength);
  int width = std::min(r.width, s.width);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* src = source.Scanline(y);
    uint8_t* dst = Scanline(y);
    if (highByte) {
      for (int x = 0; x < width; ++x) dst[x] = src[x * 2 + 1];
    } else {
      std::memcpy(dst, src, bytes);
    }
  }
  // The last rows reach their files now, with the access they were mapped with.
  source.ReleaseMappedRow();
  ReleaseMappedRow();
}

void TLXBitmap::SetLocation(TLXLocation location) {
  TRaster& r = *r_;
  if (location == r.location) return;
  SyncPlatform();
  if (!r.width || !r.height || !r.rowLength || r.format == lxNone) {
    // Nothing to move: drop the old storage and keep the alpha channel.
    std::unique_ptr<TLXBitmap> alpha = std::move(r.alpha);
    DiscardRaster(false);
    r.bits = r.channels = r.rowLength = 0;
    r.location = location;
    if (location == lxTBitmap) {
      r.ownPlatform = std::make_unique<TLXPlatformBitmap>();
      r.platform = r.ownPlatform.get();
    }
    r.alpha = std::move(alpha);
    return;
  }
  TLXBitmap old;
  MoveTo(old);
  TRaster& o = *old.r_;
  r_->location = location;
  try {
    Allocate(o.width, o.height, o.format);
    CopyRowsFrom(old, false);
    if (r_->format == lx8p && o.palette) {
      std::copy(o.palette.get(), o.palette.get() + 256, r_->palette.get());
      if (r_->location == lxTBitmap) SetPaletteColor(0, r_->palette[0]);
    }
  } catch (...) {
    // Keep the raster where it was.
    Free();
    old.MoveTo(*this);
    throw;
  }
  r_->alpha = std::move(o.alpha);
  Full = old.Full;
}

void TLXBitmap::AttachMemory(void* bits, int width, int height, TLXPixelFormat format) {
  CheckSize(width, height, format);
  Free();
  TRaster& r = *r_;
  r.location = lxMemory;
  r.width = width;
  r.height = height;
  r.format = format;
  if (!bits || width <= 0 || height <= 0 || format == lxNone) return;
  r.bits = LXBitsOf(format);
  r.channels = LXChannelsOf(format);
  r.rowLength = static_cast<int>(LXRowLength(width, r.bits, RowAlignment));
  r.pixels = static_cast<uint8_t*>(bits);
  r.externalMemory = true;
  if (format == lx8p) {
    r.palette = std::make_unique<TRGB[]>(256);
    r.paletteCount = 256;
  }
}

void TLXBitmap::AttachPlatformBitmap(TLXPlatformBitmap* bmp, bool freeFirst) {
  if (!bmp) return;
  TRaster& r = *r_;
  if (freeFirst) {
    Free();
  } else {
    // The old storage goes; the alpha channel stays (resized to the object).
    std::unique_ptr<TLXBitmap> alpha = std::move(r.alpha);
    DiscardRaster(false);
    r.alpha = std::move(alpha);
  }
  r.location = lxTBitmap;
  r.platform = bmp;
  r.externalPlatform = true;
  if (bmp->PixelFormat() == pf1bit) r.format = lx1g;
  if (bmp->PixelFormat() == pf24bit || bmp->PixelFormat() == pfDevice) r.format = lx24RGB;
  r.width = -1;  // force the fields to be read from the object
  SyncPlatform();
}

TLXPlatformBitmap* TLXBitmap::PlatformBitmap() {
  SetLocation(lxTBitmap);
  if (!r_->platform) {
    r_->ownPlatform = std::make_unique<TLXPlatformBitmap>();
    r_->platform = r_->ownPlatform.get();
  }
  return r_->platform;
}

// --- palette ----------------------------------------------------------------------

TRGB* TLXBitmap::Palette() { return r_->format == lx8p ? r_->palette.get() : nullptr; }

int TLXBitmap::PaletteLength() { return r_->format == lx8p && r_->palette ? r_->paletteCount : 0; }

TRGB TLXBitmap::GetPaletteColor(int index) {
  if (index < 0 || index >= PaletteLength()) return TRGB();
  return r_->palette[index];
}

void TLXBitmap::SetPaletteColor(int index, TRGB color) {
  if (index < 0 || index >= PaletteLength()) return;
  TRaster& r = *r_;
  r.palette[index] = color;
  if (r.location == lxTBitmap && r.platform)
    for (int i = 0; i < 256; ++i) r.platform->ColorTable()[i] = {r.palette[i].r, r.palette[i].g, r.palette[i].b, 0};
}

// --- typed pixel access ----------------------------------------------------------------

uint8_t TLXBitmap::GetPixel8(int x, int y) { return Scanline(y)[x]; }

void TLXBitmap::SetPixel8(int x, int y, uint8_t v) {
  Scanline(y)[x] = v;
  if (v != 255) Full = false;
}

uint16_t TLXBitmap::GetPixel16(int x, int y) {
  uint16_t v;
  std::memcpy(&v, Scanline(y) + size_t(x) * 2, 2);
  return v;
}

void TLXBitmap::SetPixel16(int x, int y, uint16_t v) {
  std::memcpy(Scanline(y) + size_t(x) * 2, &v, 2);
  if (v != 65535) Full = false;
}

float TLXBitmap::GetPixel32f(int x, int y) {
  float v;
  std::memcpy(&v, Scanline(y) + size_t(x) * 4, 4);
  return v;
}

void TLXBitmap::SetPixel32f(int x, int y, float v) {
  std::memcpy(Scanline(y) + size_t(x) * 4, &v, 4);
  if (!(v >= 1.0f)) Full = false;
}

uint32_t TLXBitmap::GetPixel32(int x, int y) {
  uint32_t v;
  std::memcpy(&v, Scanline(y) + size_t(x) * 4, 4);
  return v;
}

void TLXBitmap::SetPixel32(int x, int y, uint32_t v) {
  std::memcpy(Scanline(y) + size_t(x) * 4, &v, 4);
  if (v != 0xFFFFFFFFu) Full = false;
}

TRGB TLXBitmap::GetPixel24(int x, int y) {
  TRGB v;
  std::memcpy(&v, Scanline(y) + size_t(x) * 3, 3);
  return v;
}

void TLXBitmap::SetPixel24(int x, int y, TRGB v) {
  std::memcpy(Scanline(y) + size_t(x) * 3, &v, 3);
  if (v.r != 255 || v.g != 255 || v.b != 255) Full = false;
}

TRGB48 TLXBitmap::GetPixel48(int x, int y) {
  TRGB48 v;
  std::memcpy(&v, Scanline(y) + size_t(x) * 6, 6);
  return v;
}

void TLXBitmap::SetPixel48(int x, int y, TRGB48 v) {
  std::memcpy(Scanline(y) + size_t(x) * 6, &v, 6);
  if (v.r != 65535 || v.g != 65535 || v.b != 65535) Full = false;
}

bool TLXBitmap::GetPixel1(int x, int y) { return (Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

void TLXBitmap::SetPixel1(int x, int y, bool white) {
  uint8_t& b = Scanline(y)[x >> 3];
  uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (white) {
    b |= m;
  } else {
    b &= static_cast<uint8_t>(~m);
    Full = false;
  }
}

TRGB TLXBitmap::PixelAsRGB(int x, int y) {
  SyncPlatform();
  TRaster& r = *r_;
  if (r.format == lxNone || !r.rowLength) return TRGB();
  const uint8_t* row = Scanline(y);
  return LXPixelToRGB(row, x, r.format, r.format == lx8p ? r.palette.get() : nullptr);
}

// --- alpha channel ---------------------------------------------------------------------

TLXBitmap* TLXBitmap::AlphaChannel() {
  if (IsAlphaChannel) return nullptr;
  if (!r_->alpha) {
    SyncPlatform();
    r_->alpha = NewAlphaChannel(r_->width, r_->location, r_->height, MemoryThreshold);
  }
  return r_->alpha.get();
}

bool TLXBitmap::HasAlphaChannel() { return r_->alpha != nullptr; }

void TLXBitmap::RemoveAlphaChannel() { r_->alpha.reset(); }

uint8_t TLXBitmap::GetAlpha(int x, int y) {
  TLXBitmap* a = AlphaChannel();
  if (!a) return 255;
  if (a->r_->format == lx1g) return a->GetPixel1(x, y) ? 255 : 0;
  return a->GetPixel8(x, y);
}

void TLXBitmap::SetAlpha(int x, int y, uint8_t v) {
  TLXBitmap* a = AlphaChannel();
  if (!a) return;
  if (a->r_->format == lx1g)
    a->SetPixel1(x, y, v >= 128);
  else
    a->SetPixel8(x, y, v);
  if (v != 255) a->Full = false;
}

void TLXBitmap::SyncFull() {
  SyncPlatform();
  TRaster& r = *r_;
  bool full = true;
  if (r.rowLength) {
    // Pixel bytes only: row padding carries no meaning.
    int64_t bitsInRow = int64_t(r.width) * r.bits;
    int wholeBytes = static_cast<int>(bitsInRow / 8);
    int restBits = static_cast<int>(bitsInRow % 8);
    uint8_t restMask = static_cast<uint8_t>(0xFF00 >> restBits);
    TLXAccessScope readOnly(*this, lxaRead);
    for (int y = 0; y < r.height && full; ++y) {
      const uint8_t* row = Scanline(y);
      for (int i = 0; i < wholeBytes; ++i)
        if (row[i] != 255) {
          full = false;
          break;
        }
      if (full && restBits && (row[wholeBytes] & restMask) != restMask) full = false;
    }
    ReleaseMappedRow();
  }
  Full = full;
}

void TLXBitmap::AlphaFromMask(const TLXMask* mask) {
  SyncPlatform();
  TRaster& r = *r_;
  if (!mask) {
    Fill(255);
    return;
  }
  TLXPixelFormat f = mask->BitsPerPixel() == 1 ? lx1g : lx8g;
  // The buffer keeps its size when it has one (it is an alpha channel of an
  // image of that size); otherwise it takes the mask's.
  int w = r.width > 0 && r.height > 0 ? r.width : mask->Width();
  int h = r.width > 0 && r.height > 0 ? r.height : mask->Height();
  Allocate(w, h, f);
  if (IsEmpty()) return;
  Fill(255);  // rows the mask does not cover stay opaque
  int rows = std::min(h, mask->Height());
  int bytes = std::min(r_->rowLength, mask->RowLength());
  for (int y = 0; y < rows; ++y) {
    const uint8_t* src = mask->Scanline(y);
    if (src) std::memcpy(Scanline(y), src, bytes);
  }
  ReleaseMappedRow();
  Full = mask->Full;
}

bool TLXBitmap::AlphaToMask(TLXMask& mask) {
  SyncPlatform();
  TRaster& r = *r_;
  if (r.format != lx1g && r.format != lx8g) return false;
  mask.Allocate(r.width, r.height, r.format == lx1g ? 1 : 8);
  int bytes = std::min(r.rowLength, mask.RowLength());
  TLXAccessScope readOnly(*this, lxaRead);
  for (int y = 0; y < r.height && r.rowLength; ++y) {
    uint8_t* dst = mask.Scanline(y);
    if (dst) std::memcpy(dst, Scanline(y), bytes);
  }
  ReleaseMappedRow();
  mask.SyncRect();
  mask.Full = Full;
  return true;
}

// --- whole image -------------------------------------------------------------------------

void TLXBitmap::Assign(TLXBaseBitmap* source) {
  auto* s = dynamic_cast<TLXBitmap*>(source);
  if (!s || s == this) return;
  s->SyncPlatform();
  SyncPlatform();
  if (s->IsEmpty() && r_->location == lxTBitmap) return;
  RowAlignment = s->RowAlignment;
  Allocate(s->r_->width, s->r_->height, s->r_->format);
  Full = s->Full;
  CopyRowsFrom(*s, true);
  if (!IsAlphaChannel) {
    if (s->r_->alpha) {
      auto a = std::make_unique<TLXBitmap>();
      a->IsAlphaChannel = true;
      a->MemoryThreshold = MemoryThreshold;
      a->Assign(s->r_->alpha.get());
      r_->alpha = std::move(a);
    } else {
      r_->alpha.reset();
    }
  }
  for (int i = 0; i < s->PaletteLength(); ++i) SetPaletteColor(i, s->r_->palette[i]);
  BWConversion = s->BWConversion;
}

void TLXBitmap::AssignImage(TLXBitmap* source) {
  if (!source || source == this) return;
  source->SyncPlatform();
  SyncPlatform();
  if (source->IsEmpty() && r_->location == lxTBitmap) return;
  std::unique_ptr<TLXBitmap> alpha = std::move(r_->alpha);
  RowAlignment = source->RowAlignment;
  Allocate(source->r_->width, source->r_->height, source->r_->format);
  CopyRowsFrom(*source, true);
  for (int i = 0; i < source->PaletteLength(); ++i) SetPaletteColor(i, source->r_->palette[i]);
  BWConversion = source->BWConversion;
  Full = false;
  // The own alpha channel stays, kept at the new size.
  if (alpha && (alpha->Width() != r_->width || alpha->Height() != r_->height))
    alpha->Resize(r_->width, r_->height, 255, 255, 0, 0);
  r_->alpha = std::move(alpha);
}

void TLXBitmap::AssignPlatformBitmap(TLXPlatformBitmap* bmp) {
  if (!bmp) return;
  if (bmp == r_->platform) {
    SyncPlatform();
    return;
  }
  int w = bmp->Width(), h = bmp->Height();
  const TLXColorTableEntry* table = bmp->ColorTable();
  auto entry = [&](int i) { return TRGB(table[i].blue, table[i].green, table[i].red); };
  TLXPlatformPixelFormat pf = bmp->PixelFormat();
  TLXPixelFormat f;
  switch (pf) {
    case pf1bit: f = bmp->Monochrome() ? lx1g : lx8p; break;
    case pf4bit:
    case pf8bit: f = lx8p; break;
    default: f = lx24RGB; break;
  }
  Allocate(w, h, f);
  if (IsEmpty()) return;
  if (f == lx8p) {
    int n = pf == pf1bit ? 2 : pf == pf4bit ? 16 : 256;
    for (int i = 0; i < n; ++i) r_->palette[i] = entry(i);
    SetPaletteColor(0, r_->palette[0]);  // pushes the palette to an own platform object
  }
  TLXAccessScope writeOnly(*this, lxaWrite);
  int bytes = std::min(r_->rowLength, bmp->RowLength());
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bmp->Scanline(y);
    uint8_t* dst = Scanline(y);
    switch (pf) {
      case pf1bit:
        if (f == lx1g)
          std::memcpy(dst, src, bytes);
        else
          for (int x = 0; x < w; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        break;
      case pf4bit:
        for (int x = 0; x < w; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
        break;
      case pf8bit: std::memcpy(dst, src, bytes); break;
      case pf15bit:
        for (int x = 0; x < w; ++x) {
          unsigned v = src[x * 2] | (src[x * 2 + 1] << 8);
          dst[x * 3 + 2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
          dst[x * 3 + 1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
          dst[x * 3] = static_cast<uint8_t>((v & 31) << 3);
        }
        break;
      case pf16bit:
        for (int x = 0; x < w; ++x) {
          unsigned v = src[x * 2] | (src[x * 2 + 1] << 8);
          dst[x * 3 + 2] = static_cast<uint8_t>((v >> 11) << 3);
          dst[x * 3 + 1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
          dst[x * 3] = static_cast<uint8_t>((v & 31) << 3);
        }
        break;
      case pf32bit:
        for (int x = 0; x < w; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
        break;
      case pfDevice:
      case pf24bit: std::memcpy(dst, src, bytes); break;
    }
  }
  ReleaseMappedRow();
}

void TLXBitmap::FillRows(int x1, int y1, int x2, int y2, double value) {
  TRaster& r = *r_;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, r.width - 1);
  y2 = std::min(y2, r.height - 1);
  if (x1 > x2 || y1 > y2 || !r.rowLength) return;
  TFillPattern p = MakeFillPattern(r.format, value);
  for (int y = y1; y <= y2; ++y) {
    uint8_t* row = Scanline(y);
    if (r.format == lx1g) {
      for (int x = x1; x <= x2; ++x) {
        uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        if (p.full)
          row[x >> 3] |= m;
        else
          row[x >> 3] &= static_cast<uint8_t>(~m);
      }
    } else if (p.size == 1) {
      std::memset(row + x1, p.bytes[0], static_cast<size_t>(x2 - x1 + 1));
    } else {
      for (int x = x1; x <= x2; ++x) std::memcpy(row + size_t(x) * p.size, p.bytes, p.size);
    }
  }
  ReleaseMappedRow();
}

void TLXBitmap::Fill(double value) {
  SyncPlatform();
  TRaster& r = *r_;
  TFillPattern p = MakeFillPattern(r.format, value);
  if (r.rowLength) {
    if (p.size == 1) {
      // lx1g, lx8p, lx8g: every byte of every row.
      for (int y = 0; y < r.height; ++y) std::memset(Scanline(y), p.bytes[0], r.rowLength);
      ReleaseMappedRow();
    } else {
      FillRows(0, 0, r.width - 1, r.height - 1, value);
    }
  }
  Full = p.full;
}

void TLXBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  SyncPlatform();
  FillRows(x1, y1, x2, y2, value);
}

void TLXBitmap::CopyRectRaw(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h, bool maxBlend) {
  TLXPixelFormat sf = r_->format, df = dest.r_->format;
  enum { kBytes, kBits, kExpand } mode;
  int bpp = 0;
  if (sf == lx1g && df == lx1g) {
    mode = kBits;
  } else if (sf == lx1g && df == lx24RGB) {
    mode = kExpand;
  } else if (sf == df && sf != lxNone) {
    mode = kBytes;
    bpp = BytesPerPixel(sf);
  } else {
    return;
  }
  bool self = &dest == this;
  // Within one buffer a row is staged (one lxFile row is valid at a time) and
  // rows are walked away from the overlap.
  std::vector<uint8_t> stage(self ? static_cast<size_t>(r_->rowLength) : 0);
  bool upward = self && dy > sy;
  for (int i = 0; i < h; ++i) {
    int k = upward ? h - 1 - i : i;
    const uint8_t* src = Scanline(sy + k);
    if (self) {
      std::memcpy(stage.data(), src, stage.size());
      src = stage.data();
    }
    uint8_t* dst = dest.Scanline(dy + k);
    switch (mode) {
      case kBytes:
        if (maxBlend) {
          for (int x = 0; x < w * bpp; ++x)
            dst[size_t(dx) * bpp + x] = std::max(dst[size_t(dx) * bpp + x], src[size_t(sx) * bpp + x]);
        } else {
          std::memmove(dst + size_t(dx) * bpp, src + size_t(sx) * bpp, size_t(w) * bpp);
        }
        break;
      case kBits: CopyBits(src, sx, dst, dx, w); break;
      case kExpand:
        for (int x = 0; x < w; ++x) {
          uint8_t v = (src[(sx + x) >> 3] & (0x80 >> ((sx + x) & 7))) ? 255 : 0;
          std::memset(dst + size_t(dx + x) * 3, v, 3);
        }
        break;
    }
  }
  dest.ReleaseMappedRow();
  ReleaseMappedRow();
}

void TLXBitmap::CopyRectTo(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h) {
  SyncPlatform();
  dest.SyncPlatform();
  if (!r_->rowLength || !dest.r_->rowLength) return;
  if (!ClipCopyRect(sx, sy, dx, dy, w, h, r_->width, r_->height, dest.r_->width, dest.r_->height)) return;
  CopyRectRaw(dest, sx, sy, dx, dy, w, h, false);
}

void TLXBitmap::CopyAlphaRectTo(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h) {
  TLXBitmap* da = dest.AlphaChannel();
  if (!da || IsAlphaChannel) return;
  SyncPlatform();
  if (!da->r_->rowLength || da->r_->format != lx8g) return;
  if (!ClipCopyRect(sx, sy, dx, dy, w, h, r_->width, r_->height, da->r_->width, da->r_->height)) return;
  if (r_->alpha) {
    TLXBitmap& sa = *r_->alpha;
    if (sa.r_->format != lx8g || !sa.r_->rowLength) return;
    sa.CopyRectRaw(*da, sx, sy, dx, dy, w, h, true);
  } else {
    // No alpha channel reads as opaque: the maximum is 255.
    da->FillRows(dx, dy, dx + w - 1, dy + h - 1, 255);
  }
}

void TLXBitmap::ResizePlatform(int newWidth, int newHeight) {
  TLXPlatformBitmap& p = *r_->platform;
  if (p.PixelFormat() == pf1bit) {
    // Redrawn from a copy so that the content survives.
    TLXPlatformBitmap copy(p);
    p.SetSize(newWidth, newHeight);
    p.Draw(copy, 0, 0);
  } else {
    p.SetSize(newWidth, newHeight);
  }
}

void TLXBitmap::ChangeSize(int newWidth, int newHeight) {
  SyncPlatform();
  TRaster& r = *r_;
  if (newWidth == r.width && newHeight == r.height) return;
  if (!r.width || !r.height || !r.rowLength) {
    Allocate(newWidth, newHeight, r.format);
    return;
  }
  CheckSize(newWidth, newHeight, r.format);
  if (newWidth <= 0 || newHeight <= 0) {
    Allocate(newWidth, newHeight, r.format);
    return;
  }
  bool shrinkOnly = newWidth <= r.width && newHeight <= r.height;
  if (r.location == lxTBitmap && r.platform) {
    std::unique_ptr<TLXBitmap> alpha = std::move(r.alpha);
    ResizePlatform(newWidth, newHeight);
    SyncPlatform();
    if (alpha) alpha->ChangeSize(newWidth, newHeight);
    r_->alpha = std::move(alpha);
    if (!shrinkOnly) Full = false;
    return;
  }
  TLXBitmap old;
  MoveTo(old);
  TRaster& o = *old.r_;
  try {
    Allocate(newWidth, newHeight, o.format);
    CopyRowsFrom(old, false);  // the overlap of every row, to the top-left
    if (r_->format == lx8p && o.palette) std::copy(o.palette.get(), o.palette.get() + 256, r_->palette.get());
    if (o.alpha) o.alpha->ChangeSize(newWidth, newHeight);
  } catch (...) {
    Free();
    old.MoveTo(*this);
    throw;
  }
  r_->alpha = std::move(o.alpha);
  Full = old.Full && shrinkOnly;
}

void TLXBitmap::SetWidth(int width) {
  SyncPlatform();
  ChangeSize(width, r_->height);
}

void TLXBitmap::SetHeight(int height) {
  SyncPlatform();
  ChangeSize(r_->width, height);
}

void TLXBitmap::Resize(int newWidth, int newHeight, double fillValue, uint8_t alphaFill, int hAlign, int vAlign) {
  SyncPlatform();
  TRaster& r = *r_;
  if (r.format == lxNone) return;
  int oldW = r.width, oldH = r.height;
  if (newWidth == oldW && newHeight == oldH) return;
  CheckSize(newWidth, newHeight, r.format);
  int ox = AlignOffset(hAlign, newWidth, oldW), oy = AlignOffset(vAlign, newHeight, oldH);
  bool fillFull = MakeFillPattern(r.format, fillValue).full;
  TLXBitmap old;
  std::unique_ptr<TLXBitmap> alpha;
  if (r.location == lxTBitmap && r.platform) {
    // The platform object (perhaps a caller's) is resized in place: work from a copy.
    alpha = std::move(r.alpha);
    old.MemoryThreshold = MemoryThreshold;
    old.AssignImage(this);
    old.Full = Full;
    ResizePlatform(newWidth, newHeight);
    SyncPlatform();
  } else {
    MoveTo(old);
    alpha = std::move(old.r_->alpha);
    try {
      Allocate(newWidth, newHeight, old.r_->format);
    } catch (...) {
      Free();
      old.MoveTo(*this);
      r_->alpha = std::move(alpha);
      throw;
    }
    if (r_->format == lx8p && old.r_->palette)
      std::copy(old.r_->palette.get(), old.r_->palette.get() + 256, r_->palette.get());
  }
  FillRows(0, 0, newWidth - 1, newHeight - 1, fillValue);
  old.CopyRectTo(*this, 0, 0, ox, oy, oldW, oldH);
  Full = old.Full && fillFull;
  if (alpha) alpha->Resize(newWidth, newHeight, alphaFill, 255, hAlign, vAlign);
  r_->alpha = std::move(alpha);
}

bool TLXBitmap::IsGrayscale() {
  SyncPlatform();
  TRaster& r = *r_;
  if (r.format == lx8p) {
    for (int i = 0; i < PaletteLength(); ++i) {
      const TRGB& c = r.palette[i];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  if (r.format != lx24RGB || !r.rowLength) return true;
  TLXAccessScope readOnly(*this, lxaRead);
  bool gray = true;
  for (int y = 0; y < r.height && gray; ++y) {
    const uint8_t* row = Scanline(y);
    for (int x = 0; x < r.width; ++x, row += 3)
      if (row[0] != row[1] || row[1] != row[2]) {
        gray = false;
        break;
      }
  }
  ReleaseMappedRow();
  return gray;
}

// ============================================================================
// TLXWorkBitmap

TLXWorkBitmap::TLXWorkBitmap(TLXFormatSet accepted) : accepted_(accepted) {}
TLXWorkBitmap::~TLXWorkBitmap() = default;

uint8_t* TLXWorkBitmap::Scanline(int row) {
  return bits_.get() + static_cast<size_t>(height_ - 1 - row) * static_cast<size_t>(rowLength_);
}
int TLXWorkBitmap::BitCount() { return LXBitsOf(format_); }
int TLXWorkBitmap::Height() { return height_; }
int TLXWorkBitmap::Width() { return width_; }
TLXPixelFormat TLXWorkBitmap::PixelFormat() { return format_; }
int TLXWorkBitmap::RowLength() { return rowLength_; }

TRGB TLXWorkBitmap::GetPaletteColor(int index) {
  // A 1-bit raster draws black (0) and white (1); nothing is settable.
  if (format_ == lx1g && (index == 0 || index == 1)) return index ? TRGB(255, 255, 255) : TRGB(0, 0, 0);
  return TRGB();
}
void TLXWorkBitmap::SetPaletteColor(int, TRGB) {}
int TLXWorkBitmap::PaletteLength() { return 0; }
uint8_t* TLXWorkBitmap::Bits() { return bits_.get(); }

void TLXWorkBitmap::Free() {
  bits_.reset();
  width_ = height_ = rowLength_ = 0;
  format_ = lxNone;
}

void TLXWorkBitmap::Allocate(int width, int height, TLXPixelFormat format) {
  if (format >= LXPixelFormatCount || !LXFormatIn(format, accepted_)) return;
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int bits = LXBitsOf(format);
  if (bits_ && width == width_ && height == height_ && bits == BitCount()) {
    format_ = format;
    return;
  }
  const int64_t limit = LXMaxPixels;
  if (int64_t(width) * height > limit)
    throw ELXBitmapError("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels exceeds the limit of " + std::to_string(limit) + " pixels");
  int64_t rowLength = LXRowLength(width, bits);
  if (rowLength > INT32_MAX) throw ELXBitmapError("Image too large: row does not fit in memory");
  bits_.reset();
  size_t size = static_cast<size_t>(rowLength) * static_cast<size_t>(height);
  if (size) bits_ = std::make_unique<uint8_t[]>(size);
  width_ = width;
  height_ = height;
  rowLength_ = static_cast<int>(rowLength);
  format_ = format;
}

void TLXWorkBitmap::Assign(TLXBaseBitmap* source) {
  if (!source || source == this) return;
  Allocate(source->Width(), source->Height(), source->PixelFormat());
  if (format_ != source->PixelFormat() || width_ != source->Width() || height_ != source->Height()) return;
  int bytes = std::min(rowLength_, source->RowLength());
  TLXAccessScope readOnly(*source, lxaRead);
  for (int y = 0; y < height_ && bytes > 0; ++y) std::memcpy(Scanline(y), source->Scanline(y), bytes);
}
