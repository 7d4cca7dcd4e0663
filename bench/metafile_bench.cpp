// Metafile import of a chart of about 3000 records at its own size (both
// passes: the drawing and the key-colour pass). With
// GLASSMERE_METAFILE_BENCH_FILE naming a WMF or EMF file, that file is
// timed too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/io/metafile/chart_fixtures.h"
#include "../tests/support/file_bytes.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

using namespace test_support;

// 600 bars (brush, select, rectangle, delete), 200 polylines of 40 points,
// 200 labels: about 3000 records on a 200 x 150 mm frame.
const std::vector<uint8_t>& ChartOf3000Records() {
  static const std::vector<uint8_t> bytes = [] {
    TEmfBuilder emf(20000, 15000, 400, 100);
    emf.Record(17, {8});
    emf.Record(9, {6000, 4000});
    emf.Record(11, {800, 600});
    for (int i = 0; i < 600; ++i) {
      emf.Brush(1, Rgb(uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)));
      emf.Select(1);
      emf.Rectangle(i * 10, 4000 - (i * 37) % 3000, i * 10 + 8, 4000);
      emf.Record(40, {1});
    }
    emf.Pen(2, Rgb(200, 0, 0), 0, 10);
    emf.Select(2);
    for (int line = 0; line < 200; ++line) {
      std::vector<int64_t> fields = {0, 0, 0, 0, 40};
      for (int p = 0; p < 40; ++p) fields.push_back(p * 150 | (((line * 17 + p * 53) % 4000) << 16));
      emf.Record(87, fields);
    }
    EmfFont(emf, 3, -60, 400, "Sans");
    emf.Select(3);
    for (int i = 0; i < 200; ++i) EmfText(emf, (i % 20) * 300, 100 + (i / 20) * 380, "Label " + std::to_string(i));
    return emf.Finish();
  }();
  return bytes;
}

void ImportBytes(benchmark::State& state, const std::vector<uint8_t>& bytes, int fileType) {
  for (auto _ : state) {
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    TMemoryStream stream(bytes.data(), bytes.size());
    io.LoadFromStreamOfType(fileType, stream);
    if (io.fAborting) state.SkipWithError(io.Failure().Message.c_str());
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void BM_MetafileChartImport(benchmark::State& state) { ImportBytes(state, ChartOf3000Records(), ftEMF); }
BENCHMARK(BM_MetafileChartImport)->Unit(benchmark::kMillisecond);

void BM_MetafileFileImport(benchmark::State& state) {
  const char* path = std::getenv("GLASSMERE_METAFILE_BENCH_FILE");
  if (path == nullptr) {
    state.SkipWithError("set GLASSMERE_METAFILE_BENCH_FILE to time a file");
    return;
  }
  const std::string name(path);
  const bool enhanced = name.size() > 4 && (name.substr(name.size() - 4) == ".emf" || name.substr(name.size() - 4) == ".EMF");
  ImportBytes(state, ReadFileBytes(path), enhanced ? ftEMF : ftWMF);
}
BENCHMARK(BM_MetafileFileImport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
