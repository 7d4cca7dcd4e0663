// GIF LZW decode and encode, and whole-file GIF decode and encode, of a
// 4000 x 4000 256-colour image. With GLASSMERE_GIF_BENCH_FILE set, the
// encoded test file is also written there, so that other programs can be
// timed on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

constexpr int kSide = 4000;

// A dithered photo-like palette image: smooth gradients over a 256-entry
// palette with a little noise, as a quantized photograph looks.
const TPxBitmap& PaletteImage() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kSide, kSide, px8p);
    for (int i = 0; i < 256; ++i) im->SetPaletteColor(i, MakeTRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
    im->SetPaletteUsed(256);
    std::minstd_rand rng(11);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = im->ScanLine(y);
      for (int x = 0; x < kSide; ++x) {
        const int base = (x * 160 / kSide + y * 96 / kSide + ((x / 50 + y / 70) % 3) * 5);
        row[x] = uint8_t(base + (rng() % 4 == 0 ? int(rng() % 3) : 0));
      }
    }
    return im;
  }();
  return *image;
}

const TPxBitmap& TrueColourImage() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(PaletteImage());
    im->SetPixelFormat(px24RGB);
    return im;
  }();
  return *image;
}

// A noisy photograph in true colour, far more than 256 colours: smooth
// gradients in every channel plus noise of a few levels, so that the
// quantizer's neural network learns the palette and maps millions of
// distinct colours.
const TPxBitmap& NoisyPhoto() {
  static const std::unique_ptr<TPxBitmap> image = [] {
    auto im = std::make_unique<TPxBitmap>(kSide, kSide, px24RGB);
    std::minstd_rand rng(5);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = im->ScanLine(y);
      for (int x = 0; x < kSide; ++x) {
        const int base[3] = {170 - 90 * x / kSide * y / kSide, 40 + 170 * y / kSide, 30 + 190 * x / kSide};
        for (int k = 0; k < 3; ++k) row[x * 3 + k] = uint8_t(base[k] + int(rng() % 13) - 6);
      }
    }
    return im;
  }();
  return *image;
}

const std::vector<uint8_t>& Indexes() {
  static const std::vector<uint8_t> idx = [] {
    std::vector<uint8_t> v(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) std::memcpy(v.data() + size_t(y) * kSide, PaletteImage().ScanLine(y), kSide);
    return v;
  }();
  return idx;
}

const std::vector<uint8_t>& LzwSection() {
  static const std::vector<uint8_t> data = [] {
    TMemoryStream s;
    EncodeGIFLZW(s, kSide, kSide, false, Indexes().data(), 8);
    return s.Data();
  }();
  return data;
}

const std::vector<uint8_t>& GifFile() {
  static const std::vector<uint8_t> bytes = [] {
    TPxBitmap copy(PaletteImage());
    TImageIO io(&copy);
    io.Params().fBitsPerSample = 8;
    TMemoryStream out;
    io.SaveToStreamGIF(out);
    if (const char* path = std::getenv("GLASSMERE_GIF_BENCH_FILE")) {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(out.Data().data()), std::streamsize(out.Data().size()));
    }
    return out.Data();
  }();
  return bytes;
}

void SetPixelRate(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_GifLzwDecode(benchmark::State& state) {
  TMemoryStream s(LzwSection());
  std::vector<uint8_t> out(size_t(kSide) * kSide);
  for (auto _ : state) {
    s.SetPosition(0);
    DecodeGIFLZW(s, kSide, kSide, state.range(0) != 0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetPixelRate(state);
  state.counters["compressed_bytes"] = double(LzwSection().size());
}
BENCHMARK(BM_GifLzwDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GifLzwEncode(benchmark::State& state) {
  for (auto _ : state) {
    TMemoryStream s;
    EncodeGIFLZW(s, kSide, kSide, false, Indexes().data(), 8);
    benchmark::DoNotOptimize(s.Data().data());
  }
  SetPixelRate(state);
}
BENCHMARK(BM_GifLzwEncode)->Unit(benchmark::kMillisecond);

// Whole file to the image buffer: px24RGB (the default) or px8p.
void BM_GifFileDecode(benchmark::State& state) {
  TMemoryStream s(GifFile());
  TPxBitmap image;
  TImageIO io(&image);
  io.Params().IsNativePixelFormat = state.range(0) != 0;
  for (auto _ : state) {
    s.SetPosition(0);
    io.LoadFromStreamGIF(s);
    if (io.fAborting) state.SkipWithError("load failed");
  }
  SetPixelRate(state);
}
BENCHMARK(BM_GifFileDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Whole file from a px8p image (0), from a px24RGB image of the same 256
// colours (1, exact palette through the quantizer) and from a noisy
// true-colour photograph (2, neural network).
void BM_GifFileEncode(benchmark::State& state) {
  TPxBitmap copy(state.range(0) == 2 ? NoisyPhoto() : state.range(0) == 1 ? TrueColourImage() : PaletteImage());
  TImageIO io(&copy);
  io.Params().fBitsPerSample = 8;
  for (auto _ : state) {
    TMemoryStream out;
    io.SaveToStreamGIF(out);
    if (io.fAborting) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.Data().data());
  }
  SetPixelRate(state);
}
BENCHMARK(BM_GifFileEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glassmere
