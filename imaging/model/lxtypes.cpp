/*
 * Maps pixel formats to their names and resolves system color values to fixed RGB values from a
 * table.
 */
#include "imaging/model/lxtypes.h"

const char* LXPixelFormatName(TLXPixelFormat f) {
  static const char* const names[LXPixelFormatCount] = {"lxNone", "lx1g",   "lx8p",  "lx8g",    "lx16g",
                                                        "lx24RGB", "lx32f", "lxCMYK", "lxRGB48", "lxCIELab"};
  // Values at or past LXPixelFormatCount give "?".
  return f < LXPixelFormatCount ? names[f] : "?";
}

TColor ColorToRGB(TColor c) {
  // A color with a zero top byte is already a plain RGB value and is returned unchanged.
  if ((c & 0xFF000000u) == 0) return c;
  // System color indices: a small fixed table of the classic defaults.
  static const TColor sys[] = {
      0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
      0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
      0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800,
      0xF0F0F0};
  // Any non-zero top byte selects by the low byte among 31 entries. For example, 0xFF000005 gives
  // entry 5, and an index of 31 or more gives 0.
  uint32_t idx = c & 0xFF;
  return idx < sizeof(sys) / sizeof(sys[0]) ? sys[idx] : 0;
}
