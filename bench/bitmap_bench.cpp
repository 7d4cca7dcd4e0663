// Whole-image pixel-format conversions and a GetPixelRGB scan of a
// 6000 x 4000 photo-sized image, each beside a memcpy of the source bytes.
// Throughput is reported in bytes of the source image per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A deterministic, non-flat colour image.
const TPxBitmap& Source24() {
  // Built once on the first call, by a static initialised from a lambda, and shared read-only by
  // every benchmark here, so building it is never timed.
  static const TPxBitmap image = [] {
    TPxBitmap bmp(kWidth, kHeight, px24RGB);
    uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bmp.ScanLine(y);
      for (int x = 0; x < kWidth * 3; ++x) {
        // A linear congruential step whose top four bits (state >> 28, 0 to 15) add noise to a
        // ramp over x + y; x counts bytes, not pixels, so the three channels of one pixel differ.
        state = state * 1664525u + 1013904223u;
        row[x] = uint8_t((x + y + (state >> 28)) & 0xFF);
      }
    }
    return bmp;
  }();
  return image;
}

// Row length times height, so any row padding is counted; with none, 18000 bytes per row give
// 72,000,000 bytes.
int64_t SourceBytes() { return int64_t(Source24().RowLen()) * kHeight; }

void BM_MemcpySource(benchmark::State& state) {
  const TPxBitmap& src = Source24();
  std::vector<uint8_t> dst(static_cast<size_t>(SourceBytes()));
  for (auto _ : state) {
    std::memcpy(dst.data(), src.ScanLine(kHeight - 1), dst.size());
    // DoNotOptimize and ClobberMemory make the copied bytes observable, so the compiler cannot
    // drop the copy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * SourceBytes());
}

// The same copy into a freshly allocated block, as a conversion's target is.
void BM_MemcpyFreshBlock(benchmark::State& state) {
  const TPxBitmap& src = Source24();
  for (auto _ : state) {
    // Allocated inside the loop, so each pass also pays for a new allocation, as a conversion's
    // target does.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[size_t(SourceBytes())]);
    std::memcpy(dst.get(), src.ScanLine(kHeight - 1), size_t(SourceBytes()));
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * SourceBytes());
}

void Convert(benchmark::State& state, TPxPixelFormat to, TPxDitherMethod dither) {
  for (auto _ : state) {
    // Each pass needs its own 24-bit copy, since after SetPixelFormat the bitmap is already in the
    // target format; making it with timing paused leaves only the conversion in the result.
    state.PauseTiming();
    TPxBitmap bmp(Source24());
    bmp.SetDefaultDitherMethod(dither);
    state.ResumeTiming();
    bmp.SetPixelFormat(to);
    benchmark::DoNotOptimize(bmp.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * SourceBytes());
}

// pxThreshold is passed wherever the dither method is not what is being compared; only the two
// px1g runs vary it.
void BM_24RGB_to_8g(benchmark::State& state) { Convert(state, px8g, pxThreshold); }
void BM_24RGB_to_1g_threshold(benchmark::State& state) { Convert(state, px1g, pxThreshold); }
void BM_24RGB_to_1g_ordered(benchmark::State& state) { Convert(state, px1g, pxOrdered); }
void BM_24RGB_to_48RGB(benchmark::State& state) { Convert(state, px48RGB, pxThreshold); }

void BM_GetPixelRGB_scan(benchmark::State& state) {
  const TPxBitmap& src = Source24();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Every pixel goes through GetPixelRGB; the sum can wrap in uint32_t, which does not
        // matter because it only feeds DoNotOptimize.
        const TRGB c = src.GetPixelRGB(x, y);
        sum += c.r + c.g + c.b;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * SourceBytes());
}

BENCHMARK(BM_MemcpySource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFreshBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_8g)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_1g_threshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_1g_ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_48RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPixelRGB_scan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere

