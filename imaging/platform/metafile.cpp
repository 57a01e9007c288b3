#include "imaging/platform/metafile.h"

#include <cstdio>
#include <memory>

#include "imaging/platform/lxcanvas.h"
#include "imaging/platform/mfdevice.h"

void TLXMetafile::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!f) throw ELXMetafileError("cannot open \"" + fileName + "\"");
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f.get())) throw ELXMetafileError("cannot read \"" + fileName + "\"");
  LoadFromBytes(std::move(bytes));
}

void TLXMetafile::LoadFromBytes(std::vector<uint8_t> bytes) {
  std::string reason;
  TEmfInfo emf;
  TWmfInfo wmf;
  const bool isEmf = bytes.size() >= 44 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 &&
                     bytes[40] == ' ' && bytes[41] == 'E' && bytes[42] == 'M' && bytes[43] == 'F';
  if (isEmf) {
    if (!EmfReadInfo(bytes.data(), bytes.size(), emf, reason)) throw ELXMetafileError(reason);
  } else if (!WmfReadInfo(bytes.data(), bytes.size(), wmf, reason)) {
    throw ELXMetafileError(reason);
  }
  data_ = std::move(bytes);
  enhanced_ = isEmf;
  emf_ = emf;
  wmf_ = wmf;
  width_ = isEmf ? emf.Width : wmf.Width;
  height_ = isEmf ? emf.Height : wmf.Height;
}

void TLXMetafile::Draw(TLXCanvas& canvas, int x, int y) const {
  if (data_.empty() || width_ <= 0 || height_ <= 0) return;
  TMFDevice device(canvas.Context(), canvas.Width(), canvas.Height());
  if (enhanced_)
    EmfPlay(data_.data(), emf_, device, x, y, width_, height_);
  else
    WmfPlay(data_.data(), wmf_, device, x, y, width_, height_);
}
