// CCITT fax decode and encode of a 4000 x 5000 text page (about 400 dpi
// A4): T.4 one-dimensional with byte-aligned ends of line (what fax
// programs write as "G3"), T.4 two-dimensional, and T.6 ("G4"), each as
// one strip decoded row by row as the TIFF reader does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/tiff/tiff_fax.h"

namespace glassmere {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 5000;
constexpr size_t kStride = (kWidth + 7) / 8;

void SetBlack(std::vector<uint8_t>& rows, int x, int y) {
  rows[kStride * size_t(y) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
}

// Lines of made-up glyphs (strokes three pixels wide in a 28 x 40 cell) with
// margins, paragraph gaps and a ruled table, as a scanned letter looks.
const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> rows(kStride * kHeight, 0xFF);
    std::minstd_rand rng(5);
    std::vector<std::vector<bool>> glyphs(80, std::vector<bool>(28 * 40, false));
    for (auto& glyph : glyphs) {
      for (int stroke = 0; stroke < 2 + int(rng() % 3); ++stroke) {
        const int x0 = 2 + int(rng() % 22), y0 = 4 + int(rng() % 32);
        const int x1 = 2 + int(rng() % 22), y1 = 4 + int(rng() % 32);
        for (int t = 0; t <= 64; ++t) {
          const int x = x0 + (x1 - x0) * t / 64, y = y0 + (y1 - y0) * t / 64;
          for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) glyph[size_t((y + dy - 1) * 28 + x + dx)] = true;
        }
      }
    }
    for (int line = 400; line < kHeight - 460; line += 60) {
      if (line / 60 % 11 == 0) continue;  // paragraph gap
      if (line >= 2500 && line < 3300) {  // a ruled table
        if ((line - 2500) % 120 == 0) {
          for (int y = line; y < line + 3; ++y)
            for (int x = 320; x < kWidth - 320; ++x) SetBlack(rows, x, y);
        }
        continue;
      }
      for (int left = 320; left + 28 < kWidth - 320; left += 32) {
        if (rng() % 7 == 0) continue;  // space between words
        const auto& glyph = glyphs[rng() % glyphs.size()];
        for (int y = 0; y < 40; ++y)
          for (int x = 0; x < 28; ++x)
            if (glyph[size_t(y * 28 + x)]) SetBlack(rows, left + x, line + y);
      }
    }
    return rows;
  }();
  return page;
}

// Compression code and T4Options of each benchmarked coding.
struct TCoding {
  int compression;
  uint32_t t4Options;
};
constexpr TCoding kG3{3, 4};
constexpr TCoding kG3TwoD{3, 5};
constexpr TCoding kG4{4, 0};

const std::vector<uint8_t>& Strip(TCoding coding) {
  static std::vector<uint8_t> strips[3];
  std::vector<uint8_t>& strip = strips[coding.compression == 4 ? 2 : (coding.t4Options & 1)];
  if (strip.empty()) strip = EncodeFaxStrip(Page().data(), kStride, kWidth, kHeight, coding.compression, coding.t4Options);
  return strip;
}

void DecodePage(benchmark::State& state, TCoding coding) {
  const std::vector<uint8_t>& strip = Strip(coding);
  std::vector<uint8_t> rows(kStride * kHeight);
  std::vector<uint8_t> ref(kStride);
  for (auto _ : state) {
    std::memset(ref.data(), 0xFF, kStride);
    size_t pos = 0;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = rows.data() + kStride * size_t(y);
      if (coding.compression == 3 && (coding.t4Options & 1) == 0) {
        pos = DecodeFax1DRow(row, strip.data(), strip.size(), 1, pos, kWidth);
      } else {
        pos = DecodeFax2DRow(row, strip.data(), strip.size(), coding.compression == 3, 1, pos, ref.data(), kWidth);
      }
    }
    benchmark::DoNotOptimize(rows.data());
  }
  if (rows != Page()) state.SkipWithError("the decoded page differs");
  state.counters["strip_bytes"] = double(strip.size());
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void EncodePage(benchmark::State& state, TCoding coding) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> strip = EncodeFaxStrip(Page().data(), kStride, kWidth, kHeight, coding.compression, coding.t4Options);
    bytes = strip.size();
    benchmark::DoNotOptimize(strip.data());
  }
  state.counters["strip_bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK_CAPTURE(DecodePage, g3_1d, kG3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePage, g3_2d, kG3TwoD)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePage, g4, kG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodePage, g3_1d, kG3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodePage, g4, kG4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
