// TIFF decode and encode of a 6000 x 4000 (24 MP) photo-like RGB image in
// the compressions the speed comparison uses: LZW with the predictor,
// Deflate and PackBits, each read from memory through the I/O component.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "io/image_io.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients with a little noise, as a photograph compresses.
const TPxBitmap& Photo() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kWidth, kHeight, px24RGB);
    std::minstd_rand rng(5);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = im->ScanLine(y);
      for (int x = 0; x < kWidth; ++x, row += 3) {
        const int n = int(rng() % 5);
        row[0] = uint8_t((x * 200 / kWidth) + n);
        row[1] = uint8_t((y * 180 / kHeight) + n);
        row[2] = uint8_t(((x + y) / 64) % 200 + n);
      }
    }
    return im;
  }();
  return *image;
}

std::vector<uint8_t> Encode(TIOTIFFCompression compression) {
  TPxBitmap image(Photo());
  TImageIO io(&image);
  io.Params().fTIFF_Compression = compression;
  TMemoryStream s;
  io.SaveToStreamTIFF(s);
  return s.Data();
}

void BM_TIFFDecode(benchmark::State& state) {
  InitializeImageIO();
  const std::vector<uint8_t> file = Encode(TIOTIFFCompression(state.range(0)));
  for (auto _ : state) {
    TPxBitmap image;
    TImageIO io(&image);
    TMemoryStream s(file);
    io.LoadFromStreamTIFF(s);
    benchmark::DoNotOptimize(image.ScanLine(kHeight - 1)[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_TIFFDecode)->Arg(ioTIFF_LZW)->Arg(ioTIFF_ZIP)->Arg(ioTIFF_PACKBITS)->Unit(benchmark::kMillisecond);

void BM_TIFFEncode(benchmark::State& state) {
  InitializeImageIO();
  Photo();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(TIOTIFFCompression(state.range(0))).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_TIFFEncode)->Arg(ioTIFF_LZW)->Arg(ioTIFF_ZIP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
