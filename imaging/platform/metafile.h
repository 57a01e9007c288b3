// The metafile object: a WMF (placeable or plain) or EMF file held in
// memory, its natural size in pixels, the size to draw at, and drawing on a
// canvas through our own record player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/model/lxtypes.h"
#include "imaging/platform/emfplay.h"
#include "imaging/platform/wmfplay.h"

class TLXCanvas;

// A file the metafile object cannot read.
class ELXMetafileError : public ELXException {
 public:
  using ELXException::ELXException;
};

class TLXMetafile {
 public:
  // Throws ELXMetafileError (with the reason) for a file it cannot read.
  void LoadFromFile(const std::string& fileName);
  void LoadFromBytes(std::vector<uint8_t> bytes);

  bool Enhanced() const { return enhanced_; }
  // The size it is drawn at: the natural size (96 pixels per inch) until set.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int w) { width_ = w; }
  void SetHeight(int h) { height_ = h; }

  // Plays the records with the picture filling Width x Height at (x, y).
  void Draw(TLXCanvas& canvas, int x, int y) const;

 private:
  std::vector<uint8_t> data_;
  bool enhanced_ = false;
  TWmfInfo wmf_;
  TEmfInfo emf_;
  int width_ = 0, height_ = 0;
};
