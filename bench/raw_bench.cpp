// Camera raw decoding: a generated 12-megapixel (4000 x 3000) Kodak file of
// lossless JPEG sensor data (a gradient with noise in a 2 x 2 color
// pattern), decoded from memory into 8-bit RGB. Counter MP/s: sensor
// megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "tests/imaging/codecs/raw/raw_builder.h"

namespace {

const rawtest::Bytes& TwelveMegapixelFile() {
  static const rawtest::Bytes file = [] {
    constexpr int w = 4000, h = 3000;
    uint32_t seed = 7;
    const auto m = rawtest::Mosaic(w, h, [&](int r, int c) {
      seed = seed * 1664525u + 1013904223u;
      return uint16_t(400 + r / 3 + c / 4 + ((r & 1) + (c & 1)) * 300 + (seed >> 27));
    });
    return rawtest::BuildTiff(
        {rawtest::SensorIfd("Kodak", "DCS Pro 14n", w, h, 7, rawtest::EncodeLosslessJpeg(m, w / 2, h, 2))}, false);
  }();
  return file;
}

void BM_RawDecodeLosslessJpeg12MP(benchmark::State& state) {
  const rawtest::Bytes& file = TwelveMegapixelFile();
  for (auto _ : state) {
    TLXMemStream in(file.data(), static_cast<int64_t>(file.size()));
    TLXBitmap image;
    image.MemoryThreshold = INT64_MAX;
    TIOParamsVals params;
    bool failed = false;
    TProgressRec progress;
    progress.Aborting = &failed;
    ReadRawStream(in, image, params, false, progress);
    if (failed || image.Width() != 3998) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  state.counters["MP/s"] = benchmark::Counter(12.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawDecodeLosslessJpeg12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
