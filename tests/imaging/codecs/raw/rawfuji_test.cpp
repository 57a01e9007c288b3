// The 45-degree layout turned upright, on small hand-made output images.
#include "imaging/codecs/raw/rawfuji.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/codecs/raw/rawstate.h"
#include "imaging/model/lxbitmap.h"

using namespace lxraw;

namespace {

using Px = std::array<int, 3>;  // channel values in memory order

template <typename T>
void Fill(TLXBitmap& b, int w, int h, TLXPixelFormat f, const std::vector<std::vector<Px>>& rows) {
  b.Allocate(w, h, f);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int ch = 0; ch < 3; ++ch) reinterpret_cast<T*>(b.Scanline(r))[3 * c + ch] = T(rows[r][c][ch]);
}

template <typename T>
Px Get(TLXBitmap& b, int r, int c) {
  const T* p = reinterpret_cast<const T*>(b.Scanline(r)) + 3 * c;
  return {int(p[0]), int(p[1]), int(p[2])};
}

Px Avg(std::initializer_list<Px> n) {
  Px s{0, 0, 0};
  for (const Px& p : n)
    for (int ch = 0; ch < 3; ++ch) s[ch] += p[ch];
  for (int& v : s) v >>= 2;
  return s;
}

// A 4 x 3 stored image whose first row holds pixels at 1..2 (F 1, L 2):
// the upright image is 2L = 4 wide and 2W - 2F - 4 = 2 high.
//   stored    . A B .        upright  (A+B)/4   A   (A+C+D)/4     C
//             C D E G                     B   (A+B+D+E)/4   D   (C+D+I+J)/4
//             J I K M
template <typename T>
void CheckSmallLayout(TLXPixelFormat f, int scale) {
  auto px = [&](int v) { return Px{v * scale, (v + 1) * scale, (v + 2) * scale}; };
  const Px o{0, 0, 0}, A = px(10), B = px(20), C = px(30), D = px(40), E = px(50), G = px(60), J = px(70), I = px(80),
           K = px(90), M = px(100);
  TLXBitmap b;
  Fill<T>(b, 4, 3, f, {{o, A, B, o}, {C, D, E, G}, {J, I, K, M}});
  FujiRotate(b);
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.PixelFormat(), f);
  const Px want[2][4] = {{Avg({A, B}), A, Avg({A, C, D}), C}, {B, Avg({A, B, D, E}), D, Avg({C, D, I, J})}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Get<T>(b, r, c), want[r][c]) << "row " << r << " col " << c;
}

}  // namespace

TEST(RawFuji, StoredPixelsAlongTheDiagonalsAndNeighbourAveragesBetween) {
  CheckSmallLayout<uint8_t>(lx24RGB, 1);
  CheckSmallLayout<uint16_t>(lxRGB48, 600);  // sums past 16 bits stay exact
}

TEST(RawFuji, SizeFollowsTheFirstRowsRun) {
  // A 9 x 5 image whose first row is lit at 3..5: 2L = 10 wide, 2 * 9 - 6 - 4 = 8 high;
  // one stored pixel lands at every second position.
  TLXBitmap b;
  std::vector<std::vector<Px>> rows(5, std::vector<Px>(9, Px{7, 7, 7}));
  rows[0] = std::vector<Px>(9, Px{0, 0, 0});
  for (int c = 3; c <= 5; ++c) rows[0][c] = Px{200, 100, 50};
  Fill<uint8_t>(b, 9, 5, lx24RGB, rows);
  FujiRotate(b);
  ASSERT_EQ(b.Width(), 10);
  ASSERT_EQ(b.Height(), 8);
  // First-row pixel (0, c) goes to row c - 3, column 5 - c.
  EXPECT_EQ(Get<uint8_t>(b, 0, 2), (Px{200, 100, 50}));
  EXPECT_EQ(Get<uint8_t>(b, 1, 1), (Px{200, 100, 50}));
  EXPECT_EQ(Get<uint8_t>(b, 2, 0), (Px{200, 100, 50}));
  // Inside, every stored neighbour is 7 and the positions between average them back to 7.
  EXPECT_EQ(Get<uint8_t>(b, 4, 5), (Px{7, 7, 7}));
  EXPECT_EQ(Get<uint8_t>(b, 5, 5), (Px{7, 7, 7}));
}

TEST(RawFuji, ImagesGivingNoUprightImageFailWithAReason) {
  const Px o{0, 0, 0}, x{9, 9, 9};
  struct Case {
    const char* Name;
    int W, H;
    std::vector<std::vector<Px>> Rows;
    const char* Reason;
  } cases[] = {
      {"first row black", 3, 2, {{o, o, o}, {x, x, x}}, "all black"},
      {"only pixel 0 lit (L 0)", 3, 2, {{x, o, o}, {x, x, x}}, "upright image of 0 x 2"},
      {"single pixel", 1, 1, {{x}}, "upright image of 0 x -2"},
      {"two wide (height 0)", 2, 2, {{x, x}, {x, x}}, "upright image of 2 x 0"},
      {"run at the right end (negative height)", 4, 1, {{o, o, o, x}}, "upright image of 6 x -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLXBitmap b;
    Fill<uint8_t>(b, c.W, c.H, lx24RGB, c.Rows);
    try {
      FujiRotate(b);
      ADD_FAILURE() << "no failure";
    } catch (const ERawError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
  }
  TLXBitmap empty;
  EXPECT_THROW(FujiRotate(empty), ERawError);
  TLXBitmap gray;
  gray.Allocate(4, 4, lx8g);
  EXPECT_THROW(FujiRotate(gray), ERawError);
}
