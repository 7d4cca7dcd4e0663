// Image operations on a 6000 x 4000 px24RGB image, each next to a memcpy of
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "image/px_bitmap.h"
#include "proc/image_proc.h"
#include "proc/transform.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like image: smooth gradients with noise, plus one flat colour on
// a third of the rows for the transparency pick to find.
std::unique_ptr<TPxBitmap> MakeImage(TPxPixelFormat format = px24RGB) {
  auto image = std::make_unique<TPxBitmap>();
  if (!image->Allocate(kWidth, kHeight, px24RGB)) return image;
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image->ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      if (y % 3 == 0) {
        row[3 * x] = 40;
        row[3 * x + 1] = 200;
        row[3 * x + 2] = 90;
      } else {
        const uint32_t noise = rng();
        row[3 * x] = uint8_t(x / 24 + (noise & 7));
        row[3 * x + 1] = uint8_t(y / 16 + ((noise >> 3) & 7));
        row[3 * x + 2] = uint8_t((x + y) / 40 + ((noise >> 6) & 7));
      }
    }
  }
  if (format != px24RGB) image->SetPixelFormat(format);
  return image;
}

size_t ImageBytes(const TPxBitmap& image) { return size_t(image.RowLen()) * image.Height(); }

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Memcpy(benchmark::State& state) {
  const int bytesPerPixel = int(state.range(0));
  const size_t bytes = size_t(kWidth) * kHeight * bytesPerPixel;
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_Memcpy)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A quarter turn cannot work in place: its destination is a fresh block whose
// pages the system maps on first touch. This is the floor for that.
void BM_MemcpyIntoNewBlock(benchmark::State& state) {
  const size_t bytes = size_t(kWidth) * kHeight * 3;
  std::vector<uint8_t> src(bytes, 1);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> dst(new uint8_t[bytes]);
    std::memcpy(dst.get(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_MemcpyIntoNewBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The click: one colour made transparent in an image that already has its
// alpha channel (the steady state of picking several colours).
void BM_SetTransparentColors(benchmark::State& state) {
  auto image = MakeImage();
  TImageProc proc(image.get());
  const TRGB pick = MakeTRGB(90, 200, 40);
  proc.SetTransparentColors(pick, pick, 0);
  for (auto _ : state) {
    proc.SetTransparentColors(pick, pick, 0);
    benchmark::ClobberMemory();
  }
  SetBytes(state, ImageBytes(*image));
}
BENCHMARK(BM_SetTransparentColors)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first click, which also creates the opaque alpha channel.
void BM_SetTransparentColorsFirstClick(benchmark::State& state) {
  auto image = MakeImage();
  TImageProc proc(image.get());
  const TRGB low = MakeTRGB(80, 190, 30);
  const TRGB high = MakeTRGB(100, 210, 50);
  for (auto _ : state) {
    image->RemoveAlphaChannel();
    proc.SetTransparentColors(low, high, 0);
    benchmark::ClobberMemory();
  }
  SetBytes(state, ImageBytes(*image));
}
BENCHMARK(BM_SetTransparentColorsFirstClick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Flip(benchmark::State& state) {
  auto image = MakeImage(TPxPixelFormat(state.range(1)));
  TImageProc proc(image.get());
  const TFlipDir dir = TFlipDir(state.range(0));
  for (auto _ : state) {
    proc.Flip(dir);
    benchmark::ClobberMemory();
  }
  SetBytes(state, ImageBytes(*image));
}
BENCHMARK(BM_Flip)
    ->ArgNames({"dir", "format"})
    ->Args({fdHorizontal, px24RGB})
    ->Args({fdVertical, px24RGB})
    ->Args({fdHorizontal, px8g})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Rotate(benchmark::State& state) {
  auto image = MakeImage(TPxPixelFormat(state.range(1)));
  TImageProc proc(image.get());
  const double angle = double(state.range(0));
  for (auto _ : state) {
    proc.Rotate(angle);
    benchmark::ClobberMemory();
  }
  SetBytes(state, ImageBytes(*image));
}
BENCHMARK(BM_Rotate)
    ->ArgNames({"angle", "format"})
    ->Args({90, px24RGB})
    ->Args({-90, px24RGB})
    ->Args({180, px24RGB})
    ->Args({90, px8g})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The undo copy every operation makes when AutoUndo is on.
void BM_SaveUndo(benchmark::State& state) {
  auto image = MakeImage();
  TImageProc proc(image.get());
  for (auto _ : state) {
    proc.SaveUndo();
    benchmark::ClobberMemory();
  }
  SetBytes(state, ImageBytes(*image));
}
BENCHMARK(BM_SaveUndo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glassmere

