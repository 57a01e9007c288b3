#include "imaging/view/lumivexview.h"

#include <gtest/gtest.h>

#include <memory>

#include "imaging/io/lumivexio.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/processing/lumivexproc.h"
#include "tests/support/peer.h"

TEST(LumivexView, StartsWithItsDefaults) {
  TLumivexView v;
  EXPECT_EQ(v.ImageBuffer()->Width(), 105);
  EXPECT_EQ(v.ImageBuffer()->PixelFormat(), lx24RGB);
  EXPECT_EQ(v.ImageBuffer()->Location(), lxTBitmap);
  EXPECT_NE(v.PlatformBitmap(), nullptr);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 300);
  EXPECT_FALSE(v.HasIO());
  EXPECT_FALSE(v.HasProc());
  v.SetDPI(0, 72);  // 0 is ignored
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 72);
}

TEST(LumivexView, BlankAndClearFillWithTheBackground) {
  TLumivexView v;
  TLXBitmap* img = v.ImageBuffer();
  img->Allocate(5, 3, lx24RGB);
  img->AlphaChannel()->SetPixel8(1, 1, 0);
  v.SetBackground(0x00332211);  // red 0x11, green 0x22, blue 0x33
  v.Blank();
  EXPECT_EQ(img->Width(), 5);
  EXPECT_EQ(img->Height(), 3);
  EXPECT_FALSE(v.HasAlphaChannel());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img->GetPixel24(x, y), TRGB(0x33, 0x22, 0x11));
  v.Clear();
  EXPECT_EQ(img->Width(), 1);
  EXPECT_EQ(img->Height(), 1);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(img->GetPixel24(0, 0), TRGB(0x33, 0x22, 0x11));
}

// Merging: c := b + (c - b) * (a * 1024) >> 18, an arithmetic shift.
TEST(LumivexView, RemoveAlphaChannelMergesOverTheBackground) {
  TLumivexView v;
  v.SetLegacyBitmap(false);
  TLXBitmap* img = v.ImageBuffer();
  img->Allocate(2, 1, lx24RGB);
  img->SetPixel24(0, 0, TRGB(100, 0, 200));  // blue, green, red
  img->SetPixel24(1, 0, TRGB(30, 20, 10));
  img->AlphaChannel()->SetPixel8(0, 0, 128);
  img->AlphaChannel()->SetPixel8(1, 0, 64);
  v.SetBackground(0x00FF0000);  // blue 255, green 0, red 0
  v.RemoveAlphaChannel(true);
  EXPECT_FALSE(v.HasAlphaChannel());
  // red 200 over 0 at 128 -> 100; blue 100 over 255 at 128 -> 255 + (-155 * 131072 >> 18) = 177.
  EXPECT_EQ(img->GetPixel24(0, 0), TRGB(177, 0, 100));
  // red 10 at 64 -> 2; green 20 -> 5; blue 30 over 255 -> 255 + (-225 * 65536 >> 18) = 198.
  EXPECT_EQ(img->GetPixel24(1, 0), TRGB(198, 5, 2));
  // Without merge the pixels stay as they are.
  img->AlphaChannel()->SetPixel8(0, 0, 0);
  v.RemoveAlphaChannel(false);
  EXPECT_EQ(img->GetPixel24(0, 0), TRGB(177, 0, 100));
}

// Assign copies pixels, alpha, background and resolution, and a following
// save through the view's I/O component writes that resolution.
TEST(LumivexView, AssignCopiesImageAlphaAndResolution) {
  TLumivexView a, b;
  a.ImageBuffer()->Allocate(3, 2, lx24RGB);
  a.ImageBuffer()->Fill(static_cast<double>(0x00102030));
  a.ImageBuffer()->AlphaChannel()->SetPixel8(2, 1, 7);
  a.SetBackground(clWhite);
  a.SetDPI(150, 75);
  b.IO();  // exists before the copy: its parameters must follow
  int changes = 0;
  b.OnImageChange = [&](void*) { ++changes; };
  b.Assign(&a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.ImageBuffer()->Width(), 3);
  EXPECT_EQ(b.ImageBuffer()->GetPixel24(0, 0), a.ImageBuffer()->GetPixel24(0, 0));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(2, 1), 7);
  EXPECT_EQ(b.Background(), clWhite);
  EXPECT_EQ(b.DpiX(), 150);
  EXPECT_EQ(b.DpiY(), 75);

  TPeerTempDir dir;
  b.IO().SaveImageFile(dir.File("b.bmp"));
  TLumivexIO check;
  check.ReadFileParams(dir.File("b.bmp"));
  EXPECT_EQ(check.Params().DpiX(), 150);
  EXPECT_EQ(check.Params().DpiY(), 75);

  b.Assign(nullptr);  // blanks
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.ImageBuffer()->GetPixel24(0, 0), TRGB(255, 255, 255));
}

TEST(LumivexView, AssignFromAPlatformBitmapConvertsTo24Bit) {
  TLumivexView v;
  TLXPlatformBitmap pb(4, 2, pf8bit);
  pb.SetPixelColor(1, 1, TRGB(9, 8, 7));
  v.Assign(&pb);
  EXPECT_EQ(v.ImageBuffer()->PixelFormat(), lx24RGB);
  EXPECT_EQ(v.ImageBuffer()->Width(), 4);
  EXPECT_EQ(v.ImageBuffer()->GetPixel24(1, 1), pb.PixelColor(1, 1));
}

// IO and Proc: created once, attached to the view's image, handed the
// view's events (also when they are set later).
TEST(LumivexView, ComponentsAreCreatedOnceAndFollowTheView) {
  TLumivexView v;
  int progress = 0;
  v.SetOnProgress([&](void*, int) { ++progress; });
  TLumivexIO& io = v.IO();
  EXPECT_EQ(&io, &v.IO());
  EXPECT_EQ(io.AttachedLumivex(), &v);
  EXPECT_EQ(io.Bitmap(), v.ImageBuffer());
  EXPECT_TRUE(static_cast<bool>(io.OnProgress));
  TLumivexProc& proc = v.Proc();
  EXPECT_EQ(&proc, &v.Proc());
  EXPECT_EQ(proc.AttachedLumivex(), &v);
  EXPECT_EQ(proc.Bitmap(), v.ImageBuffer());
  int finished = 0;
  v.SetOnFinishWork([&](void*) { ++finished; });
  v.ImageBuffer()->Allocate(4, 4, lx24RGB);
  proc.ConvertToGray();
  EXPECT_EQ(finished, 1);
  EXPECT_GT(progress, 0);

  // Switching storage tells the components, which keep working on the image.
  v.SetLegacyBitmap(false);
  EXPECT_NE(v.ImageBuffer()->Location(), lxTBitmap);
  EXPECT_EQ(v.PlatformBitmap(), nullptr);
  EXPECT_EQ(io.Bitmap(), v.ImageBuffer());
  EXPECT_EQ(proc.Bitmap(), v.ImageBuffer());
  v.SetLegacyBitmap(true);
  EXPECT_EQ(v.ImageBuffer()->Location(), lxTBitmap);
  EXPECT_NE(v.PlatformBitmap(), nullptr);
}

TEST(LumivexView, OutsideComponentsAreDetachedWhenTheViewGoes) {
  TLumivexProc proc;
  TLumivexIO io;
  {
    TLumivexView v;
    proc.SetAttachedLumivex(&v);
    io.SetAttachedLumivex(&v);
    v.IO();
    v.Proc();
  }
  EXPECT_EQ(proc.AttachedLumivex(), nullptr);
  EXPECT_EQ(io.AttachedLumivex(), nullptr);
  EXPECT_NE(proc.Bitmap(), nullptr);
  EXPECT_NE(io.Bitmap(), nullptr);
}

TEST(LumivexView, PaintLockCountsDown) {
  struct TCounting : TLumivexView {
    int updates = 0;
    void Update() override { ++updates; }
  } v;
  v.LockPaint();
  v.LockPaint();
  v.UnlockPaint();
  EXPECT_EQ(v.updates, 0);
  v.UnlockPaintQuiet();
  EXPECT_EQ(v.PaintLockCount(), 0);
  EXPECT_EQ(v.updates, 0);
  v.LockPaint();
  v.UnlockPaint();
  EXPECT_EQ(v.updates, 1);
}
