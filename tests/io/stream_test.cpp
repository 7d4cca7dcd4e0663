// The read buffer over a stream must behave exactly like the stream under it
// for any mix of reads and seeks, and the bounded byte reader must never
// leave its span.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/byte_reader.h"
#include "base/stream.h"

namespace glassmere {
namespace {

TEST(BufferedReadStream, RandomReadsAndSeeksMatchTheUnderlyingStream) {
  std::vector<uint8_t> data(50000);
  // Neighbouring bytes differ by 7 or 8. Bytes 256 apart differ by 1 because of the i >> 8 term. A
  // read from a wrong offset therefore shows as a mismatch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
  // plain is the reference. underlying is read only through the buffer, so after each step the two
  // positions and contents can be compared.
  TMemoryStream plain(data);
  TMemoryStream underlying(data);
  TBufferedReadStream buffered(underlying, 8192);
  // The fixed seed makes the same sequence of 2000 operations run every time.
  std::mt19937 random(42);
  std::vector<uint8_t> a(20000), b(20000);
  for (int step = 0; step < 2000; ++step) {
    const int op = int(random() % 4);
    if (op == 0) {
      // Targets reach up to 100 bytes past the end, so seeking beyond the data must give the same
      // result as the plain stream.
      const int64_t to = int64_t(random() % (data.size() + 100));
      EXPECT_EQ(plain.Seek(to, soBeginning), buffered.Seek(to, soBeginning));
    } else if (op == 1) {
      // Relative moves of -1500 to 1499 land both inside and outside the 8192-byte buffer,
      // including before its start.
      const int64_t by = int64_t(random() % 3000) - 1500;
      EXPECT_EQ(plain.Seek(by, soCurrent), buffered.Seek(by, soCurrent));
    } else {
      // Op 2 reads at most 63 bytes, usually served from the buffer. Op 3 reads up to 19999, more
      // than the buffer holds.
      const int64_t n = op == 2 ? int64_t(random() % 64) : int64_t(random() % 20000);
      const int64_t got = plain.Read(a.data(), n);
      ASSERT_EQ(got, buffered.Read(b.data(), n));
      // Only the first got bytes are compared, because a short read near the end leaves the rest
      // of each array as it was.
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin()));
    }
    ASSERT_EQ(plain.Position(), buffered.Position());
  }
}

TEST(BufferedReadStream, LeavesTheSourceAtTheLogicalPositionWhenDropped) {
  std::vector<uint8_t> data(100, 1);
  TMemoryStream source(data);
  {
    TBufferedReadStream buffered(source);
    uint8_t byte;
    buffered.Read(&byte, 1);
    buffered.Read(&byte, 1);
  }
  // The buffer may have read ahead past byte 2. Destroying it must still put the source back at
  // the logical position, 2.
  EXPECT_EQ(source.Position(), 2);
}

TEST(ByteReader, ReadingPastTheEndYieldsZerosAndSetsTheFlag) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  TByteReader reader(bytes);
  EXPECT_EQ(reader.U16BE(), 0x1234);
  EXPECT_FALSE(reader.RanShort());
  // Only one byte remains. The missing byte reads as zero, giving 0x0056, and RanShort turns true.
  EXPECT_EQ(reader.U16LE(), 0x0056);
  EXPECT_TRUE(reader.RanShort());
  uint8_t out[4] = {9, 9, 9, 9};
  // At the end, Read returns 0 and also zero-fills the output, which started as all 9s.
  EXPECT_EQ(reader.Read(out, 4), 0u);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  reader.Seek(1000);
  // A seek past the end is clamped to the span's length, 3.
  EXPECT_EQ(reader.Position(), 3u);
}

TEST(BitReaders, BothBitOrders) {
  const uint8_t bytes[] = {0b10110010, 0b01000001};
  TBitReaderMSB msb(bytes);
  // MSB first, 10110010 gives 101. The next seven bits are 10010 from the first byte and 01 from
  // the second, giving 1001001.
  EXPECT_EQ(msb.Bits(3), 0b101u);
  EXPECT_EQ(msb.Bits(7), 0b1001001u);
  TBitReaderLSB lsb(bytes);
  // LSB first, the low three bits 010 come first. The next seven are bits 3..7 of byte 0 (10110)
  // with bits 0..1 of byte 1 (01) above them, giving 0110110.
  EXPECT_EQ(lsb.Bits(3), 0b010u);
  EXPECT_EQ(lsb.Bits(7), 0b0110110u);
  // Six bits remain in byte 1 (010000). The three missing bits read as zero and set RanShort.
  EXPECT_EQ(lsb.Bits(9), 0b010000u);
  EXPECT_TRUE(lsb.RanShort());
}

}  // namespace
}  // namespace glassmere
