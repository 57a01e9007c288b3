/*
 * Checks TLXIPTCInfoList, an indexed list of record, dataset and data entries. Add returns the new
 * index and stores its own copy of the data. The accessors throw ELXException outside
 * 0..Count()-1, and Add, Clear and Assign each set Changed.
 */
#include "imaging/model/lxiptc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/model/lxtypes.h"

TEST(LXIPTCInfoList, AddKeepsOwnedCopiesInOrder) {
  TLXIPTCInfoList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Changed);
  char caption[] = "Harbour";
  EXPECT_EQ(list.Add(2, 120, caption, 7), 0);
  EXPECT_EQ(list.Add(2, 25, "sea", 3), 1);
  // A null pointer with length 0 is accepted and yields an empty data block.
  EXPECT_EQ(list.Add(1, 90, nullptr, 0), 2);
  std::memcpy(caption, "XXXXXXX", 7);  // the list must not see the caller's later changes
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.RecordOf(0), 2);
  EXPECT_EQ(list.DatasetOf(0), 120);
  EXPECT_EQ(std::string(list.DataOf(0).begin(), list.DataOf(0).end()), "Harbour");
  EXPECT_EQ(list.DatasetOf(1), 25);
  EXPECT_EQ(std::string(list.DataOf(1).begin(), list.DataOf(1).end()), "sea");
  EXPECT_EQ(list.RecordOf(2), 1);
  EXPECT_TRUE(list.DataOf(2).empty());
  // -1 and 3 (equal to Count) bracket the valid indices 0..2.
  for (int bad : {-1, 3}) {
    EXPECT_THROW(list.RecordOf(bad), ELXException);
    EXPECT_THROW(list.DataOf(bad), ELXException);
  }
}

TEST(LXIPTCInfoList, AssignCopiesAndEveryEditSetsChanged) {
  TLXIPTCInfoList a, b;
  a.Add(2, 5, "title", 5);
  a.Add(2, 80, "me", 2);
  b.Add(9, 9, "old", 3);
  // Changed is reset so that only Assign can turn it back on.
  b.Changed = false;
  b.Assign(a);
  EXPECT_TRUE(b.Changed);
  // Clearing the source after Assign shows that b keeps its own entries.
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.DatasetOf(1), 80);
  EXPECT_EQ(std::string(b.DataOf(0).begin(), b.DataOf(0).end()), "title");
  // Assigning a list to itself must leave its entries intact.
  b.Assign(b);
  EXPECT_EQ(b.Count(), 2);

  struct Case { const char* what; void (*edit)(TLXIPTCInfoList&); };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case.
  const Case cases[] = {{"add", [](TLXIPTCInfoList& l) { l.Add(2, 1, "x", 1); }},
                        {"clear", [](TLXIPTCInfoList& l) { l.Clear(); }},
                        {"assign", [](TLXIPTCInfoList& l) { l.Assign(TLXIPTCInfoList()); }}};
  for (const Case& c : cases) {
    TLXIPTCInfoList l;
    l.Changed = false;
    c.edit(l);
    EXPECT_TRUE(l.Changed) << c.what;
  }
}
