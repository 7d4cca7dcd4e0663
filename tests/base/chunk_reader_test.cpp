// The chunked stream reader against the bytes it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/chunk_reader.h"
#include "base/stream.h"

namespace glassmere {
namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
  return bytes;
}

// A stream that claims more bytes than it gives: its reads stop at `gives`.
class TShortStream : public TMemoryStream {
 public:
  TShortStream(std::vector<uint8_t> data, int64_t gives) : TMemoryStream(std::move(data)), gives_(gives) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t allowed = std::max<int64_t>(0, std::min(count, gives_ - Position()));
    return TMemoryStream::Read(buffer, allowed);
  }

 private:
  int64_t gives_;
};

TEST(ChunkReader, TakesU8AndReadsCrossTheChunkJoinsInOrder) {
  const std::vector<uint8_t> source = Pattern(3 * (size_t(1) << 20) + 777);
  TMemoryStream stream(source);
  stream.SetPosition(5);
  TChunkReader reader(stream);
  std::vector<uint8_t> got(source.begin(), source.begin() + 5);
  // Pieces of odd sizes, one larger than a chunk, so that every kind of call
  // meets a join.
  const size_t sizes[] = {1, 3000, 65537, (size_t(1) << 20) + 19, 7};
  for (size_t i = 0; reader.Remaining() > 0; ++i) {
    EXPECT_EQ(reader.Remaining(), source.size() - got.size());
    switch (i % 3) {
      case 0: {
        const auto bytes = reader.Take(sizes[i % 5]);
        got.insert(got.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1:
        got.push_back(reader.U8());
        break;
      default: {
        std::vector<uint8_t> piece(std::min<size_t>(sizes[i % 5], size_t(reader.Remaining())));
        EXPECT_EQ(reader.Read(piece.data(), piece.size()), piece.size());
        got.insert(got.end(), piece.begin(), piece.end());
      }
    }
  }
  EXPECT_TRUE(got == source);
  EXPECT_EQ(reader.U8(), 0);
  EXPECT_TRUE(reader.Take(10).empty());
}

TEST(ChunkReader, AStreamThatEndsBeforeItsSizeEndsTheData) {
  const std::vector<uint8_t> source = Pattern(size_t(3) << 20);
  TShortStream stream(source, int64_t(1) << 20 | 100);
  TChunkReader reader(stream);
  EXPECT_EQ(reader.Remaining(), source.size());
  const auto first = reader.Take(size_t(1) << 20);
  ASSERT_EQ(first.size(), size_t(1) << 20);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), source.begin()));
  // The next read meets the stream's real end: 100 bytes, then zeros.
  uint8_t rest[300];
  EXPECT_EQ(reader.Read(rest, sizeof rest), 100u);
  EXPECT_TRUE(std::equal(rest, rest + 100, source.begin() + (1 << 20)));
  EXPECT_TRUE(std::all_of(rest + 100, rest + 300, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
}  // namespace glassmere
