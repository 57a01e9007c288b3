#include "imaging/io/ioregistry.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "imaging/codecs/lzwhooks.h"
#include "imaging/io/ioparams.h"

void IOPlaceholderRead(TLXStream&, TLXBitmap&, TIOParamsVals&, bool, TProgressRec&) {}
void IOPlaceholderWrite(TLXStream&, TLXBitmap&, TIOParamsVals&, TProgressRec&) {}
bool IOPlaceholderTest(TLXStream&, int) { return false; }

namespace {

using TRegistry = std::vector<std::unique_ptr<TIOFormatEntry>>;

struct TBuiltIn {
  int code;
  const char* name;
  const char* exts;
  bool read, write, test;
  uint16_t pages;
};

// The built-in entries in registry order (the wireless bitmap precedes JPEG 2000).
const TBuiltIn kBuiltIns[] = {
    {lxftTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, true, ioppTIFF},
    {lxftGIF, "CompuServe Bitmap", "GIF", true, true, true, ioppGIF},
    {lxftJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, true, ioppJPEG},
    {lxftPCX, "PaintBrush", "PCX", true, true, true, ioppPCX},
    {lxftBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, true, ioppBMP},
    {lxftICO, "Windows Icon", "ICO", true, true, true, 0},
    {lxftCUR, "Windows Cursor", "CUR", true, false, true, 0},
    {lxftPNG, "Portable Network Graphics", "PNG", true, true, true, ioppPNG},
    {lxftWMF, "Windows Metafile", "WMF", true, false, true, 0},
    {lxftEMF, "Enhanced Windows Metafile", "EMF", true, false, true, 0},
    {lxftTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, true, ioppTGA},
    {lxftPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, true, 0},
    {lxftWBMP, "Wireless Bitmap", "WBMP", true, true, false, 0},
    {lxftJP2, "JPEG2000", "JP2", true, true, true, ioppJ2000},
    {lxftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, true, ioppJ2000},
    {lxftPS, "PostScript Level 2", "PS;EPS", false, true, false, 0},
    {lxftPDF, "Adobe PDF", "PDF", false, true, false, 0},
    {lxftDCX, "Multipage PCX", "DCX", true, true, true, 0},
    {lxftRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true, false, true, 0},
};

TRegistry BuildRegistry() {
  TRegistry reg;
  for (const TBuiltIn& b : kBuiltIns) {
    auto e = std::make_unique<TIOFormatEntry>();
    e->FileType = b.code;
    e->FullName = b.name;
    e->Extensions = b.exts;
    e->Internal = true;
    e->DialogPages = b.pages;
    e->ReadProc = b.read ? &IOPlaceholderRead : nullptr;
    e->WriteProc = b.write ? &IOPlaceholderWrite : nullptr;
    e->TestProc = b.test ? &IOPlaceholderTest : nullptr;
    reg.push_back(std::move(e));
  }
  return reg;
}

// Built on first use, so it exists before any static initialiser of another
// module can reach it, and lives until exit.
TRegistry& Registry() {
  static TRegistry reg = BuildRegistry();
  return reg;
}

}  // namespace

std::string LXLowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string LXExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return fileName.substr(dot);
}

TIOFormatEntry* FindFormatByType(int fileType) {
  for (auto& e : Registry())
    if (e->FileType == fileType) return e.get();
  return nullptr;
}

std::string FormatExtension(int fileType, int index) {
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr || index < 0) return "";
  std::string work = e->Extensions;
  std::string result;
  for (int i = 0; i <= index; ++i) {
    if (work.empty()) return "";
    size_t sep = work.find(';');
    if (sep == std::string::npos) {
      result = work;
      work.clear();
    } else {
      result = work.substr(0, sep);
      work.erase(0, sep + 1);
    }
  }
  return result;
}

int FormatExtensionCount(int fileType) {
  int n = 0;
  while (!FormatExtension(fileType, n).empty()) ++n;
  return n;
}

TIOFormatEntry* FindFormatByExtension(const std::string& extension) {
  std::string ext = LXLowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& e : Registry()) {
    // Walk the list the way FormatExtension does: parts between ";".
    size_t start = 0;
    const std::string& list = e->Extensions;
    while (start < list.size()) {
      size_t sep = list.find(';', start);
      size_t end = sep == std::string::npos ? list.size() : sep;
      if (end > start && LXLowerCase(list.substr(start, end - start)) == ext) return e.get();
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
  }
  return nullptr;
}

bool IsReadableFile(const std::string& fileName) {
  TIOFormatEntry* e = FindFormatByExtension(LXExtractFileExt(fileName));
  return e != nullptr && e->ReadProc != nullptr;
}

void RegisterFileFormat(const TIOFormatEntry& entry) {
  auto e = std::make_unique<TIOFormatEntry>(entry);
  if (e->FullName.size() > IOFormatTextMax) e->FullName.resize(IOFormatTextMax);
  if (e->Extensions.size() > IOFormatTextMax) e->Extensions.resize(IOFormatTextMax);
  Registry().push_back(std::move(e));
}

void UnregisterFileFormat(int fileType) {
  TRegistry& reg = Registry();
  auto it = std::find_if(reg.begin(), reg.end(), [&](const auto& e) { return e->FileType == fileType; });
  if (it != reg.end()) reg.erase(it);
}

int FormatRegistryCount() { return static_cast<int>(Registry().size()); }

TIOFormatEntry* FormatRegistryEntry(int index) {
  TRegistry& reg = Registry();
  if (index < 0 || index >= static_cast<int>(reg.size())) return nullptr;
  return reg[static_cast<size_t>(index)].get();
}

void SyncGifFormatWithLzwHooks() {
  TIOFormatEntry* e = FindFormatByType(lxftGIF);
  if (e == nullptr || !e->Internal) return;
  e->ReadProc = GifLzwDecompressHook != nullptr ? &IOPlaceholderRead : nullptr;
  e->WriteProc = GifLzwCompressHook != nullptr ? &IOPlaceholderWrite : nullptr;
}

std::string FormatDescription(int fileType) {
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr) return "";
  std::string first = FormatExtension(fileType, 0);
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e->FullName + " (" + first + ")";
}

namespace {
// Parameter records describe their file type through the registry.
const bool kDescriptionInstalled = [] {
  IOFileTypeDescHook = &FormatDescription;
  return true;
}();
}  // namespace
