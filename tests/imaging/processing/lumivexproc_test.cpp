#include "imaging/processing/lumivexproc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxfilebuffer.h"
#include "imaging/model/lxlisteners.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/view/lxview.h"
#include "tests/support/testhelpers.h"

namespace fs = std::filesystem;

namespace {

using testsupport::FillRGB;
using testsupport::IsTempName;
using testsupport::TEventLog;
using testsupport::TTempPathDir;

// A view double: holds an image buffer (or only a platform bitmap), an
// optional selection, and counts refreshes and image-change signals.
class TTestView : public TLXView {
 public:
  TLXBitmap image;
  bool exposeBuffer = true;
  TLXPlatformBitmap* platform = nullptr;
  TLXMask* selection = nullptr;
  int updates = 0;
  int changes = 0;

  TLXPlatformBitmap* PlatformBitmap() override { return platform; }
  TLXBitmap* ImageBuffer() override { return exposeBuffer ? &image : nullptr; }
  TLXBitmap* AlphaChannel() override { return image.AlphaChannel(); }
  bool HasAlphaChannel() override { return image.HasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { image.RemoveAlphaChannel(); }
  void LockPaint() override {}
  void UnlockPaint() override {}
  void UnlockPaintQuiet() override {}
  void Update() override { ++updates; }
  void ImageChange() override { ++changes; }
  TLXMask* Selection() override { return selection; }
};

class THolder : public TLXPictureHolder {
 public:
  TLXPlatformBitmap bitmap{4, 3, pf24bit};
  int modified = 0;
  TLXPlatformBitmap* PictureBitmap() override { return &bitmap; }
  void PictureModified() override { ++modified; }
};

void FillColors(TLXBitmap& bmp, int w, int h) {
  FillRGB(bmp, w, h, [](int x, int y) { return TRGB(static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 * y), 200); });
}

// A worker that records the format it was handed and paints the work
// rectangle with one color.
TLXProcWorker Paint(TRGB color, TLXPixelFormat* seen = nullptr) {
  return [color, seen](TLXBitmap& img, const TLXWorkRect& r, const TLXProcProgress&) {
    if (seen) *seen = img.PixelFormat();
    for (int y = r.Y1; y <= r.Y2; ++y)
      for (int x = r.X1; x <= r.X2; ++x) img.SetPixel24(x, y, color);
  };
}

}  // namespace

TEST(LumivexProcFrame, PreferenceListsPickTheConversion) {
  struct Case {
    TLXPixelFormat from;
    TLXFormatSet accepted;
    TLXPixelFormat expected;
  } cases[] = {
      {lx8p, LXFormats({lx24RGB}), lx24RGB},
      {lx24RGB, LXFormats({lx1g}), lx1g},  // not in the list: highest accepted
      {lx1g, LXFormats({lx24RGB, lx32f}), lx32f},
      {lx8g, LXFormats({lxRGB48, lx24RGB}), lx24RGB},
      {lx16g, LXFormats({lx24RGB, lxRGB48}), lxRGB48},
      {lx24RGB, LXFormats({lx8g, lx8p}), lx8p},
      {lx32f, LXFormats({lx8g, lx16g}), lx16g},
      {lxCMYK, LXFormats({lx8g, lxRGB48}), lxRGB48},
      {lxRGB48, LXFormats({lx16g, lxCIELab}), lxCIELab},
      {lxCIELab, LXFormats({lx8g, lx16g}), lx8g},
      {lx1g, LXFormats({lxCMYK, lx8p}), lxCMYK},  // highest value of the two
      {lx8p, LXFormats({lx1g, lx16g}), lx16g},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LXPreferredFormat(c.from, c.accepted), c.expected)
        << LXPixelFormatName(c.from) << " -> " << LXPixelFormatName(c.expected);
}

TEST(LumivexProcFrame, PaletteImageIsConvertedFirstOrLeftAloneWhenConversionIsOff) {
  TLumivexProc proc;
  TLXBitmap& img = *proc.Bitmap();
  img.Allocate(3, 2, lx8p);
  img.SetPaletteColor(0, TRGB(1, 2, 3));
  img.SetPaletteColor(1, TRGB(40, 50, 60));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) img.SetPixel8(x, y, static_cast<uint8_t>((x + y) & 1));
  TEventLog log;
  log.Hook(proc);
  TLXOperation op{"Op", LXFormats({lx24RGB}), false};

  proc.AutoConvertFormat = false;
  TLXPixelFormat seen = lxNone;
  EXPECT_FALSE(proc.RunOperation(op, Paint(TRGB(9, 9, 9), &seen)));
  EXPECT_EQ(seen, lxNone);  // worker never ran
  EXPECT_EQ(img.PixelFormat(), lx8p);
  EXPECT_EQ(img.GetPixel8(1, 0), 1);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_TRUE(log.events.empty());

  proc.AutoConvertFormat = true;
  EXPECT_TRUE(proc.RunOperation(op, [&](TLXBitmap& b, const TLXWorkRect& r, const TLXProcProgress&) {
    seen = b.PixelFormat();
    EXPECT_EQ(b.GetPixel24(1, 0), TRGB(40, 50, 60));
    EXPECT_EQ(b.GetPixel24(0, 0), TRGB(1, 2, 3));
    EXPECT_EQ(r.X2, 2);
    EXPECT_EQ(r.Y2, 1);
  }));
  EXPECT_EQ(seen, lx24RGB);
  EXPECT_EQ(log.events, (std::vector<std::string>{"100", "finish"}));
  // Saved after the check: the snapshot holds the converted image.
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoBitmap(0)->PixelFormat(), lx24RGB);
}

TEST(LumivexProcFrame, TrueColorToBlackAndWhiteUsesTheBuffersConversion) {
  TLumivexProc proc;
  TLXBitmap& img = *proc.Bitmap();
  img.Allocate(8, 2, lx24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) img.SetPixel24(x, y, x < 4 ? TRGB(0, 0, 0) : TRGB(255, 255, 255));
  TLXPixelFormat seen = lxNone;
  proc.RunOperation({"Op", LXFormats({lx1g}), false},
                    [&](TLXBitmap& b, const TLXWorkRect&, const TLXProcProgress&) { seen = b.PixelFormat(); });
  EXPECT_EQ(seen, lx1g);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(img.GetPixel1(x, 1), x >= 4) << x;
}

TEST(LumivexProcFrame, SelectionAwareOperationsSnapshotBeforeTheCheck) {
  for (bool selectionAware : {false, true}) {
    TLumivexProc proc;
    proc.Bitmap()->Allocate(2, 2, lx8g);
    proc.Bitmap()->Fill(7);
    proc.AutoConvertFormat = false;
    TEventLog log;
    log.Hook(proc);
    // Refused: a selection-aware operation has already saved its snapshot.
    EXPECT_FALSE(proc.RunOperation({"Refused", LXFormats({lx24RGB}), selectionAware}, Paint(TRGB())));
    EXPECT_EQ(proc.UndoCount(), selectionAware ? 1 : 0);
    EXPECT_TRUE(log.events.empty());

    proc.AutoConvertFormat = true;
    proc.ClearUndo();
    proc.RunOperation({"Taken", LXFormats({lx24RGB}), selectionAware}, Paint(TRGB()));
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaption(0), "Taken");
    EXPECT_EQ(proc.UndoBitmap(0)->PixelFormat(), selectionAware ? lx8g : lx24RGB);
  }
}

TEST(LumivexProcUndo, LimitKeepsTheNewestSnapshotsInTemporaryFiles) {
  TTempPathDir tmp;
  {
    TLumivexProc proc;
    EXPECT_EQ(proc.UndoLimit(), 1);
    proc.SetUndoLimit(0);
    EXPECT_EQ(proc.UndoLimit(), 1);
    proc.SetUndoLimit(-4);
    EXPECT_EQ(proc.UndoLimit(), 1);

    FillColors(*proc.Bitmap(), 5, 4);
    TLXOperation first{"First", LXFormats({lx24RGB}), false};
    TLXOperation second{"Second", LXFormats({lx24RGB}), false};
    proc.RunOperation(first, Paint(TRGB(1, 1, 1)));
    proc.RunOperation(second, Paint(TRGB(2, 2, 2)));
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaption(0), "Second");
    // The snapshot holds the image as the second operation found it, in a
    // temporary file named like the image buffer's.
    TLXBitmap* snap = proc.UndoBitmap(0);
    EXPECT_EQ(snap->GetPixel24(3, 2), TRGB(1, 1, 1));
    EXPECT_EQ(snap->Location(), lxFile);
    auto files = tmp.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsTempName(files[0])) << files[0];
    ASSERT_NE(snap->FileBuffer(), nullptr);
    EXPECT_EQ(fs::path(snap->FileBuffer()->FileName()).filename().string(), files[0]);

    proc.SetUndoLimit(2);
    proc.RunOperation({"Third", LXFormats({lx24RGB}), false}, Paint(TRGB(3, 3, 3)));
    proc.RunOperation({"Fourth", LXFormats({lx24RGB}), false}, Paint(TRGB(4, 4, 4)));
    ASSERT_EQ(proc.UndoCount(), 2);
    EXPECT_EQ(proc.UndoCaption(0), "Fourth");
    EXPECT_EQ(proc.UndoCaption(1), "Third");
    EXPECT_EQ(tmp.Files().size(), 2u);

    // Undo restores without firing the end-of-work events; the entry stays.
    TEventLog log;
    log.Hook(proc);
    proc.Undo(1);
    EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), TRGB(2, 2, 2));
    proc.Undo(0);
    EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), TRGB(3, 3, 3));
    proc.Undo(2);  // out of range: nothing
    EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), TRGB(3, 3, 3));
    EXPECT_EQ(proc.UndoCount(), 2);
    EXPECT_TRUE(log.events.empty());
  }
  EXPECT_TRUE(tmp.Files().empty());  // the component deleted its snapshots
}

TEST(LumivexProcUndo, SmallImagesAreProcessedWithoutSnapshot) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{6, 1}}) {
    TLumivexProc proc;
    FillColors(*proc.Bitmap(), w, h);
    TEventLog log;
    log.Hook(proc);
    proc.RunOperation({"Op", LXFormats({lx24RGB}), false}, Paint(TRGB(5, 6, 7)));
    EXPECT_EQ(proc.UndoCount(), 0) << w << "x" << h;
    EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), TRGB(5, 6, 7));
    EXPECT_EQ(log.events.back(), "finish");
  }
}

TEST(LumivexProcUndo, RedoListAndAutoUndoOff) {
  TLumivexProc proc;
  FillColors(*proc.Bitmap(), 3, 3);
  proc.AutoUndo = false;
  proc.RunOperation({"Op", LXFormats({lx24RGB}), false}, Paint(TRGB(8, 8, 8)));
  EXPECT_EQ(proc.UndoCount(), 0);

  proc.SetUndoLimit(3);
  proc.SaveRedo("A");
  proc.Bitmap()->SetPixel24(0, 0, TRGB(9, 9, 9));
  proc.SaveRedo("B");
  EXPECT_EQ(proc.RedoCount(), 2);
  EXPECT_EQ(proc.RedoCaption(0), "B");
  proc.Redo(1);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), TRGB(8, 8, 8));
  proc.RemoveLastRedo();
  ASSERT_EQ(proc.RedoCount(), 1);
  EXPECT_EQ(proc.RedoCaption(0), "A");
  proc.ClearRedo();
  EXPECT_EQ(proc.RedoCount(), 0);
}

TEST(LumivexProcUndo, WorkerExceptionKeepsTheSnapshotAndFiresNothing) {
  TLumivexProc proc;
  FillColors(*proc.Bitmap(), 3, 3);
  TEventLog log;
  log.Hook(proc);
  EXPECT_THROW(proc.RunOperation({"Boom", LXFormats({lx24RGB}), false},
                                 [](TLXBitmap&, const TLXWorkRect&, const TLXProcProgress&) {
                                   throw std::runtime_error("out of memory");
                                 }),
               std::runtime_error);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_TRUE(log.events.empty());
}

TEST(LumivexProcAttach, FollowsTheViewsImageAndForgetsAViewThatGoes) {
  TLumivexProc proc;
  TEventLog log;
  log.Hook(proc);
  {
    TTestView view;
    FillColors(view.image, 3, 2);
    view.SetBackground(0x123456);
    proc.SetAttachedLumivex(&view);
    EXPECT_EQ(proc.AttachedLumivex(), &view);
    EXPECT_EQ(proc.Bitmap(), &view.image);
    EXPECT_EQ(proc.Background(), 0x123456u);
    proc.SetBackground(0x00FF00);
    EXPECT_EQ(view.Background(), 0x00FF00u);

    proc.RunOperation({"Op", LXFormats({lx24RGB}), false}, Paint(TRGB(1, 2, 3)));
    EXPECT_EQ(view.image.GetPixel24(2, 1), TRGB(1, 2, 3));
    EXPECT_EQ(view.updates, 1);
    EXPECT_EQ(view.changes, 1);
    proc.Undo();
    EXPECT_EQ(view.updates, 2);
    EXPECT_EQ(view.changes, 2);
    EXPECT_EQ(log.events, (std::vector<std::string>{"100", "finish"}));

    // A view that stops exposing its buffer: the component wraps its platform bitmap.
    TLXPlatformBitmap pb(4, 4, pf24bit);
    view.exposeBuffer = false;
    view.platform = &pb;
    view.BitmapChanged();
    ASSERT_NE(proc.Bitmap(), &view.image);
    EXPECT_EQ(proc.Bitmap()->Location(), lxTBitmap);
    EXPECT_EQ(proc.Bitmap()->Width(), 4);
    proc.RunOperation({"Op", LXFormats({lx24RGB}), false}, Paint(TRGB(7, 8, 9)));
    EXPECT_EQ(pb.PixelColor(3, 3), TRGB(7, 8, 9));
  }
  // The view is gone: no dangling image, no view.
  EXPECT_EQ(proc.AttachedLumivex(), nullptr);
  ASSERT_NE(proc.Bitmap(), nullptr);
  EXPECT_TRUE(proc.Bitmap()->IsEmpty());
  EXPECT_EQ(proc.Background(), 0u);
  FillColors(*proc.Bitmap(), 2, 2);
  proc.ConvertToGray();  // works on its own image again
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0).r, proc.Bitmap()->GetPixel24(0, 0).b);
}

TEST(LumivexProcAttach, DetachingUnsubscribesFromTheView) {
  TTestView view;
  FillColors(view.image, 2, 2);
  {
    TLumivexProc proc;
    proc.SetAttachedLumivex(&view);
    proc.SetAttachedLumivex(nullptr);
    EXPECT_NE(proc.Bitmap(), &view.image);
    view.BitmapChanged();  // no longer listened to
    EXPECT_NE(proc.Bitmap(), &view.image);
    proc.SetAttachedLumivex(&view);
  }
  // The component unsubscribed when destroyed: telling listeners is harmless.
  view.BitmapChanged();
}

TEST(LumivexProcAttach, PictureHolderIsProcessedInPlaceAndMarkedModified) {
  THolder holder;
  TLumivexProc proc;
  proc.SetAttachedTImage(&holder);
  EXPECT_EQ(proc.AttachedTImage(), &holder);
  EXPECT_EQ(proc.Bitmap()->Width(), 4);
  proc.Bitmap()->SetAlpha(0, 0, 5);
  // The picture grows behind the component's back: the frame wraps it again.
  holder.bitmap.SetSize(6, 5);
  proc.RunOperation({"Op", LXFormats({lx24RGB}), false}, Paint(TRGB(0, 0, 255)));
  EXPECT_EQ(holder.bitmap.PixelColor(5, 4), TRGB(0, 0, 255));
  EXPECT_EQ(holder.modified, 1);
  EXPECT_FALSE(proc.Bitmap()->HasAlphaChannel());

  TTestView view;
  proc.SetAttachedLumivex(&view);
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
  proc.SetAttachedTImage(&holder);
  EXPECT_EQ(proc.AttachedLumivex(), nullptr);
  proc.HolderDestroyed(&holder);
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
  EXPECT_TRUE(proc.Bitmap()->IsEmpty());
}

TEST(LumivexProcSelection, WorkIsWrittenBackThroughTheMask) {
  TTestView view;
  FillColors(view.image, 6, 5);
  TLXMask mask;
  mask.Allocate(6, 5, 1);
  // An L-shaped selection: its bounding box (1,1)-(3,3) holds unselected pixels.
  mask.SetPixel(1, 1, 1);
  mask.SetPixel(1, 2, 1);
  mask.SetPixel(1, 3, 1);
  mask.SetPixel(2, 3, 1);
  mask.SetPixel(3, 3, 1);
  view.selection = &mask;
  TLumivexProc proc;
  proc.SetAttachedLumivex(&view);
  TLXWorkRect seenRect;
  proc.RunOperation({"Sel", LXFormats({lx24RGB}), true},
                    [&](TLXBitmap& b, const TLXWorkRect& r, const TLXProcProgress& p) {
                      seenRect = r;
                      EXPECT_EQ(b.Width(), 3);
                      EXPECT_EQ(b.GetPixel24(0, 0), TRGB(10, 20, 200));  // the copy starts at (1, 1)
                      Paint(TRGB(0, 0, 0))(b, r, p);
                    });
  EXPECT_EQ(seenRect.X1, 0);
  EXPECT_EQ(seenRect.X2, 2);
  EXPECT_EQ(seenRect.Y2, 2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      TRGB expected = mask.IsPointInside(x, y) ? TRGB(0, 0, 0)
                                               : TRGB(static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 * y), 200);
      EXPECT_EQ(view.image.GetPixel24(x, y), expected) << x << "," << y;
    }
  // The snapshot holds the whole image as it was.
  EXPECT_EQ(proc.UndoBitmap(0)->GetPixel24(1, 1), TRGB(10, 20, 200));

  // An empty selection means the whole image.
  mask.Clear();
  proc.RunOperation({"All", LXFormats({lx24RGB}), true}, Paint(TRGB(4, 4, 4)));
  EXPECT_EQ(view.image.GetPixel24(5, 4), TRGB(4, 4, 4));
}

TEST(LumivexProcSelection, EightBitMaskBlendsAndAlphaIsWrittenBack) {
  TTestView view;
  view.image.Allocate(4, 2, lx24RGB);
  view.image.Fill(0);
  for (int x = 0; x < 4; ++x) view.image.SetPixel24(x, 0, TRGB(50, 100, 200));  // b, g, r
  view.image.AlphaChannel()->Fill(255);
  view.image.SetAlpha(1, 0, 100);
  TLXMask mask;
  mask.Allocate(4, 2, 8);
  mask.SetPixel(0, 0, 255);
  mask.SetPixel(1, 0, 128);
  mask.SetPixel(2, 0, 0);
  view.selection = &mask;
  TLumivexProc proc;
  proc.SetAttachedLumivex(&view);
  proc.ConvertToGray();
  // Gray of R 200, G 100, B 50 is (4200 + 7100 + 400) div 100 = 117; each
  // channel becomes dest + ((117 - dest) * m shr 8).
  // m = 255: 50 + 66, 100 + 16, 200 - 83 (the shift rounds down).
  EXPECT_EQ(view.image.GetPixel24(0, 0), TRGB(116, 116, 117));
  EXPECT_EQ(view.image.GetPixel24(1, 0), TRGB(83, 108, 158));
  EXPECT_EQ(view.image.GetPixel24(2, 0), TRGB(50, 100, 200));
  EXPECT_EQ(view.image.GetPixel24(3, 0), TRGB(50, 100, 200));  // outside the bounding box
  // Alpha of the copy is written back the same way (unchanged values stay).
  EXPECT_EQ(view.image.GetAlpha(1, 0), 100);
  EXPECT_FALSE(view.image.AlphaChannel()->Full);
}

TEST(LumivexProcUndo, ViewStateSnapshotsGoThroughTheView) {
  // A view that keeps a state of its own beyond the image.
  class TStateView : public TTestView {
   public:
    bool supportsState = true;
    uint8_t state = 1;
    bool SaveState(TLXStream& stream) override {
      if (supportsState) stream.Write(&state, 1);
      return supportsState;
    }
    bool LoadState(TLXStream& stream) override { return stream.Read(&state, 1) == 1; }
  };
  TStateView view;
  FillColors(view.image, 3, 3);
  TLumivexProc proc;
  proc.SetAttachedLumivex(&view);
  proc.SetUndoLimit(2);
  proc.SaveUndo("State", lxukViewState);
  EXPECT_EQ(proc.UndoBitmap(0), nullptr);
  view.state = 2;
  proc.Undo();
  EXPECT_EQ(view.state, 1);
  EXPECT_EQ(view.updates, 1);
  // A view without a state of its own gets an image snapshot.
  view.supportsState = false;
  proc.SaveUndo("Image", lxukViewState);
  ASSERT_NE(proc.UndoBitmap(0), nullptr);
  EXPECT_EQ(proc.UndoBitmap(0)->GetPixel24(2, 2), view.image.GetPixel24(2, 2));
}

TEST(LumivexProcFrame, OperationsOnAnEmptyImageDoNoHarm) {
  using Op = void (*)(TLumivexProc&);
  const Op ops[] = {
      [](TLumivexProc& p) { p.ConvertToGray(); },
      [](TLumivexProc& p) { p.ConvertTo(16, false); },
      [](TLumivexProc& p) { p.ConvertTo(2, true); },
      [](TLumivexProc& p) { p.ConvertToBWOrdered(); },
      [](TLumivexProc& p) { p.ConvertTo24Bit(); },
  };
  for (Op op : ops) {
    TLumivexProc proc;
    TEventLog log;
    log.Hook(proc);
    op(proc);
    EXPECT_TRUE(proc.Bitmap()->IsEmpty());
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"100", "finish"}));
  }
}
