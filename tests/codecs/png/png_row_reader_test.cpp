// PNG files built here byte by byte, with every filter type and the image
// data split over odd-sized IDAT chunks, so that the reader's own inflating,
// unfiltering and expanding are checked against pixels the test chose.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/stream.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

using TBytes = std::vector<uint8_t>;

// Writes the value most significant byte first, as PNG stores its integers: 13 becomes 00 00 00
// 0D.
void PutBE32(TBytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Emits length, type, data, CRC. The CRC covers the four type bytes and the data but not the
// length, which is why `body` is built on its own. With goodCrc false, only the lowest bit of the
// stored CRC is flipped, so the chunk fails any CRC check.
void PutChunk(TBytes& out, const char* type, const TBytes& data, bool goodCrc = true) {
  PutBE32(out, uint32_t(data.size()));
  TBytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
  PutBE32(out, goodCrc ? crc : crc ^ 1);
}

struct TLayout {
  const char* name;
  int colorType;
  int depth;
  int channels;
  TBytes trns;  // tRNS chunk data, empty for none
};

// The value a PNG filter subtracts. Type 1 uses the left byte, 2 the byte above, 3 the floor of
// their mean and 4 the Paeth choice; 0 and every other type predict 0. Paeth ties favour left,
// then above: left 10, above 20 and aboveLeft 15 give p 15, pa 5, pb 5 and pc 0, so aboveLeft
// wins.
int Predict(int filter, int left, int above, int aboveLeft) {
  switch (filter) {
    case 1: return left;
    case 2: return above;
    case 3: return (left + above) / 2;
    case 4: {
      const int p = left + above - aboveLeft;
      const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - aboveLeft);
      return pa <= pb && pa <= pc ? left : pb <= pc ? above : aboveLeft;
    }
    default: return 0;
  }
}

// Row y uses filter y % 5 (or `badFilter` on row 3 when given).
TBytes FilteredRows(const std::vector<TBytes>& rows, size_t bpp, int badFilter) {
  TBytes out;
  // The row before the first counts as all zeros, as PNG defines it.
  TBytes above(rows[0].size(), 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    const int filter = int(y % 5);
    // Only the stored type byte takes badFilter. The bytes are still predicted with y % 5, so rows
    // 0 to 2 stay decodable and the damage starts at row 3.
    out.push_back(uint8_t(badFilter >= 0 && y == 3 ? badFilter : filter));
    for (size_t i = 0; i < rows[y].size(); ++i) {
      // Bytes left of the first pixel count as 0. bpp is whole bytes per pixel (6 for rgb16), so
      // Sub and Paeth look one pixel back.
      const int left = i >= bpp ? rows[y][i - bpp] : 0;
      const int aboveLeft = i >= bpp ? above[i - bpp] : 0;
      // The cast takes the difference modulo 256: 3 minus a prediction of 10 is stored as 249.
      out.push_back(uint8_t(rows[y][i] - Predict(filter, left, above[i], aboveLeft)));
    }
    // Predictions use the unfiltered bytes of the row above, so the original row is kept, not the
    // output.
    above = rows[y];
  }
  return out;
}

struct TFileOptions {
  int badFilter = -1;
  bool badIdatCrc = false;
  bool badAdler = false;
  size_t dropRows = 0;  // rows left out of the compressed data
};

// Writes the signature, IHDR, PLTE for palette layouts, tRNS when given, five IDAT chunks, tEXt
// and IEND, in that order.
TBytes BuildPng(const TLayout& layout, const std::vector<TBytes>& rows, int width, const TFileOptions& options = {}) {
  TBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TBytes header;
  PutBE32(header, uint32_t(width));
  // The height counts every row, dropped ones too, so with dropRows the header promises more rows
  // than the data holds.
  PutBE32(header, uint32_t(rows.size()));
  header.insert(header.end(), {uint8_t(layout.depth), uint8_t(layout.colorType), 0, 0, 0});
  PutChunk(file, "IHDR", header);
  if (layout.colorType == 3) {
    TBytes palette;
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    PutChunk(file, "PLTE", palette);
  }
  if (!layout.trns.empty()) PutChunk(file, "tRNS", layout.trns);
  const size_t bpp = size_t(layout.channels * layout.depth / 8);
  const std::vector<TBytes> kept(rows.begin(), rows.end() - ptrdiff_t(options.dropRows));
  const TBytes raw = FilteredRows(kept, bpp, options.badFilter);
  uLongf size = compressBound(uLong(raw.size()));
  TBytes packed(size);
  compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6);
  packed.resize(size);
  // The last byte is part of the zlib stream's Adler-32 trailer. Flipping it leaves the deflate
  // data intact: every row inflates, and only the checksum fails.
  if (options.badAdler) packed.back() ^= 0x55;
  // Odd pieces, and an empty chunk, so that data crosses chunk boundaries.
  const size_t cuts[] = {1, 8, packed.size() / 2, packed.size()};
  size_t from = 0;
  // The pieces are [0,1), [1,8), [8,n/2) and [n/2,n) of the n packed bytes, so even the two-byte
  // zlib header is split over two chunks.
  for (size_t cut : cuts) {
    const size_t to = std::min(cut, packed.size());
    PutChunk(file, "IDAT", TBytes(packed.begin() + ptrdiff_t(from), packed.begin() + ptrdiff_t(to)),
             !(options.badIdatCrc && from == 0));
    // An empty IDAT follows the second piece, and the reader has to pass over it.
    if (from == 1) PutChunk(file, "IDAT", {});
    from = to;
  }
  // An ancillary chunk (key k, value v) after the image data, to be skipped.
  PutChunk(file, "tEXt", TBytes{'k', 0, 'v'});
  PutChunk(file, "IEND", {});
  return file;
}

// Samples that differ from pixel to pixel and row to row, high and low
// bytes alike, so that every filter has something to predict.
std::vector<TBytes> Rows(const TLayout& layout, int width, int height) {
  const size_t rowBytes = size_t(width * layout.channels * layout.depth / 8);
  std::vector<TBytes> rows(size_t(height), TBytes(rowBytes, 0));
  // Each byte is (i * 37 + y * 91 + (i * y) % 13) * 5, wrapped to 8 bits. At i 0 and y 0 this
  // gives 0, so palette index 0, whose tRNS alpha is 0, sits at pixel 0.
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rowBytes; ++i) rows[size_t(y)][i] = uint8_t((i * 37 + size_t(y) * 91 + (i * y) % 13) * 5);
  // The keyed colour appears at pixel 0 of row 0.
  if (!layout.trns.empty() && layout.colorType != 3)
    for (size_t i = 0; i < layout.trns.size() && layout.depth == 16; ++i) rows[0][i] = layout.trns[i];
  // At depth 16 the loop above copies the key bytes verbatim. At depth 8 each sample takes the low
  // byte of its 16-bit key entry, so rgb8_keyed puts 0x10, 0x20, 0x30 in pixel 0.
  if (!layout.trns.empty() && layout.colorType != 3 && layout.depth == 8)
    for (size_t i = 0; i < size_t(layout.channels); ++i) rows[0][i] = layout.trns[2 * i + 1];
  return rows;
}

struct TExpected {
  uint8_t red, green, blue, alpha;
};

// Derives the pixel from the unfiltered row bytes, keeping only the high byte of 16-bit samples.
TExpected ExpectedPixel(const TLayout& layout, const TBytes& row, int x) {
  const size_t sampleBytes = size_t(layout.depth / 8);
  const size_t at = size_t(x) * size_t(layout.channels) * sampleBytes;
  auto sample = [&](int channel) { return row[at + size_t(channel) * sampleBytes]; };  // the high byte
  switch (layout.colorType) {
    case 3: {
      const uint8_t index = row[size_t(x)];
      // Indexes past the tRNS entries are opaque: with ten entries, index 3 gets 30 and index 12
      // gets 255.
      const uint8_t alpha = index < layout.trns.size() ? layout.trns[index] : 255;
      return {index, uint8_t(255 - index), uint8_t(index * 7), alpha};
    }
    case 4: return {sample(0), sample(0), sample(0), sample(1)};
    case 6: return {sample(0), sample(1), sample(2), sample(3)};
    default: break;
  }
  const bool gray = layout.colorType == 0;
  uint8_t alpha = 255;
  if (!layout.trns.empty()) {
    // The key holds 16-bit samples; at depth 8 their low bytes count.
    bool keyed = true;
    // At depth 16 every byte of every sample must equal the key. At depth 8, sample c is compared
    // with trns[2c + 1] only. One differing byte leaves the pixel opaque.
    for (size_t c = 0; c < size_t(layout.channels); ++c)
      for (size_t b = 0; b < sampleBytes; ++b)
        keyed = keyed && row[at + c * sampleBytes + b] == layout.trns[2 * c + (sampleBytes == 1 ? 1 : b)];
    alpha = keyed ? 0 : 255;
  }
  return gray ? TExpected{sample(0), sample(0), sample(0), alpha} : TExpected{sample(0), sample(1), sample(2), alpha};
}

// image is declared first, so it is constructed before io, which is given its address.
struct TLoaded {
  TPxBitmap image;
  TImageIO io{&image};
};

void Load(const TBytes& bytes, TLoaded& loaded) {
  TMemoryStream stream;
  stream.Write(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  loaded.io.LoadFromStreamPNG(stream);
}

const std::vector<TLayout>& Layouts() {
  static const std::vector<TLayout> layouts = {
      {"gray8", 0, 8, 1, {}},
      {"gray16_keyed", 0, 16, 1, {0x12, 0x34}},
      {"gray8_keyed", 0, 8, 1, {0x00, 0x00}},
      {"gray_alpha8", 4, 8, 2, {}},
      {"gray_alpha16", 4, 16, 2, {}},
      {"rgb8", 2, 8, 3, {}},
      {"rgb8_keyed", 2, 8, 3, {0x00, 0x10, 0x00, 0x20, 0x00, 0x30}},
      {"rgb16", 2, 16, 3, {}},
      {"rgb16_keyed", 2, 16, 3, {0x10, 0x01, 0x20, 0x02, 0x30, 0x03}},
      {"rgba8", 6, 8, 4, {}},
      {"rgba16", 6, 16, 4, {}},
      {"palette8", 3, 8, 1, {}},
      {"palette8_trns", 3, 8, 1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
  };
  return layouts;
}

// Each layout is 7 wide and 10 high, so every filter type is used on two rows, and all 70 pixels
// are compared.
TEST(PngRowReader, EveryFilterAndLayoutDecodesToItsPixels) {
  const int width = 7, height = 10;
  for (const TLayout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    const std::vector<TBytes> rows = Rows(layout, width, height);
    TLoaded loaded;
    Load(BuildPng(layout, rows, width), loaded);
    ASSERT_FALSE(loaded.io.fAborting) << loaded.io.Failure().Message;
    ASSERT_EQ(loaded.image.Width(), width);
    ASSERT_EQ(loaded.image.Height(), height);
    const bool alpha = layout.colorType == 4 || layout.colorType == 6 || !layout.trns.empty();
    ASSERT_EQ(loaded.image.HasAlphaChannel(), alpha);
    int transparent = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const TExpected want = ExpectedPixel(layout, rows[size_t(y)], x);
        ASSERT_EQ(loaded.image.GetPixelRGB(x, y), MakeTRGB(want.red, want.green, want.blue)) << x << "," << y;
        if (alpha) {
          ASSERT_EQ(loaded.image.AlphaChannelIfAny()->Pixel8(x, y), want.alpha) << x << "," << y;
        }
        transparent += want.alpha == 0;
      }
    // The keyed and tRNS layouts really show transparency.
    if (!layout.trns.empty()) {
      // Pixel 0 of row 0 holds the key or index 0, so each such layout has a transparent pixel.
      EXPECT_GT(transparent, 0);
    }
  }
}

TEST(PngRowReader, DamagedImageDataFailsAndKeepsTheRowsBefore) {
  const TLayout layout = {"rgb8", 2, 8, 3, {}};
  const int width = 7, height = 10;
  const std::vector<TBytes> rows = Rows(layout, width, height);
  struct TCase {
    const char* name;
    TFileOptions options;
    TIOStatus status;
    const char* words;
    int rowsKept;  // rows that must hold their pixels
  };
  // Rows kept: the undefined filter keeps rows 0 to 2, and the bad first CRC keeps none. The bad
  // Adler-32 keeps all 10, since the checksum follows the data. The missing rows case keeps the 8
  // that are present.
  const TCase cases[] = {
      {"undefined filter", {5, false, false, 0}, iosCorrupt, "filter type 5", 3},
      {"IDAT CRC", {-1, true, false, 0}, iosCorrupt, "CRC", 0},
      {"Adler-32", {-1, false, true, 0}, iosCorrupt, "Adler-32", height},
      {"rows missing", {-1, false, false, 2}, iosCorrupt, "fewer rows", height - 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLoaded loaded;
    Load(BuildPng(layout, rows, width, c.options), loaded);
    EXPECT_TRUE(loaded.io.fAborting);
    EXPECT_EQ(loaded.io.Failure().Status, c.status);
    EXPECT_NE(loaded.io.Failure().Message.find(c.words), std::string::npos) << loaded.io.Failure().Message;
    for (int y = 0; y < c.rowsKept; ++y) {
      // Only pixel 6, the last of each row, is checked, so a kept row must be written to its end.
      const TExpected want = ExpectedPixel(layout, rows[size_t(y)], 6);
      EXPECT_EQ(loaded.image.GetPixelRGB(6, y), MakeTRGB(want.red, want.green, want.blue)) << y;
    }
  }
}

}  // namespace
}  // namespace glassmere
