/*
 * Draws a view's picture into a 24-bit back buffer. The view first sizes the buffer and fills it
 * with LXDrawBackground. It then maps each visible destination column and row to a source pixel
 * with LXBuildIndexTable and copies the mapped pixels into the buffer with LXRenderRows. With an
 * alpha channel, those pixels are blended over the background that is already there. LXFitZoom and
 * LXComputeViewRect give the zoom and the placement these steps use.
 */
#include "imaging/view/lxviewrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxconvert.h"
#include "imaging/model/numerics.h"

void TLXBackBuffer::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An empty rows_ forces the first allocation even when the size is unchanged.
  if (width == width_ && height == height_ && !rows_.empty()) return;
  width_ = width;
  height_ = height;
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, stored as 16.
  rowLength_ = ((width * 24 + 31) / 32) * 4;
  bits_.assign(static_cast<size_t>(rowLength_) * height + 1, 0);
  rows_.resize(height);
  for (int y = 0; y < height; ++y)
    rows_[y] = reinterpret_cast<TRGB*>(bits_.data() + static_cast<size_t>(y) * rowLength_);
}

void TLXBackBuffer::Fill(TRGB color) { FillRect(0, 0, width_, height_, color); }

void TLXBackBuffer::FillRect(int x1, int y1, int x2, int y2, TRGB color) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_);
  y2 = std::min(y2, height_);
  // Clamping happens before the loop, and std::max(x1, x2) turns a reversed or off-buffer span
  // into an empty one.
  for (int y = y1; y < y2; ++y) std::fill(rows_[y] + x1, rows_[y] + std::max(x1, x2), color);
}

double LXFitZoom(int w, int h, int sw, int sh, bool shrink, bool stretch, int wc, int hc) {
  // Zoom is in percent, and 100 is the fallback for any empty size.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 100;
  // fit is the largest percentage at which the image fits wc x hc: a 400 x 200 image in 200 x 200
  // gives min(50, 100) = 50.
  const double fit = std::min(wc / (w / 100.0), hc / (h / 100.0));
  if (!std::isfinite(fit) || fit <= 0) return 100;
  // The side whose ratio of image to space is larger decides: for 400 x 200 in 200 x 200, 2 > 1,
  // so width decides, and 200 < 400 means the image must shrink, giving 50 with shrink on and 100
  // otherwise.
  const bool byWidth = static_cast<double>(w) / sw > static_cast<double>(h) / sh;
  const int space = byWidth ? sw : sh;
  const int size = byWidth ? w : h;
  if (space < size) return shrink ? fit : 100;
  return stretch ? fit : 100;
}

TLXViewRect LXComputeViewRect(int imageWidth, int imageHeight, double zoomX, double zoomY, int clientWidth,
                              int clientHeight, bool center) {
  TLXViewRect r;
  r.ExtentWidth = static_cast<int>(LXRound(imageWidth * zoomX / 100.0));
  r.ExtentHeight = static_cast<int>(LXRound(imageHeight * zoomY / 100.0));
  r.VisibleWidth = std::max(0, std::min(r.ExtentWidth, clientWidth));
  r.VisibleHeight = std::max(0, std::min(r.ExtentHeight, clientHeight));
  // Centering only applies to an axis with room to spare: a 105-pixel image at 200% is 210 wide,
  // so in a 300-pixel client Left = 45.
  if (center && r.VisibleWidth < clientWidth) r.Left = (clientWidth - r.VisibleWidth) / 2;
  if (center && r.VisibleHeight < clientHeight) r.Top = (clientHeight - r.VisibleHeight) / 2;
  return r;
}

std::vector<int> LXBuildIndexTable(int count, int offset, double zoom, int limit) {
  std::vector<int> table(std::max(count, 0));
  // Each output index i maps to source pixel (offset + i) * 100 / zoom, truncated. At 200% with
  // offset 10, outputs 0 and 1 both read source 5. A zoom of 0 or less maps one to one.
  const double inv = zoom > 0 ? 100.0 / zoom : 1.0;
  for (int i = 0; i < count; ++i) {
    int s = static_cast<int>((offset + i) * inv);
    // Indices are clamped into the image, so offsets past its edge repeat its last pixel.
    table[i] = std::clamp(s, 0, std::max(limit - 1, 0));
  }
  return table;
}

namespace {

// Blends c over b with weight a / 256, since (a * 1024) >> 18 equals a / 256: c 255 over b 0 at a
// 128 gives 127.
inline uint8_t Mix(int c, int b, int a) { return static_cast<uint8_t>(b + (((c - b) * (a * 1024)) >> 18)); }

}  // namespace

void LXRenderRows(TLXBitmap& image, TRGB* const* rows, int left, const std::vector<int>& colIndex,
                  const std::vector<int>& rowIndex, bool blend) {
  const int w = image.Width(), h = image.Height();
  if (w <= 0 || h <= 0 || colIndex.empty()) return;
  const TLXPixelFormat format = image.PixelFormat();
  const bool alpha = blend && image.HasAlphaChannel();
  TLXBitmap* alphaChannel = alpha ? image.AlphaChannel() : nullptr;
  const TRGB* palette = format == lx8p ? image.Palette() : nullptr;
  std::vector<TRGB> converted(w);
  std::vector<uint8_t> alphaRow(alpha ? w : 0);
  const size_t n = colIndex.size();
  int lastSource = -1;
  for (size_t j = 0; j < rowIndex.size(); ++j) {
    const int sy = rowIndex[j];
    TRGB* out = rows[j] + left;
    // Without blending, an output row that reads the same source row as the one above is a copy of
    // that row. With blending, each row mixes over its own background, so it must be computed
    // again.
    if (!alpha && sy == lastSource && j > 0) {
      std::memcpy(out, rows[j - 1] + left, n * sizeof(TRGB));
      continue;
    }
    // Each distinct source row is converted to lx24RGB once, using the palette for lx8p, and then
    // reused while following output rows read it.
    if (sy != lastSource) {
      // An lxFile buffer maps one row at a time: take the alpha row first.
      if (alpha) std::memcpy(alphaRow.data(), alphaChannel->Scanline(sy), w);
      const uint8_t* src = image.Scanline(sy);
      if (format == lx24RGB)
        std::memcpy(converted.data(), src, w * sizeof(TRGB));
      else
        LXRowToRGB(src, format, palette, converted.data(), w);
      lastSource = sy;
    }
    if (!alpha) {
      for (size_t i = 0; i < n; ++i) out[i] = converted[colIndex[i]];
    } else {
      for (size_t i = 0; i < n; ++i) {
        const TRGB c = converted[colIndex[i]];
        const int a = alphaRow[colIndex[i]];
        TRGB& b = out[i];
        // The result goes back into the same buffer pixel, so the background drawn earlier
        // supplies b.
        b = TRGB(Mix(c.b, b.b, a), Mix(c.g, b.g, a), Mix(c.r, b.r, a));
      }
    }
  }
}

namespace {

// Whether a hatch line of the style passes through (x, y) (8-pixel pattern).
bool HatchAt(int style, int x, int y) {
  // The patterns repeat every 8 pixels: lxbsFDiagonal marks (10, 2) because 10 & 7 == 2 & 7.
  const int px = x & 7, py = y & 7;
  switch (style) {
    case lxbsHorizontal: return py == 0;
    case lxbsVertical: return px == 0;
    case lxbsFDiagonal: return px == py;
    case lxbsBDiagonal: return px == 7 - py;
    case lxbsCross: return px == 0 || py == 0;
    case lxbsDiagCross: return px == py || px == 7 - py;
    default: return false;
  }
}

// Hatch brush styles map onto the background styles of the same pattern.
int BrushHatch(TLXBrushStyle b) {
  switch (b) {
    case bsHorizontal: return lxbsHorizontal;
    case bsVertical: return lxbsVertical;
    case bsFDiagonal: return lxbsFDiagonal;
    case bsBDiagonal: return lxbsBDiagonal;
    case bsCross: return lxbsCross;
    case bsDiagCross: return lxbsDiagCross;
    // -1 matches no case in HatchAt, so such brushes draw no hatch lines.
    default: return -1;
  }
}

// Walks the line from (x0, y0) to (x1, y1) with integer error terms and plots only the points that
// fall inside the buffer.
void DrawLine(TLXBackBuffer& buf, int x0, int y0, int x1, int y1, TRGB color) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    if (x0 >= 0 && y0 >= 0 && x0 < buf.Width() && y0 < buf.Height()) buf.Row(y0)[x0] = color;
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

}  // namespace

void LXDrawBackground(TLXBackBuffer& buf, const TLXBackgroundParams& p) {
  const int W = buf.Width(), H = buf.Height();
  if (W == 0 || H == 0) return;
  const TRGB bg = TColor2TRGB(p.Color);
  const TRGB comp = LXComplement(bg);
  switch (p.Style) {
    case lxbsHorizontal:
    case lxbsVertical:
    case lxbsFDiagonal:
    case lxbsBDiagonal:
    case lxbsCross:
    case lxbsDiagCross: {
      // Hatch lines in the background color over white gaps, like an opaque hatched brush.
      const TRGB white(255, 255, 255);
      for (int y = 0; y < H; ++y) {
        TRGB* row = buf.Row(y);
        for (int x = 0; x < W; ++x) row[x] = HatchAt(p.Style, x, y) ? bg : white;
      }
      break;
    }
    case lxbsChessboard: {
      const int size = std::max(p.ChessboardSize, 1);
      const int hatch = BrushHatch(p.ChessboardBrush);
      for (int y = 0; y < H; ++y) {
        TRGB* row = buf.Row(y);
        // Squares alternate by the parity of x / size and y / size: with size 16, pixel (20, 5)
        // lies in an "other" square, so a solid brush paints it in the complement color.
        const bool oddRow = (y / size) % 2 != 0;
        for (int x = 0; x < W; ++x) {
          const bool other = ((x / size) % 2 != 0) != oddRow;
          // Only the other squares use the brush; the rest stay in the background color. A clear
          // brush leaves the other squares plain, and a hatch brush draws complement-colored lines
          // over the background.
          if (!other || p.ChessboardBrush == bsSolid)
            row[x] = other ? comp : bg;
          else if (p.ChessboardBrush == bsClear)
            row[x] = bg;
          else
            row[x] = HatchAt(hatch, x, y) ? comp : bg;
        }
      }
      break;
    }
    case lxbsDiagonals:
      buf.Fill(bg);
      // Both corner-to-corner diagonals are drawn in the complement color.
      DrawLine(buf, 0, 0, W - 1, H - 1, comp);
      DrawLine(buf, W - 1, 0, 0, H - 1, comp);
      break;
    case lxbsCropped: {
      buf.Fill(TColor2TRGB(0xFF00000F));  // button face
      // A sunken edge of two pixels just outside the image.
      const TRGB dark = TColor2TRGB(0xFF000010), darker = TColor2TRGB(0xFF000015);
      const TRGB light = TColor2TRGB(0xFF000014), lighter(227, 227, 227);
      // The image occupies [l, r) x [t, b). The edge takes the two rows or columns outside each
      // side, and FillRect clips whatever falls outside the buffer.
      const int l = p.ImageLeft, t = p.ImageTop, r = p.ImageLeft + p.ImageWidth, b = p.ImageTop + p.ImageHeight;
      // The later fills overwrite the corners that the earlier ones painted.
      buf.FillRect(l - 2, t - 2, r + 2, t - 1, dark);
      buf.FillRect(l - 2, t - 2, l - 1, b + 2, dark);
      buf.FillRect(l - 1, t - 1, r + 1, t, darker);
      buf.FillRect(l - 1, t - 1, l, b + 1, darker);
      buf.FillRect(l - 2, b + 1, r + 2, b + 2, light);
      buf.FillRect(r + 1, t - 2, r + 2, b + 2, light);
      buf.FillRect(l - 1, b, r + 1, b + 1, lighter);
      buf.FillRect(r, t - 1, r + 1, b + 1, lighter);
      break;
    }
    case lxbsCropShadow: {
      buf.Fill(bg);
      const TRGB shadow(96, 96, 96);
      const int l = p.ImageLeft, t = p.ImageTop, r = p.ImageLeft + p.ImageWidth, b = p.ImageTop + p.ImageHeight;
      // The shadow is 5 pixels wide, to the right of and below the image, and it starts 5 pixels
      // in from the top and left edges.
      buf.FillRect(r, t + 5, r + 5, b + 5, shadow);
      buf.FillRect(l + 5, b, r + 5, b + 5, shadow);
      break;
    }
    case lxbsGradient: {
      const TRGB end = TColor2TRGB(p.GradientEndColor);
      for (int y = 0; y < H; ++y) {
        // The background color runs into the end color from the top row to the bottom row. With 3
        // rows, row 1 is halfway, truncated toward zero; a single row stays in the background
        // color.
        const int num = H > 1 ? y : 0, den = H > 1 ? H - 1 : 1;
        auto lerp = [&](int a, int b) { return static_cast<uint8_t>(a + (b - a) * num / den); };
        std::fill(buf.Row(y), buf.Row(y) + W, TRGB(lerp(bg.b, end.b), lerp(bg.g, end.g), lerp(bg.r, end.r)));
      }
      break;
    }
    case lxbsSolid:
    default:
      buf.Fill(bg);
      break;
  }
}
