// The PDF object model's text forms.
#include <gtest/gtest.h>

#include <string>

#include "imaging/codecs/page/pdfobjects.h"
#include "imaging/model/lxstream.h"

TEST(PdfObjects, TextForms) {
  struct Case {
    TLXPDFObjectPtr obj;
    const char* text;
  };
  Case cases[] = {
      {PdfRef(3), "3 0 R"},
      {PdfBool(true), "true"},
      {PdfBool(false), "false"},
      {PdfNumber(595), "595"},
      {PdfNumber(-1), "-1"},
      {PdfNumber(0), "0"},
      {PdfNumber(10000000), "10000000"},  // no exponent form
      {PdfNumber(0.5), "0.5"},
      {PdfString("No Title"), "(No Title)"},
      {PdfString("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
      {PdfString("\b\t\n\f\r"), "(\\b\\t\\n\\f\\r)"},
      {PdfString(std::string("x\0y\x1b", 4)), "(x\\000y\\033)"},
      {PdfString(""), "()"},
      // Text beyond ASCII: UTF-16BE with a byte-order mark, as viewers read it.
      {PdfString("T\xC3\xADtulo"), "<FEFF005400ED00740075006C006F>"},
      {PdfString("\xF0\x9F\x93\xB7"), "<FEFFD83DDCF7>"},
      {PdfString("caf\xE9"), "<FEFF00630061006600E9>"},  // a stray byte as Latin-1
      {PdfName("Catalog"), "/Catalog"},
      {PdfName("A B"), "/A#20B"},
      {PdfName("a#b(c)"), "/a#23b#28c#29"},
      {PdfName("\xE9"), "/#E9"},
  };
  for (Case& c : cases) EXPECT_EQ(c.obj->Text(), c.text);

  TLXPDFArrayObject box;
  EXPECT_EQ(box.Text(), "[]");
  for (const int v : {0, 0, 595, 842}) box.Add(PdfNumber(v));
  EXPECT_EQ(box.Text(), "[0 0 595 842 ]");
}

TEST(PdfObjects, DictionaryKeepsInsertionOrder) {
  TLXPDFDictionaryObject d;
  EXPECT_EQ(d.Text(), "<< >>");
  d.Add("Length", PdfNumber(0));
  d.Add("Width", PdfNumber(4));
  d.Insert(0, "Type", PdfName("XObject"));
  d.Insert(1, "Subtype", PdfName("Image"));
  auto inner = std::make_unique<TLXPDFDictionaryObject>();
  inner->Add("K", PdfNumber(-1));
  d.Add("DecodeParms", std::move(inner));
  EXPECT_EQ(d.Text(), "<< /Type /XObject\n/Subtype /Image\n/Length 0\n/Width 4\n/DecodeParms << /K -1\n>>\n>>");
  ASSERT_NE(d.Find("Width"), nullptr);
  EXPECT_EQ(d.Find("Width")->Text(), "4");
  EXPECT_EQ(d.Find("Height"), nullptr);
  d.Set("Width", PdfNumber(5));
  EXPECT_EQ(d.Find("Width")->Text(), "5");
  EXPECT_EQ(d.Count(), 5);
}

TEST(PdfObjects, StreamWritesItsLengthAndRecordsTheOffset) {
  TLXPDFStreamObject s;
  s.Dictionary.Add("Filter", PdfName("LZWDecode"));
  s.Data = {'a', 'b', 0, 'c'};
  TLXMemoryStream out;
  out.WriteBuffer("xyz", 3);
  s.WriteToStream(out);
  EXPECT_EQ(s.Offset, 3);
  const std::string text(out.Data().begin() + 3, out.Data().end());
  EXPECT_EQ(text, std::string("<< /Length 4\n/Filter /LZWDecode\n>>\nstream\nab\0c\nendstream", 56));
}
