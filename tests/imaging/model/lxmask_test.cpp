#include "imaging/model/lxmask.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

bool BoxIs(const TLXMask& m, int x1, int y1, int x2, int y2) {
  return m.X1 == x1 && m.Y1 == y1 && m.X2 == x2 && m.Y2 == y2;
}

// Every pixel of the mask as '1'/'0' rows, top row first.
std::string Picture(const TLXMask& m) {
  std::string s;
  for (int y = 0; y < m.Height(); ++y) {
    for (int x = 0; x < m.Width(); ++x) s += m.IsPointInside(x, y) ? '1' : '0';
    s += '\n';
  }
  return s;
}

}  // namespace

TEST(LXMask, FreshMaskIsZeroEmptyAndNotFullWithPaddedRows) {
  struct Case { int w, h, bits, rowLength; };
  const Case cases[] = {{10, 3, 1, 4}, {33, 2, 1, 8}, {3, 2, 8, 4}, {5, 4, 8, 8}, {0, 5, 8, 0}};
  for (const Case& c : cases) {
    TLXMask m;
    m.Full = true;
    m.X1 = 1;  // leftovers that Allocate must reset
    m.Allocate(c.w, c.h, c.bits);
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "@" << c.bits);
    EXPECT_EQ(m.Width(), c.w);
    EXPECT_EQ(m.Height(), c.h);
    EXPECT_EQ(m.BitsPerPixel(), c.bits);
    EXPECT_EQ(m.RowLength(), c.rowLength);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_TRUE(BoxIs(m, INT_MAX, INT_MAX, 0, 0));
    EXPECT_FALSE(m.Full);
    for (int y = -1; y <= c.h; ++y)
      for (int x = -1; x <= c.w; ++x) ASSERT_EQ(m.GetPixel(x, y), 0) << x << "," << y;
    if (c.rowLength > 0) {
      for (int i = 0; i < c.rowLength * c.h; ++i) ASSERT_EQ(m.Bits()[i], 0);
    }
  }
}

TEST(LXMask, RowsAreStoredBottomUpWithLeftmostPixelInHighBit) {
  TLXMask m8;
  m8.Allocate(3, 2, 8);
  m8.SetPixel(2, 0, 77);  // top row lives in the second stored row
  EXPECT_EQ(m8.Bits()[m8.RowLength() + 2], 77);
  EXPECT_EQ(m8.Scanline(0), m8.Bits() + m8.RowLength());
  EXPECT_EQ(m8.Scanline(1), m8.Bits());
  EXPECT_EQ(m8.GetPixel(2, 0), 77);

  TLXMask m1;
  m1.Allocate(12, 3, 1);
  m1.SetPixel(1, 2, 1);
  m1.SetPixel(8, 2, 255);
  EXPECT_EQ(m1.Bits()[0], 0x40);  // row 2 of 3 is stored first
  EXPECT_EQ(m1.Bits()[1], 0x80);
  EXPECT_NE(m1.GetPixel(1, 2), 0);
  EXPECT_EQ(m1.GetPixel(0, 2), 0);
  m1.SetPixel(1, 2, 0);
  EXPECT_EQ(m1.Bits()[0], 0x00);
  EXPECT_EQ(m1.Scanline(-1), nullptr);
  EXPECT_EQ(m1.Scanline(3), nullptr);
}

TEST(LXMask, SetPixelGrowsTheBoxAndClearingKeepsIt) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TLXMask m;
    m.Allocate(10, 8, bits);
    m.SetPixel(3, 4, 255);
    EXPECT_TRUE(BoxIs(m, 3, 4, 3, 4));
    EXPECT_FALSE(m.IsEmpty());
    m.SetPixel(3, 4, 0);
    EXPECT_EQ(m.GetPixel(3, 4), 0);
    EXPECT_TRUE(BoxIs(m, 3, 4, 3, 4));
    m.SetPixel(7, 1, 255);
    m.SetPixel(5, 6, 255);
    EXPECT_TRUE(BoxIs(m, 3, 1, 7, 6));
    // Writes outside the mask change neither pixels nor box.
    for (auto [x, y] : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 8}, {INT_MIN, INT_MAX}}) m.SetPixel(x, y, 255);
    EXPECT_TRUE(BoxIs(m, 3, 1, 7, 6));
    EXPECT_EQ(Picture(m),
              "0000000000\n"
              "0000000100\n"
              "0000000000\n"
              "0000000000\n"
              "0000000000\n"
              "0000000000\n"
              "0000010000\n"
              "0000000000\n");
  }
}

TEST(LXMask, SyncFullChecksPixelsOnlyNotPadding) {
  // 1 bit, width 10: two whole-ish bytes per row, the second holding 2 pixels.
  struct Case { uint8_t b0, b1; bool full; };
  const Case cases[] = {{0xFF, 0xC0, true}, {0xFF, 0xFF, true}, {0xFF, 0x80, false},
                        {0xFE, 0xC0, false}, {0xFF, 0x3F, false}};
  for (const Case& c : cases) {
    TLXMask m;
    m.Allocate(10, 3, 1);
    for (int y = 0; y < 3; ++y) {
      m.Scanline(y)[0] = c.b0;
      m.Scanline(y)[1] = c.b1;
    }
    m.SyncFull();
    EXPECT_EQ(m.Full, c.full) << std::hex << int(c.b0) << " " << int(c.b1);
  }
  // One row short of full.
  TLXMask m;
  m.Allocate(10, 3, 1);
  for (int y = 0; y < 2; ++y) m.SetSpan(0, 9, y, 1);
  m.SyncFull();
  EXPECT_FALSE(m.Full);

  // 8 bit, width 3: the padding byte of each row stays 0 and does not count.
  TLXMask m8;
  m8.Allocate(3, 2, 8);
  m8.SetSpan(0, 2, 0, 255);
  m8.SetSpan(0, 2, 1, 255);
  m8.SyncFull();
  EXPECT_TRUE(m8.Full);
  m8.SetPixel(1, 1, 254);
  m8.SyncFull();
  EXPECT_FALSE(m8.Full);

  TLXMask none;
  none.SyncFull();
  EXPECT_FALSE(none.Full);
}

TEST(LXMask, FillAndPixelWritesTrackFull) {
  TLXMask m;
  m.Allocate(4, 4, 8);
  m.Fill(255);
  EXPECT_TRUE(m.Full);
  EXPECT_EQ(m.GetPixel(3, 3), 255);
  m.SetPixel(0, 0, 128);
  EXPECT_FALSE(m.Full);
  m.Fill(255);
  m.SetSpan(0, 1, 2, 255);
  EXPECT_TRUE(m.Full);
  m.SetSpan(0, 1, 2, 7);
  EXPECT_FALSE(m.Full);
  m.Clear();
  EXPECT_FALSE(m.Full);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(3, 3), 0);

  TLXMask m1;
  m1.Allocate(10, 2, 1);
  m1.Fill(255);
  EXPECT_TRUE(m1.Full);
  m1.SetPixel(9, 1, 0);
  EXPECT_FALSE(m1.Full);
  m1.SyncFull();
  EXPECT_FALSE(m1.Full);
}

TEST(LXMask, SetSpanClampsAndLeavesTheBox) {
  TLXMask m;
  m.Allocate(20, 3, 1);
  m.SetSpan(3, 17, 1, 1);  // crosses three bytes
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(Picture(m),
            "00000000000000000000\n"
            "00011111111111111100\n"
            "00000000000000000000\n");
  m.SetSpan(-5, 2, 99, 1);  // x1 raised to 0, y lowered to the last row
  m.SetSpan(18, 500, 0, 1);  // x2 lowered to the last column
  m.SetSpan(5, 6, -1, 1);    // negative rows are ignored
  m.SetSpan(9, 4, 0, 1);     // empty span
  m.SetSpan(4, 4, 2, 1);     // single pixel
  EXPECT_EQ(Picture(m),
            "00000000000000000011\n"
            "00011111111111111100\n"
            "11101000000000000000\n");
  m.SetSpan(5, 12, 1, 0);  // zero clears on a 1-bit mask as it does on an 8-bit one
  EXPECT_EQ(Picture(m),
            "00000000000000000011\n"
            "00011000000001111100\n"
            "11101000000000000000\n");
  // Padding bits past the width stay untouched.
  EXPECT_EQ(m.Scanline(0)[2], 0x30);
  EXPECT_EQ(m.Scanline(0)[3], 0x00);

  TLXMask m8;
  m8.Allocate(5, 2, 8);
  m8.SetSpan(-3, 2, 7, 90);
  EXPECT_EQ(m8.GetPixel(0, 1), 90);
  EXPECT_EQ(m8.GetPixel(2, 1), 90);
  EXPECT_EQ(m8.GetPixel(3, 1), 0);
  EXPECT_EQ(m8.GetPixel(0, 0), 0);
  EXPECT_TRUE(m8.IsEmpty());
}

TEST(LXMask, SyncRectFindsTheSmallestBoxIgnoringPadding) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TLXMask m;
    m.Allocate(13, 7, bits);
    m.SyncRect();
    EXPECT_TRUE(m.IsEmpty());
    // Written directly, as readers do, so the box starts out stale.
    auto put = [&](int x, int y) {
      if (bits == 8)
        m.Scanline(y)[x] = 1;
      else
        m.Scanline(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    };
    put(12, 2);
    put(0, 5);
    put(6, 3);
    // Padding past the width in the top and bottom rows must not count.
    uint8_t* top = m.Scanline(0);
    uint8_t* bottom = m.Scanline(6);
    if (bits == 8) {
      top[13] = bottom[15] = 0xFF;
    } else {
      top[1] = bottom[1] = 0x07;  // pixels 13..15
      top[3] = 0xFF;
    }
    m.SyncRect();
    EXPECT_TRUE(BoxIs(m, 0, 2, 12, 5)) << m.X1 << "," << m.Y1 << "-" << m.X2 << "," << m.Y2;
    m.Clear();
    m.SyncRect();
    EXPECT_TRUE(m.IsEmpty());
  }
}

TEST(LXMask, ResizeKeepsTopLeftAndZeroesTheRest) {
  TLXMask m;
  m.Allocate(4, 3, 8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) m.SetPixel(x, y, 10 * y + x + 1);
  m.Resize(6, 2);
  ASSERT_EQ(m.Width(), 6);
  ASSERT_EQ(m.Height(), 2);
  EXPECT_EQ(m.RowLength(), 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(m.GetPixel(x, y), x < 4 ? 10 * y + x + 1 : 0) << x << "," << y;
  EXPECT_TRUE(BoxIs(m, 0, 0, 3, 1));

  // A full 1-bit mask whose padding bits were filled too: the widened part must read unset.
  TLXMask m1;
  m1.Allocate(10, 2, 1);
  m1.Fill(255);
  m1.Resize(20, 3);
  EXPECT_EQ(Picture(m1),
            "11111111110000000000\n"
            "11111111110000000000\n"
            "00000000000000000000\n");
  EXPECT_FALSE(m1.Full);
  m1.Resize(7, 2);
  m1.SyncFull();
  EXPECT_TRUE(m1.Full);
  m1.Resize(12, 2);
  EXPECT_EQ(Picture(m1), "111111100000\n111111100000\n");
}

TEST(LXMask, ResizeClampsTheBox) {
  TLXMask m;
  m.Allocate(10, 8, 1);
  m.SetPixel(3, 1, 1);
  m.SetPixel(7, 4, 1);
  m.Resize(5, 3);
  EXPECT_TRUE(BoxIs(m, 3, 1, 4, 2));
  m.Resize(3, 3);  // the box now lies wholly outside
  EXPECT_TRUE(m.IsEmpty());
}

TEST(LXMask, FreeDropsTheBlock) {
  TLXMask m;
  m.Allocate(8, 8, 8);
  m.Fill(255);
  m.SetPixel(1, 1, 255);
  m.Free();
  EXPECT_EQ(m.Width(), 0);
  EXPECT_EQ(m.Height(), 0);
  EXPECT_EQ(m.Bits(), nullptr);
  EXPECT_EQ(m.Scanline(0), nullptr);
  EXPECT_EQ(m.GetPixel(1, 1), 0);
  EXPECT_FALSE(m.Full);
  EXPECT_TRUE(m.IsEmpty());
  m.SetPixel(1, 1, 255);
  m.SetSpan(0, 5, 0, 255);
  m.Fill(255);
  EXPECT_FALSE(m.Full);
  EXPECT_TRUE(m.IsEmpty());
}
