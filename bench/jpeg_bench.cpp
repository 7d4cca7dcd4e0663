// JPEG decode and encode of a 24-megapixel photo-like image (6000 x 4000,
// quality 80, 2 x 2 chroma). The test file is encoded once; with
// GLASSMERE_JPEG_BENCH_FILE set it is also written there, so that other
// programs can be timed on the same file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "codecs/jpeg/jpeg.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shading, a few hard-edged shapes and sensor-like noise: the kind
// of content a camera gives, so that entropy coding does real work.
const TPxBitmap& PhotoImage() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kWidth, kHeight, px24RGB);
    std::mt19937 noise(7);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<TRGB*>(im->ScanLine(y));
      for (int x = 0; x < kWidth; ++x) {
        const double fx = double(x) / kWidth, fy = double(y) / kHeight;
        double r = 128 + 90 * std::sin(fx * 9 + fy * 3), g = 110 + 80 * std::cos(fy * 7 - fx * 2);
        double b = 100 + 70 * std::sin((fx + fy) * 13);
        const double dx = x - 3000, dy = y - 2000;
        if (dx * dx + dy * dy < 900.0 * 900.0) r *= 0.4, g *= 1.3;
        if (((x / 250) + (y / 250)) % 7 == 0) b = 230;
        const int n = int(noise() % 13) - 6;
        auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        row[x] = MakeTRGB(clamp(r + n), clamp(g + n), clamp(b + n));
      }
    }
    return im;
  }();
  return *image;
}

const std::vector<uint8_t>& PhotoFile() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    EncodeJPEGToMemory(PhotoImage(), 80, out);
    if (const char* path = std::getenv("GLASSMERE_JPEG_BENCH_FILE"))
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return out;
  }();
  return bytes;
}

void BM_JPEGDecode24MP(benchmark::State& state) {
  const auto& bytes = PhotoFile();
  for (auto _ : state) {
    TMemoryStream file(bytes.data(), bytes.size());
    TBufferedReadStream stream(file);
    TPxBitmap bitmap;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadJPEGStream(stream, nullptr, bitmap, TJPEGReadOptions{}, progress, params);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_JPEGDecode24MP)->Unit(benchmark::kMillisecond);

void BM_JPEGEncode24MPQuality80(benchmark::State& state) {
  const TPxBitmap& image = PhotoImage();
  for (auto _ : state) {
    TMemoryStream stream;
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteJPEGStream(stream, image, params, progress);
    if (aborting) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.Data().data());
  }
}
BENCHMARK(BM_JPEGEncode24MPQuality80)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
