// The PDF writer's file: object numbers, key orders of every compression
// choice, the content stream, the cross-reference table and the trailer.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "imaging/codecs/page/pdfwrite.h"
#include "imaging/codecs/page/pswrite.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "tests/imaging/codecs/page_checker.h"
#include "tests/support/testhelpers.h"

namespace {

std::unique_ptr<TLXBitmap> Checker(int w, int h, TLXPixelFormat f) { return PageChecker(w, h, f, 50); }

std::string WritePdf(TLXBitmap& image, TIOParamsVals& params) {
  TLXMemoryStream out;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WritePdfStream(out, image, params, progress);
  EXPECT_FALSE(aborting);
  return std::string(out.Data().begin(), out.Data().end());
}

// The text of object n ("n 0 obj\n" ... "\nendobj\n"), or "" when missing.
std::string Object(const std::string& pdf, int n) {
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t at = pdf.find(head);
  if (at == std::string::npos) return {};
  const size_t start = at + head.size();
  const size_t end = pdf.find("\nendobj\n", start);
  return end == std::string::npos ? std::string() : pdf.substr(start, end - start);
}

// The dictionary keys of an object's text at its top level, in order.
std::vector<std::string> TopKeys(const std::string& obj) {
  std::vector<std::string> keys;
  int depth = 0;
  for (size_t i = 0; i + 1 < obj.size(); ++i) {
    if (obj.compare(i, 2, "<<") == 0) ++depth, ++i;
    else if (obj.compare(i, 2, ">>") == 0) {
      if (--depth == 0) break;
      ++i;
    } else if (depth == 1 && obj[i] == '/' && (obj[i - 1] == '\n' || obj.compare(i - 3, 3, "<< ") == 0)) {
      const size_t e = obj.find(' ', i);
      keys.push_back(obj.substr(i + 1, e - i - 1));
    }
  }
  return keys;
}

}  // namespace

TEST(PdfWrite, OnePageObjectsXrefAndTrailer) {
  auto image_ = Checker(1190, 421, lx24RGB);
    TLXBitmap& image = *image_;
  TIOParamsVals params;
  params.PDF_Title = "Holiday";
  params.PDF_Producer = "korvel";
  const std::string pdf = WritePdf(image, params);
  ASSERT_EQ(pdf.compare(0, 15, "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"), 0);
  EXPECT_EQ(Object(pdf, 1), "<< /Type /Catalog\n/Pages 6 0 R\n>>");
  EXPECT_EQ(Object(pdf, 2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>");
  EXPECT_EQ(Object(pdf, 4), "<< /Length 32\n>>\nstream\nq\n595 0 0 210 0 632 cm\n/lm1 Do\nQ\nendstream");
  EXPECT_EQ(Object(pdf, 5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>");
  EXPECT_EQ(Object(pdf, 6), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
  const std::string info = Object(pdf, 7);
  EXPECT_TRUE(std::regex_match(info, std::regex("<< /Title \\(Holiday\\)\n/Producer \\(korvel\\)\n"
                                                "/CreationDate \\(D:[0-9]{14}\\)\n>>")))
      << info;  // empty entries are left out
  EXPECT_EQ(Object(pdf, 8), "");

  const size_t x = pdf.rfind("\nxref\n") + 1;
  const std::string trailer = "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" + std::to_string(x) +
                              "\n%%EOF\n";
  ASSERT_GE(pdf.size(), trailer.size());
  EXPECT_EQ(pdf.substr(pdf.size() - trailer.size()), trailer);
  const std::string table = pdf.substr(x, pdf.size() - trailer.size() - x);
  ASSERT_EQ(table.size(), 5 + 4 + 8 * 20u);
  EXPECT_EQ(table.substr(0, 9), "xref\n0 8\n");
  EXPECT_EQ(table.substr(9, 20), "0000000000 65535 f \n");
  for (int n = 1; n <= 7; ++n) {
    const std::string e = table.substr(9 + 20 * static_cast<size_t>(n), 20);
    ASSERT_TRUE(std::regex_match(e, std::regex("[0-9]{10} 00000 n \n"))) << e;
    const size_t offset = std::stoul(e.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, 8, std::to_string(n) + " 0 obj\n"), 0) << n;
  }
}

TEST(PdfWrite, ImageDictionaryOfEachCompression) {
  struct Case {
    bool bilevel;
    int code;
    std::vector<std::string> keys;
    std::string has;  // text the image object holds
  };
  const std::vector<std::string> plain = {"Type", "Subtype", "Length", "ColorSpace", "BitsPerComponent", "Width",
                                          "Height"};
  const std::vector<std::string> filtered = {"Type",       "Subtype",          "Length", "Filter",
                                             "ColorSpace", "BitsPerComponent", "Width",  "Height"};
  const std::vector<std::string> ccitt = {"Type",       "Subtype",    "Length",           "Filter", "DecodeParms",
                                          "ColorSpace", "BitsPerComponent", "Width", "Height"};
  const std::string parms =
      "/DecodeParms << /K %\n/BlackIs1 true\n/Columns 13\n/Rows 5\n/EndOfLine false\n/Uncompressed true\n"
      "/EncodedByteAlign false\n/EndOfBlock false\n>>\n";
  auto withK = [&](const char* k) { return std::regex_replace(parms, std::regex("%"), k); };
  const Case cases[] = {
      {true, 0, plain, "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 13\n/Height 5\n"},
      {true, 1, filtered, "/Filter [/RunLengthDecode ]\n"},
      {true, 2, ccitt, "/Filter /CCITTFaxDecode\n" + withK("-1")},
      {true, 3, ccitt, withK("1")},
      {true, 4, ccitt, withK("1")},
      {true, 5, filtered, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n"},
      {false, 0, plain, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"},
      {false, 1, plain, "/ColorSpace /DeviceRGB\n"},
      {false, 2, plain, "/Length 195\n"},
      {false, 3, plain, "/ColorSpace /DeviceRGB\n"},
      {false, 4, filtered, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n"},
      {false, 5, filtered, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.bilevel ? "bilevel " : "color ") + std::to_string(c.code));
    auto image_ = Checker(13, 5, c.bilevel ? lx1g : lx24RGB);
    TLXBitmap& image = *image_;
    TIOParamsVals params;
    params.PDF_Compression = static_cast<uint8_t>(c.code);
    const std::string obj = Object(WritePdf(image, params), 3);
    EXPECT_EQ(TopKeys(obj), c.keys) << obj;
    EXPECT_NE(obj.find(c.has), std::string::npos) << obj;
    EXPECT_EQ(obj.rfind("<< /Type /XObject\n/Subtype /Image\n/Length ", 0), 0u) << obj;
    if (c.bilevel && c.code == 4) {
      EXPECT_EQ(params.PDF_Compression, 3);
    }
  }
}

TEST(PdfWrite, UncompressedColorIsRgbOrder) {
  TLXBitmap image(2, 1, lx24RGB);
  image.SetPixel24(0, 0, TRGB(3, 2, 1));  // blue, green, red
  image.SetPixel24(1, 0, TRGB(6, 5, 4));
  TIOParamsVals params;  // compression 2, the default: none for color
  const std::string obj = Object(WritePdf(image, params), 3);
  EXPECT_NE(obj.find(std::string(">>\nstream\n\x01\x02\x03\x04\x05\x06\nendstream")), std::string::npos) << obj;
}

TEST(PdfWrite, PagesShareResourcesAndKeepTheirOrder) {
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  auto a = Checker(10, 10, lx24RGB), b = Checker(20, 10, lx1g), c = Checker(5, 50, lx24RGB);
  auto doc = BeginPdfDocument();
  for (TLXBitmap* p : {a.get(), b.get(), c.get()}) AddPdfPage(*doc, *p, params, progress);
  TLXMemoryStream out;
  EndPdfDocument(std::move(doc), out, params);
  ASSERT_FALSE(aborting);
  const std::string pdf(out.Data().begin(), out.Data().end());
  EXPECT_EQ(Object(pdf, 2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>\n>>");
  EXPECT_EQ(Object(pdf, 12), "<< /Type /Pages\n/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3\n>>");
  EXPECT_NE(Object(pdf, 10).find("/lm3 Do"), std::string::npos);
  EXPECT_NE(Object(pdf, 8).find("/Contents 7 0 R\n/Parent 12 0 R"), std::string::npos);
  EXPECT_NE(pdf.find("/Info 13 0 R"), std::string::npos);
}

// A stream that takes only part of the document raises the stream's write
// error (the I/O dispatch turns it into a failure, and the file is dropped).
TEST(PdfWrite, ShortWritesRaiseForBothWriters) {
  auto image = Checker(40, 30, lx24RGB);
  for (const int64_t limit : {int64_t{0}, int64_t{10}, int64_t{500}}) {
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    testsupport::TShortStream pdf(limit), ps(limit);
    EXPECT_THROW(WritePdfStream(pdf, *image, params, progress), EWriteError) << limit;
    EXPECT_THROW(WritePsStream(ps, *image, params, progress), EWriteError) << limit;
  }
}
