#include "raw_builder.h"

#include <algorithm>

#include "imaging/codecs/jpeg/jpegcodec.h"
#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/model/lxstreams.h"

namespace rawtest {

void ReadRaw(const Bytes& bytes, TRawRead& r, bool paramsOnly) {
  TLXMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  TProgressRec pr;
  pr.Aborting = &r.Aborting;
  pr.Reason = &r.Reason;
  ReadRawStream(in, r.Image, r.Params, paramsOnly, pr);
}

Bytes JpegOf(TLXBitmap& image, int quality) {
  TIOParamsVals params;
  params.JPEG_Quality = quality;
  TLXMemoryStream out;
  bool failed = false;
  TProgressRec pr;
  pr.Aborting = &failed;
  WriteJpegStream(out, image, params, pr);
  if (failed) return {};
  return Bytes(out.Data().begin(), out.Data().end());
}

Bytes GrayJpeg(int w, int h, uint8_t gray) {
  TLXBitmap b;
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, TRGB(gray, gray, gray));
  return JpegOf(b);
}

void TOrder::Put16(Bytes& b, uint32_t v) const {
  if (Big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void TOrder::Put32(Bytes& b, uint32_t v) const {
  if (Big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void TOrder::Set32(Bytes& b, size_t at, uint32_t v) const {
  Bytes t;
  Put32(t, v);
  std::copy(t.begin(), t.end(), b.begin() + static_cast<long>(at));
}

Bytes BuildTiff(const std::vector<TTiffIfd>& ifds, bool bigEndian) {
  const TOrder o{bigEndian};
  Bytes f = bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  o.Put32(f, 8);
  std::vector<size_t> ifdAt(ifds.size()), linkAt(ifds.size()), subAt(ifds.size(), 0);
  std::vector<std::vector<size_t>> stripAt(ifds.size());
  for (size_t i = 0; i < ifds.size(); ++i) {
    std::vector<TTiffEntry> entries = ifds[i].Entries;
    if (i == 0)
      for (size_t j = 1; j < ifds.size(); ++j)
        if (ifds[j].AsSubIfdOfFirst) entries.push_back({330, 4, {0}, ""});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Tag < b.Tag; });
    ifdAt[i] = f.size();
    o.Put16(f, static_cast<uint32_t>(entries.size()));
    std::vector<std::pair<size_t, Bytes>> later;
    for (const auto& e : entries) {
      o.Put16(f, e.Tag);
      o.Put16(f, e.Type);
      Bytes value;
      uint32_t count;
      if (e.Type == 2) {
        value.assign(e.Text.begin(), e.Text.end());
        value.push_back(0);
        count = static_cast<uint32_t>(value.size());
      } else {
        for (uint32_t v : e.Values) {
          if (e.Type == 1) value.push_back(uint8_t(v));
          else if (e.Type == 3) o.Put16(value, v);
          else o.Put32(value, v);
        }
        count = static_cast<uint32_t>(e.Values.size());
      }
      o.Put32(f, count);
      if (e.Tag == 273 && e.Values.size() == 1 && e.Values[0] == kDataMark) stripAt[i].push_back(f.size());
      if (e.Tag == 330) subAt[i] = f.size();
      if (value.size() <= 4) {
        value.resize(4, 0);
        f.insert(f.end(), value.begin(), value.end());
      } else {
        later.emplace_back(f.size(), value);
        o.Put32(f, 0);
      }
    }
    linkAt[i] = f.size();
    o.Put32(f, 0);
    for (auto& [at, value] : later) {
      o.Set32(f, at, static_cast<uint32_t>(f.size()));
      f.insert(f.end(), value.begin(), value.end());
      if (f.size() & 1) f.push_back(0);
    }
    for (size_t at : stripAt[i]) o.Set32(f, at, static_cast<uint32_t>(f.size()));
    f.insert(f.end(), ifds[i].Blob.begin(), ifds[i].Blob.end());
    if (f.size() & 1) f.push_back(0);
  }
  size_t prev = 0;
  for (size_t i = 1; i < ifds.size(); ++i) {
    if (ifds[i].AsSubIfdOfFirst) {
      o.Set32(f, subAt[0], static_cast<uint32_t>(ifdAt[i]));
    } else {
      o.Set32(f, linkAt[prev], static_cast<uint32_t>(ifdAt[i]));
      prev = i;
    }
  }
  return f;
}

TTiffIfd SensorIfd(const std::string& make, const std::string& model, int width, int height, int compression,
                   const Bytes& data, int bps) {
  TTiffIfd ifd;
  ifd.Entries = {{256, 4, {uint32_t(width)}, ""},
                 {257, 4, {uint32_t(height)}, ""},
                 {258, 3, {uint32_t(bps)}, ""},
                 {259, 3, {uint32_t(compression)}, ""},
                 {262, 3, {32803}, ""},
                 {271, 2, {}, make},
                 {272, 2, {}, model},
                 {273, 4, {kDataMark}, ""},
                 {277, 3, {1}, ""},
                 {279, 4, {uint32_t(data.size())}, ""}};
  ifd.Blob = data;
  return ifd;
}

TTiffIfd ThumbnailIfd(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  TTiffIfd ifd;
  ifd.Entries = {{254, 4, {1}, ""},
                 {256, 4, {uint32_t(width)}, ""},
                 {257, 4, {uint32_t(height)}, ""},
                 {258, 3, {8, 8, 8}, ""},
                 {259, 3, {1}, ""},
                 {262, 3, {2}, ""},
                 {273, 4, {kDataMark}, ""},
                 {277, 3, {3}, ""},
                 {278, 4, {uint32_t(height)}, ""},
                 {279, 4, {uint32_t(width * height * 3)}, ""}};
  for (int i = 0; i < width * height; ++i) ifd.Blob.insert(ifd.Blob.end(), {r, g, b});
  return ifd;
}

Bytes BuildCiff(const std::string& make, const std::string& model, const Bytes& raw, int imageWidth, int imageHeight,
                const std::vector<Bytes>& jpegs) {
  const TOrder o{false};
  Bytes f = {'I', 'I'};
  o.Put32(f, 26);
  const std::string sig = "HEAPCCDR";
  f.insert(f.end(), sig.begin(), sig.end());
  o.Put32(f, 0x00010002);
  o.Put32(f, 0);
  o.Put32(f, 0);
  const size_t heap = f.size();  // 26
  struct TRec {
    uint16_t Tag;
    Bytes Data;
  };
  std::vector<TRec> recs;
  recs.push_back({0x2005, raw});
  Bytes mm(make.begin(), make.end());
  mm.push_back(0);
  mm.insert(mm.end(), model.begin(), model.end());
  mm.push_back(0);
  recs.push_back({0x080A, mm});
  if (imageWidth > 0) {
    Bytes imageInfo;
    o.Put32(imageInfo, uint32_t(imageWidth));
    o.Put32(imageInfo, uint32_t(imageHeight));
    o.Put32(imageInfo, 0);
    recs.push_back({0x1810, imageInfo});
  }
  for (const Bytes& j : jpegs) recs.push_back({0x2007, j});
  std::vector<std::pair<uint32_t, uint32_t>> where;
  for (const TRec& r : recs) {
    where.emplace_back(uint32_t(f.size() - heap), uint32_t(r.Data.size()));
    f.insert(f.end(), r.Data.begin(), r.Data.end());
  }
  const uint32_t dir = uint32_t(f.size() - heap);
  o.Put16(f, uint32_t(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) {
    o.Put16(f, recs[i].Tag);
    o.Put32(f, where[i].second);
    o.Put32(f, where[i].first);
  }
  o.Put32(f, dir);
  return f;
}

Bytes BuildMrm(const std::string& model, int rawHeight, int rawWidth, const uint16_t wb[4], const Bytes& data) {
  const TOrder o{true};
  Bytes prd = {0, 'P', 'R', 'D'};
  o.Put32(prd, 24);
  const std::string ver = "21810002";
  prd.insert(prd.end(), ver.begin(), ver.end());
  o.Put16(prd, uint32_t(rawHeight));
  o.Put16(prd, uint32_t(rawWidth));
  o.Put16(prd, uint32_t(rawHeight));
  o.Put16(prd, uint32_t(rawWidth));
  prd.insert(prd.end(), {12, 12, 0x52, 0, 0, 1, 0, 0});
  TTiffIfd ifd;
  ifd.Entries = {{271, 2, {}, "MINOLTA"}, {272, 2, {}, model}};
  const Bytes tiff = BuildTiff({ifd}, true);
  Bytes ttw = {0, 'T', 'T', 'W'};
  o.Put32(ttw, uint32_t(tiff.size()));
  ttw.insert(ttw.end(), tiff.begin(), tiff.end());
  Bytes wbg = {0, 'W', 'B', 'G'};
  o.Put32(wbg, 12);
  wbg.insert(wbg.end(), {0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) o.Put16(wbg, wb[i]);
  Bytes f = {0, 'M', 'R', 'M'};
  o.Put32(f, uint32_t(prd.size() + ttw.size() + wbg.size()));
  f.insert(f.end(), prd.begin(), prd.end());
  f.insert(f.end(), ttw.begin(), ttw.end());
  f.insert(f.end(), wbg.begin(), wbg.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

Bytes PackBits(const std::vector<uint16_t>& samples, int bits) {
  Bytes out;
  uint64_t acc = 0;
  int n = 0;
  for (uint16_t s : samples) {
    acc = acc << bits | (s & ((1u << bits) - 1));
    n += bits;
    while (n >= 8) {
      out.push_back(uint8_t(acc >> (n - 8)));
      n -= 8;
    }
  }
  if (n > 0) out.push_back(uint8_t(acc << (8 - n)));
  return out;
}

Bytes Words(const std::vector<uint16_t>& samples, bool big) {
  Bytes out;
  const TOrder o{big};
  for (uint16_t s : samples) o.Put16(out, s);
  return out;
}

Bytes EncodeLosslessJpeg(const std::vector<uint16_t>& samples, int jwidth, int jheight, int ncomp, int precision,
                         bool longCodes, bool standardStart, int predictor, int pt, int restartRows) {
  Bytes f = {0xFF, 0xD8};
  // DHT: the 17 categories, each a 5-bit code equal to the category; with
  // longCodes category 0 is "0" and the others 12-bit codes from 0x800 on.
  f.insert(f.end(), {0xFF, 0xC4, 0, uint8_t(2 + 17 + 17), 0x00});
  for (int len = 1; len <= 16; ++len) f.push_back(longCodes ? (len == 1 ? 1 : len == 12 ? 16 : 0) : (len == 5 ? 17 : 0));
  for (int k = 0; k <= 16; ++k) f.push_back(uint8_t(k));
  auto putCode = [&](auto& put, int cat) {
    if (!longCodes) put(uint32_t(cat), 5);
    else if (cat == 0) put(0u, 1);
    else put(uint32_t(0x800 + cat - 1), 12);
  };
  if (restartRows > 0) {
    const int interval = restartRows * jwidth;
    f.insert(f.end(), {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)});
  }
  f.insert(f.end(), {0xFF, 0xC3, 0, uint8_t(8 + 3 * ncomp), uint8_t(precision), uint8_t(jheight >> 8), uint8_t(jheight),
                     uint8_t(jwidth >> 8), uint8_t(jwidth), uint8_t(ncomp)});
  for (int c = 0; c < ncomp; ++c) f.insert(f.end(), {uint8_t(c + 1), 0x11, 0});
  f.insert(f.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * ncomp), uint8_t(ncomp)});
  for (int c = 0; c < ncomp; ++c) f.insert(f.end(), {uint8_t(c + 1), 0x00});
  f.insert(f.end(), {uint8_t(predictor), 0, uint8_t(pt)});
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](uint32_t v, int bits) {
    acc = acc << bits | (v & ((1u << bits) - 1));
    n += bits;
    while (n >= 8) {
      const uint8_t b = uint8_t(acc >> (n - 8));
      f.push_back(b);
      if (b == 0xFF) f.push_back(0);
      n -= 8;
    }
  };
  const int row = jwidth * ncomp;
  auto at = [&](int r, int i) { return int(samples[size_t(r) * row + i]) >> pt; };
  const int start = standardStart ? 1 << (precision - pt - 1) : 2048;
  for (int r = 0; r < jheight; ++r) {
    const bool first = r == 0 || (restartRows > 0 && r % restartRows == 0);
    if (r > 0 && first) {
      if (n > 0) put(0x7F, 8 - n);
      f.insert(f.end(), {0xFF, uint8_t(0xD0 + (r / restartRows - 1) % 8)});
    }
    for (int i = 0; i < row; ++i) {
      int pred;
      if (i < ncomp) {
        pred = first ? start : at(r - 1, i);
      } else if (first || !standardStart) {
        pred = at(r, i - ncomp);
      } else {
        const int ra = at(r, i - ncomp), rb = at(r - 1, i), rc = at(r - 1, i - ncomp);
        const int preds[8] = {0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) >> 1};
        pred = preds[predictor];
      }
      int diff = at(r, i) - pred;
      diff = ((diff + 32768) & 0xFFFF) - 32768;  // modulo 2^16
      int cat = 0;
      for (int a = diff < 0 ? -diff : diff; a > 0; a >>= 1) ++cat;
      putCode(put, cat);
      if (cat == 16) continue;
      if (cat > 0) put(uint32_t(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
    }
  }
  if (n > 0) put(0x7F, 8 - n);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

std::vector<uint16_t> Mosaic(int width, int height, const std::function<uint16_t(int row, int col)>& value) {
  std::vector<uint16_t> m(size_t(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) m[size_t(r) * width + c] = value(r, c);
  return m;
}

}  // namespace rawtest
