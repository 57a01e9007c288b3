#include "imaging/platform/mfdevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr size_t kMaxSavedStates = 1024;

bool Finite(const cairo_matrix_t& m) {
  return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
         std::isfinite(m.x0) && std::isfinite(m.y0);
}

bool Invertible(const cairo_matrix_t& m) {
  if (!Finite(m)) return false;
  cairo_matrix_t inv = m;
  if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return false;
  // Scales beyond these make cairo's fixed-point geometry meaningless.
  const double det = std::fabs(m.xx * m.yy - m.xy * m.yx);
  return det > 1e-18 && det < 1e18 && std::fabs(m.x0) < 1e9 && std::fabs(m.y0) < 1e9;
}

// A device coordinate kept inside what cairo's fixed-point numbers hold.
double Clamp(double v) { return std::clamp(v, -4.0e6, 4.0e6); }

cairo_surface_t* DibSurface(const TMFDib& dib) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dib.Width, dib.Height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < dib.Height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const uint32_t* src = dib.Pixels.data() + static_cast<size_t>(y) * dib.Width;
    for (int x = 0; x < dib.Width; ++x) row[x] = src[x] | 0xFF000000u;
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// 0x00BBGGRR to cairo's 0x00RRGGBB.
uint32_t ToRgb(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// One ternary raster operation on 32-bit pixels: bit i of the code is the
// result for pattern, source and destination bits (P << 2 | S << 1 | D).
uint32_t Ternary(uint32_t code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (((code >> i) & 1) == 0) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

}  // namespace

TMFDevice::TMFDevice(cairo_t* cr, int canvasWidth, int canvasHeight) : cr_(cr), width_(canvasWidth), height_(canvasHeight) {
  cairo_matrix_init_identity(&base_);
  cairo_matrix_init_identity(&st_.World);
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
}

TMFDevice::~TMFDevice() {
  DropPath();
  for (size_t i = 0; i < stack_.size(); ++i) cairo_restore(cr_);
  cairo_new_path(cr_);
  cairo_restore(cr_);
}

// --- objects -------------------------------------------------------------------------------

bool TMFDevice::PutObject(uint32_t index, TMFObject obj) {
  if (index >= objects_.size()) return false;
  objects_[index] = std::make_unique<TMFObject>(std::move(obj));
  return true;
}

bool TMFDevice::AddObject(TMFObject obj) {
  for (auto& slot : objects_) {
    if (slot == nullptr) {
      slot = std::make_unique<TMFObject>(std::move(obj));
      return true;
    }
  }
  return false;
}

const TMFObject* TMFDevice::Object(uint32_t index) const {
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

void TMFDevice::SelectObject(uint32_t index) {
  if (index & 0x80000000u) {
    // Stock objects of enhanced metafiles.
    switch (index & 0x7FFFFFFFu) {
      case 0: st_.Brush = {0, 0xFFFFFF, 0, nullptr}; break;  // WHITE_BRUSH
      case 1: st_.Brush = {0, 0xC0C0C0, 0, nullptr}; break;  // LTGRAY_BRUSH
      case 2: st_.Brush = {0, 0x808080, 0, nullptr}; break;  // GRAY_BRUSH
      case 3: st_.Brush = {0, 0x404040, 0, nullptr}; break;  // DKGRAY_BRUSH
      case 4: st_.Brush = {0, 0x000000, 0, nullptr}; break;  // BLACK_BRUSH
      case 5: st_.Brush = {1, 0, 0, nullptr}; break;         // NULL_BRUSH
      case 6: st_.Pen = {0, 0, 0xFFFFFF}; break;             // WHITE_PEN
      case 7: st_.Pen = {0, 0, 0x000000}; break;             // BLACK_PEN
      case 8: st_.Pen = {5, 0, 0}; break;                    // NULL_PEN
      case 10: case 11: case 12: case 13: case 14: case 16: case 17:
        st_.Font = TMFFont{};
        break;
      default: break;
    }
    return;
  }
  const TMFObject* o = Object(index);
  if (o == nullptr) return;
  if (const auto* pen = std::get_if<TMFPen>(o)) st_.Pen = *pen;
  else if (const auto* brush = std::get_if<TMFBrush>(o)) st_.Brush = *brush;
  else if (const auto* font = std::get_if<TMFFont>(o)) st_.Font = *font;
  else if (const auto* pal = std::get_if<TMFPalette>(o)) st_.Palette = std::make_shared<TMFPalette>(*pal);
}

void TMFDevice::SelectPalette(uint32_t index) {
  const TMFObject* o = Object(index);
  if (o == nullptr) return;
  if (const auto* pal = std::get_if<TMFPalette>(o)) st_.Palette = std::make_shared<TMFPalette>(*pal);
}

void TMFDevice::DeleteObject(uint32_t index) {
  if (index < objects_.size()) objects_[index].reset();
}

// --- state ---------------------------------------------------------------------------------

void TMFDevice::SaveDC() {
  if (stack_.size() >= kMaxSavedStates) return;
  stack_.push_back(st_);
  cairo_save(cr_);
}

void TMFDevice::RestoreDC(int n) {
  // Negative: that many levels back; positive: the n-th saved state.
  size_t keep;
  if (n < 0) {
    if (static_cast<size_t>(-static_cast<int64_t>(n)) > stack_.size()) return;
    keep = stack_.size() - static_cast<size_t>(-static_cast<int64_t>(n));
  } else {
    if (n == 0 || static_cast<size_t>(n) > stack_.size()) return;
    keep = static_cast<size_t>(n) - 1;
  }
  while (stack_.size() > keep) {
    st_ = stack_.back();
    stack_.pop_back();
    cairo_restore(cr_);
  }
}

void TMFDevice::SetMapMode(int mode) {
  if (mode >= 1 && mode <= 8) st_.MapMode = mode;
}

void TMFDevice::SetViewportFixed(double x, double y, double w, double h) {
  vpFixed_ = true;
  st_.VpOrg = {x, y};
  st_.VpExt = {w, h};
}

void TMFDevice::SetWindowExt(double x, double y) {
  if (x != 0 && y != 0) st_.WinExt = {x, y};
}

void TMFDevice::SetViewportOrg(double x, double y) {
  if (!vpFixed_) st_.VpOrg = {x, y};
}

void TMFDevice::SetViewportExt(double x, double y) {
  if (!vpFixed_ && x != 0 && y != 0) st_.VpExt = {x, y};
}

void TMFDevice::OffsetViewportOrg(double dx, double dy) {
  if (!vpFixed_) st_.VpOrg.x += dx, st_.VpOrg.y += dy;
}

void TMFDevice::ScaleWindowExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0) return;
  SetWindowExt(st_.WinExt.x * xn / xd, st_.WinExt.y * yn / yd);
}

void TMFDevice::ScaleViewportExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0) return;
  SetViewportExt(st_.VpExt.x * xn / xd, st_.VpExt.y * yn / yd);
}

void TMFDevice::SetWorldTransform(const double m[6]) {
  cairo_matrix_t w;
  cairo_matrix_init(&w, m[0], m[1], m[2], m[3], m[4], m[5]);
  if (Invertible(w)) st_.World = w;
}

void TMFDevice::ModifyWorldTransform(const double m[6], uint32_t mode) {
  cairo_matrix_t x;
  cairo_matrix_init(&x, m[0], m[1], m[2], m[3], m[4], m[5]);
  cairo_matrix_t r = st_.World;
  switch (mode) {
    case 1: cairo_matrix_init_identity(&r); break;              // MWT_IDENTITY
    case 2: cairo_matrix_multiply(&r, &x, &st_.World); break;   // MWT_LEFTMULTIPLY: x first
    case 3: cairo_matrix_multiply(&r, &st_.World, &x); break;   // MWT_RIGHTMULTIPLY
    case 4: r = x; break;                                       // MWT_SET
    default: return;
  }
  if (Invertible(r)) st_.World = r;
}

bool TMFDevice::Transform(cairo_matrix_t& m) const {
  double sx = 1, sy = 1;
  const int mode = st_.MapMode;
  if (vpFixed_ || mode == 7 || mode == 8) {
    sx = st_.VpExt.x / st_.WinExt.x;
    sy = st_.VpExt.y / st_.WinExt.y;
    if (mode == 7) {
      const double s = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  } else if (mode >= 2 && mode <= 6) {
    static constexpr double kUnitsPerInch[] = {254, 2540, 100, 1000, 1440};
    const double upi = kUnitsPerInch[mode - 2];
    sx = dpiX_ / upi;
    sy = -dpiY_ / upi;
  }
  cairo_matrix_t page;
  cairo_matrix_init(&page, sx, 0, 0, sy, st_.VpOrg.x - st_.WinOrg.x * sx, st_.VpOrg.y - st_.WinOrg.y * sy);
  cairo_matrix_multiply(&m, &st_.World, &page);
  cairo_matrix_multiply(&m, &m, &base_);
  return Invertible(m);
}

bool TMFDevice::UseLogical() {
  cairo_matrix_t m;
  if (!Transform(m)) return false;
  cairo_set_matrix(cr_, &m);
  return true;
}

void TMFDevice::SetColor(uint32_t c) {
  cairo_set_source_rgb(cr_, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// --- clipping --------------------------------------------------------------------------------

void TMFDevice::IntersectClipRect(double l, double t, double r, double b) {
  if (!UseLogical()) return;
  KeepPath();
  cairo_new_path(cr_);
  cairo_rectangle(cr_, std::min(l, r), std::min(t, b), std::fabs(r - l), std::fabs(b - t));
  cairo_clip(cr_);
  if (path_ != nullptr && inPath_) {
    cairo_identity_matrix(cr_);
    cairo_append_path(cr_, path_);
    DropPath();
  }
}

void TMFDevice::ExcludeClipRect(double l, double t, double r, double b) {
  cairo_matrix_t m;
  if (!Transform(m)) return;
  KeepPath();
  cairo_new_path(cr_);
  cairo_identity_matrix(cr_);
  cairo_rectangle(cr_, -1, -1, width_ + 2.0, height_ + 2.0);
  cairo_set_matrix(cr_, &m);
  cairo_rectangle(cr_, std::min(l, r), std::min(t, b), std::fabs(r - l), std::fabs(b - t));
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr_);
  if (path_ != nullptr && inPath_) {
    cairo_identity_matrix(cr_);
    cairo_append_path(cr_, path_);
    DropPath();
  }
}

void TMFDevice::ResetClip() { cairo_reset_clip(cr_); }

void TMFDevice::ClipToPath(int mode) {
  if (path_ == nullptr) return;
  if (mode == 5) cairo_reset_clip(cr_);  // RGN_COPY
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  cairo_set_fill_rule(cr_, st_.FillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr_);
  DropPath();
}

// --- paths -----------------------------------------------------------------------------------

// While a path bracket is open the current cairo path is the figure being
// recorded; KeepPath saves it (device space) so another operation can use the
// context, and the caller puts it back.
void TMFDevice::KeepPath() {
  if (!inPath_) return;
  DropPath();
  cairo_identity_matrix(cr_);
  path_ = cairo_copy_path(cr_);
}

void TMFDevice::DropPath() {
  if (path_ != nullptr) cairo_path_destroy(path_);
  path_ = nullptr;
}

void TMFDevice::BeginPath() {
  DropPath();
  cairo_new_path(cr_);
  inPath_ = true;
}

void TMFDevice::EndPath() {
  if (!inPath_) return;
  KeepPath();
  inPath_ = false;
  cairo_new_path(cr_);
}

void TMFDevice::AbortPath() {
  inPath_ = false;
  DropPath();
  cairo_new_path(cr_);
}

void TMFDevice::CloseFigure() {
  if (inPath_ && cairo_has_current_point(cr_)) cairo_close_path(cr_);
}

void TMFDevice::FillPath() {
  if (path_ == nullptr || inPath_) return;
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  DropPath();
  FinishShape(true, false);
}

void TMFDevice::StrokePath() {
  if (path_ == nullptr || inPath_) return;
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  DropPath();
  FinishShape(false, true);
}

void TMFDevice::StrokeAndFillPath() {
  if (path_ == nullptr || inPath_) return;
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_append_path(cr_, path_);
  DropPath();
  FinishShape(true, true);
}

// --- shapes ----------------------------------------------------------------------------------

void TMFDevice::StartShape() {
  if (!inPath_) cairo_new_path(cr_);
}

void TMFDevice::ApplyPen() {
  cairo_matrix_t m;
  const bool ok = Transform(m);
  const double scale = ok ? std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)) : 1;
  const double width = std::max(1.0, std::min(st_.Pen.Width * scale, 4.0 * (width_ + height_)));
  cairo_set_line_width(cr_, width);
  const uint32_t cap = st_.Pen.Style & 0xF00, join = st_.Pen.Style & 0xF000;
  cairo_set_line_cap(cr_, cap == 0x100 ? CAIRO_LINE_CAP_SQUARE : cap == 0x200 ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, join == 0x1000 ? CAIRO_LINE_JOIN_BEVEL
                           : join == 0x2000 ? CAIRO_LINE_JOIN_MITER
                                            : CAIRO_LINE_JOIN_ROUND);
  cairo_set_miter_limit(cr_, std::clamp(st_.MiterLimit, 1.0, 100.0));
  // Dashes in pen widths; long paths are drawn solid so that a dash
  // pattern cannot multiply the work without bound.
  static const double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6}, kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  const double* pattern = nullptr;
  int n = 0;
  switch (st_.Pen.Style & 0xF) {
    case 1: pattern = kDash, n = 2; break;
    case 2: pattern = kDot, n = 2; break;
    case 3: pattern = kDashDot, n = 4; break;
    case 4: pattern = kDashDotDot, n = 6; break;
    default: break;
  }
  double x1, y1, x2, y2;
  cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
  if (n > 0 && (x2 - x1) + (y2 - y1) < 8.0 * (width_ + height_)) {
    double d[6];
    const double unit = width > 1 ? width : 1;
    for (int i = 0; i < n; ++i) d[i] = pattern[i] * unit / (width > 1 ? 3 : 1);
    cairo_set_dash(cr_, d, n, 0);
  } else {
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  SetColor(st_.Pen.Color);
}

bool TMFDevice::SetBrushSource() {
  const TMFBrush& b = st_.Brush;
  if (b.Style == 2 && b.Hatch <= 5) {
    // An 8 x 8 hatch cell in device pixels over the background (opaque mode).
    cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* c = cairo_create(cell);
    if (st_.BkMode == 2) {
      const uint32_t k = st_.BkColor;
      cairo_set_source_rgb(c, (k & 0xFF) / 255.0, ((k >> 8) & 0xFF) / 255.0, ((k >> 16) & 0xFF) / 255.0);
      cairo_paint(c);
    }
    const uint32_t k = b.Color;
    cairo_set_source_rgb(c, (k & 0xFF) / 255.0, ((k >> 8) & 0xFF) / 255.0, ((k >> 16) & 0xFF) / 255.0);
    cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(c, 1);
    const uint32_t h = b.Hatch;
    if (h == 0 || h == 4) cairo_rectangle(c, 0, 3, 8, 1);                     // horizontal
    if (h == 1 || h == 4) cairo_rectangle(c, 3, 0, 1, 8);                     // vertical
    for (int i = 0; i < 8; ++i) {
      if (h == 2 || h == 5) cairo_rectangle(c, i, i, 1, 1);                   // forward diagonal
      if (h == 3 || h == 5) cairo_rectangle(c, 7 - i, i, 1, 1);               // backward diagonal
    }
    cairo_fill(c);
    cairo_destroy(c);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(cell);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr_, p);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(cell);
    return true;
  }
  if ((b.Style == 3 || b.Style == 5) && b.Pattern != nullptr) {
    cairo_surface_t* s = DibSurface(*b.Pattern);
    if (s != nullptr) {
      cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
      cairo_set_source(cr_, p);
      cairo_pattern_destroy(p);
      cairo_surface_destroy(s);
      return true;
    }
  }
  SetColor(b.Color);
  return true;
}

// Fills and/or strokes the current path (device space) and clears it;
// inside a path bracket the path is kept for the path records.
void TMFDevice::FinishShape(bool fill, bool stroke) {
  if (inPath_) return;
  cairo_identity_matrix(cr_);
  const int rop = st_.Rop2;
  if (rop == 11) {  // R2_NOP
    cairo_new_path(cr_);
    return;
  }
  cairo_set_operator(cr_, (rop == 6 || rop == 7 || rop == 10) ? CAIRO_OPERATOR_DIFFERENCE : CAIRO_OPERATOR_OVER);
  if (fill && !st_.Brush.Null()) {
    SetBrushSource();
    if (rop == 1) SetColor(0);
    if (rop == 16 || rop == 6) SetColor(0xFFFFFF);
    cairo_set_fill_rule(cr_, st_.FillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill_preserve(cr_);
  }
  if (stroke && !st_.Pen.Null()) {
    ApplyPen();
    if (rop == 1) SetColor(0);
    if (rop == 16 || rop == 6) SetColor(0xFFFFFF);
    cairo_stroke_preserve(cr_);
  }
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_new_path(cr_);
}

void TMFDevice::AddPoly(const std::vector<TMFPoint>& pts, bool close) {
  if (pts.empty()) return;
  cairo_move_to(cr_, Clamp(pts[0].x), Clamp(pts[0].y));
  for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, Clamp(pts[i].x), Clamp(pts[i].y));
  if (close) cairo_close_path(cr_);
}

void TMFDevice::MoveTo(TMFPoint p) {
  st_.Cur = p;
  if (inPath_ && UseLogical()) cairo_move_to(cr_, Clamp(p.x), Clamp(p.y));
}

void TMFDevice::LineTo(TMFPoint p) {
  if (UseLogical()) {
    StartShape();
    if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, Clamp(st_.Cur.x), Clamp(st_.Cur.y));
    cairo_line_to(cr_, Clamp(p.x), Clamp(p.y));
    FinishShape(false, true);
  }
  st_.Cur = p;
}

void TMFDevice::Polyline(const std::vector<TMFPoint>& pts) {
  if (pts.size() < 2 || !UseLogical()) return;
  StartShape();
  AddPoly(pts, false);
  FinishShape(false, true);
}

void TMFDevice::PolylineTo(const std::vector<TMFPoint>& pts) {
  if (pts.empty()) return;
  if (UseLogical()) {
    StartShape();
    if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, Clamp(st_.Cur.x), Clamp(st_.Cur.y));
    for (const TMFPoint& p : pts) cairo_line_to(cr_, Clamp(p.x), Clamp(p.y));
    FinishShape(false, true);
  }
  st_.Cur = pts.back();
}

void TMFDevice::Polygon(const std::vector<TMFPoint>& pts) {
  if (pts.size() < 2 || !UseLogical()) return;
  StartShape();
  AddPoly(pts, true);
  FinishShape(true, true);
}

void TMFDevice::PolyPolygon(const std::vector<std::vector<TMFPoint>>& polys) {
  if (!UseLogical()) return;
  StartShape();
  for (const auto& p : polys) AddPoly(p, true);
  FinishShape(true, true);
}

void TMFDevice::PolyPolyline(const std::vector<std::vector<TMFPoint>>& lines) {
  if (!UseLogical()) return;
  StartShape();
  for (const auto& p : lines) AddPoly(p, false);
  FinishShape(false, true);
}

void TMFDevice::PolyBezier(const std::vector<TMFPoint>& pts) {
  if (pts.size() < 4 || !UseLogical()) return;
  StartShape();
  cairo_move_to(cr_, Clamp(pts[0].x), Clamp(pts[0].y));
  for (size_t i = 1; i + 2 < pts.size(); i += 3) {
    cairo_curve_to(cr_, Clamp(pts[i].x), Clamp(pts[i].y), Clamp(pts[i + 1].x), Clamp(pts[i + 1].y),
                   Clamp(pts[i + 2].x), Clamp(pts[i + 2].y));
  }
  FinishShape(false, true);
}

void TMFDevice::PolyBezierTo(const std::vector<TMFPoint>& pts) {
  if (pts.size() < 3) return;
  const size_t n = pts.size() / 3 * 3;
  if (UseLogical()) {
    StartShape();
    if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, Clamp(st_.Cur.x), Clamp(st_.Cur.y));
    for (size_t i = 0; i + 2 < n; i += 3) {
      cairo_curve_to(cr_, Clamp(pts[i].x), Clamp(pts[i].y), Clamp(pts[i + 1].x), Clamp(pts[i + 1].y),
                     Clamp(pts[i + 2].x), Clamp(pts[i + 2].y));
    }
    FinishShape(false, true);
  }
  st_.Cur = pts[n - 1];
}

void TMFDevice::Rectangle(double l, double t, double r, double b) {
  if (!UseLogical()) return;
  StartShape();
  l = Clamp(l), t = Clamp(t), r = Clamp(r), b = Clamp(b);
  cairo_move_to(cr_, l, t);
  cairo_line_to(cr_, r, t);
  cairo_line_to(cr_, r, b);
  cairo_line_to(cr_, l, b);
  cairo_close_path(cr_);
  FinishShape(true, true);
}

void TMFDevice::RoundRect(double l, double t, double r, double b, double w, double h) {
  if (!UseLogical()) return;
  StartShape();
  l = Clamp(l), t = Clamp(t), r = Clamp(r), b = Clamp(b);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
  const double k = 0.5522847498;  // control distance of a quarter ellipse
  cairo_move_to(cr_, l + rx, t);
  cairo_line_to(cr_, r - rx, t);
  cairo_curve_to(cr_, r - rx + k * rx, t, r, t + ry - k * ry, r, t + ry);
  cairo_line_to(cr_, r, b - ry);
  cairo_curve_to(cr_, r, b - ry + k * ry, r - rx + k * rx, b, r - rx, b);
  cairo_line_to(cr_, l + rx, b);
  cairo_curve_to(cr_, l + rx - k * rx, b, l, b - ry + k * ry, l, b - ry);
  cairo_line_to(cr_, l, t + ry);
  cairo_curve_to(cr_, l, t + ry - k * ry, l + rx - k * rx, t, l + rx, t);
  cairo_close_path(cr_);
  FinishShape(true, true);
}

void TMFDevice::Ellipse(double l, double t, double r, double b) {
  if (!UseLogical()) return;
  StartShape();
  const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  const double cx = (l + r) / 2, cy = (t + b) / 2;
  if (rx < 1e-9 || ry < 1e-9 || rx > 1e7 || ry > 1e7) return;
  cairo_matrix_t saved;
  cairo_get_matrix(cr_, &saved);
  cairo_translate(cr_, Clamp(cx), Clamp(cy));
  cairo_scale(cr_, rx, ry);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_close_path(cr_);
  cairo_set_matrix(cr_, &saved);
  FinishShape(true, true);
}

void TMFDevice::AddArcPath(TArcKind kind, double l, double t, double r, double b, TMFPoint s, TMFPoint e,
                           bool moveFirst) {
  const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  const double cx = (l + r) / 2, cy = (t + b) / 2;
  if (rx < 1e-9 || ry < 1e-9 || rx > 1e7 || ry > 1e7) return;
  double a1 = std::atan2((s.y - cy) / ry, (s.x - cx) / rx);
  double a2 = std::atan2((e.y - cy) / ry, (e.x - cx) / rx);
  if (!std::isfinite(a1) || !std::isfinite(a2)) return;
  cairo_matrix_t saved;
  cairo_get_matrix(cr_, &saved);
  if (kind == akPie) cairo_move_to(cr_, Clamp(cx), Clamp(cy));
  cairo_translate(cr_, Clamp(cx), Clamp(cy));
  cairo_scale(cr_, rx, ry);
  if (moveFirst && kind != akPie) cairo_new_sub_path(cr_);
  if (a1 == a2) a2 += st_.ClockwiseArcs ? 2 * std::numbers::pi : -2 * std::numbers::pi;
  if (st_.ClockwiseArcs)
    cairo_arc(cr_, 0, 0, 1, a1, a2);
  else
    cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
  cairo_set_matrix(cr_, &saved);
  if (kind == akChord || kind == akPie) cairo_close_path(cr_);
}

void TMFDevice::Arc(TArcKind kind, double l, double t, double r, double b, TMFPoint start, TMFPoint end) {
  if (UseLogical()) {
    StartShape();
    if (kind == akArcTo) {
      if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, Clamp(st_.Cur.x), Clamp(st_.Cur.y));
      AddArcPath(kind, l, t, r, b, start, end, false);
    } else {
      AddArcPath(kind, l, t, r, b, start, end, true);
    }
    FinishShape(kind == akChord || kind == akPie, true);
  }
  if (kind == akArcTo) {
    // The current position becomes the end of the arc.
    const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    const double cx = (l + r) / 2, cy = (t + b) / 2;
    const double a = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
    if (std::isfinite(a)) st_.Cur = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
  }
}

void TMFDevice::SetPixel(TMFPoint p, uint32_t color) {
  cairo_matrix_t m;
  if (!Transform(m)) return;
  double x = p.x, y = p.y;
  cairo_matrix_transform_point(&m, &x, &y);
  if (!(x >= 0 && y >= 0 && x < width_ && y < height_)) return;
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, std::floor(x), std::floor(y), 1, 1);
  SetColor(color);
  cairo_fill(cr_);
}

// --- text ------------------------------------------------------------------------------------

void TMFDevice::TextOut(TMFPoint p, const std::string& text, const double* opaqueRect, const double* clipRect) {
  cairo_matrix_t m;
  if (!Transform(m)) return;
  KeepPath();
  cairo_save(cr_);
  cairo_new_path(cr_);
  if (clipRect != nullptr) {
    cairo_set_matrix(cr_, &m);
    cairo_rectangle(cr_, Clamp(std::min(clipRect[0], clipRect[2])), Clamp(std::min(clipRect[1], clipRect[3])),
                    std::fabs(clipRect[2] - clipRect[0]), std::fabs(clipRect[3] - clipRect[1]));
    cairo_clip(cr_);
  }
  if (opaqueRect != nullptr) {
    cairo_set_matrix(cr_, &m);
    cairo_rectangle(cr_, Clamp(std::min(opaqueRect[0], opaqueRect[2])), Clamp(std::min(opaqueRect[1], opaqueRect[3])),
                    std::fabs(opaqueRect[2] - opaqueRect[0]), std::fabs(opaqueRect[3] - opaqueRect[1]));
    SetColor(st_.BkColor);
    cairo_fill(cr_);
  }
  const bool updateCp = (st_.TextAlign & 1) != 0;
  const TMFPoint at = updateCp ? st_.Cur : p;
  double dx = at.x, dy = at.y;
  cairo_matrix_transform_point(&m, &dx, &dy);

  // Baseline direction: the escapement in the logical space, whose y axis
  // points up when the transform mirrors it.
  const double det = m.xx * m.yy - m.xy * m.yx;
  const double e = st_.Font.Escapement / 10.0 * std::numbers::pi / 180.0;
  double bx = std::cos(e), by = det < 0 ? std::sin(e) : -std::sin(e);
  cairo_matrix_transform_distance(&m, &bx, &by);
  const double angle = std::atan2(by, bx);
  double ux = 0, uy = 1;  // the font height is measured along logical y
  cairo_matrix_transform_distance(&m, &ux, &uy);
  const double unit = std::hypot(ux, uy);

  const std::string face = st_.Font.Face.empty() ? std::string("sans-serif") : st_.Font.Face;
  cairo_identity_matrix(cr_);
  cairo_select_font_face(cr_, face.c_str(), st_.Font.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         st_.Font.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  double size = std::fabs(st_.Font.Height) * unit;
  if (st_.Font.Height == 0) size = 16;
  if (st_.Font.Height > 0) {
    // A cell height: scale so that ascent plus descent fill it.
    cairo_set_font_size(cr_, 100);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    if (fe.ascent + fe.descent > 0) size = size * 100 / (fe.ascent + fe.descent);
  }
  // Text far larger than the canvas shows nothing of use; outlines are
  // filled as paths, so no glyph image of that size is ever made.
  if (std::isfinite(size) && size >= 0.5 && size <= 4.0 * (width_ + height_) && std::isfinite(dx) &&
      std::isfinite(dy) && std::fabs(dx) < 1e6 && std::fabs(dy) < 1e6) {
    cairo_set_font_size(cr_, size);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr_, text.c_str(), &te);
    cairo_translate(cr_, dx, dy);
    cairo_rotate(cr_, angle);
    const uint32_t h = st_.TextAlign & 6, v = st_.TextAlign & 24;
    const double ox = h == 6 ? -te.x_advance / 2 : h == 2 ? -te.x_advance : 0;
    const double oy = v == 24 ? 0 : v == 8 ? -fe.descent : fe.ascent;
    if (opaqueRect == nullptr && st_.BkMode == 2) {
      cairo_rectangle(cr_, ox, oy - fe.ascent, te.x_advance, fe.ascent + fe.descent);
      SetColor(st_.BkColor);
      cairo_fill(cr_);
    }
    cairo_move_to(cr_, ox, oy);
    cairo_text_path(cr_, text.c_str());
    const double lw = std::max(1.0, size / 14);
    if (st_.Font.Underline) cairo_rectangle(cr_, ox, oy + lw, te.x_advance, lw);
    if (st_.Font.StrikeOut) cairo_rectangle(cr_, ox, oy - fe.ascent / 3, te.x_advance, lw);
    SetColor(st_.TextColor);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    if (updateCp) {
      // Advance the current position along the baseline (back to logical units).
      double ex = dx + (h == 0 ? te.x_advance : h == 6 ? te.x_advance / 2 : 0) * std::cos(angle);
      double ey = dy + (h == 0 ? te.x_advance : h == 6 ? te.x_advance / 2 : 0) * std::sin(angle);
      cairo_matrix_t inv = m;
      if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_transform_point(&inv, &ex, &ey);
        if (std::isfinite(ex) && std::isfinite(ey)) st_.Cur = {ex, ey};
      }
    }
  }
  cairo_restore(cr_);
  if (path_ != nullptr && inPath_) {
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_append_path(cr_, path_);
    DropPath();
  }
}

// --- blits -----------------------------------------------------------------------------------

void TMFDevice::Blit(const TMFDib* dib, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                     double dh, uint32_t rop) {
  cairo_matrix_t m;
  if (!Transform(m) || dw == 0 || dh == 0) return;
  if (dib != nullptr && (sw == 0 || sh == 0)) return;
  const uint32_t code = (rop >> 16) & 0xFF;
  const bool usesSource = ((code >> 2) & 0x33) != (code & 0x33);
  if (usesSource && dib == nullptr) return;

  // The destination's device bounding box, on the canvas.
  double xs[4] = {dx, dx + dw, dx, dx + dw}, ys[4] = {dy, dy, dy + dh, dy + dh};
  double x1 = 1e300, y1 = 1e300, x2 = -1e300, y2 = -1e300;
  for (int i = 0; i < 4; ++i) {
    cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    x1 = std::min(x1, xs[i]), y1 = std::min(y1, ys[i]), x2 = std::max(x2, xs[i]), y2 = std::max(y2, ys[i]);
  }
  const int bx = static_cast<int>(std::max(0.0, std::floor(x1))), by = static_cast<int>(std::max(0.0, std::floor(y1)));
  const int ex = static_cast<int>(std::min<double>(width_, std::ceil(x2))), ey = static_cast<int>(std::min<double>(height_, std::ceil(y2)));
  if (!(ex > bx && ey > by)) return;
  const int bw = ex - bx, bh = ey - by;

  // The source (or plain coverage) drawn without smoothing into the box.
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return;
  }
  {
    cairo_t* c = cairo_create(src);
    cairo_translate(c, -bx, -by);
    cairo_transform(c, &m);
    cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(c, dx, dy, dw, dh);
    if (dib != nullptr) {
      cairo_surface_t* image = DibSurface(*dib);
      if (image != nullptr) {
        cairo_translate(c, dx, dy);
        cairo_scale(c, dw / sw, dh / sh);
        cairo_translate(c, -sx, -sy);
        cairo_set_source_surface(c, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
        cairo_fill(c);
        cairo_surface_destroy(image);
      }
    } else {
      cairo_set_source_rgb(c, 0, 0, 0);
      cairo_fill(c);
    }
    cairo_destroy(c);
  }
  cairo_surface_flush(src);

  cairo_surface_t* target = cairo_get_target(cr_);
  cairo_surface_flush(target);
  const uint8_t* tdata = cairo_image_surface_get_data(target);
  const int tstride = cairo_image_surface_get_stride(target);
  uint8_t* sdata = cairo_image_surface_get_data(src);
  const int sstride = cairo_image_surface_get_stride(src);
  const uint32_t pat = st_.Brush.Null() ? 0 : ToRgb(st_.Brush.Color);
  for (int y = 0; y < bh; ++y) {
    uint32_t* s = reinterpret_cast<uint32_t*>(sdata + static_cast<ptrdiff_t>(y) * sstride);
    const uint8_t* trow = tdata + static_cast<ptrdiff_t>(y + by) * tstride + 4 * static_cast<ptrdiff_t>(bx);
    for (int x = 0; x < bw; ++x) {
      if ((s[x] >> 24) != 0xFF) {
        s[x] = 0;
        continue;
      }
      uint32_t d;
      std::memcpy(&d, trow + 4 * x, 4);
      s[x] = (Ternary(code, pat, s[x], d) & 0xFFFFFF) | 0xFF000000u;
    }
  }
  cairo_surface_mark_dirty(src);
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, src, bx, by);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(src);
}
