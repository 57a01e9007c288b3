/*
 * Builds a one-page PDF document in memory, then serializes it with its cross-reference table.
 * BeginPdfDocument numbers the catalog and the shared resources dictionary first. AddPdfPage adds
 * the image XObject, its content stream and the page. EndPdfDocument adds the page tree and the
 * information dictionary, then writes every object in numbering order. TPdfDocument owns the
 * objects and also keeps raw pointers in number order, which the write loop and the
 * cross-reference table follow.
 */
#include "imaging/codecs/page/pdfwrite.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "imaging/codecs/coders/pagecoders.h"
#include "imaging/codecs/page/pagedata.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstream.h"

namespace {

void Put(TLXStream& stream, const std::string& s) { stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }

// Local time as D:YYYYMMDDHHmmSS, with no time zone part.
std::string PdfDate() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

std::unique_ptr<TLXPDFArrayObject> NumberArray(std::initializer_list<double> values) {
  auto a = std::make_unique<TLXPDFArrayObject>();
  for (const double v : values) a->Add(PdfNumber(v));
  return a;
}

// The image XObject of a bilevel image.
void BilevelImage(TLXPDFStreamObject& img, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  // Code 4 means G3 2D for a bilevel page, so it is rewritten to 3 in the caller's parameters
  // before the switch.
  if (params.PDF_Compression == 4) params.PDF_Compression = 3;
  TLXPDFDictionaryObject& dict = img.Dictionary;
  switch (params.PDF_Compression) {
    case 1: {
      const std::vector<uint8_t> rows = BilevelRows(image, progress);
      RunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), img.Data);
      auto filter = std::make_unique<TLXPDFArrayObject>();
      filter->Add(PdfName("RunLengthDecode"));
      dict.Add("Filter", std::move(filter));
      break;
    }
    case 2:
    case 3: {
      const bool group4 = params.PDF_Compression == 2;
      img.Data = CcittImageData(image, group4, progress);
      dict.Add("Filter", PdfName("CCITTFaxDecode"));
      auto parms = std::make_unique<TLXPDFDictionaryObject>();
      // K -1 selects Group 4 and K 1 mixed one- and two-dimensional Group 3. BlackIs1 is true
      // because the encoders received the rows with their colors exchanged.
      parms->Add("K", PdfNumber(group4 ? -1 : 1));
      parms->Add("BlackIs1", PdfBool(true));
      parms->Add("Columns", PdfNumber(image.Width()));
      parms->Add("Rows", PdfNumber(image.Height()));
      parms->Add("EndOfLine", PdfBool(false));
      parms->Add("Uncompressed", PdfBool(true));
      parms->Add("EncodedByteAlign", PdfBool(false));
      parms->Add("EndOfBlock", PdfBool(false));
      dict.Add("DecodeParms", std::move(parms));
      break;
    }
    case 5:
      img.Data = LzwImageData(image, params);
      // An empty result means the parameters hold no LZW hook; the page then falls through to
      // uncompressed rows.
      if (!img.Data.empty()) {
        dict.Add("Filter", PdfName("LZWDecode"));
        break;
      }
      [[fallthrough]];  // no LZW coder: uncompressed
    default: img.Data = BilevelRows(image, progress); break;
  }
  dict.Add("ColorSpace", PdfName("DeviceGray"));
  dict.Add("BitsPerComponent", PdfNumber(1));
}

void UncompressedRgb(TLXPDFStreamObject& img, TLXBitmap& image) {
  const int width = image.Width(), height = image.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  img.Data.resize(rowBytes * static_cast<size_t>(height));
  TLXAccessScope access(image, lxaRead);
  for (int y = 0; y < height; ++y) RgbRow(image, y, img.Data.data() + rowBytes * static_cast<size_t>(y));
}

// The image XObject of an lx24RGB image.
void ColorImage(TLXPDFStreamObject& img, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  TLXPDFDictionaryObject& dict = img.Dictionary;
  const char* space = "DeviceRGB";
  bool inverted = false;
  // The LZW result is assigned inside the condition. When it is empty, code 5 matches neither
  // branch below, and the rows go uncompressed, as they do for codes 0 to 3.
  if (params.PDF_Compression == 5 && !(img.Data = LzwImageData(image, params)).empty()) {
    dict.Add("Filter", PdfName("LZWDecode"));
  } else if (params.PDF_Compression == 4) {
    int components = 3;
    img.Data = JpegImageData(image, params, progress, components);
    dict.Add("Filter", PdfName("DCTDecode"));
    // CMYK and YCCK data come from the JPEG writer in the inverted (Adobe) form.
    if (components == 1) space = "DeviceGray";
    // For four components, a Decode pair of 1 0 on each one inverts the values back from the
    // inverted form of the JPEG data.
    if (components == 4) space = "DeviceCMYK", inverted = true;
  } else {
    UncompressedRgb(img, image);
  }
  dict.Add("ColorSpace", PdfName(space));
  dict.Add("BitsPerComponent", PdfNumber(8));
  if (inverted) dict.Add("Decode", NumberArray({1, 0, 1, 0, 1, 0, 1, 0}));
}

}  // namespace

void TPdfDocument::AddObject(TLXPDFObject& obj) {
  // Numbers are 1-based places in this list, so the order of AddObject calls decides every object
  // number. The trailer's Root 1 relies on the catalog being added first.
  Objects.push_back(&obj);
  obj.Number = static_cast<int32_t>(Objects.size());
}

std::unique_ptr<TPdfDocument> BeginPdfDocument() {
  auto doc = std::make_unique<TPdfDocument>();
  doc->Catalog = std::make_unique<TLXPDFDictionaryObject>();
  doc->Catalog->Add("Type", PdfName("Catalog"));
  doc->AddObject(*doc->Catalog);
  doc->Resources = std::make_unique<TLXPDFDictionaryObject>();
  doc->Resources->Shared = 1;
  auto procSet = std::make_unique<TLXPDFArrayObject>();
  procSet->Add(PdfName("PDF"));
  procSet->Add(PdfName("ImageB"));
  doc->Resources->Add("ProcSet", std::move(procSet));
  doc->Resources->Add("XObject", std::make_unique<TLXPDFDictionaryObject>());
  doc->AddObject(*doc->Resources);
  return doc;
}

void AddPdfPage(TPdfDocument& doc, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  const bool bilevel = image.PixelFormat() == lx1g;
  // Written into the parameters the coders receive: one 1-bit sample for bilevel, three 8-bit
  // samples for color.
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  const int width = image.Width(), height = image.Height();

  auto img = std::make_unique<TLXPDFStreamObject>();
  if (bilevel)
    BilevelImage(*img, image, params, progress);
  else
    ColorImage(*img, image, params, progress);
  // On abort nothing has been added to the document yet, and the image object is dropped here.
  if (progress.IsAborting()) return;
  // Type and Subtype go ahead of the entries the coders added, so they open the dictionary.
  img->Dictionary.Insert(0, "Type", PdfName("XObject"));
  img->Dictionary.Insert(1, "Subtype", PdfName("Image"));
  img->Dictionary.Add("Width", PdfNumber(width));
  img->Dictionary.Add("Height", PdfNumber(height));
  doc.AddObject(*img);
  const int32_t imageNumber = img->Number;
  doc.Images.push_back(std::move(img));
  // Resource names are lm plus the image count, so the first image is lm1.
  const std::string name = "lm" + std::to_string(doc.Images.size());

  int fw = 1, fh = 1;
  // fw and fh, preset to 1, receive the drawn size from FitToPage. The cm matrix scales the
  // unit-square image to fw x fh and lifts it by PaperHeight - fh, since PDF's origin is the
  // lower-left corner; an image 459 high on a 792 page starts at 333, flush with the top.
  FitToPage(width, height, params.PDF_PaperWidth, params.PDF_PaperHeight, fw, fh);
  auto content = std::make_unique<TLXPDFStreamObject>();
  const std::string text = "q\n" + std::to_string(fw) + " 0 0 " + std::to_string(fh) + " 0 " +
                           std::to_string(params.PDF_PaperHeight - fh) + " cm\n/" + name + " Do\nQ";
  content->Data.assign(text.begin(), text.end());
  doc.AddObject(*content);
  const int32_t contentNumber = content->Number;
  doc.Contents.push_back(std::move(content));

  // The XObject entry was created as a dictionary in BeginPdfDocument, which makes this cast hold.
  static_cast<TLXPDFDictionaryObject*>(doc.Resources->Find("XObject"))->Add(name, PdfRef(imageNumber));

  auto page = std::make_unique<TLXPDFDictionaryObject>();
  page->Add("Type", PdfName("Page"));
  page->Add("Resources", PdfRef(doc.Resources->Number));
  page->Add("MediaBox", NumberArray({0, 0, static_cast<double>(params.PDF_PaperWidth),
                                     static_cast<double>(params.PDF_PaperHeight)}));
  page->Add("Contents", PdfRef(contentNumber));
  doc.AddObject(*page);
  doc.Pages.push_back(std::move(page));
}

void EndPdfDocument(std::unique_ptr<TPdfDocument> doc, TLXStream& stream, TIOParamsVals& params) {
  doc->PageTree = std::make_unique<TLXPDFDictionaryObject>();
  doc->PageTree->Add("Type", PdfName("Pages"));
  doc->AddObject(*doc->PageTree);
  auto kids = std::make_unique<TLXPDFArrayObject>();
  // Parent needs the page tree's number, known only after the AddObject above, so it is added to
  // each page here.
  for (const auto& page : doc->Pages) {
    kids->Add(PdfRef(page->Number));
    page->Add("Parent", PdfRef(doc->PageTree->Number));
  }
  doc->PageTree->Add("Kids", std::move(kids));
  doc->PageTree->Add("Count", PdfNumber(static_cast<double>(doc->Pages.size())));
  doc->Catalog->Add("Pages", PdfRef(doc->PageTree->Number));

  doc->Info = std::make_unique<TLXPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> entries[] = {
      {"Title", &params.PDF_Title},       {"Author", &params.PDF_Author},   {"Subject", &params.PDF_Subject},
      {"Keywords", &params.PDF_Keywords}, {"Creator", &params.PDF_Creator}, {"Producer", &params.PDF_Producer}};
  for (const auto& [key, value] : entries)
    if (!value->empty()) doc->Info->Add(key, PdfString(*value));
  doc->Info->Add("CreationDate", PdfString(PdfDate()));
  // Added last, so its number is the highest; the trailer names it directly.
  doc->AddObject(*doc->Info);

  // Offsets count from the document's first byte.
  const int64_t base = stream.Position();
  Put(stream, "%PDF-1.4\n");
  Put(stream, std::string("%\xC8\xD2\xF0\xFE\n"));
  std::vector<int64_t> offsets;
  for (TLXPDFObject* obj : doc->Objects) {
    // Offsets are taken before the "N 0 obj" header and overwrite the position WriteToStream
    // recorded.
    const int64_t at = stream.Position() - base;
    offsets.push_back(at);
    Put(stream, std::to_string(obj->Number) + " 0 obj\n");
    obj->WriteToStream(stream);
    obj->Offset = static_cast<int32_t>(at);
    Put(stream, "\nendobj\n");
  }
  const int64_t xref = stream.Position() - base;
  // One more than the object count, for entry 0, the head of the free list with generation 65535.
  // Each entry is exactly 20 bytes, including the ten-digit offset.
  const size_t count = doc->Objects.size() + 1;
  std::string table = "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (const int64_t at : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(at));
    table += entry;
  }
  Put(stream, table);
  Put(stream, "trailer\n<< /Size " + std::to_string(count) + "\n/Root 1 0 R\n/Info " +
                  std::to_string(doc->Info->Number) + " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

// On abort the stream stays untouched, since everything is written in EndPdfDocument alone.
void WritePdfStream(TLXStream& stream, TLXBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TPdfDocument> doc = BeginPdfDocument();
  AddPdfPage(*doc, image, params, progress);
  if (progress.IsAborting()) return;
  EndPdfDocument(std::move(doc), stream, params);
}
