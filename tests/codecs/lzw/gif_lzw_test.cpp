// The GIF LZW coder: round trips at every table size, the stream layout the
// encoder writes, and the decoder's behaviour on hand-made code streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/lzw/gif_lzw.h"
#include "base/stream.h"

namespace glassmere {
namespace {

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int height, int width, bool interlaced,
                            int bits) {
  TMemoryStream s;
  EncodeGIFLZW(s, height, width, interlaced, pixels.data(), bits);
  return s.Data();
}

struct TDecoded {
  std::vector<uint8_t> pixels;
  int64_t endPosition = 0;
};

// Decodes `data` placed after a 3-byte prefix, so that "back at the start"
// and "at the beginning of the stream" differ.
TDecoded Decode(const std::vector<uint8_t>& data, int height, int width, bool interlaced) {
  const uint8_t prefix[3] = {0xAA, 0xBB, 0xCC};
  TMemoryStream s;
  s.Write(prefix, 3);
  s.Write(data.data(), int64_t(data.size()));
  s.SetPosition(3);
  TDecoded d;
  d.pixels.assign(size_t(width) * size_t(height), 0xEE);
  DecodeGIFLZW(s, height, width, interlaced, d.pixels.data());
  d.endPosition = s.Position() - 3;
  return d;
}

// The sub-block lengths of a data section that starts with the code size
// byte; the terminator is not listed.
std::vector<int> SubBlockLengths(const std::vector<uint8_t>& data) {
  std::vector<int> lengths;
  size_t i = 1;
  while (i < data.size() && data[i] != 0) {
    lengths.push_back(data[i]);
    i += size_t(data[i]) + 1;
  }
  EXPECT_EQ(i + 1, data.size()) << "terminator must be the last byte";
  return lengths;
}

// Writes codes least-significant bit first at the width the decoder expects,
// following the decoder's table growth (every code after the first one that
// follows a clear adds an entry).
class TCodeWriter {
 public:
  explicit TCodeWriter(int minCodeSize) : m_(minCodeSize) { Reset(); }

  void Put(uint32_t code) {
    PutBits(code, width_);
    const uint32_t clear = 1u << m_;
    if (code == clear) {
      Reset();
      return;
    }
    if (afterClear_) {
      afterClear_ = false;
      return;
    }
    if (next_ < 4096) {
      ++next_;
      if (next_ >= (1u << width_) && width_ < 12) ++width_;
    }
  }
  uint32_t NextFree() const { return next_; }

  // Code size byte, the codes in sub-blocks of up to 255 bytes, terminator.
  std::vector<uint8_t> Section() const {
    std::vector<uint8_t> bytes = bytes_;
    if (bits_ > 0) bytes.push_back(uint8_t(acc_));
    std::vector<uint8_t> out = {uint8_t(m_)};
    for (size_t i = 0; i < bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - i);
      out.push_back(uint8_t(n));
      out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
  }

 private:
  void Reset() {
    width_ = m_ + 1;
    next_ = (1u << m_) + 2;
    afterClear_ = true;
  }
  void PutBits(uint32_t code, int n) {
    acc_ |= uint64_t(code) << bits_;
    bits_ += n;
    while (bits_ >= 8) {
      bytes_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  int m_;
  int width_ = 0;
  uint32_t next_ = 0;
  bool afterClear_ = true;
  uint64_t acc_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> bytes_;
};

enum TPattern { kNoise, kFlat, kGradient, kStripes };

std::vector<uint8_t> MakePixels(TPattern pattern, int width, int height, int bits, uint32_t seed) {
  const int colours = 1 << bits;
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 0;
      switch (pattern) {
        case kNoise: v = int(rng() % uint32_t(colours)); break;
        case kFlat: v = colours - 1; break;
        case kGradient: v = (x / 7 + y / 3) % colours; break;
        case kStripes: v = (rng() % 50 == 0) ? int(rng() % uint32_t(colours)) : (y / 5) % colours; break;
      }
      p[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  }
  return p;
}

// Every palette depth, with images that fill the 4096-entry table many times
// (noise), build strings of thousands of bytes (flat) and mix both, stored
// top-down and interlaced.
TEST(GifLzw, RoundTripAtEveryTableSize) {
  struct TSize {
    int width, height;
  };
  const TSize sizes[] = {{1, 1}, {3, 2}, {39, 41}, {257, 129}, {600, 400}};
  for (int bits = 1; bits <= 8; ++bits) {
    for (TPattern pattern : {kNoise, kFlat, kGradient, kStripes}) {
      for (const TSize& size : sizes) {
        for (bool interlaced : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "bits " << bits << " pattern " << pattern << " size "
                                            << size.width << "x" << size.height << " interlaced "
                                            << interlaced);
          const auto pixels = MakePixels(pattern, size.width, size.height, bits, uint32_t(bits * 31 + pattern));
          const auto data = Encode(pixels, size.height, size.width, interlaced, bits);
          ASSERT_EQ(data[0], std::max(bits, 2));
          const TDecoded d = Decode(data, size.height, size.width, interlaced);
          EXPECT_EQ(d.endPosition, int64_t(data.size()));
          ASSERT_EQ(d.pixels, pixels);
        }
      }
    }
  }
}

// The number of clear codes proves the table filled several times; the
// decoder then sees each clear exactly where its table is full.
TEST(GifLzw, NoiseRefillsTheTableAndDecodesExactly) {
  const int width = 1000, height = 700;
  const auto pixels = MakePixels(kNoise, width, height, 8, 7);
  const auto data = Encode(pixels, height, width, false, 8);
  // 700000 pixels of noise need about 650000 codes: the 3838 free codes of a
  // table are used up well over a hundred times.
  EXPECT_GT(data.size(), size_t(700000));
  const TDecoded d = Decode(data, height, width, false);
  EXPECT_EQ(d.endPosition, int64_t(data.size()));
  EXPECT_EQ(d.pixels, pixels);
}

TEST(GifLzw, CodeSizesAndFirstCodes) {
  // 1-bit palette: code size 2, first code (clear = 4) 3 bits wide.
  auto one = Encode({0, 1, 1, 0}, 2, 2, false, 1);
  EXPECT_EQ(one[0], 2);
  EXPECT_EQ(one[2] & 0x7, 4);
  // 8-bit palette: code size 8, clear 256 then the first pixel 9 bits wide,
  // the end code 257 last.
  auto eight = Encode({200}, 1, 1, false, 8);
  ASSERT_EQ(eight, (std::vector<uint8_t>{8, 4, 0x00, 0x91, 0x05, 0x04, 0}));
  // clear 256 | 200 << 9 | end 257 << 18 = 0x04059100, least significant first.
}

TEST(GifLzw, SubBlocksOf254Bytes) {
  const auto pixels = MakePixels(kNoise, 100, 100, 8, 3);
  const auto data = Encode(pixels, 100, 100, false, 8);
  const auto lengths = SubBlockLengths(data);
  ASSERT_GE(lengths.size(), size_t(3));
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 254) << "sub-block " << i;
  EXPECT_GT(lengths.back(), 0);
  EXPECT_LT(lengths.back(), 254);
}

TEST(GifLzw, InterlacedRowOrder) {
  struct TCase {
    int height;
    std::vector<int> order;
  };
  const TCase cases[] = {{1, {0}},
                         {3, {0, 2, 1}},
                         {5, {0, 4, 2, 1, 3}},
                         {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}};
  for (const TCase& c : cases) {
    std::vector<int> visited;
    ForEachStoredRow(c.height, true, [&](int y) { visited.push_back(y); });
    EXPECT_EQ(visited, c.order) << "height " << c.height;
    // The encoder stores rows in that order: decoding the data as top-down
    // rows shows them permuted.
    const int width = 3;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < c.height; ++y) pixels.insert(pixels.end(), width, uint8_t(y));
    const auto data = Encode(pixels, c.height, width, true, 4);
    const TDecoded d = Decode(data, c.height, width, false);
    for (int i = 0; i < c.height; ++i) EXPECT_EQ(d.pixels[size_t(i * width)], c.order[size_t(i)]);
  }
}

TEST(GifLzw, InvalidCodeSizeLeavesTheStreamOnIt) {
  for (uint8_t m : {0, 1, 10, 12}) {
    const std::vector<uint8_t> data = {m, 2, 0x4C, 0x01, 0};
    const TDecoded d = Decode(data, 2, 2, false);
    EXPECT_EQ(d.endPosition, 0) << int(m);
    EXPECT_EQ(d.pixels, std::vector<uint8_t>(4, 0)) << int(m);
  }
}

// Hand-made code streams with minimum code size 2: clear 4, end 5.
TEST(GifLzw, DecoderCases) {
  struct TCase {
    const char* name;
    std::vector<uint32_t> codes;
    bool valid;
    std::vector<uint8_t> pixels;  // 2 x 3 image
  };
  const TCase cases[] = {
      // Code 6 is the entry being defined: "1" followed by its own first byte.
      {"KwKwK", {4, 1, 6, 5}, true, {1, 1, 1, 0, 0, 0}},
      {"strings", {4, 2, 3, 6, 7, 5}, true, {2, 3, 2, 3, 3, 2}},
      {"no clear first", {3, 0, 6, 5}, true, {3, 0, 3, 0, 0, 0}},
      {"first code after clear too high reads as 0", {4, 7, 1, 5}, true, {0, 1, 0, 0, 0, 0}},
      {"code above next free", {4, 1, 2, 3, 9, 0, 0, 5}, false, {1, 2, 3, 0, 0, 0}},
      {"end right after clear with data left", {4, 1, 4, 5, 0, 0, 0, 0, 0, 0}, false, {1, 0, 0, 0, 0, 0}},
      {"data beyond the image is dropped", {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5}, true, {1, 1, 1, 1, 1, 1}},
      {"data ends before the end code", {4, 3, 2}, true, {3, 2, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    TCodeWriter w(2);
    for (uint32_t code : c.codes) w.Put(code);
    const auto section = w.Section();
    const TDecoded d = Decode(section, 2, 3, false);
    EXPECT_EQ(d.endPosition, c.valid ? int64_t(section.size()) : 0) << c.name;
    EXPECT_EQ(d.pixels, c.pixels) << c.name;
  }
}

// A full table stays in use until a clear code comes: codes after it decode
// with the entries it holds (a deferred clear).
TEST(GifLzw, FullTableWithoutClearKeepsDecoding) {
  TCodeWriter w(2);
  w.Put(4);
  while (w.NextFree() < 4096) w.Put(1);
  // Every entry is "1 1" (a literal 1 followed by a 1); 4095 is the last.
  for (uint32_t code : {2u, 3u, 4095u, 2u}) w.Put(code);
  w.Put(4);  // the late clear, then a fresh table
  for (uint32_t code : {3u, 3u, 6u, 5u}) w.Put(code);
  const auto section = w.Section();
  std::vector<uint8_t> expected(4091, 1);  // one code per entry 6 .. 4095, and the first
  for (uint8_t v : {2, 3, 1, 1, 2, 3, 3, 3, 3}) expected.push_back(v);
  expected.resize(expected.size() + 10, 0);
  const TDecoded d = Decode(section, 1, int(expected.size()), false);
  EXPECT_EQ(d.endPosition, int64_t(section.size()));
  EXPECT_EQ(d.pixels, expected);
}

TEST(GifLzw, TruncatedStreamKeepsPixelsAndEndsAfterWhatWasRead) {
  const auto pixels = MakePixels(kGradient, 64, 64, 8, 1);
  auto data = Encode(pixels, 64, 64, false, 8);
  data.resize(data.size() / 2);  // inside a sub-block, no terminator
  const TDecoded d = Decode(data, 64, 64, false);
  EXPECT_EQ(d.endPosition, int64_t(data.size()));
  size_t same = 0;
  while (same < pixels.size() && d.pixels[same] == pixels[same]) ++same;
  EXPECT_GT(same, size_t(64));
  EXPECT_LT(same, pixels.size());
  // Pixels after the decoded part are 0, not left over.
  EXPECT_EQ(std::count(d.pixels.begin(), d.pixels.end(), 0xEE), 0);
  EXPECT_NE(pixels.back(), 0);
  EXPECT_EQ(d.pixels.back(), 0);
}

TEST(GifLzw, RowsBeyondHeightAreDropped) {
  const auto pixels = MakePixels(kNoise, 20, 30, 8, 5);
  const auto data = Encode(pixels, 30, 20, false, 8);
  const TDecoded d = Decode(data, 10, 20, false);
  EXPECT_EQ(d.endPosition, int64_t(data.size()));
  EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), pixels.begin()));
}

TEST(GifLzw, EmptyImageAndNoData) {
  const auto data = Encode({}, 0, 0, false, 8);
  EXPECT_EQ(SubBlockLengths(data).size(), size_t(1));
  const TDecoded d = Decode(data, 0, 0, false);
  EXPECT_EQ(d.endPosition, int64_t(data.size()));
  // A section with no sub-blocks: nothing decoded, stream after the terminator.
  const TDecoded none = Decode({8, 0}, 2, 2, false);
  EXPECT_EQ(none.endPosition, 2);
  EXPECT_EQ(none.pixels, std::vector<uint8_t>(4, 0));
}

}  // namespace
}  // namespace glassmere
