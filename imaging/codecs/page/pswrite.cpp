#include "imaging/codecs/page/pswrite.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "imaging/codecs/coders/pagecoders.h"
#include "imaging/codecs/page/pagedata.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/numerics.h"

namespace {

void Line(TLXStream& stream, const std::string& text) {
  const std::string s = text + "\r\n";
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// The page count padded with spaces on the right to 6 characters.
std::string PagesField(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 6) s.append(6 - s.size(), ' ');
  return s;
}

// The data of one page (base-85 text) and the lines that go before it.
struct TPageData {
  std::vector<uint8_t> Text;
  std::vector<std::string> Lines;  // after the matrix line, the BeginData line not included
  std::string Operator;            // "image" or "colorimage"
  int64_t Count = 0;               // base-85 characters
};

void BilevelRunLength(TLXBitmap& image, TProgressRec& progress, TPageData& d) {
  const std::vector<uint8_t> rows = BilevelRows(image, progress);
  std::vector<uint8_t> rle;
  RunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), rle);
  Ascii85Encode(rle.data(), static_cast<int64_t>(rle.size()), d.Text, d.Count);
  d.Lines.push_back("currentfile /ASCII85Decode filter /RunLengthDecode filter");
  d.Operator = "image";
}

void BilevelCcitt(TLXBitmap& image, bool group4, TProgressRec& progress, TPageData& d) {
  const std::vector<uint8_t> coded = CcittImageData(image, group4, progress);
  Ascii85Encode(coded.data(), static_cast<int64_t>(coded.size()), d.Text, d.Count);
  d.Lines.push_back(std::string("currentfile /ASCII85Decode filter << /K ") + (group4 ? "-1" : "1") +
                    " /BlackIs1 true /Columns " + std::to_string(image.Width()) + " /Rows " +
                    std::to_string(image.Height()) +
                    " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                    "/CCITTFaxDecode filter");
  d.Operator = "image";
}

void ColorJpeg(TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress, TPageData& d) {
  int components = 3;
  const std::vector<uint8_t> jpeg = JpegImageData(image, params, progress, components);
  Ascii85Encode(jpeg.data(), static_cast<int64_t>(jpeg.size()), d.Text, d.Count);
  if (components == 4) {
    // CMYK and YCCK data come from the JPEG writer inverted (the Adobe form),
    // which only an image dictionary's Decode array undoes: the operands
    // above are dropped for it.
    const std::string w = std::to_string(image.Width()), h = std::to_string(image.Height());
    d.Lines.push_back("pop pop pop pop");
    d.Lines.push_back("/DeviceCMYK setcolorspace");
    d.Lines.push_back("<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 8 /ImageMatrix [ " + w +
                      " 0 0 " + h + " 0 0 ] /Decode [ 1 0 1 0 1 0 1 0 ]");
    d.Lines.push_back("/DataSource currentfile /ASCII85Decode filter << >> /DCTDecode filter >>");
    d.Operator = "image";
    return;
  }
  d.Lines.push_back("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
  // The JPEG's own component count: gray data under "3" would not render.
  d.Lines.push_back("false " + std::to_string(components));
  d.Operator = "colorimage";
}

void ColorRunLength(TLXBitmap& image, TProgressRec& progress, TPageData& d) {
  const int width = image.Width(), height = image.Height();
  const std::string w = std::to_string(width);
  for (const char* s : {"/rstr ", "/gstr ", "/bstr "}) d.Lines.push_back(s + w + " string def");
  for (const char* s : {"rstr", "gstr", "bstr"})
    d.Lines.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                      " readstring pop}");
  d.Lines.push_back("true 3");
  d.Operator = "colorimage";
  std::vector<uint8_t> channel(static_cast<size_t>(width)), rle;
  TLXAccessScope access(image, lxaRead);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image.Scanline(y);
    for (const int c : {2, 1, 0}) {  // red, green, blue of BGR pixels
      for (int x = 0; x < width; ++x) channel[static_cast<size_t>(x)] = row[x * 3 + c];
      rle.clear();
      RunLengthEncode(channel.data(), width, rle);
      Ascii85Encode(rle.data(), static_cast<int64_t>(rle.size()), d.Text, d.Count);
    }
    if (progress.Handler) progress.Handler(progress.Sender, static_cast<int>(LXTrunc((y + 1) * 100.0 / height)));
  }
}

}  // namespace

std::string PsCreationDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return buf;
}

std::unique_ptr<TPsDocument> BeginPsDocument(TLXStream& stream, TIOParamsVals& params, const TPsBoundingBox* eps) {
  auto doc = std::make_unique<TPsDocument>();
  Line(stream, eps != nullptr ? "%!PS-Adobe-3.0 EPSF-3.0" : "%!PS-Adobe-3.0");
  Line(stream, "%%Creator: Lumivex by Quorvane");
  // A line break in the title would end the comment and start program text.
  std::string title = params.PS_Title;
  for (char& c : title)
    if (static_cast<uint8_t>(c) < 0x20) c = ' ';
  Line(stream, "%%Title: " + title);
  Line(stream, "%%CreationDate: " + PsCreationDate());
  Line(stream, "%%DocumentData: Clean7Bit");
  Line(stream, "%%LanguageLevel: 2");
  doc->PagesLinePos = stream.Position();
  Line(stream, "%%Pages: " + PagesField(0));
  if (eps != nullptr)
    Line(stream, "%%BoundingBox: " + std::to_string(eps->Left) + " " + std::to_string(eps->Bottom) + " " +
                     std::to_string(eps->Right) + " " + std::to_string(eps->Top));
  else
    Line(stream, "%%BoundingBox: 0 0 " + std::to_string(params.PS_PaperWidth - 1) + " " +
                     std::to_string(params.PS_PaperHeight - 1));
  for (const char* s : {"%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog"}) Line(stream, s);
  doc->EndOfPages = stream.Position();
  return doc;
}

void AddPsPage(TPsDocument& doc, TLXStream& stream, TLXBitmap& image, TProgressRec& progress,
               TIOParamsVals& params) {
  // The data are coded first: a page that fails leaves the document as it was.
  const bool bilevel = image.PixelFormat() == lx1g;
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  const int width = image.Width(), height = image.Height();

  TPageData d;
  if (bilevel) {
    if (params.PS_Compression == 1 || params.PS_Compression == 2)
      BilevelCcitt(image, params.PS_Compression == 1, progress, d);
    else
      BilevelRunLength(image, progress, d);
  } else if (params.PS_Compression == 3) {
    ColorJpeg(image, params, progress, d);
  } else {
    ColorRunLength(image, progress, d);
  }
  if (progress.IsAborting()) return;

  // The page count: read back from the header, then rewritten.
  stream.SetPosition(doc.PagesLinePos);
  char field[15] = {};
  int n = 1;
  if (stream.Read(field, 15) == 15) {
    std::string digits(field + 9, 5);
    const size_t a = digits.find_first_not_of(' ');
    const size_t b = digits.find_last_not_of(' ');
    digits = a == std::string::npos ? "" : digits.substr(a, b - a + 1);
    char* end = nullptr;
    const long v = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
    n = !digits.empty() && *end == '\0' && v >= 0 ? static_cast<int>(v) : 1;
  }
  const int page = n + 1;
  stream.SetPosition(doc.PagesLinePos);
  Line(stream, "%%Pages: " + PagesField(page));
  stream.SetPosition(doc.EndOfPages);

  int fw = 1, fh = 1;
  FitToPage(width, height, params.PS_PaperWidth, params.PS_PaperHeight, fw, fh);
  Line(stream, "%%Page: " + std::to_string(page) + " " + std::to_string(page));
  Line(stream, "0 " + std::to_string(params.PS_PaperHeight) + " translate");
  Line(stream, std::to_string(fw) + " -" + std::to_string(fh) + " scale");
  Line(stream, std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(params.BitsPerSample));
  Line(stream, "[ " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 ]");
  for (const std::string& s : d.Lines) Line(stream, s);
  Line(stream, "%%BeginData:      " + std::to_string(d.Count) + " ASCII Bytes");
  Line(stream, d.Operator);
  stream.WriteBuffer(d.Text.data(), static_cast<int64_t>(d.Text.size()));
  Line(stream, "%%EndData");
  Line(stream, "showpage");
  doc.EndOfPages = stream.Position();
}

void EndPsDocument(std::unique_ptr<TPsDocument> doc, TLXStream& stream) {
  stream.SetPosition(doc->EndOfPages);
  for (const char* s : {"%%Trailer", "end", "%%EOF"}) Line(stream, s);
}

void WritePsStream(TLXStream& stream, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress, bool eps) {
  TPsBoundingBox box;
  if (eps) {
    int fw = 1, fh = 1;
    FitToPage(image.Width(), image.Height(), params.PS_PaperWidth, params.PS_PaperHeight, fw, fh);
    box = {0, params.PS_PaperHeight - fh, fw, params.PS_PaperHeight};
  }
  std::unique_ptr<TPsDocument> doc = BeginPsDocument(stream, params, eps ? &box : nullptr);
  AddPsPage(*doc, stream, image, progress, params);
  if (progress.IsAborting()) return;
  EndPsDocument(std::move(doc), stream);
}
