// The image buffer of the imaging library (TLXBitmap) and its small sibling
// sharing the abstract interface: TLXWorkBitmap (plain heap raster, also a
// 1- or 24-bit drawing surface).
//
// A TLXBitmap holds a raster in one of the ten pixel formats, an optional
// 256-entry palette (lx8p) and an optional alpha channel (itself an lx8g
// TLXBitmap). The pixels live in one heap block (lxMemory, rows bottom-up),
// in a temporary file with one row resident at a time (lxFile, rows
// top-down) or in a TLXPlatformBitmap (lxTBitmap). Callers see rows only
// through Scanline(row), row 0 being the top of the image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/model/lxsetting.h"
#include "imaging/model/lxtypes.h"

class TLXFileBuffer;
class TLXPlatformBitmap;
class TLXMask;

// Where the pixels of a TLXBitmap live.
enum TLXLocation : uint8_t { lxMemory = 0, lxFile = 1, lxTBitmap = 2 };

// Access mode bits of a buffer: whether an lxFile row is read from the file
// when mapped (read) and written back when released (write).
using TLXAccess = uint8_t;
constexpr TLXAccess lxaRead = 1;
constexpr TLXAccess lxaWrite = 2;

// Library-wide settings, set at start-up (see lxsetting.h).
// Memory budget in bytes for one raster; -1 = half of the available physical
// memory as read the first time a buffer asks (32 MiB when that reads 0).
extern TLXSetting<int64_t> LXDefMemoryThreshold;
// Directory for temporary files; empty = $TMPDIR, else /tmp.
extern TLXSetting<std::string> LXDefTempPath;
// Largest raster (width x height) an allocation accepts.
extern TLXSetting<int64_t> LXMaxPixels;

// Errors of the image buffer (unsupported format for a location, too large).
class ELXBitmapError : public ELXException {
 public:
  using ELXException::ELXException;
};

// Half of MemAvailable of /proc/meminfo (0 when it cannot be read).
int64_t LXHalfAvailableMemory();
// The threshold a new buffer starts with (see LXDefMemoryThreshold).
int64_t LXDefaultMemoryThreshold();
// Bytes per row for a width, bits per pixel and row alignment in bits
// (64-bit so that callers can check it before allocating).
int64_t LXRowLength(int64_t width, int bitsPerPixel, int alignment = 32);

class TLXBaseBitmap {
 public:
  virtual ~TLXBaseBitmap();
  virtual uint8_t* Scanline(int row) = 0;
  virtual int BitCount() = 0;
  virtual int Height() = 0;
  virtual int Width() = 0;
  virtual TLXPixelFormat PixelFormat() = 0;
  virtual int RowLength() = 0;
  virtual TRGB GetPaletteColor(int index) = 0;
  virtual void SetPaletteColor(int index, TRGB color) = 0;
  virtual int PaletteLength() = 0;
  virtual void Allocate(int width, int height, TLXPixelFormat format) = 0;
  virtual void Assign(TLXBaseBitmap* source) = 0;

  TLXAccess Access = lxaRead | lxaWrite;
};

// Sets a buffer's access mode for a scope and restores it afterwards
// (whole-buffer copies read the source only and write the destination only).
class TLXAccessScope {
 public:
  TLXAccessScope(TLXBaseBitmap& bitmap, TLXAccess access) : bitmap_(bitmap), saved_(bitmap.Access) {
    bitmap.Access = access;
  }
  ~TLXAccessScope() { bitmap_.Access = saved_; }
  TLXAccessScope(const TLXAccessScope&) = delete;
  TLXAccessScope& operator=(const TLXAccessScope&) = delete;

 private:
  TLXBaseBitmap& bitmap_;
  TLXAccess saved_;
};

class TLXBitmap : public TLXBaseBitmap {
 public:
  TLXBitmap();
  TLXBitmap(int width, int height, TLXPixelFormat format);
  ~TLXBitmap() override;
  TLXBitmap(const TLXBitmap&) = delete;
  TLXBitmap& operator=(const TLXBitmap&) = delete;

  // An lx8g buffer of that size, flagged as alpha channel, 255 everywhere;
  // lxTBitmap is turned into lxMemory.
  static std::unique_ptr<TLXBitmap> CreateAsAlphaChannel(int width, TLXLocation location, int height);

  // --- the eleven virtual operations -------------------------------------
  uint8_t* Scanline(int row) override;
  int BitCount() override;
  int Height() override;
  int Width() override;
  TLXPixelFormat PixelFormat() override;
  int RowLength() override;
  TRGB GetPaletteColor(int index) override;
  void SetPaletteColor(int index, TRGB color) override;
  int PaletteLength() override;
  // Raises ELXBitmapError for more than LXMaxPixels pixels (buffer unchanged)
  // and for the formats the lxTBitmap location cannot hold.
  void Allocate(int width, int height, TLXPixelFormat format) override;
  void Assign(TLXBaseBitmap* source) override;

  // --- storage -------------------------------------------------------------
  bool IsEmpty();
  void Free();
  int ChannelCount();
  TLXLocation Location();
  void SetLocation(TLXLocation location);
  void SetWidth(int width);
  void SetHeight(int height);
  // SetPixelFormat: see lxconvert.cpp
  void SetPixelFormat(TLXPixelFormat f);
  // Uses a caller's block of bottom-up rows in place (never freed here).
  void AttachMemory(void* bits, int width, int height, TLXPixelFormat format);
  // Uses a caller's platform bitmap in place (never freed here).
  void AttachPlatformBitmap(TLXPlatformBitmap* bmp, bool freeFirst);
  // Moves the buffer to lxTBitmap and returns the platform object.
  TLXPlatformBitmap* PlatformBitmap();
  // The temporary file holding the pixels (nullptr unless lxFile).
  TLXFileBuffer* FileBuffer();

  int RowAlignment = 32;
  int PaletteColors = 256;
  uint8_t BWConversion = 1;
  int64_t MemoryThreshold;
  bool IsAlphaChannel = false;
  bool Full = false;

  // 256 entries for lx8p, nullptr otherwise.
  TRGB* Palette();

  // --- typed pixel access (x, y; y = 0 is the top row) ---------------------
  // Writers clear Full unless they store the opaque maximum.
  uint8_t GetPixel8(int x, int y);
  void SetPixel8(int x, int y, uint8_t v);
  uint16_t GetPixel16(int x, int y);
  void SetPixel16(int x, int y, uint16_t v);
  float GetPixel32f(int x, int y);
  void SetPixel32f(int x, int y, float v);
  uint32_t GetPixel32(int x, int y);
  void SetPixel32(int x, int y, uint32_t v);
  TRGB GetPixel24(int x, int y);
  void SetPixel24(int x, int y, TRGB v);
  TRGB48 GetPixel48(int x, int y);
  void SetPixel48(int x, int y, TRGB48 v);
  bool GetPixel1(int x, int y);
  void SetPixel1(int x, int y, bool white);
  // Any format as TRGB (lx32f: Trunc(v * 255); lxNone: black).
  TRGB PixelAsRGB(int x, int y);

  // --- alpha channel -------------------------------------------------------
  // Creates an opaque channel on first use; nullptr on an alpha channel.
  TLXBitmap* AlphaChannel();
  bool HasAlphaChannel();
  void RemoveAlphaChannel();
  uint8_t GetAlpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t v);
  void AlphaFromMask(const TLXMask* mask);
  bool AlphaToMask(TLXMask& mask);
  // Full = every byte of every row is 255.
  void SyncFull();

  // --- whole image ---------------------------------------------------------
  void AssignImage(TLXBitmap* source);
  void AssignPlatformBitmap(TLXPlatformBitmap* bmp);
  void Fill(double value);
  void FillRect(int x1, int y1, int x2, int y2, double value);
  void CopyRectTo(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h);
  void CopyAlphaRectTo(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h);
  void Resize(int newWidth, int newHeight, double fillValue, uint8_t alphaFill, int hAlign, int vAlign);
  bool IsGrayscale();
  // The internal move: the whole state goes to dest, this is left empty.
  void MoveTo(TLXBitmap& dest);
  // Writes the mapped lxFile row back (no-op elsewhere).
  void FlushRows();

 private:
  struct TRaster;
  std::unique_ptr<TRaster> r_;

  void DiscardRaster(bool keepPlatform);
  void CheckSize(int width, int height, TLXPixelFormat format);
  void AllocateStorage();
  void SetupPlatform(TLXPixelFormat format);
  void SyncPlatform();
  void ReleaseMappedRow();
  void CopyRowsFrom(TLXBitmap& source, bool allowFileCopy);
  void ChangeSize(int newWidth, int newHeight);
  void ResizePlatform(int newWidth, int newHeight);
  void FillRows(int x1, int y1, int x2, int y2, double value);
  void CopyRectRaw(TLXBitmap& dest, int sx, int sy, int dx, int dy, int w, int h, bool maxBlend);
};

// A plain heap raster with bottom-up rows: the scratch raster of the
// resampling engines, or, accepting only lx1g and lx24RGB, a 1- or 24-bit
// drawing surface. Reallocated only when its width, height or bits per pixel
// change. It has no palette; a 1-bit raster draws black (0) and white (1).
class TLXWorkBitmap : public TLXBaseBitmap {
 public:
  // `accepted`: the formats Allocate takes; any format by default.
  explicit TLXWorkBitmap(TLXFormatSet accepted = lxAnyFormat);
  ~TLXWorkBitmap() override;
  TLXWorkBitmap(const TLXWorkBitmap&) = delete;
  TLXWorkBitmap& operator=(const TLXWorkBitmap&) = delete;

  uint8_t* Scanline(int row) override;
  int BitCount() override;
  int Height() override;
  int Width() override;
  TLXPixelFormat PixelFormat() override;
  int RowLength() override;
  TRGB GetPaletteColor(int index) override;
  void SetPaletteColor(int index, TRGB color) override;
  int PaletteLength() override;
  // Formats that are not accepted leave the bitmap unchanged. Negative sizes
  // count as 0.
  void Allocate(int width, int height, TLXPixelFormat format) override;
  // Copies size, format and rows of any buffer whose format is accepted
  // (others leave the bitmap unchanged).
  void Assign(TLXBaseBitmap* source) override;

  // The pixel block (bottom-up rows).
  uint8_t* Bits();
  void Free();

 private:
  TLXFormatSet accepted_;
  int width_ = 0, height_ = 0, rowLength_ = 0;
  TLXPixelFormat format_ = lxNone;
  std::unique_ptr<uint8_t[]> bits_;
};
