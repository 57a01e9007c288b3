// TLXPictureHolder: what stands in for the platform's picture control when
// an I/O or processing component is attached to one. It exposes the platform
// bitmap it shows and can be told that the picture was modified.
#pragma once

class TLXPlatformBitmap;

class TLXPictureHolder {
 public:
  virtual ~TLXPictureHolder() = default;
  // The picture's bitmap, which attached components use in place.
  virtual TLXPlatformBitmap* PictureBitmap() = 0;
  // The picture's pixels were changed by an attached component.
  virtual void PictureModified() {}
};
