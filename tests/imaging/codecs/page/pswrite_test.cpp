// The PostScript writer's text: header lines, the page count rewrite, the
// page set-up lines of every compression choice and the BeginData counts.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "imaging/codecs/coders/pagecoders.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/imaging/codecs/page_checker.h"

namespace {

// Splits the stream at each CR LF pair and restarts the search two bytes past each break. For
// example, "a\r\nb\r\n" gives {"a", "b"} with at ending at 6, the text size. A final piece without
// CR LF is left out of the result and fails the expectation.
std::vector<std::string> Lines(const TLXMemoryStream& s) {
  const std::string text(s.Data().begin(), s.Data().end());
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t e; (e = text.find("\r\n", at)) != std::string::npos; at = e + 2) lines.push_back(text.substr(at, e - at));
  EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
  return lines;
}

// Returns the first exact match at or after from, or npos. Callers assert against npos before
// reading neighbouring lines.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

// Green is 0, so the colored cells hold red = x and blue = y.
std::unique_ptr<TLXBitmap> Checker(int w, int h, TLXPixelFormat f) { return PageChecker(w, h, f, 0); }

// The abort flag lives here and not in Write. The progress record points at it, and the flag must
// still be readable after Write returns.
struct TWritten {
  TLXMemoryStream out;
  bool aborting = false;
};

void Write(TWritten& w, TLXBitmap& image, TIOParamsVals& params, bool eps = false) {
  TProgressRec progress;
  progress.Aborting = &w.aborting;
  WritePsStream(w.out, image, params, progress, eps);
}

}  // namespace

// The 1190 x 421 one-bit page is scaled to the full width of 595, so its height becomes 421 * 595
// / 1190 = 210.5, which the expected scale line shows as 210. It is placed from the top by
// translating to 842 and using a negative vertical scale.
TEST(PsWrite, HeaderPageAndTrailerLines) {
  auto image_ = Checker(1190, 421, lx1g);
    TLXBitmap& image = *image_;
  TIOParamsVals params;
  params.PS_Title = "Holiday";
  TWritten w;
  Write(w, image, params);
  ASSERT_FALSE(w.aborting);
  const std::vector<std::string> l = Lines(w.out);
  // At least 20 header and page lines are needed for l[19], plus the five tail lines.
  ASSERT_GE(l.size(), 25u);
  const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Lumivex by Quorvane", "%%Title: Holiday"};
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 3), head);
  // The date changes on every run, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(l[3], std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << l[3];
  // The page count keeps trailing spaces, the same width as the two-page value "%%Pages: 2     "
  // expected later.
  const std::vector<std::string> rest = {
      "%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ", "%%BoundingBox: 0 0 594 841",
      "%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 842 translate",
      "595 -210 scale", "1190 421 1", "[ 1190 0 0 421 0 0 ]",
      "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 1190 /Rows 421 /EndOfLine false "
      "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter"};
  EXPECT_EQ(std::vector<std::string>(l.begin() + 4, l.begin() + 4 + rest.size()), rest);
  // Only a positive count is checked here; the next test checks the exact value.
  EXPECT_TRUE(std::regex_match(l[18], std::regex("%%BeginData:      [1-9][0-9]* ASCII Bytes"))) << l[18];
  EXPECT_EQ(l[19], "image");
  const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"};
  EXPECT_EQ(std::vector<std::string>(l.end() - 5, l.end()), tail);
  // The writer reports the depth it wrote back into params: 1 x 1 for an lx1g page.
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.SamplesPerPixel, 1);
}

// The lines between the matrix and the BeginData line, and the BeginData
// count against the base-85 characters of the data lines.
TEST(PsWrite, DataLinesOfEachCompression) {
  // bilevel picks lx1g over lx24RGB, and code goes into PS_Compression. lines are the expected
  // lines between the matrix and BeginData, and op is the line after BeginData.
  struct Case {
    bool bilevel;
    int code;
    std::vector<std::string> lines;
    const char* op;
  };
  const std::string g4 =
      "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 13 /Rows 5 /EndOfLine false "
      "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
  std::string g3 = g4;
  // G3 differs from G4 only in /K 1 in place of /K -1.
  g3.replace(g3.find("/K -1"), 5, "/K 1");
  const std::string rl = "currentfile /ASCII85Decode filter /RunLengthDecode filter";
  const std::vector<std::string> color = {"/rstr 13 string def",
                                          "/gstr 13 string def",
                                          "/bstr 13 string def",
                                          "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
                                          "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
                                          "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}",
                                          "true 3"};
  // One-bit codes 0, 3 and 5 give run-length, 1 gives G4 and 2 gives G3. For color, code 3 gives
  // DCT with "false 3"; every other code gives three per-channel run-length procedures with "true
  // 3".
  const Case cases[] = {
      {true, 0, {rl}, "image"},     {true, 1, {g4}, "image"},       {true, 2, {g3}, "image"},
      {true, 3, {rl}, "image"},     {true, 5, {rl}, "image"},       {false, 0, color, "colorimage"},
      {false, 1, color, "colorimage"}, {false, 2, color, "colorimage"},
      {false, 3, {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", "false 3"}, "colorimage"},
      {false, 4, color, "colorimage"}, {false, 5, color, "colorimage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.bilevel ? "bilevel " : "color ") + std::to_string(c.code));
    auto image_ = Checker(13, 5, c.bilevel ? lx1g : lx24RGB);
    TLXBitmap& image = *image_;
    TIOParamsVals params;
    params.PS_Compression = static_cast<uint8_t>(c.code);
    TWritten w;
    Write(w, image, params);
    ASSERT_FALSE(w.aborting);
    const std::vector<std::string> l = Lines(w.out);
    const size_t m = IndexOf(l, "[ 13 0 0 5 0 0 ]");
    ASSERT_NE(m, std::string::npos);
    // The line before the matrix is width, height and bits per sample: 1 for one-bit, 8 for color.
    EXPECT_EQ(l[m - 1], std::string("13 5 ") + (c.bilevel ? "1" : "8"));
    // Makes sure the BeginData line and the operator line after it exist before they are indexed.
    ASSERT_GT(l.size(), m + c.lines.size() + 2);
    EXPECT_EQ(std::vector<std::string>(l.begin() + static_cast<long>(m) + 1,
                                       l.begin() + static_cast<long>(m + 1 + c.lines.size())),
              c.lines);
    // The data lines run from begin + 2 up to, but not including, the EndData line.
    const size_t begin = m + 1 + c.lines.size();
    EXPECT_EQ(l[begin + 1], c.op);
    const size_t end = IndexOf(l, "%%EndData", begin);
    ASSERT_NE(end, std::string::npos);
    // The count: base-85 characters only (no line breaks, no "~>").
    int64_t chars = 0;
    for (size_t i = begin + 2; i < end; ++i) {
      std::string s = l[i];
      // The "~>" end marker is not counted, so a line "abc~>" adds 3.
      if (s.size() >= 2 && s.compare(s.size() - 2, 2, "~>") == 0) s.resize(s.size() - 2);
      chars += static_cast<int64_t>(s.size());
    }
    EXPECT_EQ(l[begin], "%%BeginData:      " + std::to_string(chars) + " ASCII Bytes");
    // The color run-length data: one block (own end marker) per channel per row.
    if (!c.bilevel && c.code != 3) {
      int blocks = 0;
      for (size_t i = begin + 2; i < end; ++i) blocks += l[i].find("~>") != std::string::npos;
      EXPECT_EQ(blocks, 3 * 5);
    }
  }
}

TEST(PsWrite, PageCountIsRewrittenForEachPage) {
  TIOParamsVals params;
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // a is a tall one-bit page and b a wide color page, so each is fitted by a different side.
  auto a = Checker(298, 1684, lx1g), b = Checker(20, 10, lx24RGB);
  auto doc = BeginPsDocument(out, params);
  AddPsPage(*doc, out, *a, progress, params);
  AddPsPage(*doc, out, *b, progress, params);
  EndPsDocument(std::move(doc), out);
  ASSERT_FALSE(aborting);
  const std::vector<std::string> l = Lines(out);
  // The rewritten count replaces the single-page value in the same header position.
  EXPECT_EQ(l[6], "%%Pages: 2     ");
  const size_t p1 = IndexOf(l, "%%Page: 1 1"), p2 = IndexOf(l, "%%Page: 2 2");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(p1, p2);
  // Line p + 2 is the scale line, after translate. For a, the height fills 842 and 298 * 842 /
  // 1684 = 149. For b, the width fills 595 and 10 * 595 / 20 = 297.5, shown as 297.
  EXPECT_EQ(l[p1 + 2], "149 -842 scale");
  EXPECT_EQ(l[p2 + 2], "595 -297 scale");
  // Only "end" and "%%EOF" follow the trailer.
  EXPECT_EQ(IndexOf(l, "%%Trailer"), l.size() - 3);
  // params hold the depth of the last page written, the 24-bit b.
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
}

TEST(PsWrite, EncapsulatedPageHasTheImageBoundingBox) {
  auto image_ = Checker(1190, 421, lx24RGB);
    TLXBitmap& image = *image_;
  TIOParamsVals params;
  params.PS_Compression = 3;
  TWritten w;
  Write(w, image, params, true);
  ASSERT_FALSE(w.aborting);
  const std::vector<std::string> l = Lines(w.out);
  EXPECT_EQ(l[0], "%!PS-Adobe-3.0 EPSF-3.0");
  // The box spans the image alone: its height 421 * 595 / 1190 = 210.5 puts the bottom at 842 -
  // 210 = 632.
  EXPECT_EQ(l[7], "%%BoundingBox: 0 632 595 842");
}
