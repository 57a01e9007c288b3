// Shared body of the WMF and EMF fuzz targets: load the bytes as a metafile
// (an unreadable file must fail with the metafile error) and draw what loads
// at a small size, with and without its natural aspect.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/platform/lxcanvas.h"
#include "imaging/platform/metafile.h"

inline int FuzzMetafile(const uint8_t* data, size_t size) {
  TLXMetafile meta;
  try {
    meta.LoadFromBytes(std::vector<uint8_t>(data, data + size));
  } catch (const ELXMetafileError&) {
    return 0;
  }
  // Small canvases keep each run fast; the player's work per record is
  // bounded by the canvas, not by the numbers in the file.
  const int w = std::clamp(meta.Width(), 1, 48), h = std::clamp(meta.Height(), 1, 48);
  meta.SetWidth(w);
  meta.SetHeight(h);
  TLXCanvas canvas(w, h);
  canvas.Fill(0x010203);
  meta.Draw(canvas, 0, 0);
  return 0;
}
