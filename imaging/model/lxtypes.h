// Types shared by the whole imaging library: pixel formats, color records,
// platform colors and the library's exception base.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

// Pixel formats; the numbering is stored in parameter records and is fixed.
enum TLXPixelFormat : uint8_t {
  lxNone = 0,
  lx1g = 1,
  lx8p = 2,
  lx8g = 3,
  lx16g = 4,
  lx24RGB = 5,
  lx32f = 6,
  lxCMYK = 7,
  lxRGB48 = 8,
  lxCIELab = 9,
};
constexpr int LXPixelFormatCount = 10;

// Bits per pixel and channel count of each format.
constexpr int LXFormatBits[LXPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
constexpr int LXFormatChannels[LXPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};

inline int LXBitsOf(TLXPixelFormat f) { return f < LXPixelFormatCount ? LXFormatBits[f] : 0; }
inline int LXChannelsOf(TLXPixelFormat f) { return f < LXPixelFormatCount ? LXFormatChannels[f] : 0; }
const char* LXPixelFormatName(TLXPixelFormat f);

// A set of pixel formats, bit f standing for format f; empty = any format.
using TLXFormatSet = uint32_t;
constexpr TLXFormatSet lxAnyFormat = 0;
constexpr TLXFormatSet LXFormats(std::initializer_list<TLXPixelFormat> formats) {
  TLXFormatSet s = 0;
  for (TLXPixelFormat f : formats) s |= TLXFormatSet(1) << f;
  return s;
}
constexpr bool LXFormatIn(TLXPixelFormat f, TLXFormatSet set) {
  return set == lxAnyFormat || (set & (TLXFormatSet(1) << f)) != 0;
}

// The lx24RGB pixel and the palette entry: blue, green, red.
#pragma pack(push, 1)
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  constexpr TRGB() = default;
  constexpr TRGB(uint8_t blue, uint8_t green, uint8_t red) : b(blue), g(green), r(red) {}
  friend constexpr bool operator==(const TRGB&, const TRGB&) = default;
};
// The lxRGB48 pixel: red, green, blue words.
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const TRGB48&, const TRGB48&) = default;
};
// CMYK pixel as stored (each byte inverted: 255 - ink).
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  friend constexpr bool operator==(const TCMYK&, const TCMYK&) = default;
};
// CIE L*a*b* pixel as stored: L scaled to 0..255, a and b signed.
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
  friend constexpr bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

// Platform color value 0x00BBGGRR (red in the low byte).
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

// System colors (high byte 0xFF) resolve to fixed values on this platform.
TColor ColorToRGB(TColor c);
inline TRGB TColor2TRGB(TColor c) {
  c = ColorToRGB(c);
  return TRGB(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}
inline TColor TRGB2TColor(TRGB c) { return TColor(c.r) | (TColor(c.g) << 8) | (TColor(c.b) << 16); }

// Base of the library's exceptions; the message text is the one callers show.
class ELXException : public std::runtime_error {
 public:
  explicit ELXException(const std::string& msg) : std::runtime_error(msg) {}
};
