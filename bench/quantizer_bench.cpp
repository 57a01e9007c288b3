// Color quantizer benchmarks (megapixels per second) and its quality check.
//
// Speed: building the quantizer and mapping every pixel of a 12-megapixel photo
// to an lx8p image, with NeuQuant (256 colors) and box splitting (16 colors).
// The photo is the binary PPM named by KORVEL_BENCH_PHOTO (the PSNR script
// makes one from a real photo); without it a synthetic 4000 x 3000 image is used.
//
// Quality: with KORVEL_PSNR_IMAGES set to a comma-separated list of binary
// PPM files, Quantizer_PSNR/<file>/<n> quantizes each to 16 and 256 colors,
// replaces every pixel by its palette entry and reports the PSNR against the
// source; with KORVEL_PSNR_WRITE=1 the result is also written to <file>.q<n>.ppm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/model/lxbitmap.h"
#include "imaging/model/quantizer.h"

namespace {

// Binary PPM (P6, maxval 255) into an lx24RGB buffer; nullptr when unreadable.
std::unique_ptr<TLXBitmap> LoadPPM(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic;
  auto skipComments = [&] {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
  };
  skipComments();
  in >> w;
  skipComments();
  in >> h;
  skipComments();
  in >> maxval;
  in.get();
  if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 28)) return nullptr;
  auto bmp = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()))) return nullptr;
    uint8_t* dst = bmp->Scanline(y);
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = row[3 * x + 2];
      dst[3 * x + 1] = row[3 * x + 1];
      dst[3 * x + 2] = row[3 * x];
    }
  }
  return bmp;
}

void SavePPM(TLXBitmap& bmp, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << bmp.Width() << ' ' << bmp.Height() << "\n255\n";
  std::vector<uint8_t> row(size_t(bmp.Width()) * 3);
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* src = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

// Smooth gradients with noise, standing in for a photo.
std::unique_ptr<TLXBitmap> Synthetic(int w, int h) {
  auto bmp = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  uint32_t seed = 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      seed = seed * 1103515245u + 12345u;
      const int n = int((seed >> 16) % 13) - 6;
      const double fx = double(x) / w, fy = double(y) / h;
      auto c = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = c(128 + 120 * std::sin(6 * fx + 2 * fy) + n);
      p[1] = c(128 + 110 * std::cos(5 * fy - 3 * fx) + n);
      p[2] = c(255 * fx * fy + 40 * std::sin(20 * fy) + n);
    }
  }
  return bmp;
}

TLXBitmap& Photo() {
  static std::unique_ptr<TLXBitmap> photo = [] {
    const char* path = std::getenv("KORVEL_BENCH_PHOTO");
    std::unique_ptr<TLXBitmap> bmp = path ? LoadPPM(path) : nullptr;
    if (path && !bmp) std::fprintf(stderr, "cannot read %s; using a synthetic image\n", path);
    return bmp ? std::move(bmp) : Synthetic(4000, 3000);
  }();
  return *photo;
}

// The color reduction to lx8p: palette into the target, one index per pixel.
void ConvertTo8p(TLXBitmap& src, TLXBitmap& dst, int colors) {
  TLXQuantizer q(src, 0, -1, colors, 255, dst.Palette());
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = dst.Scanline(y);
    for (int x = 0; x < w; ++x, s += 3) d[x] = static_cast<uint8_t>(q.RGBIndex(TRGB(s[0], s[1], s[2])));
  }
}

void SetRate(benchmark::State& state, TLXBitmap& bmp) {
  state.counters["MP/s"] =
      benchmark::Counter(double(bmp.Width()) * bmp.Height() * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height()) +
                 (std::getenv("KORVEL_BENCH_PHOTO") ? " photo" : " synthetic"));
}

void BM_Quantizer_ConvertTo8p(benchmark::State& state) {
  TLXBitmap& src = Photo();
  TLXBitmap dst(src.Width(), src.Height(), lx8p);
  for (auto _ : state) {
    ConvertTo8p(src, dst, static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  SetRate(state, src);
}
// 256 colors: NeuQuant; 16 colors: box splitting.
BENCHMARK(BM_Quantizer_ConvertTo8p)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);

// The lookups alone, on a quantizer built once.
void BM_Quantizer_Lookup(benchmark::State& state) {
  TLXBitmap& src = Photo();
  std::vector<TRGB> palette(256);
  TLXQuantizer q(src, 0, -1, static_cast<int>(state.range(0)), 255, palette.data());
  std::vector<uint8_t> out(size_t(src.Width()));
  for (auto _ : state) {
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t* s = src.Scanline(y);
      for (int x = 0; x < src.Width(); ++x, s += 3) out[x] = static_cast<uint8_t>(q.RGBIndex(TRGB(s[0], s[1], s[2])));
      benchmark::DoNotOptimize(out.data());
    }
  }
  SetRate(state, src);
}
BENCHMARK(BM_Quantizer_Lookup)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);

// --- quality -------------------------------------------------------------------

double Reduce(TLXBitmap& src, int colors, TLXBitmap& out) {
  std::vector<TRGB> palette(colors);
  TLXQuantizer q(src, 0, -1, colors, 255, palette.data());
  double sum = 0;
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = out.Scanline(y);
    for (int x = 0; x < src.Width(); ++x, s += 3, d += 3) {
      const TRGB e = palette[q.RGBIndex(TRGB(s[0], s[1], s[2]))];
      d[0] = e.b;
      d[1] = e.g;
      d[2] = e.r;
      for (int c = 0; c < 3; ++c) sum += double(s[c] - d[c]) * (s[c] - d[c]);
    }
  }
  const double mse = sum / (3.0 * src.Width() * src.Height());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

void BM_Quantizer_PSNR(benchmark::State& state, const std::string& path, int colors) {
  auto src = LoadPPM(path);
  if (!src) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  TLXBitmap out(src->Width(), src->Height(), lx24RGB);
  double psnr = 0;
  for (auto _ : state) psnr = Reduce(*src, colors, out);
  state.counters["PSNR"] = psnr;
  const char* write = std::getenv("KORVEL_PSNR_WRITE");
  if (write && std::string(write) == "1") SavePPM(out, path + ".q" + std::to_string(colors) + ".ppm");
}

const bool psnrRegistered = [] {
  const char* list = std::getenv("KORVEL_PSNR_IMAGES");
  if (!list) return false;
  std::stringstream ss(list);
  std::string path;
  while (std::getline(ss, path, ','))
    for (int colors : {16, 256})
      benchmark::RegisterBenchmark(("Quantizer_PSNR/" + path + "/" + std::to_string(colors)).c_str(),
                                   BM_Quantizer_PSNR, path, colors)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
