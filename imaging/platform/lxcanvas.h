// A 24-bit drawing surface: a cairo image surface with the context that
// draws on it. The metafile player draws here; callers read the pixels back.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "imaging/model/lxtypes.h"

class TLXBitmap;

class TLXCanvas {
 public:
  // Throws ELXException when the size is not positive or exceeds the
  // library's pixel limit.
  TLXCanvas(int width, int height);
  ~TLXCanvas();
  TLXCanvas(const TLXCanvas&) = delete;
  TLXCanvas& operator=(const TLXCanvas&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  cairo_t* Context() { return cr_; }
  cairo_surface_t* Surface() { return surface_; }

  // Fills the whole surface with one color (0x00BBGGRR).
  void Fill(TColor color);
  TRGB Pixel(int x, int y);
  // Makes bitmap an lx24RGB copy of the surface.
  void CopyTo(TLXBitmap& bitmap);

 private:
  int width_, height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};
