// The bitmap writer: its files read back by Pillow (and by our reader) give
// the written pixels and alpha, across bit counts, header versions,
// run-length coding and awkward sizes; the caller's image is not changed.
#include <gtest/gtest.h>

#include <fstream>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_test_util.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

struct TWriteCase {
  const char* name;
  int bitsPerSample;
  int samplesPerPixel;
  bool alpha;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  int colours;  // distinct colours in the test picture
};

// A picture of exactly `colours` colours (at most 256) or of many, with an
// alpha channel of mixed values when asked.
TPxBitmap Picture(int w, int h, int colours, bool alpha) {
  TPxBitmap bmp(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int k = (x * 7 + y * 13 + (x / 5) * 3) % std::max(colours, 1);
      TRGB c = colours > 256 ? MakeTRGB(uint8_t(x * 5), uint8_t(y * 3), uint8_t(x ^ y))
                             : MakeTRGB(uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 91));
      // Two colours: black and white, which a 1-bit file keeps whatever the
      // palette order (other two-colour palettes read back as black and white).
      if (colours == 2) c = k == 0 ? MakeTRGB(255, 255, 255) : TRGB{};
      bmp.SetPixel24(x, y, c);
    }
  }
  if (alpha) {
    TPxBitmap& a = bmp.AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.ScanLine(y)[x] = uint8_t((x * 31 + y * 17) % 256);
  }
  return bmp;
}

TRGBAImage MagickDecode(const std::string& path, int w, int h) {
  TRGBAImage out;
  const std::string raw = path + ".rgba";
  const std::string cmd = std::string(GLASSMERE_CONVERT) + " '" + path + "' -depth 8 'rgba:" + raw + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return out;
  std::ifstream f(raw, std::ios::binary);
  out.rgba.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (out.rgba.size() != size_t(w) * size_t(h) * 4) out.rgba.clear();
  out.width = w;
  out.height = h;
  return out;
}

std::vector<uint8_t> Write(const TPxBitmap& bmp, TIOParamsVals& p, bool& aborted) {
  TMemoryStream s;
  TProgressRec progress;
  progress.Aborting = &aborted;
  WriteBMPStream(s, bmp, p, progress);
  return s.Data();
}

TEST(BMPRoundTrip, PillowReadsWhatWeWrite) {
  GLASSMERE_REQUIRE_PILLOW();
  const std::vector<TWriteCase> cases = {
      {"1-bit", 1, 1, false, ioBMP_BM3, ioBMP_UNCOMPRESSED, 2},
      {"4-bit", 4, 1, false, ioBMP_BM3, ioBMP_UNCOMPRESSED, 16},
      {"4-bit rle", 4, 1, false, ioBMP_BM3, ioBMP_RLE, 16},
      {"8-bit", 8, 1, false, ioBMP_BM3, ioBMP_UNCOMPRESSED, 256},
      {"8-bit rle", 8, 1, false, ioBMP_BM3, ioBMP_RLE, 200},
      {"8-bit os2 v1", 8, 1, false, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 100},
      {"24-bit", 8, 3, false, ioBMP_BM3, ioBMP_UNCOMPRESSED, 1000},
      {"24-bit os2 v2", 8, 3, false, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 1000},
      {"24-bit os2 v1", 8, 3, false, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 1000},
      {"32-bit alpha", 8, 4, true, ioBMP_BM3, ioBMP_UNCOMPRESSED, 1000},
  };
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {39, 41}, {300, 2}};
  const fs::path dir = TempDir("bmp_roundtrip");
  std::vector<std::string> items;
  std::vector<TRGBAImage> expected;
  std::vector<std::string> names;
  for (const auto& c : cases) {
    for (auto [w, h] : sizes) {
      const std::string name = std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h);
      SCOPED_TRACE(name);
      const TPxBitmap source = Picture(w, h, c.colours, c.alpha);
      const TPxBitmap before(source);
      TIOParamsVals p;
      p.fBitsPerSample = c.bitsPerSample;
      p.fSamplesPerPixel = c.samplesPerPixel;
      p.fBMP_Version = c.version;
      p.fBMP_Compression = c.compression;
      p.fBMP_HandleTransparency = c.alpha;
      p.fDpiX = 96;
      p.fDpiY = 150;
      bool aborted = false;
      const std::vector<uint8_t> bytes = Write(source, p, aborted);
      ASSERT_FALSE(aborted);
      // The caller's image and alpha are untouched.
      EXPECT_EQ(ToRGBA(source).rgba, ToRGBA(before).rgba);

      // Our reader gives the pixels back, the alpha too when asked.
      TMemoryStream in(bytes.data(), bytes.size());
      TPxBitmap back;
      TIOParamsVals q;
      std::unique_ptr<TPxMask> mask;
      bool readAborted = false;
      TProgressRec progress;
      progress.Aborting = &readAborted;
      TBMPReadOptions options;
      options.SkipAlpha = !c.alpha;
      ReadBMPStream(in, back, 0, q, progress, options, mask);
      ASSERT_FALSE(readAborted);
      if (mask) back.AlphaChannel().CopyFromTPxMask(mask.get());
      const TRGBAImage want = ToRGBA(source);
      EXPECT_TRUE(Compare(ToRGBA(back), want, false).Equal());
      if (c.version != ioBMP_BMOS2V1) {
        EXPECT_EQ(q.fDpiX, 96);
        EXPECT_EQ(q.fDpiY, 150);
      }
      const fs::path file = dir / (std::to_string(items.size()) + ".bmp");
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  std::streamsize(bytes.size()));
      items.push_back(file.string());
      expected.push_back(want);
      names.push_back(name);
    }
  }
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(names[i]);
    TRGBAImage got = pillow[i];
    if (names[i].find("4-bit rle") != std::string::npos) {
      // Pillow 9.4 misreads 4-bit run-length data (its decode of the suite's
      // pal4rle.bmp differs from the suite's rendering); ImageMagick is the
      // independent reader here.
      if (std::string(GLASSMERE_CONVERT).empty()) continue;
      got = MagickDecode(items[i], expected[i].width, expected[i].height);
    }
    const bool alpha = names[i].find("alpha") != std::string::npos;
    // Pillow takes the fourth byte of a 32-bit bitmap with a 40-byte header
    // as padding; the alpha is checked from the file's rows below.
    if (alpha && !got.rgba.empty()) {
      std::ifstream f(items[i], std::ios::binary);
      std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const uint32_t offset = uint32_t(d[10] | d[11] << 8 | d[12] << 16 | uint32_t(d[13]) << 24);
      for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
          got.rgba[(size_t(y) * size_t(got.width) + size_t(x)) * 4 + 3] =
              d[offset + size_t(got.height - 1 - y) * size_t(got.width) * 4 + size_t(x) * 4 + 3];
    }
    const TCompare cmp = Compare(got, expected[i], alpha);
    EXPECT_TRUE(cmp.Equal()) << Describe(cmp);
  }
  fs::remove_all(dir);
}

TEST(BMPRoundTrip, ManyColoursThroughTheQuantizer) {
  // More colours than the palette holds: the quantizer's palette, every
  // pixel mapped to some entry, close to the original.
  const TPxBitmap source = Picture(40, 30, 5000, false);
  for (int bits : {4, 8}) {
    TIOParamsVals p;
    p.fBitsPerSample = bits;
    p.fSamplesPerPixel = 1;
    bool aborted = false;
    const auto bytes = Write(source, p, aborted);
    ASSERT_FALSE(aborted);
    TMemoryStream in(bytes.data(), bytes.size());
    TPxBitmap back;
    TIOParamsVals q;
    std::unique_ptr<TPxMask> mask;
    bool readAborted = false;
    TProgressRec progress;
    progress.Aborting = &readAborted;
    TBMPReadOptions options;
    options.SkipAlpha = true;
    ReadBMPStream(in, back, 0, q, progress, options, mask);
    ASSERT_FALSE(readAborted);
    EXPECT_EQ(q.fColorMapCount, 1 << bits);
    int64_t error = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const TRGB a = source.Pixel24(x, y), b = back.Pixel24(x, y);
        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    EXPECT_LT(error / (40 * 30 * 3), bits == 8 ? 12 : 40) << bits << "-bit mean error";
  }
}

}  // namespace
}  // namespace glassmere::testing
