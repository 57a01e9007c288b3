// The page writers' small coders: page fitting, ASCII base-85 text and the
// run-length format, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/coders/pagecoders.h"

namespace {

std::string A85(const std::vector<uint8_t>& data, int64_t& count) {
  std::vector<uint8_t> out = {'#'};  // appended after what is there
  const int64_t n = Ascii85Encode(data.data(), static_cast<int64_t>(data.size()), out, count);
  EXPECT_EQ(n + 1, static_cast<int64_t>(out.size()));
  EXPECT_EQ(out[0], '#');
  return std::string(out.begin() + 1, out.end());
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  const int64_t n = RunLengthEncode(data.data(), static_cast<int64_t>(data.size()), out);
  EXPECT_EQ(n, static_cast<int64_t>(out.size()));
  return out;
}

std::vector<uint8_t> Repeat(int n, uint8_t b) { return std::vector<uint8_t>(static_cast<size_t>(n), b); }

std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

}  // namespace

TEST(PageCoders, FitToPage) {
  struct Case {
    int w, h, bw, bh, fw, fh;
  };
  const Case cases[] = {
      {1190, 421, 595, 842, 595, 210},  // wide: the width fills the page
      {298, 1684, 595, 842, 149, 842},  // tall: the height does
      {595, 842, 595, 842, 595, 842},   {100, 100, 595, 842, 595, 595},  // enlarged too
      {100000, 1, 595, 842, 595, 1},    // a height of 0 becomes 1
      {1, 100000, 595, 842, 1, 842},
  };
  for (const Case& c : cases) {
    int fw = -7, fh = -7;
    EXPECT_TRUE(FitToPage(c.w, c.h, c.bw, c.bh, fw, fh));
    EXPECT_EQ(fw, c.fw) << c.w << "x" << c.h;
    EXPECT_EQ(fh, c.fh) << c.w << "x" << c.h;
  }
  for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    int fw = -7, fh = -7;
    EXPECT_FALSE(FitToPage(w, h, 595, 842, fw, fh));
    EXPECT_EQ(fw, -7);
    EXPECT_EQ(fh, -7);
  }
}

TEST(PageCoders, Ascii85GroupsAndTails) {
  struct Case {
    std::vector<uint8_t> data;
    const char* text;
    int64_t chars;
  };
  const Case cases[] = {
      {{}, "~>\r\n", 0},
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "zz~>\r\n", 2},
      {{0}, "!!~>\r\n", 2},  // a short zero tail is no "z"
      {{0, 0}, "!!!~>\r\n", 3},
      {{0, 0, 0}, "!!!!~>\r\n", 4},
      {{'M'}, "9`~>\r\n", 2},
      {{'M', 'a'}, "9jn~>\r\n", 3},
      {{'M', 'a', 'n'}, "9jqo~>\r\n", 4},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>\r\n", 5},
      {{0, 0, 0, 0, 1}, "z!<~>\r\n", 3},
  };
  for (const Case& c : cases) {
    int64_t count = 10;  // a running count: only added to
    EXPECT_EQ(A85(c.data, count), c.text) << c.text;
    EXPECT_EQ(count, 10 + c.chars) << c.text;
  }
}

TEST(PageCoders, Ascii85BreaksLinesAfter75Characters) {
  // 15 groups of 5 characters fill a line exactly; the 16th starts the next.
  const std::vector<uint8_t> data = Repeat(16 * 4, 'M');
  int64_t count = 0;
  const std::string text = A85(data, count);
  const std::string group = "9he>V";  // "MMMM"
  std::string line;
  for (int i = 0; i < 15; ++i) line += group;
  EXPECT_EQ(text, line + "\r\n" + group + "~>\r\n");
  EXPECT_EQ(count, 80);
  // "z" groups count as one character each: 75 of them make a line.
  count = 0;
  const std::string zeros = A85(Repeat(76 * 4, 0), count);
  EXPECT_EQ(zeros, std::string(75, 'z') + "\r\nz~>\r\n");
  EXPECT_EQ(count, 76);
  // A line that reaches 75 only with a group that overshoots breaks after it.
  count = 0;
  const std::string mixed = A85(Join({Repeat(74 * 4, 0), Repeat(4, 'M'), Repeat(4, 'M')}), count);
  EXPECT_EQ(mixed, std::string(74, 'z') + group + "\r\n" + group + "~>\r\n");
}

TEST(PageCoders, RunLengthBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data, coded;
  };
  const Case cases[] = {
      {"empty", {}, {128}},
      {"run of 1", {7}, {0, 7, 128}},
      {"run of 2", {7, 7}, {255, 7, 128}},
      {"run of 128", Repeat(128, 9), {129, 9, 128}},
      {"run of 129", Repeat(129, 9), {129, 9, 0, 9, 128}},
      {"200 equal", Repeat(200, 5), {129, 5, 185, 5, 128}},
      {"1 2 2", {1, 2, 2}, {1, 1, 2, 0, 2, 128}},
      // the literal block takes the first byte of the pair, so 3 3 3 ends as a run of 2
      {"literal then run", {1, 2, 3, 3, 3}, {2, 1, 2, 3, 255, 3, 128}},
      {"128 literals", Counting(128), Join({{127}, Counting(128), {128}})},
      {"129 literals", Counting(129), Join({{127}, Counting(128), {0, 128, 128}})},
  };
  for (const Case& c : cases) EXPECT_EQ(Rle(c.data), c.coded) << c.name;
}
