/*
 * Checks MakeDeflateSegmentOpen on raw deflate streams compressed by libdeflate at levels 0 to 9
 * and in three sizes. Two segments are opened, then joined with a third left as it is, and zlib
 * must inflate the whole join to the three inputs in order, ending exactly where the last segment
 * ends. Random bytes, a ramp and a near-periodic pattern make the deflater use different block
 * kinds. Malformed and empty input must be rejected.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "codecs/png/png_idat.h"

namespace glassmere {
namespace {

// The output is raw deflate with no zlib header, matching the -15 window bits used to inflate it.
// The buffer is sized by the compression bound, then cut to the real length.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Mixed content: runs, repeats and noise, so that the deflater makes stored,
// fixed and dynamic blocks over the levels.
std::vector<uint8_t> Sample(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    // The content changes every 70000 bytes, so only the 400000-byte samples pass through all
    // three phases.
    const size_t phase = (i / 70000) % 3;
    data[i] = phase == 0 ? uint8_t(rng()) : phase == 1 ? uint8_t(i / 300) : uint8_t((i % 17) * 9 + (rng() & 1));
  }
  return data;
}

// Joined segments inflate (by zlib, not our code) to the joined data.
TEST(PngIdat, OpenedSegmentsJoinIntoOneStream) {
  for (int level = 0; level <= 9; ++level) {
    for (size_t size : {size_t(1), size_t(1000), size_t(400000)}) {
      // Different seeds and sizes (size and size+7) keep the segments distinct, so a wrong join
      // order or a lost segment would show.
      const std::vector<uint8_t> a = Sample(size, 1), b = Sample(size + 7, 2), c = Sample(333, 3);
      std::vector<uint8_t> stream, sa = Deflate(a, level), sb = Deflate(b, level);
      ASSERT_TRUE(MakeDeflateSegmentOpen(sa)) << level << " " << size;
      ASSERT_TRUE(MakeDeflateSegmentOpen(sb)) << level << " " << size;
      // The last segment stays unopened, so its final block ends the joined stream.
      std::vector<uint8_t> sc = Deflate(c, level);
      for (const std::vector<uint8_t>* s : {&sa, &sb, &sc}) stream.insert(stream.end(), s->begin(), s->end());

      std::vector<uint8_t> expected = a;
      expected.insert(expected.end(), b.begin(), b.end());
      expected.insert(expected.end(), c.begin(), c.end());
      // Spare room of 16 bytes lets any extra output appear as a length mismatch instead of a
      // buffer error.
      std::vector<uint8_t> out(expected.size() + 16);
      z_stream z{};
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      z.next_in = stream.data();
      z.avail_in = uInt(stream.size());
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      const int result = inflate(&z, Z_FINISH);
      const size_t produced = out.size() - z.avail_out;
      inflateEnd(&z);
      EXPECT_EQ(result, Z_STREAM_END) << level << " " << size;
      EXPECT_EQ(z.avail_in, 0u) << "the stream ends where the last segment does";
      out.resize(produced);
      EXPECT_EQ(out, expected) << level << " " << size;
    }
  }
}

TEST(PngIdat, GarbageIsNotOpened) {
  std::vector<uint8_t> bad = {0xFF, 0xFF, 0xFF};  // block type 3 does not exist
  EXPECT_FALSE(MakeDeflateSegmentOpen(bad));
  std::vector<uint8_t> empty;
  // An empty segment has no block to open and must be rejected.
  EXPECT_FALSE(MakeDeflateSegmentOpen(empty));
}

}  // namespace
}  // namespace glassmere
