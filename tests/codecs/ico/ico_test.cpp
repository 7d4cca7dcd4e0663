// Icon, cursor and WBMP rules on small files built here, and the icon and
// WBMP writers read back (icons by Pillow).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_test_util.h"
#include "codecs/ico/ico.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// One image of an icon or cursor: header, palette, colour rows, AND rows.
struct TIconImage {
  int size = 2;  // square
  int bitCount = 4;
  uint32_t headerSize = 40;  // 108 and 124 carry colour-space fields after the 40
  std::vector<TRGB> palette;
  std::vector<uint8_t> xorRows, andRows;  // bottom row first
  // The info header written field by field: size, width, height (colour
  // and AND rows together), one plane, the bit count, then compression,
  // image size, resolution and colour counts all 0; a larger header is
  // padded with zeros.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    Put32(out, headerSize);
    Put32(out, uint32_t(size));
    Put32(out, uint32_t(2 * size));
    Put16(out, 1);
    Put16(out, uint32_t(bitCount));
    for (int field = 0; field < 6; ++field) Put32(out, 0);
    out.resize(headerSize, 0);
    for (const TRGB& c : palette) out.insert(out.end(), {c.b, c.g, c.r, 0});
    out.insert(out.end(), xorRows.begin(), xorRows.end());
    out.insert(out.end(), andRows.begin(), andRows.end());
    return out;
  }
};

// A directory of `type` (1 icon, 2 cursor) over the images; entry width 0
// when `zeroWidth` holds for it.
std::vector<uint8_t> Directory(int type, const std::vector<TIconImage>& images, std::vector<bool> zeroWidth = {}) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, uint32_t(type));
  Put16(out, uint32_t(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  std::vector<uint8_t> data;
  for (size_t i = 0; i < images.size(); ++i) {
    const auto bytes = images[i].Bytes();
    const bool zero = i < zeroWidth.size() && zeroWidth[i];
    out.push_back(zero ? 0 : uint8_t(images[i].size));
    out.push_back(uint8_t(images[i].size));
    out.push_back(0);
    out.push_back(0);
    Put16(out, type == 2 ? 5 : 1);                                 // planes / hot spot x
    Put16(out, type == 2 ? 7 : uint32_t(images[i].bitCount));     // bit count / hot spot y
    Put32(out, uint32_t(bytes.size()));
    Put32(out, offset + uint32_t(data.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A 4-bit image: every pixel index 1 (red), the AND bit set at (0, top row).
TIconImage FourBit(int size) {
  TIconImage im;
  im.size = size;
  im.palette.assign(16, TRGB{});
  im.palette[1] = MakeTRGB(255, 0, 0);
  // Stored rows are padded to four bytes: 4-bit rows of up to 8 pixels take
  // 4 bytes, of 16 pixels 8, of 32 pixels 16, of 256 pixels 128; AND rows
  // of up to 32 pixels take 4 bytes, of 256 pixels 32.
  const std::map<int, std::pair<size_t, size_t>> kRowBytes = {
      {2, {4, 4}}, {4, {4, 4}}, {8, {4, 4}}, {16, {8, 4}}, {32, {16, 4}}, {256, {128, 32}}};
  const auto [xs, as] = kRowBytes.at(size);
  im.xorRows.assign(xs * size_t(size), 0);
  for (int k = 0; k < size; ++k)
    for (int x = 0; x < size; ++x) im.xorRows[size_t(k) * xs + size_t(x / 2)] |= uint8_t(x % 2 == 0 ? 0x10 : 0x01);
  im.andRows.assign(as * size_t(size), 0);
  im.andRows[as * size_t(size - 1)] = 0x80;  // top row, first pixel
  return im;
}

struct TResult {
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::unique_ptr<TPxMask> mask;
  bool aborted = false;
};

template <typename Reader>
void Decode(Reader reader, const std::vector<uint8_t>& bytes, TResult& r) {
  TMemoryStream s(bytes.data(), bytes.size());
  TProgressRec progress;
  progress.Aborting = &r.aborted;
  reader(s, r.bitmap, r.params, TReadOptions{}, progress, r.mask);
}

TEST(ICOReader, EntrySelectionAndSizes) {
  const auto file = Directory(1, {FourBit(16), FourBit(32)});
  TResult second;
  second.params.fICO_ImageIndex = 1;
  Decode(ReadICOStream, file, second);
  EXPECT_FALSE(second.aborted);
  EXPECT_EQ(second.bitmap.Width(), 32);
  EXPECT_EQ(second.params.ICO_Sizes[0], (TICOSize{16, 16}));
  EXPECT_EQ(second.params.ICO_BitCount[1], 4);

  TResult outside;
  outside.params.fICO_ImageIndex = 2;
  outside.bitmap.Allocate(3, 3, px8g);
  Decode(ReadICOStream, file, outside);
  EXPECT_FALSE(outside.aborted);
  EXPECT_EQ(outside.bitmap.Width(), 3);
  EXPECT_FALSE(outside.mask);

  // Entry 0 of width 0 (256) is skipped: index 0 reads the last entry.
  const auto wide = Directory(1, {FourBit(8), FourBit(4)}, {true, false});
  TResult last;
  Decode(ReadICOStream, wide, last);
  EXPECT_EQ(last.bitmap.Width(), 4);
  EXPECT_EQ(last.params.ICO_Sizes[0], (TICOSize{0, 0}));
}

TEST(ICOReader, TransparencyByBitCount) {
  // 4 bits: transparent pixels take the background (white), alpha 0.
  TResult four;
  four.params.fICO_Background = MakeTRGB(255, 255, 255);
  Decode(ReadICOStream, Directory(1, {FourBit(2)}), four);
  ASSERT_EQ(four.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(four.bitmap.Pixel24(0, 0), MakeTRGB(255, 255, 255));
  EXPECT_EQ(four.bitmap.Pixel24(1, 0), MakeTRGB(255, 0, 0));
  ASSERT_TRUE(four.mask);
  EXPECT_EQ(four.mask->GetPixel(0, 0), 0);
  EXPECT_EQ(four.mask->GetPixel(1, 0), 255);

  // 1 bit: AND 1 with XOR 0 is white on a white background, with XOR 1 black.
  TIconImage one;
  one.bitCount = 1;
  one.palette = {TRGB{}, MakeTRGB(255, 255, 255)};
  one.xorRows = {0x40, 0, 0, 0, 0x40, 0, 0, 0};  // pixel 1 set in both rows
  one.andRows = {0xC0, 0, 0, 0, 0x00, 0, 0, 0};  // bottom row: both pixels transparent
  TResult mono;
  mono.params.fICO_Background = MakeTRGB(255, 255, 255);
  Decode(ReadICOStream, Directory(1, {one}), mono);
  ASSERT_EQ(mono.bitmap.PixelFormat(), px1g);
  EXPECT_TRUE(mono.bitmap.Pixel1g(0, 1));   // transparent: white
  EXPECT_FALSE(mono.bitmap.Pixel1g(1, 1));  // inverting: black
  EXPECT_TRUE(mono.bitmap.Pixel1g(1, 0));   // opaque white

  // 32 bits: real alpha stays; all-zero alpha takes the AND mask; opaque
  // gives no mask.
  TIconImage rgba;
  rgba.size = 1;
  rgba.bitCount = 32;
  rgba.andRows = {0x80, 0, 0, 0};
  for (uint8_t a : {uint8_t(77), uint8_t(0), uint8_t(255)}) {
    rgba.xorRows = {10, 20, 30, a};
    TResult r;
    Decode(ReadICOStream, Directory(1, {rgba}), r);
    EXPECT_EQ(r.bitmap.Pixel24(0, 0), MakeTRGB(30, 20, 10));
    if (a == 255) {
      EXPECT_FALSE(r.mask);
    } else {
      ASSERT_TRUE(r.mask);
      EXPECT_EQ(r.mask->GetPixel(0, 0), a == 0 ? 0 : 77);
    }
  }
}

// An entry whose info header is 108 or 124 bytes: the palette and the rows
// follow the whole header, as Pillow reads them too.
TEST(ICOReader, LargerInfoHeaderIsSkippedWhole) {
  GLASSMERE_REQUIRE_PILLOW();
  const int size = 5;  // odd, so that a shift would also wrap the rows
  const size_t as = 4;   // 5 bits padded to four bytes
  std::vector<uint8_t> andRows(as * size, 0);
  andRows[0] = 0x88;  // bottom row: pixels 0 and 4 transparent
  TIconImage eight;
  eight.size = size;
  eight.bitCount = 8;
  for (int i = 0; i < 256; ++i) eight.palette.push_back(MakeTRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
  const size_t xs8 = 8;  // 5 bytes padded to eight
  eight.xorRows.assign(xs8 * size, 0);
  for (int k = 0; k < size; ++k)
    for (int x = 0; x < size; ++x) eight.xorRows[size_t(k) * xs8 + size_t(x)] = uint8_t(k * 40 + x * 9 + 3);
  eight.andRows = andRows;
  TIconImage rgba;
  rgba.size = size;
  rgba.bitCount = 32;
  for (int k = 0; k < size; ++k)
    for (int x = 0; x < size; ++x)
      rgba.xorRows.insert(rgba.xorRows.end(), {uint8_t(x * 50), uint8_t(k * 60), uint8_t(200 - x), uint8_t(k == 0 ? 0 : 255 - x * 20)});
  rgba.andRows = andRows;
  const auto dir = TempDir("ico_header");
  for (TIconImage im : {eight, rgba}) {
    for (uint32_t headerSize : {108u, 124u}) {
      SCOPED_TRACE(::testing::Message() << im.bitCount << " bits, header " << headerSize);
      im.headerSize = headerSize;
      const auto path = dir / ::testing::PrintToString(headerSize * 100 + uint32_t(im.bitCount)).append(".ico");
      const auto file = Directory(1, {im});
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
      TLoadResult ours;
      LoadInto(path, ours, [](TIOParamsVals&) {});
      ASSERT_FALSE(ours.aborted);
      const auto pillow = PillowDecode({path.string()});
      const auto c = Compare(ToRGBA(ours.bitmap), pillow[0], true);
      EXPECT_TRUE(c.Equal()) << Describe(c);
    }
  }
  // A header size reaching past the end of the file is refused.
  TIconImage cut = FourBit(2);
  auto file = Directory(1, {cut});
  file[22] = 0xFF, file[23] = 0x7F;  // biSize of entry 0 (the image starts at 22)
  TResult r;
  Decode(ReadICOStream, file, r);
  EXPECT_TRUE(r.aborted);
}

TEST(ICOReader, BitmapInsideIconKeepsAlpha) {
  // An ".ico" holding a 32-bit "BM" file: the bitmap reader with its alpha.
  TPxBitmap src = TPxBitmap(2, 1, px24RGB);
  src.SetPixel24(0, 0, MakeTRGB(1, 2, 3));
  src.AlphaChannel().ScanLine(0)[0] = 50;
  TIOParamsVals p;
  p.fSamplesPerPixel = 4;
  p.fBitsPerSample = 8;
  p.fBMP_HandleTransparency = true;
  TMemoryStream out;
  bool aborted = false;
  TProgressRec progress;
  progress.Aborting = &aborted;
  WriteBMPStream(out, src, p, progress);
  TResult r;
  Decode(ReadICOStream, out.Data(), r);
  ASSERT_TRUE(r.mask);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 50);
}

TEST(ICOReader, CursorRules) {
  TIconImage im = FourBit(4);
  // Width 0 reads 256 wide: the rows of a 256-pixel image are then needed.
  TIconImage big = FourBit(256);
  TResult wide;
  Decode(ReadCURStream, Directory(2, {big}, {true}), wide);
  EXPECT_EQ(wide.bitmap.Width(), 256);
  EXPECT_EQ(wide.params.fCUR_XHotSpot, 5);
  EXPECT_EQ(wide.params.fCUR_YHotSpot, 7);
  // A fully opaque cursor still gets a mask.
  im.andRows.assign(im.andRows.size(), 0);
  TResult opaque;
  Decode(ReadCURStream, Directory(2, {im}), opaque);
  ASSERT_TRUE(opaque.mask);
  EXPECT_EQ(opaque.mask->GetPixel(0, 0), 255);
}

TEST(ICOReader, UndeterminedBitCountIsRefused) {
  // Bit count 0 in both header and entry: the colour count decides, and a
  // count of 0 or 1 needs no bits, so nothing can be decoded.
  TIconImage im = FourBit(2);
  im.bitCount = 0;
  im.palette.clear();
  for (const int type : {1, 2}) {
    for (const uint8_t colours : {uint8_t(0), uint8_t(1)}) {
      auto file = Directory(type, {im});
      file[8] = colours;  // entry 0: colour count
      TResult r;
      Decode(type == 1 ? ReadICOStream : ReadCURStream, file, r);
      EXPECT_TRUE(r.aborted) << "type " << type << ", colours " << int(colours);
      EXPECT_TRUE(r.bitmap.IsEmpty());
    }
  }
}

TEST(ICOReader, ContentTests) {
  const auto icon = Directory(1, {FourBit(2)});
  TMemoryStream s(icon.data(), icon.size());
  s.SetPosition(0);
  EXPECT_TRUE(TestICOStream(s));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_FALSE(TestCURStream(s));
  auto inside = icon;
  inside[18] = 10;  // entry offset points into the directory
  inside[19] = inside[20] = inside[21] = 0;
  TMemoryStream t(inside.data(), inside.size());
  EXPECT_FALSE(TestICOStream(t));
}

TEST(WBMP, HeaderIntegersAndRoundTrip) {
  // Width 0x81 0x00 is 128; 300 (0x82 0x2C) keeps its low 8 bits, 44.
  for (auto [bytes, width] : std::vector<std::pair<std::vector<uint8_t>, int>>{{{0x81, 0x00}, 128}, {{0x82, 0x2C}, 44}}) {
    std::vector<uint8_t> file = {0, 0};
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.push_back(1);
    file.resize(file.size() + size_t(width + 7) / 8, 0xFF);
    TMemoryStream s(file.data(), file.size());
    TPxBitmap bmp;
    TIOParamsVals p;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    ReadWBMPStream(s, bmp, p, TReadOptions{}, progress);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bmp.Width(), width);
    EXPECT_TRUE(bmp.Pixel1g(width - 1, 0));
  }
  // A 600 x 300 image is written at 255 x 127 and reads back.
  TPxBitmap big(600, 300, px24RGB);
  big.Fill(0);
  for (int x = 300; x < 600; ++x)
    for (int y = 0; y < 300; ++y) big.SetPixel24(x, y, MakeTRGB(255, 255, 255));
  TIOParamsVals p;
  TMemoryStream out;
  bool aborted = false;
  TProgressRec progress;
  progress.Aborting = &aborted;
  WriteWBMPStream(out, big, p, progress);
  ASSERT_FALSE(aborted);
  out.SetPosition(0);
  EXPECT_TRUE(TestWBMPStream(out));
  TPxBitmap back;
  ReadWBMPStream(out, back, p, TReadOptions{}, progress);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(back.Width(), 255);
  EXPECT_EQ(back.Height(), 127);
  EXPECT_FALSE(back.Pixel1g(0, 0));
  EXPECT_TRUE(back.Pixel1g(254, 126));
}

TEST(ICOWriter, PillowReadsWhatWeWrite) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("ico_roundtrip");
  std::vector<std::string> items;
  std::vector<TRGBAImage> expected;
  for (auto [w, h, alpha] : std::vector<std::tuple<int, int, bool>>{{1, 1, false}, {39, 41, true}, {16, 16, true}}) {
    TPxBitmap src(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.SetPixel24(x, y, MakeTRGB(uint8_t(x * 6), uint8_t(y * 5), uint8_t(x ^ y)));
    if (alpha) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.AlphaChannel().ScanLine(y)[x] = uint8_t((x + y) % 3 == 0 ? 0 : x * 6);
    }
    const TRGBAImage before = ToRGBA(src);
    TIOParamsVals p;
    TMemoryStream out;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    WriteICOStream(out, src, p, progress);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(ToRGBA(src).rgba, before.rgba);
    const auto file = dir / (std::to_string(items.size()) + ".ico");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.Data().data()),
                                                std::streamsize(out.Data().size()));
    items.push_back(file.string());
    expected.push_back(before);

    // Our reader agrees too.
    TResult r;
    Decode(ReadICOStream, out.Data(), r);
    ASSERT_FALSE(r.aborted);
    if (r.mask) r.bitmap.AlphaChannel().CopyFromTPxMask(r.mask.get());
    EXPECT_TRUE(Compare(ToRGBA(r.bitmap), before, true).Equal());
  }
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < items.size(); ++i) {
    const TCompare c = Compare(pillow[i], expected[i], true);
    EXPECT_TRUE(c.Equal()) << items[i] << ": " << Describe(c);
  }
  // 256 pixels or more on a side: a PNG entry, which Pillow and our reader
  // both read with its alpha.
  TPxBitmap large(300, 4, px24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 300; ++x) {
      large.SetPixel24(x, y, MakeTRGB(uint8_t(x), uint8_t(y * 60), 7));
      large.AlphaChannel().ScanLine(y)[x] = uint8_t(x % 2 == 0 ? 0 : 200);
    }
  TIOParamsVals p;
  TMemoryStream out;
  bool aborted = false;
  TProgressRec progress;
  progress.Aborting = &aborted;
  WriteICOStream(out, large, p, progress);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(out.Data()[6], 0);  // width byte 0: 256 or more
  TResult r;
  Decode(ReadICOStream, out.Data(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_TRUE(Compare(ToRGBA(r.bitmap), ToRGBA(large), true).Equal());
  const auto file = dir / "large.ico";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.Data().data()),
                                              std::streamsize(out.Data().size()));
  const auto viaPillow = PillowDecode({file.string() + "#300,4,32"});
  EXPECT_TRUE(Compare(viaPillow[0], ToRGBA(large), true).Equal()) << Describe(Compare(viaPillow[0], ToRGBA(large), true));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
