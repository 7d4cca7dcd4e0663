// The TIFF reader on small built files: sample layouts, compressions, the
// predictor, pages, alpha, resolution, and the refusals of bad input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "base/stream.h"
#include "codecs/lzw/tiff_lzw.h"
#include "codecs/tiff/tiff_fax.h"
#include "tiff_fixture.h"

namespace glassmere::tiff_test {
namespace {

// Runs the codec's own LZW encoder into a memory stream and returns the stream's bytes, for strips
// with compression 5.
std::vector<uint8_t> Lzw(const std::vector<uint8_t>& raw) {
  TMemoryStream s;
  EncodeTIFFLZW(raw.data(), int64_t(raw.size()), s);
  return s.Data();
}

// zlib's compress writes a zlib-wrapped stream. compressBound sizes the buffer for the worst case,
// compress replaces `size` with the actual length, and resize trims the rest.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

// Packs a pixel as 0xRRGGBB so expectations can be written as hex.
uint32_t RGBAt(const TPxBitmap& b, int x, int y) {
  const TRGB c = b.GetPixelRGB(x, y);
  return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// Row by row, left to right.
std::vector<uint32_t> Pixels(const TPxBitmap& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(RGBAt(b, x, y));
  return out;
}

// Multiplying by 0x010101 copies g into all three channels: 0x80 becomes 0x808080.
uint32_t Gray(uint8_t g) { return uint32_t(g) * 0x010101u; }

// Narrow gray samples are scaled to 0..255; 3, 5 and 6 bits are not
// converted at all.
struct TGrayCase {
  int bits;
  int width;
  std::vector<uint8_t> data;
  std::vector<uint32_t> expected;
};

class TiffGrayDepths : public ::testing::TestWithParam<TGrayCase> {};

TEST_P(TiffGrayDepths, SamplesSpanTheFullRange) {
  const auto& c = GetParam();
  const auto r = ReadBytes(TTiffWriter().Build({SimplePage(c.width, 1, 1, c.bits, 1, 1, c.data)}));
  ASSERT_FALSE(r.aborting) << r.failure.Message;
  EXPECT_EQ(Pixels(r.bitmap), c.expected);
}

// 4 bits: 0xF0 holds 15 and 0, scaled ×17 to 255 and 0. 2 bits: 0xE4 holds 3, 2, 1, 0, scaled ×85.
// 7 bits are doubled instead, so 0x7F gives 254 and 0x40 gives 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffGrayDepths,
    ::testing::Values(TGrayCase{4, 2, {0xF0}, {Gray(255), Gray(0)}},
                      TGrayCase{2, 4, {0xE4}, {Gray(255), Gray(170), Gray(85), Gray(0)}},
                      // 7 bits: 8 pixels of 0x7F, 0x40, 0, 1, 2, 3, 4, 5 take 7 bytes.
                      TGrayCase{7, 8, {0xFF, 0x00, 0x00, 0x10, 0x40, 0xC2, 0x05},
                                {Gray(254), Gray(128), Gray(0), Gray(2), Gray(4), Gray(6), Gray(8), Gray(10)}}));

TEST(TiffReader, SixteenBitGrayShowsTheHighByteOrBitsFourToElevenForOneScanner) {
  // Tag 305 is absent at first, so the high byte of each sample shows: 0x12 and 0x0A.
  const std::vector<uint8_t> data = {0x34, 0x12, 0xF0, 0x0A};  // 0x1234, 0x0AF0 little-endian
  auto page = SimplePage(2, 1, 1, 16, 1, 1, data);
  auto r = ReadBytes(TTiffWriter().Build({page}));
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{Gray(0x12), Gray(0x0A)}));
  // With this text in tag 305, bits 4..11 are kept: 0x1234 gives 0x23 and 0x0AF0 gives 0xAF.
  page.Text(305, "Look@Molli v1.1 scanner");
  r = ReadBytes(TTiffWriter().Build({page}));
  EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{Gray(0x23), Gray(0xAF)}));
}

// Intel words 0x3412, 0x7856 and 0xBC9A give high bytes 34, 78 and BC, so the pixel is 0x3478BC.
TEST(TiffReader, BothByteOrdersGiveTheSamePixels) {
  const std::vector<uint8_t> rgb16 = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};  // one pixel, words in file order
  std::vector<uint32_t> seen[2];
  int order[2];
  for (int i = 0; i < 2; ++i) {
    const bool intel = i == 0;
    std::vector<uint8_t> data = rgb16;
    if (!intel) {
      // Swapping each pair keeps the 16-bit values the same once the Motorola reader reads them
      // big-endian.
      for (size_t k = 0; k < data.size(); k += 2) std::swap(data[k], data[k + 1]);
    }
    TIOParamsVals params;
    TRead r = ReadBytes(TTiffWriter(intel).Build({SimplePage(1, 1, 3, 16, 2, 1, data)}),
                        [&](TIOParamsVals&) {});
    ASSERT_FALSE(r.aborting);
    seen[i] = Pixels(r.bitmap);
    TMemoryStream s(TTiffWriter(intel).Build({SimplePage(1, 1, 3, 16, 2, 1, data)}));
    std::unique_ptr<TPxMask> mask;
    TPxBitmap b;
    int count = 0;
    bool abort = false;
    TProgressRec progress;
    progress.Aborting = &abort;
    // A second, preview-only read, because only this call fills `params`, from which the detected
    // byte order is taken.
    ReadTIFFStream(b, s, count, params, progress, PreviewOnly(), mask);
    order[i] = params.fTIFF_ByteOrder;
  }
  EXPECT_EQ(seen[0], (std::vector<uint32_t>{0x3478BC}));
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(order[0], ioLittleEndian);
  EXPECT_EQ(order[1], ioBigEndian);
}

// The predictor with LZW and with both Deflate codes.
TEST(TiffReader, PredictorIsUndoneWithLzwAndDeflate) {
  // The second pixel is stored as differences of 1, so undoing the predictor gives 10+1, 20+1 and
  // 30+1, which is 0x0B151F.
  const std::vector<uint8_t> raw = {10, 20, 30, 1, 1, 1};
  // 5 is LZW; 8 and 32946 are the two Deflate codes, both fed the same zlib stream.
  for (int compression : {5, 8, 32946}) {
    SCOPED_TRACE(compression);
    auto page = SimplePage(2, 1, 3, 8, 2, compression, compression == 5 ? Lzw(raw) : Deflate(raw));
    // Tag 317 (Predictor) set to 2, horizontal differencing.
    page.Set(317, {2});
    const auto r = ReadBytes(TTiffWriter().Build({page}));
    ASSERT_FALSE(r.aborting) << r.failure.Message;
    EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{0x0A141E, 0x0B151F}));
  }
}

TEST(TiffReader, PackBitsRunsMayCrossRowsAndMinus128IsNothing) {
  // Two rows of 3 bytes: a run of 4 x 0xAA crossing into row 1, then a
  // no-op control byte and a literal of two.
  const std::vector<uint8_t> data = {0xFD, 0xAA, 0x80, 0x01, 0x10, 0x20};
  // 0xFD is -3, a run of 1 - (-3) = 4 copies of 0xAA: three fill row 0 and one starts row 1. 0x80
  // (-128) is skipped, and 0x01 copies the next two bytes.
  const auto r = ReadBytes(TTiffWriter().Build({SimplePage(3, 2, 1, 8, 1, 32773, data)}));
  ASSERT_FALSE(r.aborting) << r.failure.Message;
  EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{Gray(0xAA), Gray(0xAA), Gray(0xAA), Gray(0xAA), Gray(0x10),
                                                      Gray(0x20)}));
}

TEST(TiffReader, PageSelectionAndCount) {
  std::vector<TPage> pages;
  for (uint8_t g : {10, 20, 30}) pages.push_back(SimplePage(1, 1, 1, 8, 1, 1, {g}));
  const auto bytes = TTiffWriter().Build(pages);
  // The index counts from 0, so 2 selects the third page, Gray(30).
  auto r = ReadBytes(bytes, [](TIOParamsVals& p) { p.fTIFF_ImageIndex = 2; });
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{Gray(30)}));
  // An index past the last page is not a failure: the count is still 3 and the bitmap stays empty.
  r = ReadBytes(bytes, [](TIOParamsVals& p) { p.fTIFF_ImageIndex = 5; });
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.bitmap.IsEmpty());
}

TEST(TiffReader, DirectoryLinkedToItselfEndsTheChain) {
  auto bytes = TTiffWriter().Build({SimplePage(1, 1, 1, 8, 1, 1, {7})});
  // The last four bytes are the next-IFD link: point it at the directory.
  const uint32_t dir = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (uint32_t(bytes[7]) << 24);
  // The writer has no trailer here, so the last four bytes are the only directory's next link.
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + size_t(i)] = uint8_t(dir >> (8 * i));
  const auto r = ReadBytes(bytes);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.count, 1);
}

TEST(TiffReader, CentimetreResolutionBecomesDpi) {
  auto page = SimplePage(1, 1, 3, 8, 2, 1, {1, 2, 3});
  // ResolutionUnit 3 is centimetres. 11811/100 = 118.11 pixels per cm, and ×2.54 = 299.99, which
  // reads back as 300.
  page.Set(296, {3}).Set(282, {11811, 100}, 5).Set(283, {11811, 100}, 5);
  TIOParamsVals params;
  // The first read makes the bitmap. Its setup ignores the outer `params`, so the preview read
  // below is what fills them.
  auto r = ReadBytes(TTiffWriter().Build({page}), [](TIOParamsVals&) {});
  ASSERT_FALSE(r.aborting);
  TMemoryStream s(TTiffWriter().Build({page}));
  int count = 0;
  bool abort = false;
  TProgressRec progress;
  progress.Aborting = &abort;
  ReadTIFFStream(r.bitmap, s, count, params, progress, PreviewOnly(), r.mask);
  EXPECT_EQ(params.fDpiX, 300);
  EXPECT_EQ(params.fDpiY, 300);
}

// Alpha: which layouts carry it and where it comes from.
struct TAlphaCase {
  const char* name;
  int spp, photometric;
  std::vector<uint32_t> extra;  // ExtraSamples, empty: none
  std::vector<uint8_t> data;    // one pixel
  bool hasMask;
  uint8_t alpha;
  uint32_t colour;
};

class TiffAlpha : public ::testing::TestWithParam<TAlphaCase> {};

TEST_P(TiffAlpha, MaskAsTheLayoutSays) {
  const auto& c = GetParam();
  auto page = SimplePage(1, 1, c.spp, 8, c.photometric, 1, c.data);
  // Tag 338 (ExtraSamples): 2 marks unassociated alpha, 1 associated.
  if (!c.extra.empty()) page.Set(338, c.extra);
  if (c.photometric == 3) {
    // The ColorMap holds 3 × 256 entries, all reds, then greens, then blues. Only red[5] is set,
    // so index 5 is 0xFF0000.
    std::vector<uint32_t> map(768, 0);
    map[5] = 0xFFFF;  // entry 5 red
    page.Set(320, map);
  }
  const auto r = ReadBytes(TTiffWriter().Build({page}));
  ASSERT_FALSE(r.aborting) << r.failure.Message;
  EXPECT_EQ(RGBAt(r.bitmap, 0, 0), c.colour);
  ASSERT_EQ(r.mask != nullptr, c.hasMask);
  if (c.hasMask) {
    EXPECT_EQ(r.mask->ScanLine(0)[0], c.alpha);
  }
}

// Associated alpha is divided out: 64 × 255 / 128 = 127.5 gives 0x7F, and 32 gives 0x3F. The
// palette case has no ExtraSamples, and its expected alpha of 55 is 255 minus the stored 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffAlpha,
    ::testing::Values(TAlphaCase{"rgb", 3, 2, {}, {1, 2, 3}, false, 0, 0x010203},
                      TAlphaCase{"rgba_opaque", 4, 2, {2}, {1, 2, 3, 255}, true, 255, 0x010203},
                      TAlphaCase{"rgba_unassociated", 4, 2, {2}, {100, 50, 20, 128}, true, 128, 0x643214},
                      TAlphaCase{"rgba_associated", 4, 2, {1}, {64, 32, 0, 128}, true, 128, 0x7F3F00},
                      TAlphaCase{"gray_alpha", 2, 1, {2}, {90, 30}, true, 30, Gray(90)},
                      TAlphaCase{"palette_alpha", 2, 3, {}, {5, 200}, true, 55, 0xFF0000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReader, TiledImageKeepsTheRightEdgeClean) {
  // 20 x 2 gray in 16 x 16 tiles: the second tile's columns past the image
  // carry garbage that must not show.
  TPage page;
  // Tags 322 and 323 make 16 × 16 tiles, so 20 columns need two tiles across and the 2 rows fit in
  // one tile row.
  page.Set(256, {20}, 4).Set(257, {2}, 4).Set(258, {8}).Set(262, {1}).Set(259, {1}).Set(322, {16}).Set(323, {16});
  // With `tiles`, the writer fills TileOffsets and TileByteCounts (324, 325) instead of the strip
  // tags.
  page.tiles = true;
  std::vector<uint8_t> t0(256, 0x11), t1(256, 0xEE);
  // Only tile 1's first 4 columns map to image columns 16..19; its 0xEE columns lie past the
  // image.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 4; ++x) t1[size_t(y * 16 + x)] = 0x22;
  page.strips = {t0, t1};
  const auto r = ReadBytes(TTiffWriter().Build({page}));
  ASSERT_FALSE(r.aborting) << r.failure.Message;
  ASSERT_EQ(r.bitmap.Width(), 20);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(RGBAt(r.bitmap, x, y), Gray(x < 16 ? 0x11 : 0x22)) << x << "," << y;
}

TEST(TiffReader, PlanarLzwWithPredictorEqualsChunky) {
  const int w = 5, h = 3;
  std::vector<uint8_t> chunky, planes[3];
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = uint8_t(i * 17 + c * 60);
      chunky.push_back(v);
      planes[c].push_back(v);
    }
  // The predictor applied per plane row and per chunky row.
  auto difference = [&](std::vector<uint8_t> d, int samples) {
    for (int y = 0; y < h; ++y)
      for (int x = w - 1; x > 0; --x)
        for (int c = 0; c < samples; ++c) {
          const size_t i = size_t((y * w + x) * samples + c);
          d[i] = uint8_t(d[i] - d[i - size_t(samples)]);
        }
    return d;
  };
  auto chunkyPage = SimplePage(w, h, 3, 8, 2, 5, Lzw(difference(chunky, 3)));
  chunkyPage.Set(317, {2});
  // SimplePage's one strip becomes plane 0; planes 1 and 2 follow as separate strips, each
  // differenced with one sample per pixel.
  auto planarPage = SimplePage(w, h, 3, 8, 2, 5, Lzw(difference(planes[0], 1)));
  planarPage.strips.push_back(Lzw(difference(planes[1], 1)));
  planarPage.strips.push_back(Lzw(difference(planes[2], 1)));
  // Tag 284 (PlanarConfiguration) set to 2 stores one plane after another.
  planarPage.Set(317, {2}).Set(284, {2});
  const auto a = ReadBytes(TTiffWriter().Build({chunkyPage}));
  const auto b = ReadBytes(TTiffWriter().Build({planarPage}));
  ASSERT_FALSE(a.aborting) << a.failure.Message;
  ASSERT_FALSE(b.aborting) << b.failure.Message;
  EXPECT_EQ(Pixels(a.bitmap), Pixels(b.bitmap));
  EXPECT_EQ(RGBAt(a.bitmap, 1, 0), 0x114D89u);
}

TEST(TiffReader, SubsampledYCbCrWithoutJpeg) {
  // 2 x 2 pixels in one 2 x 2 block: four lumas, Cb, Cr (neutral chroma).
  auto page = SimplePage(2, 2, 3, 8, 6, 1, {10, 20, 30, 40, 128, 128});
  // Tag 530 (YCbCrSubSampling) 2,2 puts the whole 2 × 2 image in one block: four lumas, then Cb
  // and Cr.
  page.Set(530, {2, 2});
  const auto r = ReadBytes(TTiffWriter().Build({page}));
  ASSERT_FALSE(r.aborting) << r.failure.Message;
  // Chroma 128 is neutral, so each pixel is gray at its luma.
  EXPECT_EQ(Pixels(r.bitmap), (std::vector<uint32_t>{Gray(10), Gray(20), Gray(30), Gray(40)}));
}

TEST(TiffReader, OneBitRgbIsReadAsWhiteIsZero) {
  // Photometric 2 (RGB) with one 1-bit sample must decode like photometric 0 (WhiteIsZero), as a
  // px1g bitmap.
  const auto rgb = ReadBytes(TTiffWriter().Build({SimplePage(8, 1, 1, 1, 2, 1, {0x0F})}));
  const auto white = ReadBytes(TTiffWriter().Build({SimplePage(8, 1, 1, 1, 0, 1, {0x0F})}));
  ASSERT_FALSE(rgb.aborting);
  EXPECT_EQ(rgb.bitmap.PixelFormat(), px1g);
  EXPECT_EQ(Pixels(rgb.bitmap), Pixels(white.bitmap));
  EXPECT_EQ(RGBAt(rgb.bitmap, 0, 0), 0xFFFFFFu);  // bit 0 under WhiteIsZero is white
}

TEST(TiffReader, OrientationTurnsTheBufferWhenAsked) {
  auto page = SimplePage(2, 1, 1, 8, 1, 1, {10, 20});
  // Tag 274 (Orientation) 6 is kept as stored unless fTIFF_EnableAdjustOrientation is set. When it
  // is, the 2 × 1 row turns into a 1 × 2 column, 10 above 20.
  page.Set(274, {6});
  const auto bytes = TTiffWriter().Build({page});
  const auto kept = ReadBytes(bytes);
  EXPECT_EQ(kept.bitmap.Width(), 2);
  const auto turned = ReadBytes(bytes, [](TIOParamsVals& p) { p.fTIFF_EnableAdjustOrientation = true; });
  ASSERT_EQ(turned.bitmap.Width(), 1);
  EXPECT_EQ(Pixels(turned.bitmap), (std::vector<uint32_t>{Gray(10), Gray(20)}));
}

TEST(TiffReader, PreviewFillsTheRecordOnly) {
  auto page = SimplePage(3, 2, 1, 8, 1, 1, std::vector<uint8_t>(6, 9));
  // Tags 270 and 269 are text; 297 (PageNumber) holds the pair 1, 4.
  page.Text(270, "a description").Text(269, "doc").Set(297, {1, 4});
  TIOParamsVals params;
  TMemoryStream s(TTiffWriter().Build({page, page}));
  TPxBitmap b;
  std::unique_ptr<TPxMask> mask;
  int count = 0;
  bool abort = false;
  TProgressRec progress;
  progress.Aborting = &abort;
  ReadTIFFStream(b, s, count, params, progress, PreviewOnly(), mask);
  EXPECT_FALSE(abort);
  EXPECT_TRUE(b.IsEmpty());
  // Two copies of the page make two directories, which the preview still counts and reports as
  // TIFF_IMAGECOUNT.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(params.fWidth, 3);
  EXPECT_EQ(params.fHeight, 2);
  EXPECT_EQ(params.fTIFF_ImageDescription, "a description");
  EXPECT_EQ(params.fTIFF_DocumentName, "doc");
  EXPECT_EQ(params.fTIFF_PageNumber, 1);
  EXPECT_EQ(params.fTIFF_PageCount, 4);
  EXPECT_EQ(params.GetProperty("TIFF_IMAGECOUNT"), "2");
}

// --- bad input ------------------------------------------------------------------------

TEST(TiffReader, ShortStripLeavesTheRestZeroAndNamesTheStrip) {
  // The strip ends the file after 6 of the 16 bytes its four rows need.
  auto page = SimplePage(4, 4, 1, 8, 1, 1, {});
  // With no strips, the writer would only emit empty offset and count arrays, so both are set
  // explicitly; the writer leaves tags already present alone.
  page.strips.clear();
  // A count of 16 declares all four 4-byte rows.
  page.Set(273, {0}, 4).Set(279, {16}, 4);
  TTiffWriter w;
  w.trailer.assign(6, 0x80);
  // The first build only finds where the 6-byte trailer lands. The offset is an inline LONG, so
  // changing it keeps the second build the same size and the trailer at `at`.
  const size_t at = w.Build({page}).size() - 6;
  page.Set(273, {uint32_t(at)}, 4);
  const auto r = ReadBytes(w.Build({page}));
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.failure.Status, iosTruncated);
  EXPECT_NE(r.failure.Message.find("strip 0"), std::string::npos) << r.failure.Message;
  ASSERT_EQ(r.bitmap.Height(), 4);
  // The bytes present are decoded, 0x80 here, while the rows past the end of the file stay 0.
  EXPECT_EQ(RGBAt(r.bitmap, 0, 0), Gray(0x80));
  EXPECT_EQ(RGBAt(r.bitmap, 3, 3), 0u);
}

TEST(TiffReader, HugeDeclaredImageFromATinyFileIsRefusedBeforeAllocating) {
  // 30000 × 30000 × 3 bytes is about 2.7 GB declared, against a 2-byte PackBits strip.
  const auto r = ReadBytes(TTiffWriter().Build({SimplePage(30000, 30000, 3, 8, 2, 32773, {0x00, 0x01})}));
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.failure.Status, iosTruncated);
  EXPECT_NE(r.failure.Message.find("30000 x 30000"), std::string::npos) << r.failure.Message;
  EXPECT_TRUE(r.bitmap.IsEmpty());
}

struct TRefusal {
  const char* name;
  std::vector<uint8_t> bytes;
  // The failure status expected from the read.
  TIOStatus status;
  // A fragment that the failure message must contain.
  const char* words;
};

class TiffRefusals : public ::testing::TestWithParam<TRefusal> {};

TEST_P(TiffRefusals, FailWithAReason) {
  const auto& c = GetParam();
  const auto r = ReadBytes(c.bytes);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.failure.Status, c.status);
  EXPECT_NE(r.failure.Message.find(c.words), std::string::npos) << r.failure.Message;
}

std::vector<uint8_t> WithBits(std::vector<uint32_t> bits) {
  // A valid 1 × 1 RGB page whose BitsPerSample is then replaced per sample.
  auto page = SimplePage(1, 1, 3, 8, 2, 1, {1, 2, 3});
  page.Set(258, std::move(bits));
  return TTiffWriter().Build({page});
}

// In "ifd_outside", the offset bytes 0, 1, 0, 0 read little-endian as 256, past the 8-byte file.
// In "huge_tiles", 1u << 30 = 1073741824, the size the message must name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffRefusals,
    ::testing::Values(
        // A raw G3 stream named .fax has no TIFF header.
        TRefusal{"headerless_fax", {0x00, 0x10, 0x01, 0x4D, 0x9A, 0x80, 0x00, 0x01, 0x00}, iosCorrupt, "byte order"},
        TRefusal{"first_ifd_zero", {'I', 'I', 42, 0, 0, 0, 0, 0}, iosCorrupt, "offset is 0"},
        TRefusal{"ifd_outside", {'I', 'I', 42, 0, 0, 1, 0, 0}, iosCorrupt, "no readable TIFF directory"},
        TRefusal{"mixed_bits", WithBits({8, 8, 16}), iosUnsupported, "BitsPerSample differs"},
        TRefusal{"unknown_compression", TTiffWriter().Build({SimplePage(1, 1, 1, 8, 1, 34676, {1})}),
                 iosUnsupported, "compression 34676"},
        TRefusal{"zero_width", TTiffWriter().Build({SimplePage(0, 1, 1, 8, 1, 1, {1})}), iosCorrupt, "size 0 x 1"},
        TRefusal{"huge_tiles", [] {
                   // Compression 8 (Deflate) over three bytes.
                   auto page = SimplePage(4, 4, 1, 8, 1, 8, {1, 2, 3});
                   page.Set(322, {1u << 30}, 4).Set(323, {1u << 30}, 4);
                   return TTiffWriter().Build({page});
                 }(), iosCorrupt, "tile size 1073741824 x 1073741824"},
        TRefusal{"zero_bits", TTiffWriter().Build({SimplePage(1, 1, 1, 0, 1, 1, {1})}), iosCorrupt,
                 "1 samples of 0 bits"},
        TRefusal{"float_samples", TTiffWriter().Build({SimplePage(1, 1, 1, 32, 1, 1, {0, 0, 0, 0})}),
                 iosUnsupported, "1 samples of 32 bits"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glassmere::tiff_test

namespace glassmere::tiff_test {
namespace {

// 64 rows in 16 strips of 4: progress climbs to 100, and a cancel from the
// first report stops the read with the rows decoded so far.
std::vector<uint8_t> StripedPage() {
  TPage page;
  // Tag 278 (RowsPerStrip) 4 makes each strip 8 × 4 = 32 bytes, and 64 rows need 16 strips.
  page.Set(256, {8}, 4).Set(257, {64}, 4).Set(258, {8}).Set(262, {1}).Set(259, {1}).Set(278, {4});
  // Strip s is filled with s + 1, so a pixel's gray shows which strip it came from.
  for (int s = 0; s < 16; ++s) page.strips.push_back(std::vector<uint8_t>(32, uint8_t(s + 1)));
  return TTiffWriter().Build({page});
}

TEST(TiffReader, ReportsProgressAndStopsWhenCancelled) {
  const auto bytes = StripedPage();
  {
    TPxBitmap image;
    TImageIO io(&image);
    std::vector<int> seen;
    io.fOnProgress = [&](void*, int percent) { seen.push_back(percent); };
    TMemoryStream s(bytes);
    EXPECT_EQ(io.LoadFromStreamTIFF(s), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    // At least one report per strip, 16 in all.
    EXPECT_GE(seen.size(), 16u);
  }
  TPxBitmap image;
  TImageIO io(&image);
  io.fOnProgress = [&](void*, int percent) {
    // Cancels on the first report above 0, which comes after the first strip has been decoded.
    if (percent > 0) io.Cancel();
  };
  TMemoryStream s(bytes);
  io.LoadFromStreamTIFF(s);
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(io.Failure().Status, iosCancelled);
  ASSERT_EQ(image.Height(), 64);
  // Row 0 comes from strip 0, filled with 1.
  EXPECT_EQ(image.GetPixelRGB(0, 0).g, 1);   // the first strip was read
  // Row 63 belongs to strip 15, never decoded after the cancel, so it stays 0.
  EXPECT_EQ(image.GetPixelRGB(0, 63).g, 0);  // the last was not
}

}  // namespace
}  // namespace glassmere::tiff_test

namespace glassmere::tiff_test {
namespace {

// The EXIF directory a page points to fills the EXIF fields.
TEST(TiffReader, ExifDirectoryFillsTheRecord) {
  auto page = SimplePage(1, 1, 1, 8, 1, 1, {5});
  // Tag 34665 starts as a placeholder 0, so both builds write an inline LONG and the directory
  // keeps its size.
  page.Set(34665, {0}, 4).Text(271, "Maker");
  TTiffWriter w;
  // The first build's length is where the trailer will start in the second build.
  const uint32_t at = uint32_t(w.Build({page}).size());
  // One entry: ExposureTime 1/250, its rational right after the directory.
  w.trailer = {1, 0, 0x9A, 0x82, 5, 0, 1, 0, 0, 0};
  // at + 18 lies just past the 2-byte count, the one 12-byte entry and the 4-byte next link, which
  // is where the rational goes.
  for (int i = 0; i < 4; ++i) w.trailer.push_back(uint8_t((at + 18) >> (8 * i)));
  // Four zero bytes end the EXIF chain, followed by the rational's two little-endian LONGs.
  w.trailer.insert(w.trailer.end(), {0, 0, 0, 0, 1, 0, 0, 0, 250, 0, 0, 0});
  // The EXIF link now points at the trailer.
  page.Set(34665, {at}, 4);
  TIOParamsVals params;
  TMemoryStream s(w.Build({page}));
  TPxBitmap b;
  std::unique_ptr<TPxMask> mask;
  int count = 0;
  bool abort = false;
  TProgressRec progress;
  progress.Aborting = &abort;
  ReadTIFFStream(b, s, count, params, progress, PreviewOnly(), mask);
  EXPECT_FALSE(abort);
  EXPECT_TRUE(params.fEXIF_HasEXIFData);
  EXPECT_DOUBLE_EQ(params.fEXIF_ExposureTime, 1.0 / 250);
  EXPECT_EQ(params.fEXIF_Make, "Maker");
}

}  // namespace
}  // namespace glassmere::tiff_test


namespace glassmere::tiff_test {
namespace {

// A fax page marked BlackIsZero shows inverted against the same data marked
// WhiteIsZero, for T.4 and T.6 alike (as libtiff-based readers show it).
TEST(TiffReader, FaxPagesMarkedBlackIsZeroShowInverted) {
  const std::vector<uint8_t> row = {0xF0, 0x0F};  // 16 pixels: 4 white, 8 black, 4 white
  // Codes 2, 3 and 4 cover the fax codecs; each encodes the same row.
  for (int compression : {2, 3, 4}) {
    SCOPED_TRACE(compression);
    const auto data = EncodeFaxStrip(row.data(), 2, 16, 1, compression, 0);
    // Photometric 0 is WhiteIsZero and 1 is BlackIsZero; only this tag differs between the two
    // files.
    const auto white = ReadBytes(TTiffWriter().Build({SimplePage(16, 1, 1, 1, 0, compression, data)}));
    const auto black = ReadBytes(TTiffWriter().Build({SimplePage(16, 1, 1, 1, 1, compression, data)}));
    ASSERT_FALSE(white.aborting) << white.failure.Message;
    ASSERT_FALSE(black.aborting) << black.failure.Message;
    // The WhiteIsZero read matches the input bits, while the BlackIsZero read has every bit
    // flipped.
    EXPECT_EQ(white.bitmap.ScanLine(0)[0], 0xF0);
    EXPECT_EQ(white.bitmap.ScanLine(0)[1], 0x0F);
    EXPECT_EQ(black.bitmap.ScanLine(0)[0], 0x0F);
    EXPECT_EQ(black.bitmap.ScanLine(0)[1], 0xF0);
  }
}

}  // namespace
}  // namespace glassmere::tiff_test
