#include "imaging/platform/emfplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/model/lxbytes.h"
#include "imaging/platform/mfdevice.h"
#include "imaging/platform/mftext.h"

namespace {

constexpr uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr size_t kMinHeader = 88;

struct TRecord {
  uint32_t Type = 0;
  const uint8_t* P = nullptr;  // the whole record
  size_t Size = 0;
  bool Has(size_t bytes) const { return Size >= bytes; }
  int32_t I(size_t at) const { return static_cast<int32_t>(LXGetDWordLE(P + at)); }
  uint32_t U(size_t at) const { return LXGetDWordLE(P + at); }
  float F(size_t at) const {
    const uint32_t v = U(at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// n points from byte at: 16-bit or 32-bit pairs, bounded by the record.
std::vector<TMFPoint> Points(const TRecord& r, size_t at, uint64_t n, bool small) {
  const size_t each = small ? 4 : 8;
  if (at > r.Size) return {};
  n = std::min<uint64_t>(n, (r.Size - at) / each);
  std::vector<TMFPoint> pts(static_cast<size_t>(n));
  for (size_t i = 0; i < pts.size(); ++i) {
    const uint8_t* p = r.P + at + i * each;
    if (small) {
      pts[i] = {double(static_cast<int16_t>(LXGetWordLE(p))), double(static_cast<int16_t>(LXGetWordLE(p + 2)))};
    } else {
      pts[i] = {double(static_cast<int32_t>(LXGetDWordLE(p))), double(static_cast<int32_t>(LXGetDWordLE(p + 4)))};
    }
  }
  return pts;
}

// Poly-poly records: count of figures, total points, the counts, the points.
std::vector<std::vector<TMFPoint>> Figures(const TRecord& r, bool small) {
  std::vector<std::vector<TMFPoint>> all;
  if (!r.Has(32)) return all;
  const uint64_t figures = r.U(24), total = r.U(28);
  if (figures * 4 > r.Size - 32) return all;
  size_t at = 32 + static_cast<size_t>(figures) * 4;
  uint64_t used = 0;
  const size_t each = small ? 4 : 8;
  for (uint64_t i = 0; i < figures; ++i) {
    const uint64_t n = r.U(32 + static_cast<size_t>(i) * 4);
    used += n;
    if (used > total || n * each > r.Size - at) break;
    all.push_back(Points(r, at, n, small));
    at += static_cast<size_t>(n) * each;
  }
  return all;
}

// A DIB given by offsets and sizes inside the record.
bool RecordDib(const TRecord& r, size_t offInfoAt, bool paletteIndexes, TMFDevice& dev, TMFDib& dib) {
  const uint64_t offInfo = r.U(offInfoAt), cbInfo = r.U(offInfoAt + 4);
  const uint64_t offBits = r.U(offInfoAt + 8), cbBits = r.U(offInfoAt + 12);
  if (cbInfo == 0 || offInfo + cbInfo > r.Size || offBits + cbBits > r.Size) return false;
  const TMFPalette* pal = dev.SelectedPalette();
  return MFDecodeDib(r.P + offInfo, static_cast<size_t>(cbInfo), r.P + offBits, static_cast<size_t>(cbBits),
                     paletteIndexes, pal ? &pal->Colors : nullptr, int64_t(1) << 26, dib);
}

double SourceTop(const TMFDib& dib, double sy, double sh) { return dib.BottomUp ? dib.Height - sy - sh : sy; }

void ReadXform(const TRecord& r, size_t at, double m[6]) {
  for (int i = 0; i < 6; ++i) m[i] = r.F(at + 4 * i);
}

TMFObject MakeFont(const TRecord& r) {
  TMFFont f;
  f.Height = r.I(12);
  f.Escapement = r.I(20);
  f.Weight = r.I(28);
  f.Italic = r.P[32] != 0;
  f.Underline = r.P[33] != 0;
  f.StrikeOut = r.P[34] != 0;
  size_t len = 0;
  while (len < 32 && LXGetWordLE(r.P + 40 + 2 * len) != 0) ++len;
  f.Face = MFUtf16ToUtf8(r.P + 40, len);
  return f;
}

void Text(const TRecord& r, TMFDevice& dev, bool wide) {
  if (!r.Has(76)) return;
  const TMFPoint at{double(r.I(36)), double(r.I(40))};
  const uint64_t chars = r.U(44), off = r.U(48);
  const uint32_t options = r.U(52);
  if (options & 0x10) return;  // glyph indexes: no characters to draw
  const uint64_t bytes = chars * (wide ? 2 : 1);
  if (off + bytes > r.Size) return;
  double rect[4] = {double(r.I(56)), double(r.I(60)), double(r.I(64)), double(r.I(68))};
  const std::string text = wide ? MFUtf16ToUtf8(r.P + off, static_cast<size_t>(chars))
                                : MFAnsiToUtf8(r.P + off, static_cast<size_t>(chars));
  dev.TextOut(at, text, (options & 2) ? rect : nullptr, (options & 4) ? rect : nullptr);
}

void Play(const TRecord& r, TMFDevice& dev) {
  switch (r.Type) {
    case 2: case 3: case 4: case 5: case 6:          // 32-bit points
    case 85: case 86: case 87: case 88: case 89: {   // 16-bit points
      if (!r.Has(28)) break;
      const bool small = r.Type >= 85;
      const auto pts = Points(r, 28, r.U(24), small);
      switch (small ? r.Type - 83 : r.Type) {
        case 2: dev.PolyBezier(pts); break;
        case 3: dev.Polygon(pts); break;
        case 4: dev.Polyline(pts); break;
        case 5: dev.PolyBezierTo(pts); break;
        default: dev.PolylineTo(pts); break;
      }
      break;
    }
    case 7: dev.PolyPolyline(Figures(r, false)); break;
    case 8: dev.PolyPolygon(Figures(r, false)); break;
    case 90: dev.PolyPolyline(Figures(r, true)); break;
    case 91: dev.PolyPolygon(Figures(r, true)); break;
    case 9: if (r.Has(16)) dev.SetWindowExt(r.I(8), r.I(12)); break;
    case 10: if (r.Has(16)) dev.SetWindowOrg(r.I(8), r.I(12)); break;
    case 11: if (r.Has(16)) dev.SetViewportExt(r.I(8), r.I(12)); break;
    case 12: if (r.Has(16)) dev.SetViewportOrg(r.I(8), r.I(12)); break;
    case 15: if (r.Has(20)) dev.SetPixel({double(r.I(8)), double(r.I(12))}, r.U(16)); break;
    case 17: if (r.Has(12)) dev.SetMapMode(r.I(8)); break;
    case 18: if (r.Has(12)) dev.SetBkMode(r.I(8)); break;
    case 19: if (r.Has(12)) dev.SetPolyFillMode(r.I(8)); break;
    case 20: if (r.Has(12)) dev.SetRop2(r.I(8)); break;
    case 22: if (r.Has(12)) dev.SetTextAlign(r.U(8)); break;
    case 24: if (r.Has(12)) dev.SetTextColor(r.U(8)); break;
    case 25: if (r.Has(12)) dev.SetBkColor(r.U(8)); break;
    case 27: if (r.Has(16)) dev.MoveTo({double(r.I(8)), double(r.I(12))}); break;
    case 29: if (r.Has(24)) dev.ExcludeClipRect(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 30: if (r.Has(24)) dev.IntersectClipRect(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 31: if (r.Has(24)) dev.ScaleViewportExt(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 32: if (r.Has(24)) dev.ScaleWindowExt(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 33: dev.SaveDC(); break;
    case 34: if (r.Has(12)) dev.RestoreDC(r.I(8)); break;
    case 35:
      if (r.Has(32)) {
        double m[6];
        ReadXform(r, 8, m);
        dev.SetWorldTransform(m);
      }
      break;
    case 36:
      if (r.Has(36)) {
        double m[6];
        ReadXform(r, 8, m);
        dev.ModifyWorldTransform(m, r.U(32));
      }
      break;
    case 37: if (r.Has(12)) dev.SelectObject(r.U(8)); break;
    case 38:
      if (r.Has(28)) dev.PutObject(r.U(8), TMFPen{r.U(12), std::fabs(double(r.I(16))), r.U(24)});
      break;
    case 39:
      if (r.Has(24)) dev.PutObject(r.U(8), TMFBrush{r.U(12), r.U(16), r.U(20), nullptr});
      break;
    case 40: if (r.Has(12)) dev.DeleteObject(r.U(8)); break;
    case 42: if (r.Has(24)) dev.Ellipse(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 43: if (r.Has(24)) dev.Rectangle(r.I(8), r.I(12), r.I(16), r.I(20)); break;
    case 44: if (r.Has(32)) dev.RoundRect(r.I(8), r.I(12), r.I(16), r.I(20), r.I(24), r.I(28)); break;
    case 45: case 46: case 47: case 55:
      if (r.Has(40)) {
        const TMFDevice::TArcKind k = r.Type == 45 ? TMFDevice::akArc
                                      : r.Type == 46 ? TMFDevice::akChord
                                      : r.Type == 47 ? TMFDevice::akPie
                                                     : TMFDevice::akArcTo;
        dev.Arc(k, r.I(8), r.I(12), r.I(16), r.I(20), {double(r.I(24)), double(r.I(28))},
                {double(r.I(32)), double(r.I(36))});
      }
      break;
    case 48: if (r.Has(12)) dev.SelectPalette(r.U(8)); break;
    case 49:
      if (r.Has(16)) {
        TMFPalette pal;
        const size_t n = std::min<size_t>(LXGetWordLE(r.P + 14), (r.Size - 16) / 4);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* e = r.P + 16 + 4 * i;
          pal.Colors.push_back((uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2]);
        }
        dev.PutObject(r.U(8), pal);
      }
      break;
    case 54: if (r.Has(16)) dev.LineTo({double(r.I(8)), double(r.I(12))}); break;
    case 57: if (r.Has(12)) dev.SetArcDirection(r.I(8)); break;
    case 58: if (r.Has(12)) dev.SetMiterLimit(r.U(8)); break;
    case 59: dev.BeginPath(); break;
    case 60: dev.EndPath(); break;
    case 61: dev.CloseFigure(); break;
    case 62: dev.FillPath(); break;
    case 63: dev.StrokeAndFillPath(); break;
    case 64: dev.StrokePath(); break;
    case 67: if (r.Has(12)) dev.ClipToPath(r.I(8)); break;
    case 68: dev.AbortPath(); break;
    case 75:  // ExtSelectClipRgn: only the reset (no region, RGN_COPY) is played
      if (r.Has(16) && r.U(8) == 0 && r.U(12) == 5) dev.ResetClip();
      break;
    case 76: case 77:  // BitBlt, StretchBlt
      if (r.Has(100)) {
        const double dx = r.I(24), dy = r.I(28), dw = r.I(32), dh = r.I(36);
        const uint32_t rop = r.U(40);
        const double sx = r.I(44), sy = r.I(48);
        double sw = dw, sh = dh;
        if (r.Type == 77) {
          if (!r.Has(108)) break;
          sw = r.I(100), sh = r.I(104);
        }
        if (r.U(88) == 0) {
          dev.Blit(nullptr, 0, 0, 0, 0, dx, dy, dw, dh, rop);
          break;
        }
        TMFDib dib;
        if (RecordDib(r, 84, r.U(80) == 1, dev, dib)) dev.Blit(&dib, sx, SourceTop(dib, sy, sh), sw, sh, dx, dy, dw, dh, rop);
      }
      break;
    case 80:  // SetDIBitsToDevice: the source rectangle copied one to one
      if (r.Has(76)) {
        TMFDib dib;
        if (!RecordDib(r, 48, r.U(64) == 1, dev, dib)) break;
        const double sw = r.I(40), sh = r.I(44);
        dev.Blit(&dib, r.I(32), SourceTop(dib, r.I(36), sh), sw, sh, r.I(24), r.I(28), sw, sh, kRopSrcCopy);
      }
      break;
    case 81:  // StretchDIBits
      if (r.Has(80)) {
        TMFDib dib;
        if (!RecordDib(r, 48, r.U(64) == 1, dev, dib)) break;
        const double sh = r.I(44);
        dev.Blit(&dib, r.I(32), SourceTop(dib, r.I(36), sh), r.I(40), sh, r.I(24), r.I(28), r.I(72), r.I(76), r.U(68));
      }
      break;
    case 82: if (r.Has(104)) dev.PutObject(r.U(8), MakeFont(r)); break;
    case 83: Text(r, dev, false); break;
    case 84: Text(r, dev, true); break;
    case 93: case 94:  // CreateMonoBrush, CreateDIBPatternBrushPt
      if (r.Has(32)) {
        TMFDib dib;
        if (RecordDib(r, 16, r.U(12) == 1, dev, dib))
          dev.PutObject(r.U(8), TMFBrush{5, 0, 0, std::make_shared<TMFDib>(std::move(dib))});
        else
          dev.PutObject(r.U(8), TMFBrush{0, 0x808080, 0, nullptr});
      }
      break;
    case 95:  // ExtCreatePen
      if (r.Has(52)) {
        const uint32_t style = r.U(28);
        TMFPen pen{style & 0xFFFF, (style & 0x10000) ? double(r.U(32)) : 0.0, r.U(40)};
        if (r.U(36) == 1) pen.Style = 5;  // a null brush draws nothing
        if (pen.Width > 1e7) pen.Width = 1e7;
        dev.PutObject(r.U(8), pen);
      }
      break;
    default:
      // Comments, regions, color management and the rest are skipped.
      break;
  }
}

}  // namespace

bool EmfReadInfo(const uint8_t* data, size_t size, TEmfInfo& info, std::string& reason) {
  info = TEmfInfo{};
  if (size < kMinHeader || LXGetDWordLE(data) != kEmrHeader || LXGetDWordLE(data + 40) != 0x464D4520) {
    reason = "not an EMF file";
    return false;
  }
  const uint64_t headerSize = LXGetDWordLE(data + 4);
  if (headerSize < kMinHeader || headerSize > size) {
    reason = "EMF header of " + std::to_string(headerSize) + " bytes does not fit the file";
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    info.Bounds[i] = static_cast<int32_t>(LXGetDWordLE(data + 8 + 4 * i));
    info.Frame[i] = static_cast<int32_t>(LXGetDWordLE(data + 24 + 4 * i));
  }
  info.Handles = LXGetWordLE(data + 56);
  for (int i = 0; i < 2; ++i) {
    info.DevicePixels[i] = static_cast<int32_t>(LXGetDWordLE(data + 72 + 4 * i));
    info.DeviceMillimeters[i] = static_cast<int32_t>(LXGetDWordLE(data + 80 + 4 * i));
  }
  const uint64_t declared = LXGetDWordLE(data + 48);
  if (declared > size) {
    reason = "EMF file of " + std::to_string(size) + " bytes is shorter than the " + std::to_string(declared) +
             " bytes its header gives";
    return false;
  }
  size_t p = static_cast<size_t>(headerSize);
  info.End = size;
  bool eof = false;
  while (p + 8 <= size) {
    const uint64_t type = LXGetDWordLE(data + p), bytes = LXGetDWordLE(data + p + 4);
    if (bytes < 8 || bytes > size - p) {
      reason = "EMF record " + std::to_string(type) + " at byte " + std::to_string(p) + " has a size of " +
               std::to_string(bytes) + " bytes that does not fit the file";
      return false;
    }
    p += static_cast<size_t>(bytes);
    if (type == kEmrEof) {
      info.End = p;
      eof = true;
      break;
    }
  }
  if (!eof && p < size) {
    reason = "EMF file ends inside a record at byte " + std::to_string(p);
    return false;
  }

  // Natural size: the frame (0.01 mm) at 96 pixels per inch, or the bounds.
  const int64_t fw = int64_t(info.Frame[2]) - info.Frame[0], fh = int64_t(info.Frame[3]) - info.Frame[1];
  if (fw > 0 && fh > 0) {
    info.Width = static_cast<int>(std::min<int64_t>((fw * 96 + 1270) / 2540, INT32_MAX));
    info.Height = static_cast<int>(std::min<int64_t>((fh * 96 + 1270) / 2540, INT32_MAX));
  } else {
    const int64_t bw = int64_t(info.Bounds[2]) - info.Bounds[0] + 1, bh = int64_t(info.Bounds[3]) - info.Bounds[1] + 1;
    info.Width = static_cast<int>(std::clamp<int64_t>(bw, 0, INT32_MAX));
    info.Height = static_cast<int>(std::clamp<int64_t>(bh, 0, INT32_MAX));
  }
  return true;
}

void EmfPlay(const uint8_t* data, const TEmfInfo& info, TMFDevice& dev, double x, double y, double w, double h) {
  dev.SetObjectTableSize(static_cast<size_t>(info.Handles));
  // Reference device pixels per 0.01 mm.
  double kx = 96.0 / 2540, ky = 96.0 / 2540;
  if (info.DevicePixels[0] > 0 && info.DevicePixels[1] > 0 && info.DeviceMillimeters[0] > 0 &&
      info.DeviceMillimeters[1] > 0) {
    kx = double(info.DevicePixels[0]) / (info.DeviceMillimeters[0] * 100.0);
    ky = double(info.DevicePixels[1]) / (info.DeviceMillimeters[1] * 100.0);
  }
  dev.SetReferenceDpi(kx * 2540, ky * 2540);
  // The picture's rectangle in reference device pixels, mapped onto (x, y, w, h).
  double fx1, fy1, fx2, fy2;
  if (info.Frame[2] > info.Frame[0] && info.Frame[3] > info.Frame[1]) {
    fx1 = info.Frame[0] * kx, fy1 = info.Frame[1] * ky, fx2 = info.Frame[2] * kx, fy2 = info.Frame[3] * ky;
  } else {
    fx1 = info.Bounds[0], fy1 = info.Bounds[1], fx2 = info.Bounds[2] + 1.0, fy2 = info.Bounds[3] + 1.0;
  }
  if (!(fx2 > fx1 && fy2 > fy1)) return;
  cairo_matrix_t base;
  const double sx = w / (fx2 - fx1), sy = h / (fy2 - fy1);
  cairo_matrix_init(&base, sx, 0, 0, sy, x - fx1 * sx, y - fy1 * sy);
  dev.SetBase(base);

  size_t p = static_cast<size_t>(LXGetDWordLE(data + 4));
  while (p + 8 <= info.End) {
    TRecord r;
    r.Type = LXGetDWordLE(data + p);
    r.Size = LXGetDWordLE(data + p + 4);
    r.P = data + p;
    if (r.Type == kEmrEof) break;
    Play(r, dev);
    p += r.Size;
  }
}
