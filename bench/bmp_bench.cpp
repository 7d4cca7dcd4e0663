// Bitmap decode and encode of a 6000 x 4000 24-bit image, from memory and
// through a file (the whole load path). With GLASSMERE_BMP_BENCH_FILE set,
// the test file is also written there, so that other programs can be timed
// on it (bench/bmp_compare.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const TPxBitmap& BMPTestImage() {
  // Held through a static unique_ptr, so the 24-bit image is built once on first use and kept for
  // the life of the program.
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kWidth, kHeight, px24RGB);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = im->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // Three channels: a ramp over x (x = 5999 gives 5999 * 255 / 6000 = 254), a ramp over y,
        // and (x ^ y) >> 3 cut to a byte.
        row[3 * x] = uint8_t(x * 255 / kWidth);
        row[3 * x + 1] = uint8_t(y * 255 / kHeight);
        row[3 * x + 2] = uint8_t((x ^ y) >> 3);
      }
    }
    return im;
  }();
  return *image;
}

const std::vector<uint8_t>& BMPTestFile() {
  // Encoded once and shared by the decode and file-load benchmarks; 8 bits by 3 samples asks for a
  // 24-bit file.
  static const std::vector<uint8_t> bytes = [] {
    TMemoryStream s;
    TIOParamsVals p;
    p.fBitsPerSample = 8;
    p.fSamplesPerPixel = 3;
    bool aborted = false;
    TProgressRec progress;
    // Aborting points at a local flag that starts false; nothing here sets it.
    progress.Aborting = &aborted;
    WriteBMPStream(s, BMPTestImage(), p, progress);
    // A copy is written out only when the variable is set; the bytes returned are the same either
    // way.
    if (const char* path = std::getenv("GLASSMERE_BMP_BENCH_FILE"))
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.Data().data()),
                                                  std::streamsize(s.Data().size()));
    return s.Data();
  }();
  return bytes;
}

void BM_BMPDecode24Memory(benchmark::State& state) {
  const auto& bytes = BMPTestFile();
  for (auto _ : state) {
    // A new stream over the same bytes on each pass, so every decode starts at the first byte.
    TMemoryStream s(bytes.data(), bytes.size());
    TPxBitmap bmp;
    TIOParamsVals p;
    std::unique_ptr<TPxMask> mask;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    TBMPReadOptions options;
    options.SkipAlpha = true;
    ReadBMPStream(s, bmp, 0, p, progress, options, mask);
    benchmark::DoNotOptimize(bmp.ScanLine(0));
  }
  // Throughput counts the bytes of the encoded file.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_BMPDecode24Memory)->Unit(benchmark::kMillisecond);

void BM_BMPLoadFile24(benchmark::State& state) {
  const auto& bytes = BMPTestFile();
  const auto path = std::filesystem::temp_directory_path() / "glassmere_bmp_bench.bmp";
  // The file is written once, before timing, and removed after the loop; each pass loads it again
  // from disk.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  for (auto _ : state) {
    TPxBitmap bmp;
    TImageIO io(&bmp);
    io.LoadFromFile(path);
    benchmark::DoNotOptimize(bmp.ScanLine(0));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_BMPLoadFile24)->Unit(benchmark::kMillisecond);

void BM_BMPEncode24(benchmark::State& state) {
  const TPxBitmap& image = BMPTestImage();
  for (auto _ : state) {
    // Stream and params are made inside the loop, so each pass encodes into an empty stream.
    TMemoryStream s;
    TIOParamsVals p;
    p.fBitsPerSample = 8;
    p.fSamplesPerPixel = 3;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    WriteBMPStream(s, image, p, progress);
    benchmark::DoNotOptimize(s.Data().data());
  }
}
BENCHMARK(BM_BMPEncode24)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
