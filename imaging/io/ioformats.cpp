#include "imaging/io/ioformats.h"

#include <cctype>
#include <cstring>

#include "imaging/codecs/avi/avivideo.h"
#include "imaging/codecs/bmp/bmpcodec.h"
#include "imaging/codecs/gif/gifcodec.h"
#include "imaging/codecs/ico/icocodec.h"
#include "imaging/codecs/jp2/jp2codec.h"
#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/tga/tgacodec.h"
#include "imaging/codecs/metafile/metaformats.h"
#include "imaging/codecs/pcx/pcxcodec.h"
#include "imaging/codecs/png/pngread.h"
#include "imaging/codecs/pnm/pnmcodec.h"
#include "imaging/codecs/page/pageformats.h"
#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/codecs/rawpixels/rawpixelscodec.h"
#include "imaging/codecs/tiff/tiffread.h"
#include "imaging/codecs/wbmp/wbmpcodec.h"

namespace {

// Registry order (the wireless bitmap precedes JPEG 2000). AVI has no
// registry entry; it is read by its extension only. Raw pixel data have no
// entry either and are read only when the caller names their code.
const TLXFormatDescriptor* const kFormats[] = {
    &TiffFormat, &GifFormat, &JpegFormat, &PcxFormat,  &BmpFormat, &IcoFormat, &CurFormat,
    &PngFormat,  &WmfFormat, &EmfFormat,  &TgaFormat,  &PnmFormat, &WbmpFormat, &Jp2Format,
    &J2kFormat,  &PsFormat,  &PdfFormat,  &DcxFormat,  &RawFormat, &AviFormat, &RawPixelsFormat,
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a ";"-separated list holds the item (compared as given).
bool ListHas(const char* list, const std::string& item) {
  const char* p = list;
  while (*p != 0) {
    const char* end = std::strchr(p, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == item.size() && std::memcmp(p, item.data(), n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

}  // namespace

std::string TLXDetectHead::Text(int n) const {
  std::string s;
  for (int i = 0; i < n && i < Avail && Bytes[i] != 0; ++i) s.push_back(static_cast<char>(Bytes[i]));
  return s;
}

bool TLXDetectHead::StartsWith(std::string_view s) const {
  return Avail >= static_cast<int64_t>(s.size()) && std::memcmp(Bytes, s.data(), s.size()) == 0;
}

std::span<const TLXFormatDescriptor* const> LXFormats() { return kFormats; }

const TLXFormatDescriptor* LXFindFormat(int code) {
  for (const TLXFormatDescriptor* f : kFormats)
    if (f->Code == code) return f;
  return nullptr;
}

const TLXFormatDescriptor* LXFindSaveFormat(const std::string& extension) {
  std::string ext = Lower(extension);
  if (ext.empty() || ext[0] != '.') return nullptr;
  ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (const TLXFormatDescriptor* f : kFormats)
    if (ListHas(f->SaveExtensions, ext)) return f;
  return nullptr;
}

std::string LXFormatName(int code) {
  const TLXFormatDescriptor* f = LXFindFormat(code);
  if (f != nullptr && f->Name != nullptr) return f->Name;
  if (f != nullptr && code == lxftAVI) return "AVI video";
  return "type " + std::to_string(code);
}

std::string LXWritableExtensions(const char* separator) {
  std::string out;
  for (const TLXFormatDescriptor* f : kFormats) {
    if (f->Write == nullptr) continue;
    std::string list = f->SaveExtensions;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (!out.empty()) out += separator;
      out += list.substr(start, end - start);
      start = end + 1;
    }
  }
  return out;
}
