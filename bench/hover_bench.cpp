// The hover preview's count on a 24-megapixel photo: the pixels within the
// tolerance of a colour, with and without the map the view tints. The
// preview computes this once per colour; it must stay well under 50 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "image/px_bitmap.h"
#include "proc/colour_box.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with noise, like a photograph: no colour repeats in
// long runs, so the kernel cannot skip ahead.
const TPxBitmap& Photo() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto made = std::make_unique<TPxBitmap>();
    if (!made->Allocate(kWidth, kHeight, px24RGB)) return made;
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = made->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t noise = rng();
        row[3 * x] = uint8_t(x / 24 + (noise & 15));
        row[3 * x + 1] = uint8_t(y / 16 + ((noise >> 4) & 15));
        row[3 * x + 2] = uint8_t((x + y) / 40 + ((noise >> 8) & 15));
      }
    }
    return made;
  }();
  return *image;
}

void BM_HoverCount(benchmark::State& state) {
  const TPxBitmap& image = Photo();
  const TRGB colour = image.GetPixelRGB(kWidth / 2, kHeight / 2);
  const int tolerance = int(state.range(0));
  const bool withMap = state.range(1) != 0;
  std::vector<uint8_t> mask;
  uint64_t count = 0;
  for (auto _ : state) {
    count = CountNearColour(image, colour, tolerance, withMap ? &mask : nullptr);
    benchmark::DoNotOptimize(count);
  }
  state.counters["pixels"] = double(count);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_HoverCount)
    ->ArgsProduct({{0, 30}, {0, 1}})
    ->ArgNames({"tolerance", "map"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace glassmere
