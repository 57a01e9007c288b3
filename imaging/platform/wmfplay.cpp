/*
 * Reads Windows metafiles and plays them into a TMFDevice. WmfCheckHeader checks the optional
 * 22-byte placeable header and the 18-byte metafile header. WmfReadInfo then walks every record to
 * confirm it fits the file, finds the end-of-file record, and takes the picture bounds and
 * 96-per-inch size from the placeable header or from the first window origin and extent. WmfPlay
 * relies on that walk: it maps the bounds onto the target rectangle and passes each record to
 * Play, which checks parameter lengths before turning fields into device calls.
 */
#include "imaging/platform/wmfplay.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/model/lxbytes.h"
#include "imaging/platform/mfdevice.h"
#include "imaging/platform/mftext.h"

namespace {

// The first dword of a file that starts with the 22-byte placeable header.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// WMF record functions.
enum : uint16_t {
  kEof = 0x0000,
  kSaveDC = 0x001E,
  kRealizePalette = 0x0035,
  kSetPalEntries = 0x0037,
  kCreatePalette = 0x00F7,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetRop2 = 0x0104,
  kSetRelAbs = 0x0105,
  kSetPolyFillMode = 0x0106,
  kSetStretchBltMode = 0x0107,
  kSetTextCharExtra = 0x0108,
  kRestoreDC = 0x0127,
  kInvertRegion = 0x012A,
  kPaintRegion = 0x012B,
  kSelectClipRegion = 0x012C,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kResizePalette = 0x0139,
  kDibCreatePatternBrush = 0x0142,
  kSetLayout = 0x0149,
  kDeleteObject = 0x01F0,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetTextJustification = 0x020A,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kOffsetClipRgn = 0x0220,
  kFillRegion = 0x0228,
  kSetMapperFlags = 0x0231,
  kSelectPalette = 0x0234,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kFloodFill = 0x0419,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kFrameRegion = 0x0429,
  kAnimatePalette = 0x0436,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kExtFloodFill = 0x0548,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kEscape = 0x0626,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kBitBlt = 0x0922,
  kDibBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kStretchBlt = 0x0B23,
  kDibStretchBlt = 0x0B41,
  kSetDibToDev = 0x0D33,
  kStretchDib = 0x0F43,
};

// One record: its function and parameter bytes.
struct TRecord {
  uint16_t Function = 0;
  const uint8_t* P = nullptr;  // parameters
  size_t Size = 0;             // bytes of parameters
  bool Has(size_t bytes) const { return Size >= bytes; }
  // Parameters are little-endian 16-bit words. S and U read word i as signed or unsigned, and D
  // reads a 32-bit value over words i and i+1. None of them check bounds, so each caller tests Has
  // first.
  int S(size_t i) const { return static_cast<int16_t>(LXGetWordLE(P + 2 * i)); }
  unsigned U(size_t i) const { return LXGetWordLE(P + 2 * i); }
  uint32_t D(size_t i) const { return LXGetDWordLE(P + 2 * i); }
};

// Each point is two signed 16-bit values, x first; the caller limits n to the bytes available.
std::vector<TMFPoint> Points(const uint8_t* p, size_t n) {
  std::vector<TMFPoint> pts(n);
  for (size_t i = 0; i < n; ++i) {
    pts[i].x = static_cast<int16_t>(LXGetWordLE(p + 4 * i));
    pts[i].y = static_cast<int16_t>(LXGetWordLE(p + 4 * i + 2));
  }
  return pts;
}

TMFObject MakeFont(const TRecord& r) {
  // A font record shorter than 18 bytes still takes its table slot, as TMFOther.
  if (!r.Has(18)) return TMFOther{};
  TMFFont f;
  f.Height = r.S(0);
  f.Escapement = r.S(2);
  f.Weight = r.S(4);
  f.Italic = r.P[10] != 0;
  f.Underline = r.P[11] != 0;
  f.StrikeOut = r.P[12] != 0;
  // The face name starts at byte 18 and ends at a NUL, at 32 bytes, or at the record's end,
  // whichever comes first.
  const size_t n = std::min<size_t>(32, r.Size - 18);
  size_t len = 0;
  while (len < n && r.P[18 + len] != 0) ++len;
  f.Face = MFAnsiToUtf8(r.P + 18, len);
  return f;
}

// A DIB packed into a record from byte offset at: info header, table, bits.
bool PackedDib(const TRecord& r, size_t at, bool paletteIndexes, TMFDevice& dev, TMFDib& dib) {
  if (at >= r.Size) return false;
  const uint8_t* p = r.P + at;
  const size_t n = r.Size - at;
  // The header and table size is found first, so the bits are everything after them. A
  // palette-index table is resolved against the device's selected palette, and images are capped
  // at 1<<26 pixels.
  const size_t infoSize = MFDibInfoSize(p, n, paletteIndexes);
  if (infoSize == 0) return false;
  const TMFPalette* pal = dev.SelectedPalette();
  return MFDecodeDib(p, infoSize, p + infoSize, n - infoSize, paletteIndexes, pal ? &pal->Colors : nullptr,
                     int64_t(1) << 26, dib);
}

// The source y of a rectangle in a bottom-up DIB counts from the bottom row.
double SourceTop(const TMFDib& dib, double sy, double sh) { return dib.BottomUp ? dib.Height - sy - sh : sy; }

void Play(const TRecord& r, TMFDevice& dev) {
  switch (r.Function) {
    // Each case checks with Has the parameter bytes it reads, and skips a record that is too
    // short.
    case kSetMapMode: if (r.Has(2)) dev.SetMapMode(r.S(0)); break;
    case kSetBkMode: if (r.Has(2)) dev.SetBkMode(r.S(0)); break;
    case kSetBkColor: if (r.Has(4)) dev.SetBkColor(r.D(0)); break;
    case kSetTextColor: if (r.Has(4)) dev.SetTextColor(r.D(0)); break;
    case kSetTextAlign: if (r.Has(2)) dev.SetTextAlign(r.U(0)); break;
    case kSetPolyFillMode: if (r.Has(2)) dev.SetPolyFillMode(r.S(0)); break;
    case kSetRop2: if (r.Has(2)) dev.SetRop2(r.S(0)); break;
    // Point parameters are stored y first, so S(1) is x and S(0) is y; rectangles and scale
    // factors are also passed in reverse of their stored order.
    case kSetWindowOrg: if (r.Has(4)) dev.SetWindowOrg(r.S(1), r.S(0)); break;
    case kSetWindowExt: if (r.Has(4)) dev.SetWindowExt(r.S(1), r.S(0)); break;
    case kSetViewportOrg: if (r.Has(4)) dev.SetViewportOrg(r.S(1), r.S(0)); break;
    case kSetViewportExt: if (r.Has(4)) dev.SetViewportExt(r.S(1), r.S(0)); break;
    case kOffsetWindowOrg: if (r.Has(4)) dev.OffsetWindowOrg(r.S(1), r.S(0)); break;
    case kOffsetViewportOrg: if (r.Has(4)) dev.OffsetViewportOrg(r.S(1), r.S(0)); break;
    case kScaleWindowExt: if (r.Has(8)) dev.ScaleWindowExt(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kScaleViewportExt: if (r.Has(8)) dev.ScaleViewportExt(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kSaveDC: dev.SaveDC(); break;
    case kRestoreDC: if (r.Has(2)) dev.RestoreDC(r.S(0)); break;
    case kMoveTo: if (r.Has(4)) dev.MoveTo({double(r.S(1)), double(r.S(0))}); break;
    case kLineTo: if (r.Has(4)) dev.LineTo({double(r.S(1)), double(r.S(0))}); break;
    case kExcludeClipRect: if (r.Has(8)) dev.ExcludeClipRect(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kIntersectClipRect: if (r.Has(8)) dev.IntersectClipRect(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kRectangle: if (r.Has(8)) dev.Rectangle(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kEllipse: if (r.Has(8)) dev.Ellipse(r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kRoundRect: if (r.Has(12)) dev.RoundRect(r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0)); break;
    case kArc:
    case kPie:
    case kChord:
      if (r.Has(16)) {
        const TMFDevice::TArcKind k = r.Function == kArc ? TMFDevice::akArc
                                      : r.Function == kPie ? TMFDevice::akPie
                                                           : TMFDevice::akChord;
        // The bounding box comes from words 7..4, the first point from words 3 and 2, and the
        // second point from words 1 and 0.
        dev.Arc(k, r.S(7), r.S(6), r.S(5), r.S(4), {double(r.S(3)), double(r.S(2))}, {double(r.S(1)), double(r.S(0))});
      }
      break;
    // The color dword fills words 0 and 1, so the point sits in words 3 and 2.
    case kSetPixel: if (r.Has(8)) dev.SetPixel({double(r.S(3)), double(r.S(2))}, r.D(0)); break;
    case kPolygon:
    case kPolyline:
      if (r.Has(2)) {
        // The point count is clipped to what the record holds: a count of 10 in a 22-byte record
        // gives (22-2)/4 = 5 points.
        const size_t n = std::min<size_t>(r.U(0), (r.Size - 2) / 4);
        const auto pts = Points(r.P + 2, n);
        if (r.Function == kPolygon) dev.Polygon(pts); else dev.Polyline(pts);
      }
      break;
    case kPolyPolygon:
      if (r.Has(2)) {
        const size_t polys = r.U(0);
        // Words 1..polys hold the point count of each polygon, and the points follow. A polygon
        // that would overrun the record ends the loop, and the polygons read so far are still
        // drawn.
        if (2 + 2 * polys > r.Size) break;
        size_t at = 2 + 2 * polys;
        std::vector<std::vector<TMFPoint>> all;
        for (size_t i = 0; i < polys; ++i) {
          const size_t n = r.U(1 + i);
          if (at + 4 * n > r.Size) break;
          all.push_back(Points(r.P + at, n));
          at += 4 * n;
        }
        dev.PolyPolygon(all);
      }
      break;
    case kTextOut:
      if (r.Has(2)) {
        const size_t len = r.U(0);
        // The string is padded to an even length before the y and x words: a 5-byte string puts
        // them at byte 2+6 = 8.
        const size_t padded = (len + 1) & ~size_t(1);
        if (2 + padded + 4 > r.Size) break;
        const uint8_t* xy = r.P + 2 + padded;
        dev.TextOut({double(static_cast<int16_t>(LXGetWordLE(xy + 2))), double(static_cast<int16_t>(LXGetWordLE(xy)))},
                    MFAnsiToUtf8(r.P + 2, len), nullptr, nullptr);
      }
      break;
    case kExtTextOut:
      if (r.Has(8)) {
        const size_t len = r.U(2);
        const unsigned opts = r.U(3);
        size_t at = 8;
        double rect[4];
        // Option bits 2 or 4 mean an 8-byte rectangle follows the fixed fields and the string
        // moves to byte 16. The rectangle goes in the third TextOut argument when bit 2 is set and
        // in the fourth when bit 4 is set.
        const bool hasRect = (opts & 6) != 0;
        if (hasRect) {
          if (!r.Has(16)) break;
          rect[0] = r.S(4), rect[1] = r.S(5), rect[2] = r.S(6), rect[3] = r.S(7);
          at = 16;
        }
        // Only the string bytes must be present; nothing after them is read.
        if (at + len > r.Size) break;
        dev.TextOut({double(r.S(1)), double(r.S(0))}, MFAnsiToUtf8(r.P + at, len),
                    (opts & 2) ? rect : nullptr, (opts & 4) ? rect : nullptr);
      }
      break;
    case kSelectObject: if (r.Has(2)) dev.SelectObject(r.U(0)); break;
    case kSelectPalette: if (r.Has(2)) dev.SelectPalette(r.U(0)); break;
    case kDeleteObject: if (r.Has(2)) dev.DeleteObject(r.U(0)); break;
    // Every create record takes a table slot, also those the player cannot use.
    case kCreatePenIndirect:
      if (r.Has(10)) {
        // Word 0 is the style, the width is the absolute value of word 1, and the color is the
        // dword at word 3.
        TMFPen pen{r.U(0), double(std::abs(r.S(1))), r.D(3)};
        dev.AddObject(pen);
      } else {
        dev.AddObject(TMFOther{});
      }
      break;
    case kCreateBrushIndirect:
      // Word 0 is the style, the color is the dword at words 1 and 2, and word 3 follows.
      if (r.Has(8)) dev.AddObject(TMFBrush{r.U(0), r.D(1), r.U(3), nullptr});
      else dev.AddObject(TMFOther{});
      break;
    case kCreateFontIndirect: dev.AddObject(MakeFont(r)); break;
    case kCreatePalette:
      if (r.Has(4)) {
        TMFPalette pal;
        // After 4 bytes come 4-byte entries whose first three bytes are red, green and blue. The
        // count in word 1 is clipped to the entries the record holds.
        const size_t n = std::min<size_t>(r.U(1), (r.Size - 4) / 4);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* e = r.P + 4 + 4 * i;
          pal.Colors.push_back((uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2]);
        }
        dev.AddObject(pal);
      } else {
        dev.AddObject(TMFOther{});
      }
      break;
    case kDibCreatePatternBrush: {
      TMFDib dib;
      // Word 1 equal to 1 marks a color table of palette indexes. If the DIB cannot be decoded, a
      // gray brush still fills the slot so later object indexes stay aligned.
      if (r.Has(4) && PackedDib(r, 4, r.U(1) == 1, dev, dib)) {
        dev.AddObject(TMFBrush{5, 0, 0, std::make_shared<TMFDib>(std::move(dib))});
      } else {
        dev.AddObject(TMFBrush{0, 0x808080, 0, nullptr});
      }
      break;
    }
    case kCreatePatternBrush:
    case kCreateRegion:
      dev.AddObject(TMFOther{});
      break;
    case kPatBlt:
      // No source bitmap is passed; the raster operation is the dword at words 0 and 1.
      if (r.Has(12)) dev.Blit(nullptr, 0, 0, 0, 0, r.S(5), r.S(4), r.S(3), r.S(2), r.D(0));
      break;
    case kStretchDib:
      if (r.Has(22)) {
        TMFDib dib;
        // Word 2 equal to 1 means palette indexes. The source rectangle is in words 6..3 and the
        // destination in words 10..7, and SourceTop converts the source y because the decoded rows
        // are top first.
        if (!PackedDib(r, 22, r.U(2) == 1, dev, dib)) break;
        const double sh = r.S(3), sw = r.S(4), sy = r.S(5), sx = r.S(6);
        dev.Blit(&dib, sx, SourceTop(dib, sy, sh), sw, sh, r.S(10), r.S(9), r.S(8), r.S(7), r.D(0));
      }
      break;
    case kDibStretchBlt:
      if (r.Size == 22) {  // no bitmap: a pattern operation
        dev.Blit(nullptr, 0, 0, 0, 0, r.S(10), r.S(9), r.S(8), r.S(7), r.D(0));
      } else if (r.Has(20)) {
        TMFDib dib;
        // With a bitmap, 20 parameter bytes come before the DIB, and its color table is always
        // read as colors.
        if (!PackedDib(r, 20, false, dev, dib)) break;
        const double sh = r.S(2), sw = r.S(3), sy = r.S(4), sx = r.S(5);
        dev.Blit(&dib, sx, SourceTop(dib, sy, sh), sw, sh, r.S(9), r.S(8), r.S(7), r.S(6), r.D(0));
      }
      break;
    case kDibBitBlt:
      // An 18-byte record has no bitmap and plays as a pattern operation. Otherwise the DIB starts
      // at byte 16, and the source and destination share the width and height in words 5 and 4.
      if (r.Size == 18) {
        dev.Blit(nullptr, 0, 0, 0, 0, r.S(8), r.S(7), r.S(6), r.S(5), r.D(0));
      } else if (r.Has(16)) {
        TMFDib dib;
        if (!PackedDib(r, 16, false, dev, dib)) break;
        const double h = r.S(4), w = r.S(5), sy = r.S(2), sx = r.S(3);
        dev.Blit(&dib, sx, SourceTop(dib, sy, h), w, h, r.S(7), r.S(6), w, h, r.D(0));
      }
      break;
    default:
      // Regions, escapes, palettes animation, old device-dependent bitmaps
      // and the rest are skipped.
      break;
  }
}

}  // namespace

size_t WmfCheckHeader(const uint8_t* data, size_t size, std::string& reason) {
  // A placeable header moves the metafile header to byte 22.
  const size_t at = size >= 4 && LXGetDWordLE(data) == kPlaceableKey ? 22 : 0;
  if (size < at + 18) {
    reason = "WMF file of " + std::to_string(size) + " bytes is too short for its header";
    return 0;
  }
  const uint8_t* h = data + at;
  // The header gives the type, its own size in words and the version; the word at byte 16 is its
  // last field.
  const unsigned type = LXGetWordLE(h), headerWords = LXGetWordLE(h + 2), version = LXGetWordLE(h + 4);
  const unsigned members = LXGetWordLE(h + 16);
  if ((type != 1 && type != 2) || headerWords != 9) {
    reason = "not a WMF file (type " + std::to_string(type) + ", header size " + std::to_string(headerWords) + ")";
    return 0;
  }
  // Version 1 and 3 are all there are; the last field is always 0.
  if ((version != 0x100 && version != 0x300) || members != 0) {
    reason = "WMF header damaged (version " + std::to_string(version) + ", last field " + std::to_string(members) +
             ")";
    return 0;
  }
  return at + 18;
}

bool WmfReadInfo(const uint8_t* data, size_t size, TWmfInfo& info, std::string& reason) {
  info = TWmfInfo{};
  if (WmfCheckHeader(data, size, reason) == 0) return false;
  size_t at = 0;
  if (size >= 22 && LXGetDWordLE(data) == kPlaceableKey) {
    info.Placeable = true;
    info.Left = static_cast<int16_t>(LXGetWordLE(data + 6));
    info.Top = static_cast<int16_t>(LXGetWordLE(data + 8));
    info.Right = static_cast<int16_t>(LXGetWordLE(data + 10));
    info.Bottom = static_cast<int16_t>(LXGetWordLE(data + 12));
    info.UnitsPerInch = LXGetWordLE(data + 14);
    at = 22;
  }
  const uint8_t* h = data + at;
  // Writers differ on whether the size counts the placeable header; a file
  // shorter than the size without it is cut short either way.
  const uint64_t declared = uint64_t(LXGetDWordLE(h + 6)) * 2;
  if (declared > size) {
    reason = "WMF file of " + std::to_string(size) + " bytes is shorter than the " + std::to_string(declared) +
             " bytes its header gives";
    return false;
  }
  // WmfPlay sizes the device's object table from this count.
  info.Objects = LXGetWordLE(h + 10);
  info.FirstRecord = at + 18;

  // Walk the records: each must lie inside the file; the window extent of a
  // plain metafile gives its size.
  bool haveOrg = false, haveExt = false;
  int orgX = 0, orgY = 0, extX = 0, extY = 0;
  size_t p = info.FirstRecord;
  info.End = size;
  bool eof = false;
  // Each record starts with a dword size in words and a function word. At least 3 words cover that
  // 6-byte prefix, and comparing against size - p keeps the check from overflowing.
  while (p + 6 <= size) {
    const uint64_t words = LXGetDWordLE(data + p);
    const uint16_t function = LXGetWordLE(data + p + 4);
    if (words < 3 || words * 2 > size - p) {
      reason = "WMF record at byte " + std::to_string(p) + " has a size of " + std::to_string(words) +
               " words that does not fit the file";
      return false;
    }
    // The EOF record ends the records; any bytes after it are ignored.
    if (function == kEof) {
      info.End = p;
      eof = true;
      break;
    }
    if ((function == kSetWindowOrg || function == kSetWindowExt) && words >= 5) {
      // These records store y before x, and only the first origin and the first extent are kept.
      const int y = static_cast<int16_t>(LXGetWordLE(data + p + 6)), x = static_cast<int16_t>(LXGetWordLE(data + p + 8));
      if (function == kSetWindowOrg && !haveOrg) orgX = x, orgY = y, haveOrg = true;
      if (function == kSetWindowExt && !haveExt) extX = x, extY = y, haveExt = true;
    }
    p += words * 2;
  }
  // Without an EOF record the walk must stop exactly at the file's end; 1 to 5 leftover bytes mean
  // a cut-off record.
  if (!eof && p < size) {
    reason = "WMF file ends inside a record at byte " + std::to_string(p);
    return false;
  }

  if (info.Placeable) {
    // Zero units per inch counts as 1440. The size is rounded to 96 per inch: 2880 units at 1440
    // per inch give (2880*96+720)/1440 = 192 pixels.
    const int upi = info.UnitsPerInch > 0 ? info.UnitsPerInch : 1440;
    info.UnitsPerInch = upi;
    const int64_t w = std::abs(int64_t(info.Right) - info.Left), hh = std::abs(int64_t(info.Bottom) - info.Top);
    info.Width = static_cast<int>((w * 96 + upi / 2) / upi);
    info.Height = static_cast<int>((hh * 96 + upi / 2) / upi);
  } else if (haveExt) {
    // The origin stays 0,0 when no window origin record was seen.
    info.Left = orgX, info.Top = orgY, info.Right = orgX + extX, info.Bottom = orgY + extY;
    info.Width = std::abs(extX);
    info.Height = std::abs(extY);
  } else {
    reason = "WMF file without a placeable header or window extent: its size is unknown";
    return false;
  }
  return true;
}

void WmfPlay(const uint8_t* data, const TWmfInfo& info, TMFDevice& dev, double x, double y, double w, double h) {
  // The table is sized before any record plays, so create records fill it from its first slot.
  dev.SetObjectTableSize(static_cast<size_t>(info.Objects));
  dev.SetMapMode(8);
  dev.SetWindowOrg(info.Left, info.Top);
  dev.SetWindowExt(info.Right - info.Left, info.Bottom - info.Top);
  dev.SetViewportFixed(x, y, w, h);
  size_t p = info.FirstRecord;
  // data must be the buffer WmfReadInfo checked. Every record up to End then fits, and each record
  // is at least 6 bytes, so Size never wraps.
  while (p + 6 <= info.End) {
    const size_t bytes = static_cast<size_t>(LXGetDWordLE(data + p)) * 2;
    TRecord r;
    r.Function = LXGetWordLE(data + p + 4);
    r.P = data + p + 6;
    r.Size = bytes - 6;
    Play(r, dev);
    p += bytes;
  }
}
