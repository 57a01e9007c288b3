// The drawing state both metafile forms play into: a GDI-like device context
// (object table, pens, brushes, fonts, mapping modes, world transform,
// paths, clipping, text, DIB blits) that draws with cairo. The record
// parsers (wmfplay, emfplay) decode records and call it; all coordinates
// given to it are logical units of the metafile.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "imaging/platform/mfdib.h"

struct TMFPoint {
  double x = 0, y = 0;
};

struct TMFPen {
  uint32_t Style = 0;  // PS_* style, end cap and join bits
  double Width = 0;    // logical units; 0: one device pixel
  uint32_t Color = 0;  // 0x00BBGGRR
  bool Null() const { return (Style & 0xF) == 5; }
};

struct TMFBrush {
  uint32_t Style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, pattern 3/5
  uint32_t Color = 0;
  uint32_t Hatch = 0;
  std::shared_ptr<TMFDib> Pattern;  // pattern brushes
  bool Null() const { return Style == 1; }
};

struct TMFFont {
  double Height = 0;  // logical units; negative: character height, positive: cell height
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  double Escapement = 0;  // tenths of a degree, counterclockwise
  std::string Face;       // UTF-8
};

struct TMFPalette {
  std::vector<uint32_t> Colors;  // 0x00RRGGBB
};

// Objects the table holds that the player does not draw with (regions).
struct TMFOther {};

using TMFObject = std::variant<TMFPen, TMFBrush, TMFFont, TMFPalette, TMFOther>;

// Raster operations of the blits (ternary codes).
constexpr uint32_t kRopSrcCopy = 0x00CC0020;
constexpr uint32_t kRopSrcAnd = 0x008800C6;
constexpr uint32_t kRopSrcPaint = 0x00EE0086;
constexpr uint32_t kRopSrcInvert = 0x00660046;
constexpr uint32_t kRopNotSrcCopy = 0x00330008;
constexpr uint32_t kRopPatCopy = 0x00F00021;
constexpr uint32_t kRopPatInvert = 0x005A0049;
constexpr uint32_t kRopDstInvert = 0x00550009;
constexpr uint32_t kRopBlackness = 0x00000042;
constexpr uint32_t kRopWhiteness = 0x00FF0062;

class TMFDevice {
 public:
  // Draws on cr within the canvas area of width x height; base maps the
  // metafile's device space onto the canvas.
  TMFDevice(cairo_t* cr, int canvasWidth, int canvasHeight);
  ~TMFDevice();
  TMFDevice(const TMFDevice&) = delete;
  TMFDevice& operator=(const TMFDevice&) = delete;

  // --- set-up by the parsers
  void SetBase(const cairo_matrix_t& base) { base_ = base; }
  // WMF: the viewport is the destination and records cannot move it.
  void SetViewportFixed(double x, double y, double w, double h);
  // Reference device pixels per inch (for the metric mapping modes).
  void SetReferenceDpi(double x, double y) { dpiX_ = x, dpiY_ = y; }
  void SetObjectTableSize(size_t n) {
    objects_.clear();
    objects_.resize(n);
  }

  // --- object table
  // Stores obj at index (EMF); false for a bad index.
  bool PutObject(uint32_t index, TMFObject obj);
  // Stores obj in the lowest free slot (WMF); false when the table is full.
  bool AddObject(TMFObject obj);
  void SelectObject(uint32_t index);
  void DeleteObject(uint32_t index);
  const TMFObject* Object(uint32_t index) const;
  // Selecting a palette (for DIBs with palette indexes).
  void SelectPalette(uint32_t index);

  // --- state
  void SaveDC();
  void RestoreDC(int n);
  void SetMapMode(int mode);
  void SetWindowOrg(double x, double y) { st_.WinOrg = {x, y}; }
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy) { st_.WinOrg.x += dx, st_.WinOrg.y += dy; }
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xn, double xd, double yn, double yd);
  void ScaleViewportExt(double xn, double xd, double yn, double yd);
  // EMF world transform: eM11, eM12, eM21, eM22, eDx, eDy.
  void SetWorldTransform(const double m[6]);
  void ModifyWorldTransform(const double m[6], uint32_t mode);
  void SetBkMode(int mode) { st_.BkMode = mode; }
  void SetBkColor(uint32_t c) { st_.BkColor = c & 0xFFFFFF; }
  void SetTextColor(uint32_t c) { st_.TextColor = c & 0xFFFFFF; }
  void SetTextAlign(uint32_t a) { st_.TextAlign = a; }
  void SetPolyFillMode(int mode) { st_.FillMode = mode; }
  void SetMiterLimit(double m) { st_.MiterLimit = m; }
  void SetArcDirection(int d) { st_.ClockwiseArcs = d == 2; }
  void SetRop2(int rop) { st_.Rop2 = rop; }
  void MoveTo(TMFPoint p);

  // --- clipping (rectangles in logical units)
  void IntersectClipRect(double l, double t, double r, double b);
  void ExcludeClipRect(double l, double t, double r, double b);
  void ResetClip();
  // Clip to the current path (EMF SelectClipPath, RGN_AND/RGN_COPY).
  void ClipToPath(int mode);

  // --- paths
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();

  // --- drawing
  void LineTo(TMFPoint p);
  void Polyline(const std::vector<TMFPoint>& pts);
  void PolylineTo(const std::vector<TMFPoint>& pts);
  void Polygon(const std::vector<TMFPoint>& pts);
  void PolyPolygon(const std::vector<std::vector<TMFPoint>>& polys);
  void PolyPolyline(const std::vector<std::vector<TMFPoint>>& lines);
  void PolyBezier(const std::vector<TMFPoint>& pts);
  void PolyBezierTo(const std::vector<TMFPoint>& pts);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  enum TArcKind { akArc, akChord, akPie, akArcTo };
  void Arc(TArcKind kind, double l, double t, double r, double b, TMFPoint start, TMFPoint end);
  void SetPixel(TMFPoint p, uint32_t color);
  // Text in UTF-8 at a logical point; updates the current position with
  // TA_UPDATECP. opaqueRect (logical, may be null) is filled with the
  // background color first; clipRect clips the text.
  void TextOut(TMFPoint p, const std::string& text, const double* opaqueRect, const double* clipRect);
  // A DIB (or, with dib null, the brush/black/white for pattern operations)
  // stretched from the source rectangle onto the logical destination.
  void Blit(const TMFDib* dib, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
            double dh, uint32_t rop);

  const TMFPalette* SelectedPalette() const { return st_.Palette.get(); }

 private:
  struct TState {
    TMFPen Pen{0, 0, 0};
    TMFBrush Brush{0, 0xFFFFFF, 0, nullptr};
    TMFFont Font;
    std::shared_ptr<TMFPalette> Palette;
    uint32_t TextColor = 0, BkColor = 0xFFFFFF, TextAlign = 0;
    int BkMode = 2, FillMode = 1, MapMode = 1, Rop2 = 13;
    double MiterLimit = 10;
    bool ClockwiseArcs = false;
    TMFPoint WinOrg{0, 0}, WinExt{1, 1}, VpOrg{0, 0}, VpExt{1, 1};
    cairo_matrix_t World;
    TMFPoint Cur{0, 0};
  };

  cairo_t* cr_;
  int width_, height_;
  cairo_matrix_t base_;
  bool vpFixed_ = false;
  double dpiX_ = 96, dpiY_ = 96;
  TState st_;
  std::vector<TState> stack_;
  std::vector<std::unique_ptr<TMFObject>> objects_;
  bool inPath_ = false;
  cairo_path_t* path_ = nullptr;  // device space

  // The logical-to-canvas matrix; false when it cannot be inverted.
  bool Transform(cairo_matrix_t& m) const;
  bool UseLogical();
  void StartShape();
  void FinishShape(bool fill, bool stroke);
  void ApplyPen();
  bool SetBrushSource();
  void AddPoly(const std::vector<TMFPoint>& pts, bool close);
  void AddArcPath(TArcKind kind, double l, double t, double r, double b, TMFPoint s, TMFPoint e, bool moveFirst);
  void KeepPath();
  void DropPath();
  void SetColor(uint32_t c);
};
