/*
 * Checks how TLXByteArray's capacity reacts to single-byte appends, direct resizing and appends
 * read from a TLXMemStream. The expectations pin a capacity of size plus 8192 after each
 * reallocation, show that content survives reallocation, and show that stream appends keep only
 * the bytes actually read.
 */
#include "imaging/model/lxbytearray.h"

#include <gtest/gtest.h>

#include "imaging/model/lxstreams.h"

TEST(LXByteArray, AppendingPastTheFirstBlockGrowsOnce) {
  TLXByteArray a;
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  std::vector<int64_t> capacities;
  for (int i = 0; i < 8193; ++i) {
    int64_t before = a.Capacity();
    a.AppendByte(static_cast<uint8_t>(i * 7));
    if (a.Capacity() != before) capacities.push_back(a.Capacity());
  }
  // The 8193rd byte exceeds 8192 by one, so the single growth goes to 8193 + 8192 = 16385.
  EXPECT_EQ(capacities, std::vector<int64_t>{16385});
  ASSERT_EQ(a.Size(), 8193);
  for (int i = 0; i < 8193; ++i) ASSERT_EQ(a.Data()[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST(LXByteArray, SetSizeReallocatesOnlyOutsideTheSlack) {
  TLXByteArray a;
  struct Case { int64_t n, capacity; };
  // Capacity becomes n + 8192 only when n exceeds it or leaves more than 8192 spare; e.g. 8192
  // after 16385 gives 16384, while 9000 fits unchanged.
  const Case cases[] = {{8192, 8192}, {8193, 16385}, {9000, 16385}, {8193, 16385},
                        {8192, 16384}, {100, 8292}, {8292, 8292}, {0, 8192}, {-5, 8192}};
  for (const Case& c : cases) {
    a.SetSize(c.n);
    EXPECT_EQ(a.Size(), c.n < 0 ? 0 : c.n) << c.n;
    EXPECT_EQ(a.Capacity(), c.capacity) << c.n;
  }
  // Content survives both directions of reallocation.
  a.SetSize(300);
  for (int i = 0; i < 300; ++i) a.Data()[i] = static_cast<uint8_t>(i);
  a.SetSize(20000);
  // After 20000 the capacity is 28192, more than 200 + 8192, so it shrinks to 8392.
  a.SetSize(200);
  EXPECT_EQ(a.Capacity(), 8392);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(a.Data()[i], static_cast<uint8_t>(i));
}

TEST(LXByteArray, AppendFromStreamKeepsOnlyWhatWasRead) {
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TLXMemStream s(bytes, sizeof bytes);
  TLXByteArray a;
  a.AppendByte(99);
  EXPECT_EQ(a.AppendFromStream(s, 4), 4);
  EXPECT_EQ(a.AppendFromStream(s, 100), 6);
  ASSERT_EQ(a.Size(), 11);
  EXPECT_EQ(a.Data()[0], 99);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Data()[i + 1], i + 1);
  EXPECT_EQ(a.AppendFromStream(s, 5), 0);
  EXPECT_EQ(a.AppendFromStream(s, -3), 0);
  EXPECT_EQ(a.Size(), 11);
  // An absurd count from a damaged file allocates nothing beyond the data.
  s.SetPosition(8);
  // Position 8 leaves 2 bytes; size 13 fits the initial 8192, so capacity never follows the
  // requested count.
  EXPECT_EQ(a.AppendFromStream(s, int64_t(1) << 40), 2);
  EXPECT_EQ(a.Size(), 13);
  EXPECT_EQ(a.Capacity(), 8192);
}
