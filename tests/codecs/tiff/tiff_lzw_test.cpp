// The TIFF LZW coder: the code widths of both forms, strings that cross a
// row, the failure it reports, and encoder round trips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/stream.h"
#include "codecs/lzw/tiff_lzw.h"

namespace glassmere {
namespace {

// Packs codes of the given widths, most (or least) significant bit first.
std::vector<uint8_t> Pack(const std::vector<std::pair<int, int>>& codes, bool msbFirst = true) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    if (msbFirst) {
      acc = (acc << width) | uint64_t(code);
      bits += width;
      while (bits >= 8) out.push_back(uint8_t(acc >> (bits -= 8)));
    } else {
      acc |= uint64_t(code) << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
  }
  if (bits > 0) out.push_back(msbFirst ? uint8_t(acc << (8 - bits)) : uint8_t(acc));
  return out;
}

// Every row of a strip, through the decoder's calling sequence.
struct TDecoded {
  std::vector<std::vector<uint8_t>> rows;
  bool failed = false;
  bool ranShort = false;
};

TDecoded DecodeRows(const std::vector<uint8_t>& data, int lineSize, int rows, int fillOrder = 1) {
  TDecoded r;
  void* id = nullptr;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* row = DecodeTIFFLZW(data.data(), int64_t(data.size()), lineSize, id, fillOrder);
    if (row == nullptr) {
      r.failed = true;
      break;
    }
    r.rows.emplace_back(row, row + lineSize);
  }
  r.ranShort = TIFFLZWRanShort(id);
  DecodeTIFFLZW(nullptr, 0, 0, id, fillOrder);
  EXPECT_EQ(id, nullptr);
  return r;
}

TEST(TiffLZW, ClearThenStringsDecodeAndRepeatTheTable) {
  const auto data = Pack({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}});
  const auto r = DecodeRows(data, 4, 1);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{65, 66, 65, 66}));
  EXPECT_FALSE(r.ranShort);
}

TEST(TiffLZW, CodesWidenOneCodeEarlyAt511) {
  // 254 literals after Clear assign codes 258..510; the next free code is
  // then 511, so the next code is already 10 bits wide.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  std::vector<uint8_t> expected;
  for (int i = 0; i < 254; ++i) {
    codes.push_back({i, 9});
    expected.push_back(uint8_t(i));
  }
  codes.push_back({254, 10});
  codes.push_back({257, 10});
  expected.push_back(254);
  const auto r = DecodeRows(Pack(codes), int(expected.size()), 1);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], expected);
  EXPECT_FALSE(r.ranShort);
}

TEST(TiffLZW, OldFormIsLeastSignificantBitFirstAndWidensOnTime) {
  // Old writers widen when the code no longer fits: 255 literals (codes up
  // to 511 assigned) still at 9 bits.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  std::vector<uint8_t> expected;
  for (int i = 0; i < 255; ++i) {
    codes.push_back({i, 9});
    expected.push_back(uint8_t(i));
  }
  codes.push_back({258, 10});  // "0, 1"
  codes.push_back({257, 10});
  expected.push_back(0);
  expected.push_back(1);
  const auto r = DecodeRows(Pack(codes, false), int(expected.size()), 1);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], expected);
}

TEST(TiffLZW, StringPastTheRowEndCarriesToTheNextRow) {
  const auto data = Pack({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {67, 9}, {257, 9}});
  const auto r = DecodeRows(data, 3, 2);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{65, 66, 65}));
  EXPECT_EQ(r.rows[1], (std::vector<uint8_t>{66, 67, 0}));  // End of information leaves 0
  EXPECT_TRUE(r.ranShort);
}

TEST(TiffLZW, UndefinedCodeAfterClearFailsAndUndefinedLaterEndsTheStrip) {
  EXPECT_TRUE(DecodeRows(Pack({{256, 9}, {300, 9}}), 2, 1).failed);
  const auto r = DecodeRows(Pack({{256, 9}, {65, 9}, {400, 9}, {66, 9}}), 2, 2);
  EXPECT_FALSE(r.failed);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{65, 0}));
  EXPECT_EQ(r.rows[1], (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(r.ranShort);
}

TEST(TiffLZW, FillOrderTwoReadsEachByteReversed) {
  auto data = Pack({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}});
  for (uint8_t& b : data) b = kReversedBits[b];
  const auto r = DecodeRows(data, 4, 1, 2);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{65, 66, 65, 66}));
}

// Round trips through the encoder: empty-ish, short, noise that fills the
// table many times, long runs.
TEST(TiffLZW, EncoderRoundTrips) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs = {{42}, {1, 2, 3, 1, 2, 3, 1, 2, 3}};
  std::vector<uint8_t> noise(200000);
  for (auto& b : noise) b = uint8_t(rng() % 7 == 0 ? rng() : 0);
  inputs.push_back(noise);
  inputs.push_back(std::vector<uint8_t>(300000, 0x55));
  std::vector<uint8_t> random(50000);
  for (auto& b : random) b = uint8_t(rng());
  inputs.push_back(random);
  for (const auto& in : inputs) {
    TMemoryStream s;
    const int64_t written = EncodeTIFFLZW(in.data(), int64_t(in.size()), s);
    EXPECT_EQ(written, int64_t(s.Data().size()));
    const auto r = DecodeRows(s.Data(), int(in.size()), 1);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], in);
    EXPECT_FALSE(r.ranShort) << in.size();
  }
}

}  // namespace
}  // namespace glassmere
