// PNG decode and encode of a 6000 x 4000 RGBA image and the 256-colour
// quantizer on it. With GLASSMERE_PNG_BENCH_FILE set, the encoded test file
// is also written there, so that other programs can be timed on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/quant/quantizer.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Photo-like: smooth gradients with a little noise; alpha 0 on a keyed-out
// band and in a corner, 255 elsewhere.
const TPxBitmap& TestImage() {
  // A static unique_ptr builds the image once on first use; its alpha plane is filled in the same
  // pass as the colour.
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kWidth, kHeight, px24RGB);
    std::minstd_rand rng(7);
    TPxBitmap& alpha = im->AlphaChannel();
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = im->ScanLine(y);
      uint8_t* a = alpha.ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t noise = rng();
        // Each channel is a ramp plus noise of 0 to 3, taken from different bits of one random
        // number.
        row[3 * x] = uint8_t((x * 255 / kWidth) + (noise & 3));
        row[3 * x + 1] = uint8_t((y * 255 / kHeight) + ((noise >> 2) & 3));
        row[3 * x + 2] = uint8_t(((x + y) >> 5) + ((noise >> 4) & 3));
        // Alpha is 0 on 200-row bands (y / 200 % 5 == 2: y = 450 gives 2, as does y = 1450) and in
        // the 800 x 600 top-left corner.
        a[x] = (y / 200) % 5 == 2 || (x < 800 && y < 600) ? 0 : 255;
      }
    }
    alpha.SetFull(false);
    return im;
  }();
  return *image;
}

std::vector<uint8_t> EncodeRGBA(const TPxBitmap& image, int level) {
  // TImageIO takes a non-const pointer, so the const shared image is saved from a copy.
  TPxBitmap copy(image);
  TImageIO io(&copy);
  io.Params().fSamplesPerPixel = 3;
  io.Params().fBitsPerSample = 8;
  io.Params().fPNG_Compression = level;
  TMemoryStream out;
  io.SaveToStreamPNG(out);
  return out.Data();
}

const std::vector<uint8_t>& EncodedFile() {
  static const std::vector<uint8_t> bytes = [] {
    // Level 5, the same level the encode benchmark uses; encoded once and shared.
    std::vector<uint8_t> b = EncodeRGBA(TestImage(), 5);
    if (const char* path = std::getenv("GLASSMERE_PNG_BENCH_FILE"))
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return b;
  }();
  return bytes;
}

void BM_PngDecodeRGBA(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = EncodedFile();
  // The bitmap and the TImageIO are made once, so every load after the first goes into the same
  // bitmap.
  TPxBitmap image;
  TImageIO io(&image);
  for (auto _ : state) {
    TMemoryStream stream(bytes.data(), bytes.size());
    io.LoadFromStreamPNG(stream);
    if (io.fAborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.ScanLine(0));
  }
  // Throughput counts four bytes per pixel of the decoded image, not the file size.
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_PngDecodeRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncodeRGBALevel5(benchmark::State& state) {
  const TPxBitmap& image = TestImage();
  TIOParamsVals params;
  params.fSamplesPerPixel = 3;
  params.fBitsPerSample = 8;
  params.fPNG_Compression = 5;
  // Only arguments 0 and 2 are registered below.
  params.fPNG_Filter = TIOPNGFilter(state.range(0));  // 0 none, 1 sub, 2 Paeth
  size_t size = 0;
  for (auto _ : state) {
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TMemoryStream out;
    // Reserving 64 MiB (67,108,864 bytes) keeps the output vector from growing during the timed
    // write unless the file is larger.
    out.Data().reserve(64 << 20);
    // The alpha plane is passed apart from the colour image, which is written with three samples.
    WritePNGStream(out, image, params, image.AlphaChannelIfAny(), progress);
    size = out.Data().size();
    if (aborting) state.SkipWithError("encode failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
  state.counters["file_MB"] = double(size) / 1e6;
}
BENCHMARK(BM_PngEncodeRGBALevel5)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Quantizer256Build(benchmark::State& state) {
  const TPxBitmap& image = TestImage();
  std::vector<TRGB> map(256);
  for (auto _ : state) {
    // The quantizer is rebuilt from the image on each pass; ColorIndex of map[0] gives
    // DoNotOptimize a value that depends on the build.
    TPxQuantizer quantizer(image, map, 256);
    benchmark::DoNotOptimize(quantizer.ColorIndex(map[0]));
  }
}
BENCHMARK(BM_Quantizer256Build)->Unit(benchmark::kMillisecond)->UseRealTime();

// Build plus the index of every pixel: the 24-bit to palette conversion.
void BM_Quantizer256BuildAndMap(benchmark::State& state) {
  const TPxBitmap& image = TestImage();
  // The px8p target is allocated once, outside the timed loop.
  TPxBitmap indexes(kWidth, kHeight, px8p);
  for (auto _ : state) {
    PalettizeWithQuantizer(image, indexes, 256);
    benchmark::DoNotOptimize(indexes.ScanLine(0));
  }
}
// UseRealTime reports wall-clock time, which also counts any work done on other threads.
BENCHMARK(BM_Quantizer256BuildAndMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glassmere
