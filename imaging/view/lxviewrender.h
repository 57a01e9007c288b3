// The drawing side of the image view that needs no toolkit: the fit zoom,
// the view rectangles, the column and row index tables of a zoomed image,
// the row rendering of every pixel format into a 24-bit back buffer (with
// alpha blending over what is already there) and the background styles.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/lxtypes.h"

class TLXBitmap;

// How the area around and under the image is drawn.
enum TLXBackgroundStyle : uint8_t {
  lxbsSolid,
  lxbsHorizontal,
  lxbsVertical,
  lxbsFDiagonal,
  lxbsBDiagonal,
  lxbsCross,
  lxbsDiagCross,
  lxbsChessboard,
  lxbsDiagonals,
  lxbsCropped,
  lxbsCropShadow,
  lxbsGradient,
};

// Brush styles of the chessboard squares.
enum TLXBrushStyle : uint8_t { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

// A 24-bit drawing surface of the view's client size: rows top-down, padded
// to 32 bits, with a table of row addresses.
class TLXBackBuffer {
 public:
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int RowLength() const { return rowLength_; }
  TRGB* Row(int y) { return rows_[y]; }
  TRGB** Rows() { return rows_.data(); }
  uint8_t* Bits() { return bits_.data(); }
  TRGB Pixel(int x, int y) const { return rows_[y][x]; }
  void Fill(TRGB color);
  void FillRect(int x1, int y1, int x2, int y2, TRGB color);  // x2, y2 exclusive, clipped

 private:
  int width_ = 0;
  int height_ = 0;
  int rowLength_ = 0;
  std::vector<uint8_t> bits_;
  std::vector<TRGB*> rows_;
};

// The zoom that fits an image of W x H into the space SW x SH. The fitting
// zoom itself is min(Wc / (W / 100), Hc / (H / 100)); it is used when the
// image is larger than the space and shrinking is allowed, or smaller and
// stretching is allowed; otherwise 100. Any zero size gives 100.
double LXFitZoom(int w, int h, int sw, int sh, bool shrink, bool stretch, int wc, int hc);

// Where the zoomed image lies in the client area.
struct TLXViewRect {
  int ExtentWidth = 0;   // Round(image width * zoom / 100)
  int ExtentHeight = 0;
  int VisibleWidth = 0;  // min(extent, client)
  int VisibleHeight = 0;
  int Left = 0;          // drawn from here (centred when narrower than the client)
  int Top = 0;
};
TLXViewRect LXComputeViewRect(int imageWidth, int imageHeight, double zoomX, double zoomY, int clientWidth,
                              int clientHeight, bool center);

// Source index of each of count destination pixels starting at the zoomed
// offset: Trunc((offset + i) * 100 / zoom), kept inside 0..limit-1.
std::vector<int> LXBuildIndexTable(int count, int offset, double zoom, int limit);

// Renders the image into rows[0..rowIndex.size()) of a 24-bit target from
// column left on: destination pixel (left + i, j) is source pixel
// (colIndex[i], rowIndex[j]) converted to TRGB as the conversion to lx24RGB
// does. With blend and an alpha channel, each pixel is mixed with what the
// target holds: b + ((c - b) * (a * 1024) >> 18). Without blending a row
// that maps to the same source row as the one above is copied from it.
void LXRenderRows(TLXBitmap& image, TRGB* const* rows, int left, const std::vector<int>& colIndex,
                  const std::vector<int>& rowIndex, bool blend);

// Settings of a background drawing.
struct TLXBackgroundParams {
  TLXBackgroundStyle Style = lxbsSolid;
  TColor Color = 0x00FFFFFF;
  int ChessboardSize = 16;
  TLXBrushStyle ChessboardBrush = bsSolid;
  TColor GradientEndColor = 0x00FF0000;  // pure blue
  // The image's place in the client area (for the cropped styles).
  int ImageLeft = 0, ImageTop = 0, ImageWidth = 0, ImageHeight = 0;
};

// Draws the background over the whole buffer.
void LXDrawBackground(TLXBackBuffer& buffer, const TLXBackgroundParams& params);

// The bitwise complement of a color's red, green and blue.
inline TRGB LXComplement(TRGB c) {
  return TRGB(static_cast<uint8_t>(~c.b), static_cast<uint8_t>(~c.g), static_cast<uint8_t>(~c.r));
}
