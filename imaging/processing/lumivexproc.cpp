// TLumivexProc: attachment, the operation frame, undo and redo.
#include "imaging/processing/lumivexproc.h"

#include <algorithm>
#include <cstring>

#include "imaging/model/lxmask.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/numerics.h"

// --- format preferences -------------------------------------------------------

TLXPixelFormat LXPreferredFormat(TLXPixelFormat current, TLXFormatSet accepted) {
  // First accepted entry wins; lxNone ends a list.
  static const TLXPixelFormat kPreference[LXPixelFormatCount][6] = {
      /* lxNone   */ {lxNone},
      /* lx1g     */ {lx8g, lx16g, lx32f, lx24RGB, lxNone},
      /* lx8p     */ {lx24RGB, lxCMYK, lxRGB48, lxCIELab, lxNone},
      /* lx8g     */ {lx16g, lx32f, lx24RGB, lxCMYK, lxRGB48, lxNone},
      /* lx16g    */ {lx32f, lx8g, lxRGB48, lx24RGB, lxCMYK, lxNone},
      /* lx24RGB  */ {lxCMYK, lxCIELab, lxRGB48, lx8p, lx16g, lx8g},
      /* lx32f    */ {lx16g, lx8g, lx24RGB, lxRGB48, lxCIELab, lxNone},
      /* lxCMYK   */ {lx24RGB, lxRGB48, lxCIELab, lx8g, lxNone},
      /* lxRGB48  */ {lx24RGB, lxCMYK, lxCIELab, lx16g, lxNone},
      /* lxCIELab */ {lx24RGB, lxCMYK, lxRGB48, lx8g, lxNone},
  };
  if (current < LXPixelFormatCount) {
    for (TLXPixelFormat f : kPreference[current]) {
      if (f == lxNone) break;
      if (accepted & LXFormats({f})) return f;
    }
  }
  for (int f = LXPixelFormatCount - 1; f > lxNone; --f)
    if (accepted & (TLXFormatSet(1) << f)) return static_cast<TLXPixelFormat>(f);
  return current;
}

// --- progress ---------------------------------------------------------------------

void TLXProcProgress::RectRow(int y, const TLXWorkRect& r) const {
  if (!Assigned()) return;
  long double done = static_cast<long double>(y - r.Y1 + 1) * 100.0L;
  Report(static_cast<int>(LXTrunc(done / (static_cast<long double>(r.Y2 - r.Y1) + 0.5L))));
}

void TLXProcProgress::Row(int y, int h) const {
  if (!Assigned()) return;
  long double done = static_cast<long double>(y + 1) * 100.0L;
  Report(static_cast<int>(LXTrunc(done / (static_cast<long double>(h) + 0.5L))));
}

// --- life and attachment ---------------------------------------------------------

TLumivexProc::TLumivexProc() { NewOwnBitmap(); }

TLumivexProc::~TLumivexProc() {
  Unsubscribe();
  undo_.clear();
  redo_.clear();
  FreeOwnBitmap();
}

void TLumivexProc::Unsubscribe() {
  if (view_ != nullptr && listener_ >= 0) view_->RemoveChangeListener(listener_);
  listener_ = -1;
}

void TLumivexProc::FreeOwnBitmap() {
  if (ownsBitmap_) delete bitmap_;
  bitmap_ = nullptr;
  ownsBitmap_ = false;
}

void TLumivexProc::NewOwnBitmap() {
  FreeOwnBitmap();
  bitmap_ = new TLXBitmap();
  ownsBitmap_ = true;
  borrowed_ = nullptr;
}

void TLumivexProc::Wrap(TLXPlatformBitmap* bmp, bool freeFirst) {
  borrowed_ = bmp;
  if (bmp != nullptr) bitmap_->AttachPlatformBitmap(bmp, freeFirst);
}

// Takes the view's image buffer, or wraps its platform bitmap in an image of
// our own when it exposes only that.
void TLumivexProc::LookupViewImage() {
  TLXBitmap* buffer = view_->ImageBuffer();
  if (buffer != nullptr) {
    FreeOwnBitmap();
    bitmap_ = buffer;
    borrowed_ = nullptr;
    return;
  }
  TLXPlatformBitmap* bmp = view_->PlatformBitmap();
  if (!ownsBitmap_ || borrowed_ != bmp) NewOwnBitmap();
  Wrap(bmp, true);
}

void TLumivexProc::SetAttachedLumivex(TLXImageHost* view) {
  Unsubscribe();
  view_ = nullptr;
  holder_ = nullptr;
  borrowed_ = nullptr;
  NewOwnBitmap();
  if (view == nullptr) return;
  view_ = view;
  LookupViewImage();
  listener_ = view->AddChangeListener([this](TLXImageHost*, bool detach) { ViewChanged(detach); });
}

void TLumivexProc::ViewChanged(bool detach) {
  if (view_ == nullptr) return;
  if (detach) {
    // The view and everything it lent us are going: keep an image of our own
    // so that no pointer into the dead view survives.
    listener_ = -1;
    view_ = nullptr;
    NewOwnBitmap();
    return;
  }
  LookupViewImage();
}

void TLumivexProc::SetAttachedTImage(TLXPictureHolder* holder) {
  Unsubscribe();
  view_ = nullptr;
  if (holder == nullptr) {
    if (holder_ != nullptr) {
      holder_ = nullptr;
      NewOwnBitmap();  // the raster wrapping the picture is gone
    }
    return;
  }
  NewOwnBitmap();
  holder_ = holder;
  Wrap(holder->PictureBitmap(), true);
}

void TLumivexProc::HolderDestroyed(TLXPictureHolder* holder) {
  if (holder == nullptr || holder != holder_) return;
  holder_ = nullptr;
  NewOwnBitmap();
}

TColor TLumivexProc::Background() const { return view_ != nullptr ? view_->Background() : background_; }

void TLumivexProc::SetBackground(TColor color) {
  if (view_ != nullptr)
    view_->SetBackground(color);
  else
    background_ = color;
}

// --- undo and redo --------------------------------------------------------------------

void TLumivexProc::SaveSnapshot(TSnapshotList& list, const std::string& caption, int kind) {
  if (!BeginOperation(lxAnyFormat)) return;
  if (bitmap_->Width() < 2 || bitmap_->Height() < 2) return;
  TSnapshot snap;
  snap.Caption = caption;
  if (kind == lxukViewState && view_ != nullptr) {
    auto state = std::make_unique<TLXMemoryStream>();
    if (view_->SaveState(*state)) snap.State = std::move(state);
  }
  if (!snap.State) {
    // Threshold 0: the copy goes to a temporary file unless the snapshot
    // location says otherwise.
    auto image = std::make_unique<TLXBitmap>();
    image->MemoryThreshold = 0;
    image->SetLocation(UndoLocation);
    image->Assign(bitmap_);
    snap.Image = std::move(image);
  }
  while (static_cast<int>(list.size()) >= undoLimit_) list.pop_front();
  list.push_back(std::move(snap));
}

void TLumivexProc::SaveUndo(const std::string& caption, int kind) { SaveSnapshot(undo_, caption, kind); }
void TLumivexProc::SaveRedo(const std::string& caption, int kind) { SaveSnapshot(redo_, caption, kind); }

void TLumivexProc::Restore(TSnapshotList& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  TSnapshot& snap = list[list.size() - 1 - index];
  if (snap.Image) {
    bitmap_->Assign(snap.Image.get());
  } else if (snap.State && view_ != nullptr) {
    snap.State->Seek(0, 0);
    view_->LoadState(*snap.State);
  }
  EndOperation();
}

void TLumivexProc::Undo(int index) { Restore(undo_, index); }
void TLumivexProc::Redo(int index) { Restore(redo_, index); }
void TLumivexProc::ClearUndo() { undo_.clear(); }
void TLumivexProc::ClearRedo() { redo_.clear(); }

void TLumivexProc::RemoveLastRedo() {
  if (!redo_.empty()) redo_.pop_back();
}

std::string TLumivexProc::UndoCaption(int index) const {
  if (index < 0 || index >= static_cast<int>(undo_.size())) return {};
  return undo_[undo_.size() - 1 - index].Caption;
}

std::string TLumivexProc::RedoCaption(int index) const {
  if (index < 0 || index >= static_cast<int>(redo_.size())) return {};
  return redo_[redo_.size() - 1 - index].Caption;
}

TLXBitmap* TLumivexProc::UndoBitmap(int index) {
  if (index < 0 || index >= static_cast<int>(undo_.size())) return nullptr;
  return undo_[undo_.size() - 1 - index].Image.get();
}

// --- the operation frame ------------------------------------------------------------------

bool TLumivexProc::BeginOperation(TLXFormatSet accepted) {
  if (borrowed_ != nullptr) Wrap(borrowed_, false);  // its size or depth may have changed
  TLXPixelFormat format = bitmap_->PixelFormat();
  if (LXFormatIn(format, accepted)) return true;
  if (!AutoConvertFormat) return false;
  bitmap_->SetPixelFormat(LXPreferredFormat(format, accepted));
  return true;
}

void TLumivexProc::EndOperation() {
  if (borrowed_ != nullptr) bitmap_->RemoveAlphaChannel();
  if (view_ != nullptr) {
    view_->Update();
    view_->ImageChange();
  } else if (holder_ != nullptr) {
    holder_->PictureModified();
  }
}

void TLumivexProc::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TLumivexProc::RunOperation(const TLXOperation& op, const TLXProcWorker& worker) {
  if (op.SelectionAware) {
    if (AutoUndo) SaveUndo(op.Caption);
    if (!BeginOperation(op.Accepted)) return false;
  } else {
    if (!BeginOperation(op.Accepted)) return false;
    if (AutoUndo) SaveUndo(op.Caption);
  }
  RunWorker(op, worker);
  EndOperation();
  FinishWork();
  return true;
}

void TLumivexProc::RunWorker(const TLXOperation& op, const TLXProcWorker& worker) {
  TLXProcProgress progress(this, &OnProgress);
  TLXBitmap& image = *bitmap_;
  TLXMask* mask = (op.SelectionAware && view_ != nullptr) ? view_->Selection() : nullptr;
  if (mask != nullptr && !mask->IsEmpty()) {
    // Work on a copy of the selection's bounding rectangle (clipped to the image).
    int x1 = std::max(mask->X1, 0), y1 = std::max(mask->Y1, 0);
    int x2 = std::min(mask->X2, image.Width() - 1), y2 = std::min(mask->Y2, image.Height() - 1);
    if (x1 <= x2 && y1 <= y2 && !image.IsEmpty()) {
      int w = x2 - x1 + 1, h = y2 - y1 + 1;
      TLXBitmap copy(w, h, image.PixelFormat());
      if (image.PixelFormat() == lx8p) std::memcpy(copy.Palette(), image.Palette(), 256 * sizeof(TRGB));
      image.CopyRectTo(copy, x1, y1, 0, 0, w, h);
      if (image.HasAlphaChannel()) {
        TLXBitmap* alpha = copy.AlphaChannel();
        alpha->Fill(0);  // the alpha copy keeps the larger value: start from 0
        image.CopyAlphaRectTo(copy, x1, y1, 0, 0, w, h);
        alpha->SyncFull();
      }
      TLXWorkRect rect{0, 0, w - 1, h - 1};
      worker(copy, rect, progress);
      WriteBack(copy, *mask, x1, y1);
      return;
    }
  }
  TLXWorkRect rect{0, 0, image.Width() - 1, image.Height() - 1};
  worker(image, rect, progress);
}

namespace {

// dest + ((source - dest) * m shr 8) on one sample.
template <typename T>
inline T Blend(T dest, T source, int m) {
  return static_cast<T>(dest + ((static_cast<int>(source) - static_cast<int>(dest)) * m >> 8));
}

// Writes row `src` into row `dst` (both `width` pixels of `format`, not
// lx1g) where the mask row says so; `bitMask` tells a 1-bit mask from an 8-bit one, and mx is
// the mask column of pixel 0.
void BlendRow(uint8_t* dst, const uint8_t* src, const uint8_t* maskRow, bool bitMask, int mx, int width,
              TLXPixelFormat format) {
  const int bytes = LXBitsOf(format) / 8;
  for (int x = 0; x < width; ++x) {
    int mc = mx + x;
    int m = bitMask ? ((maskRow[mc >> 3] & (0x80 >> (mc & 7))) ? 256 : 0) : maskRow[mc];
    if (m == 0) continue;
    // A set bit copies; palette indexes have no channels to mix, so half
    // coverage or more copies them.
    bool copy = m == 256 || (format == lx8p && m >= 128);
    uint8_t* d = dst + x * bytes;
    const uint8_t* s = src + x * bytes;
    if (copy) {
      std::memcpy(d, s, bytes);
      continue;
    }
    switch (format) {
      case lx8g:
      case lx24RGB:
      case lxCMYK:
        for (int c = 0; c < bytes; ++c) d[c] = Blend<uint8_t>(d[c], s[c], m);
        break;
      case lxCIELab:
        d[0] = Blend<uint8_t>(d[0], s[0], m);
        for (int c = 1; c < 3; ++c)
          d[c] = static_cast<uint8_t>(Blend<int8_t>(static_cast<int8_t>(d[c]), static_cast<int8_t>(s[c]), m));
        break;
      case lx16g:
      case lxRGB48:
        for (int c = 0; c < bytes / 2; ++c) {
          uint16_t dv, sv;
          std::memcpy(&dv, d + 2 * c, 2);
          std::memcpy(&sv, s + 2 * c, 2);
          dv = Blend<uint16_t>(dv, sv, m);
          std::memcpy(d + 2 * c, &dv, 2);
        }
        break;
      case lx32f: {
        float dv, sv;
        std::memcpy(&dv, d, 4);
        std::memcpy(&sv, s, 4);
        dv = dv + (sv - dv) * static_cast<float>(m) / 256.0f;
        std::memcpy(d, &dv, 4);
        break;
      }
      default:
        break;
    }
  }
}

// Copies rows of a source buffer into a destination buffer at (ox, oy)
// through the mask; the two buffers are different objects, so one row of
// each may be mapped at a time.
void BlendThroughMask(TLXBitmap& source, TLXBitmap& dest, TLXMask& mask, int ox, int oy) {
  const bool bitMask = mask.BitsPerPixel() == 1;
  const TLXPixelFormat format = source.PixelFormat();
  const int w = source.Width();
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* maskRow = mask.Scanline(oy + y);
    if (maskRow == nullptr) continue;
    const uint8_t* src = source.Scanline(y);
    uint8_t* dst = dest.Scanline(oy + y);
    if (format == lx1g) {
      // Bit offsets differ between the copy and the image: go pixel by pixel.
      for (int x = 0; x < w; ++x) {
        int mc = ox + x;
        int m = bitMask ? ((maskRow[mc >> 3] & (0x80 >> (mc & 7))) ? 256 : 0) : maskRow[mc];
        if (m < 128) continue;
        uint8_t bit = static_cast<uint8_t>(0x80 >> (mc & 7));
        if (src[x >> 3] & (0x80 >> (x & 7)))
          dst[mc >> 3] |= bit;
        else
          dst[mc >> 3] &= static_cast<uint8_t>(~bit);
      }
      continue;
    }
    BlendRow(dst + static_cast<size_t>(ox) * (LXBitsOf(format) / 8), src, maskRow, bitMask, ox, w, format);
  }
}

}  // namespace

void TLumivexProc::WriteBack(TLXBitmap& copy, TLXMask& mask, int ox, int oy) {
  TLXBitmap& image = *bitmap_;
  // A worker that changed the copy's format or size has nothing to write back.
  if (copy.PixelFormat() != image.PixelFormat()) return;
  if (ox + copy.Width() > image.Width() || oy + copy.Height() > image.Height()) return;
  BlendThroughMask(copy, image, mask, ox, oy);
  if (copy.HasAlphaChannel() && !copy.AlphaChannel()->Full) {
    TLXBitmap* alpha = image.AlphaChannel();
    if (alpha != nullptr) {
      BlendThroughMask(*copy.AlphaChannel(), *alpha, mask, ox, oy);
      alpha->Full = false;
    }
  }
}
