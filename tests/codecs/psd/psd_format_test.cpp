// PSD codec: PackBits rows, the written layout, reading hand-made documents,
// native round trips of every writable pixel format, truncated input.
#include <gtest/gtest.h>

#include <random>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_test_util.h"
#include "proc/proc_test_util.h"

namespace glassmere {
namespace {

using namespace psd_test;
using testing_proc::MakeRandomImage;
using testing_proc::PixelBytes;

// Wraps the encoder so each case can compare its bytes directly; `out` starts empty, so the result
// holds only the encoding of `row`.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out;
  PSDPackBitsEncode(row, out);
  return out;
}

// Gives `n` bytes counting up from `start`, wrapping through the uint8_t cast (Iota(3, 254) is
// 254, 255, 0); Iota(129) is 0..128 with no two neighbours equal, so it holds no run at all.
std::vector<uint8_t> Iota(int n, int start = 0) {
  std::vector<uint8_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(start + i);
  return v;
}

// Header bytes read as signed: 0xF7 is -9, so 1 - (-9) = 10 copies of 0x41; 0x03 is a literal of 4
// bytes, keeping the pair of 2s inside it; 0xFD is -3, so 4 fives, then 0x00 is a one-byte
// literal; three 9s stay a literal (0x02); 130 sevens become 0x81 (128 copies) plus a two-byte
// literal; an empty row encodes to nothing.
TEST(PSDPackBits, EncodesRunsAboveThreeAndKeepsShortRunsInLiterals) {
  struct Case {
    std::vector<uint8_t> row, expected;
  };
  // A literal holds at most 128 bytes, so 129 distinct bytes split into 0x7F with bytes 0..127,
  // then 0x00 with the single byte 128.
  std::vector<uint8_t> literal129 = {0x7F};
  const auto distinct = Iota(129);
  literal129.insert(literal129.end(), distinct.begin(), distinct.begin() + 128);
  literal129.insert(literal129.end(), {0x00, 128});
  const Case cases[] = {
      {std::vector<uint8_t>(10, 0x41), {0xF7, 0x41}},
      {{1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
      {{5, 5, 5, 5, 1}, {0xFD, 5, 0x00, 1}},
      {{9, 9, 9}, {0x02, 9, 9, 9}},
      {std::vector<uint8_t>(130, 7), {0x81, 7, 0x01, 7, 7}},
      {distinct, literal129},
      {{}, {}},
  };
  // The row size in the message tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Encode(c.row), c.expected) << "row of " << c.row.size();
}

// Random rows must decode back exactly, and the decoder must report the row length as the count it
// wrote.
TEST(PSDPackBits, DecodeInvertsEncodeAndNeverPassesTheRow) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 0 to 699, so empty rows are tried too.
    std::vector<uint8_t> row(size_t(rng() % 700));
    for (size_t i = 0; i < row.size();) {  // runs of random length
      // About half the runs are 1 to 3 bytes long, which the encoder keeps in literals, and half
      // are up to 300, which need several run headers; each run is clipped to what is left of the
      // row.
      const size_t run = std::min(row.size() - i, size_t(1 + rng() % (rng() % 2 ? 3 : 300)));
      std::fill_n(row.begin() + ptrdiff_t(i), run, uint8_t(rng() % 4));
      i += run;
    }
    // Row bytes are only 0 to 3, so the 0xEE filler shows any byte the decoder fails to write.
    std::vector<uint8_t> back(row.size(), 0xEE);
    EXPECT_EQ(PSDPackBitsDecode(Encode(row), back), row.size());
    ASSERT_EQ(back, row);
  }
  // 128 repeats the next byte 129 times.
  std::vector<uint8_t> wide(200, 0);
  // `wide` has room for 200 bytes, so nothing clips the run; the other 71 bytes stay 0, and the
  // count of 9s is exactly the run length.
  EXPECT_EQ(PSDPackBitsDecode(std::vector<uint8_t>{128, 9}, wide), 129u);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), 9), 129);
  // A run or literal longer than the row stops at the row's end; a literal
  // longer than the input stops at the input's end.
  std::vector<uint8_t> row(10, 0);
  // 0x81 asks for 128 copies but the row holds 10, so decoding stops at 10 and returns 10.
  EXPECT_EQ(PSDPackBitsDecode(std::vector<uint8_t>{0x81, 4}, row), 10u);
  EXPECT_EQ(row, std::vector<uint8_t>(10, 4));
  // Header 20 asks for a 21-byte literal; 12 bytes follow and the row holds 10, so the row's end
  // stops it first.
  EXPECT_EQ(PSDPackBitsDecode(std::vector<uint8_t>{20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, row), 10u);
  // Header 5 asks for 6 literal bytes but only 2 follow, so only 2 are written.
  EXPECT_EQ(PSDPackBitsDecode(std::vector<uint8_t>{5, 1, 2}, row), 2u);
}

// A px24RGB image with alpha 0 wherever it is magenta.
void MakeKeyedImage(TPxBitmap& image, int width, int height) {
  // On a failed allocation ASSERT_TRUE returns from this helper only; the calling test goes on and
  // fails later.
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Keyed pixels fall where 7x + 3y is a multiple of 5, such as (0,0), (5,0) and (1,1); that
      // is about one pixel in five, scattered over every row.
      const bool key = (x * 7 + y * 3) % 5 == 0;
      image.SetPixel24(x, y, key ? MakeTRGB(255, 0, 255) : MakeTRGB(uint8_t(x * 9), uint8_t(y * 5), uint8_t(x ^ y)));
      image.AlphaChannel().SetPixel8(x, y, key ? 0 : 255);
    }
  }
}

// Saves through the public IO path into memory; a failed save is recorded with EXPECT and the
// bytes are still returned, so the caller sees what was written.
std::vector<uint8_t> SaveThroughIO(TPxBitmap& image) {
  TImageIO io(&image);
  TMemoryStream out;
  io.SaveToStreamPSD(out);
  EXPECT_FALSE(io.fAborting);
  return out.Data();
}

// Walks the written bytes of a 5 x 3 keyed RGB image field by field, from the header through the
// resources, the single layer record and its channel data, to the merged image.
TEST(PSDWriter, SingleLayerDocumentLayout) {
  TPxBitmap image;
  MakeKeyedImage(image, 5, 3);
  const std::vector<uint8_t> f = SaveThroughIO(image);
  ASSERT_GT(f.size(), 100u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "8BPS");
  // Version 1 is a PSD; PSB files use 2.
  EXPECT_EQ(BE16(f, 4), 1);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 12), std::vector<uint8_t>(6, 0));  // reserved
  EXPECT_EQ(BE16(f, 12), 3);  // channels of the merged image
  // Height comes before width: 3 rows, then 5 columns.
  EXPECT_EQ(BE32(f, 14), 3u);
  EXPECT_EQ(BE32(f, 18), 5u);
  EXPECT_EQ(BE16(f, 22), 8);
  // Mode 3 is RGB.
  EXPECT_EQ(BE16(f, 24), 3);
  EXPECT_EQ(BE32(f, 26), 0u);  // no colour mode data
  // Length of the image resources block; the first resource starts right after it, at offset 34.
  const size_t resources = BE32(f, 30);
  EXPECT_EQ(resources % 2, 0u);
  EXPECT_EQ(std::string(f.begin() + 34, f.begin() + 38), "8BIM");
  EXPECT_EQ(BE16(f, 38), 1005);
  // The first resource starts at 34: 4 signature bytes, a 2-byte ID, a 2-byte empty padded name,
  // then its 4-byte size at 34 + 8 = 42.
  EXPECT_EQ(BE32(f, 42), 16u);
  // Offset of the layer and mask section's length field.
  size_t p = 34 + resources;
  const size_t section = BE32(f, p);
  // Merged image data starts just after the section, so every check below must land before
  // `mergedAt`.
  const size_t mergedAt = p + 4 + section;
  // The layer info length is at p + 4 and the layer count at p + 8.
  const size_t info = BE32(f, p + 4);
  EXPECT_EQ(info % 2, 0u);
  EXPECT_EQ(BE16(f, p + 8), 1);  // one layer
  // p now points at the first layer record: top, left, bottom and right as 32-bit values.
  p += 10;
  EXPECT_EQ(BE32(f, p), 0u);
  EXPECT_EQ(BE32(f, p + 4), 0u);
  EXPECT_EQ(BE32(f, p + 8), 3u);
  EXPECT_EQ(BE32(f, p + 12), 5u);
  // Each channel entry is a 2-byte ID plus a 4-byte data length, 6 bytes in all; ID -1 is the
  // transparency channel and comes first.
  ASSERT_EQ(BE16(f, p + 16), 4);
  const int16_t ids[] = {-1, 0, 1, 2};
  size_t channelBytes = 0;
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(int16_t(BE16(f, p + 18 + size_t(c) * 6)), ids[c]);
    channelBytes += BE32(f, p + 20 + size_t(c) * 6);
  }
  // 18 bytes of bounds and channel count, plus 4 entries of 6 bytes, reach the blend mode
  // signature.
  p += 18 + 24;
  EXPECT_EQ(std::string(f.begin() + ptrdiff_t(p), f.begin() + ptrdiff_t(p) + 8), "8BIMnorm");
  EXPECT_EQ(f[p + 8], 255);  // opacity
  EXPECT_EQ(f[p + 9], 0);    // clipping
  EXPECT_EQ(f[p + 10], 0);   // flags: visible
  EXPECT_EQ(BE32(f, p + 12), 12u);  // empty name: 4 + 4 + 1, padded with bytes of 1
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + ptrdiff_t(p) + 16, f.begin() + ptrdiff_t(p) + 28),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  // p is now past the record and at the first channel's data; each channel starts with its own
  // 2-byte compression field.
  p += 28;
  EXPECT_EQ(BE16(f, p), 1);  // first channel: PackBits
  // Records, channel data, even padding and the global mask length fill the section.
  EXPECT_LE(p + channelBytes + 4, mergedAt);
  // The upper bound allows one more byte, because the layer info is padded to an even length.
  EXPECT_GE(p + channelBytes + 5, mergedAt);
  EXPECT_EQ(BE32(f, mergedAt - 4), 0u);
  // The merged image is PackBits too, followed by a table of 2-byte row lengths: 3 channels times
  // 3 rows gives 9 entries, or 18 bytes.
  EXPECT_EQ(BE16(f, mergedAt), 1);
  size_t rows = 0;
  for (int k = 0; k < 3 * 3; ++k) rows += BE16(f, mergedAt + 2 + size_t(k) * 2);
  // The file ends right after the packed merged rows, with nothing trailing.
  EXPECT_EQ(mergedAt + 2 + 18 + rows, f.size());
}

// A floating-point bitmap and an unallocated one (pxnull skips Allocate) must both abort without
// writing a byte.
TEST(PSDWriter, RefusesImagesWithoutAMode) {
  for (TPxPixelFormat format : {px32f, pxnull}) {
    TPxBitmap image;
    if (format != pxnull) {
      ASSERT_TRUE(image.Allocate(4, 4, format));
    }
    TImageIO io(&image);
    TMemoryStream out;
    io.SaveToStreamPSD(out);
    EXPECT_TRUE(io.fAborting) << PixelFormatName(format);
    EXPECT_EQ(out.Size(), 0);
  }
}

// Runs once per writable pixel format listed in the instantiation below.
class PSDNativeRoundTrip : public ::testing::TestWithParam<TPxPixelFormat> {};

TEST_P(PSDNativeRoundTrip, ReadsBackEveryPixelAndAlpha) {
  const TPxPixelFormat format = GetParam();
  // 700 x 520 takes more than a megabyte of rows: the writer packs them in
  // bands on several threads and joins them.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{39, 41}, std::pair{700, 520}}) {
    TPxBitmap image;
    // The fifth argument is false only for px1g, the one format whose alpha is not compared below;
    // the seed differs for each size and format.
    MakeRandomImage(image, w, h, format, format != px1g, uint32_t(w * 100 + format));
    const std::vector<uint8_t> file = SaveThroughIO(image);
    TPxBitmap back;
    ASSERT_TRUE(LoadPSD(file, back, true)) << PixelFormatName(format);
    // px32RGB is read back as px24RGB, so only the first three bytes of each source pixel are
    // compared.
    const TPxPixelFormat expected = format == px32RGB ? px24RGB : format;
    ASSERT_EQ(back.PixelFormat(), expected);
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto want = PixelBytes(image, x, y);
        if (format == px32RGB) want.resize(3);
        ASSERT_EQ(PixelBytes(back, x, y), want) << PixelFormatName(format) << " at " << x << "," << y;
        if (format != px1g) {
          ASSERT_EQ(back.AlphaChannel().Pixel8(x, y), image.AlphaChannel().Pixel8(x, y));
        }
      }
    }
    // Indexed images must also bring back all 256 palette entries.
    if (format == px8p) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(back.PaletteColor(i), image.PaletteColor(i));
    }
  }
}

// The format name becomes the test name, so a failure names the format.
INSTANTIATE_TEST_SUITE_P(Formats, PSDNativeRoundTrip,
                         ::testing::Values(px1g, px8p, px8g, px16g, px24RGB, px32RGB, px48RGB, pxCMYK, pxCIELab),
                         [](const auto& info) { return std::string(PixelFormatName(info.param)); });

// Resolution, XMP, ICC and IPTC data set before saving must come back from loading the same bytes.
TEST(PSDWriter, MetadataResourcesComeBack) {
  TPxBitmap image(6, 4, px8g);
  TImageIO io(&image);
  TIOParamsVals& p = io.Params();
  p.SetDpi(150, 72);
  p.fXMP_Info = "<x:xmpmeta>odd</x:xmpmeta>";  // odd length: padding follows
  p.fInputICC = {1, 2, 3, 4, 5};
  // The second IPTC record is 40000 bytes, more than a signed 16-bit length can hold.
  p.fIPTC_Info = {{2, 5, {'T', 'i', 't', 'l', 'e'}}, {2, 120, std::vector<uint8_t>(40000, 'c')}};
  TMemoryStream out;
  io.SaveToStreamPSD(out);
  ASSERT_FALSE(io.fAborting);
  TPxBitmap back;
  TImageIO in(&back);
  // The stream is still at its end after the save; rewind it so the load reads from the signature.
  out.SetPosition(0);
  in.LoadFromStreamPSD(out);
  ASSERT_FALSE(in.fAborting);
  EXPECT_EQ(in.Params().fDpiX, 150);
  EXPECT_EQ(in.Params().fDpiY, 72);
  EXPECT_EQ(in.Params().fXMP_Info, p.fXMP_Info);
  EXPECT_EQ(in.Params().fInputICC, p.fInputICC);
  EXPECT_EQ(in.Params().fIPTC_Info, p.fIPTC_Info);
  // Loading also marks the parameters as coming from a PSD.
  EXPECT_EQ(in.Params().fFileType, ftPSD);
}

// A 16 x 12 green thumbnail saved with a 40 x 30 image comes back either way; when thumbnails are
// requested, it replaces the loaded image.
TEST(PSDWriter, ThumbnailIsWrittenAsJPEGAndCanReplaceTheImage) {
  TPxBitmap image(40, 30, px24RGB);
  image.Fill(0x3060C0);
  TImageIO io(&image);
  io.Params().fEXIF_Bitmap = std::make_unique<TPxBitmap>(16, 12, px24RGB);
  io.Params().fEXIF_Bitmap->Fill(0x00FF00);  // green
  TMemoryStream out;
  io.SaveToStreamPSD(out);
  ASSERT_FALSE(io.fAborting);
  for (bool getThumbnail : {false, true}) {
    TPxBitmap back;
    TImageIO in(&back);
    in.Params().SetGetThumbnail(getThumbnail);
    out.SetPosition(0);
    in.LoadFromStreamPSD(out);
    ASSERT_FALSE(in.fAborting);
    ASSERT_TRUE(in.Params().fEXIF_Bitmap);
    const TPxBitmap& thumb = *in.Params().fEXIF_Bitmap;
    ASSERT_EQ(thumb.Width(), 16);
    ASSERT_EQ(thumb.Height(), 12);
    const TRGB c = thumb.GetPixelRGB(8, 6);
    // Loose bounds, because JPEG is lossy and pure green need not come back exact.
    EXPECT_LT(c.r, 16);
    EXPECT_GT(c.g, 235);
    EXPECT_LT(c.b, 16);
    // The thumbnail is read back in both passes, but only with `getThumbnail` does the bitmap
    // itself take its 16 x 12 size.
    EXPECT_EQ(back.Width(), getThumbnail ? 16 : 40);
  }
}

// --- hand-made documents -----------------------------------------------------

std::vector<uint8_t> Plane(int n, uint8_t v) { return std::vector<uint8_t>(size_t(n), v); }

// Calls the reader itself (no load steps around it); true unless it set the
// Aborting flag.
bool ReadDocument(const std::vector<uint8_t>& file, TPxBitmap& image, TPxLayerList& layers, bool loadLayers) {
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  // The reader signals failure only through this pointer, which the return value reads afterwards.
  progress.Aborting = &aborting;
  TMemoryStream stream(file.data(), file.size());
  ReadPSD(stream, &image, params, &layers, loadLayers, progress);
  return !aborting;
}

// Document takes width, height, channel count, depth, mode, colour data, resources, layer info and
// planes; here a 3 x 2 RGB document with a fourth plane of 0, 40, ..., 200.
TEST(PSDReader, FourChannelRGBTakesChannelThreeAsAlpha) {
  std::vector<uint8_t> planes;
  for (uint8_t v : {10, 20, 30}) planes.insert(planes.end(), 6, v);
  for (int i = 0; i < 6; ++i) planes.push_back(uint8_t(i * 40));
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(Document(3, 2, 4, 8, 3, {}, {}, {}, planes), image));
  ASSERT_EQ(image.PixelFormat(), px24RGB);
  // Pixel (2,1) is index 5 of each 6-byte plane; the colour planes are uniform 10, 20 and 30.
  EXPECT_EQ(image.Pixel24(2, 1), MakeTRGB(10, 20, 30));
  ASSERT_TRUE(image.HasAlphaChannel());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image.AlphaChannel().Pixel8(i % 3, i / 3), i * 40);
}

// Multichannel (mode 7), 8 bits: the channels are inks, so the picture is
// channel 0 as gray and opaque; only a negative layer count marks channel 1
// of the merged image as alpha.
TEST(PSDReader, MultichannelSecondInkIsNotAlpha) {
  std::vector<uint8_t> planes = {10, 20, 30, 40, 50, 60};   // ink 1
  for (int i = 0; i < 6; ++i) planes.push_back(uint8_t(i * 40));  // ink 2
  planes.insert(planes.end(), 6, 99);                        // ink 3
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(Document(3, 2, 3, 8, 7, {}, {}, {}, planes), image));
  EXPECT_FALSE(image.HasAlphaChannel());
  for (int i = 0; i < 6; ++i) {
    const uint8_t v = planes[size_t(i)];
    EXPECT_EQ(image.Pixel24(i % 3, i / 3), MakeTRGB(v, v, v));
  }

  // Two layers (so none is taken as the picture's transparency) whose count
  // is stored negative: channel 1 of the merged image becomes alpha.
  RawLayer layer{0, 0, 2, 3, {{-1, std::vector<uint8_t>(6, 255)}, {0, std::vector<uint8_t>(6, 1)}}, "ink"};
  auto section = LayerInfo({layer, layer});
  // Bytes 4 and 5 follow the 4-byte info length and hold the 16-bit count; 0xFFFE read as signed
  // is -2.
  section[4] = 0xFF, section[5] = 0xFE;  // layer count -2
  TPxBitmap marked;
  ASSERT_TRUE(LoadPSD(Document(3, 2, 3, 8, 7, {}, {}, section, planes), marked));
  ASSERT_TRUE(marked.HasAlphaChannel());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(marked.AlphaChannel().Pixel8(i % 3, i / 3), i * 40);
  // Colour still comes from ink 1 alone: pixel (1,0) is its second byte, 20, as gray.
  EXPECT_EQ(marked.Pixel24(1, 0), MakeTRGB(20, 20, 20));
}

TEST(PSDReader, IndexedDocumentHonoursTransparentIndex) {
  std::vector<uint8_t> palette(768);
  // The palette is planar: 256 reds, then 256 greens, then 256 blues left at zero, so entry 6 is
  // (6, 249, 0).
  for (int i = 0; i < 256; ++i) palette[size_t(i)] = uint8_t(i), palette[size_t(256 + i)] = uint8_t(255 - i);
  const std::vector<uint8_t> indexes = {5, 4, 6, 5, 255, 0};
  // Resource 1047 holds the transparent index, here 5; both pixels with index 5 must get alpha 0.
  const auto file = Document(3, 2, 1, 8, 2, palette, Resource(1047, {0, 5}), {}, indexes);
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(file, image, true));
  ASSERT_EQ(image.PixelFormat(), px8p);
  EXPECT_EQ(image.PaletteColor(6), MakeTRGB(6, 249, 0));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.Pixel8(i % 3, i / 3), indexes[size_t(i)]);
    EXPECT_EQ(image.AlphaChannel().Pixel8(i % 3, i / 3), indexes[size_t(i)] == 5 ? 0 : 255);
  }
  // Without colour data the indexes read as gray.
  TPxBitmap gray;
  ASSERT_TRUE(LoadPSD(Document(3, 2, 1, 8, 2, {}, Resource(1047, {0, 5}), {}, indexes), gray, true));
  EXPECT_EQ(gray.PixelFormat(), px8g);
  // Pixel (1,0) holds index 4, read straight as gray level 4.
  EXPECT_EQ(gray.Pixel8(1, 0), 4);
}

TEST(PSDReader, OneBitRowsKeepEveryPixelAndInvert) {
  // Width 9: two bytes a row; the file's 1 is black.
  const auto file = Document(9, 2, 1, 1, 0, {}, {}, {}, {0x80, 0x80, 0x7F, 0x00});
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(file, image));
  ASSERT_EQ(image.PixelFormat(), px1g);
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(image.Pixel1g(x, 0), !(x == 0 || x == 8)) << x;
    EXPECT_EQ(image.Pixel1g(x, 1), !(x >= 1 && x <= 7)) << x;
  }
}

TEST(PSDReader, SingleLayerTransparencyIsPlacedAtTheLayer) {
  RawLayer layer{20, 10, 30, 25, {}, "patch"};
  // The layer is 10 rows by 15 columns, so each plane holds 150 bytes; its transparency is 200
  // throughout.
  layer.channels = {{-1, Plane(150, 200)}, {0, Plane(150, 1)}, {1, Plane(150, 2)}, {2, Plane(150, 3)}};
  std::vector<uint8_t> planes;
  for (uint8_t v : {7, 8, 9}) planes.insert(planes.end(), 40 * 40, v);
  const auto file = Document(40, 40, 3, 8, 3, {}, {}, LayerInfo({layer}), planes);
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(file, image));
  // Colour comes from the merged 40 x 40 planes, not from the layer's channels 1, 2 and 3.
  EXPECT_EQ(image.Pixel24(12, 22), MakeTRGB(7, 8, 9));  // the merged colours
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x < 25 && y >= 20 && y < 30;
      ASSERT_EQ(image.AlphaChannel().Pixel8(x, y), inside ? 200 : 0) << x << "," << y;
    }
  }
  // Two layers without LoadLayers: only the merged image.
  TPxBitmap merged;
  // With two layers neither stands for the picture, so the merged image stays without alpha.
  ASSERT_TRUE(LoadPSD(Document(40, 40, 3, 8, 3, {}, {}, LayerInfo({layer, layer}), planes), merged));
  EXPECT_FALSE(merged.HasAlphaChannel());
  EXPECT_EQ(merged.Pixel24(0, 0), MakeTRGB(7, 8, 9));
}

TEST(PSDReader, UnstoredLayerChannelsAreSkippedByTheirLength) {
  RawLayer layer{0, 0, 2, 3, {}, "x"};
  // Channel ID 7 comes first; if the reader did not skip its 6 bytes by their length, every later
  // plane would be read shifted.
  layer.channels = {{7, Plane(6, 99)}, {-1, Plane(6, 128)}, {0, Plane(6, 11)}, {1, Plane(6, 22)}, {2, Plane(6, 33)}};
  // The merged image has 3 planes of 6 zero bytes, so the colours checked below can only come from
  // the layer.
  const auto file = Document(3, 2, 3, 8, 3, {}, {}, LayerInfo({layer}), Plane(18, 0));
  TPxBitmap image;
  TPxLayerList layers;
  ASSERT_TRUE(ReadDocument(file, image, layers, true));
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].Name, "x");
  EXPECT_EQ(layers[0].Bitmap->Pixel24(2, 1), MakeTRGB(11, 22, 33));
  EXPECT_EQ(layers[0].Bitmap->AlphaChannel().Pixel8(1, 1), 128);
}

// At 4 channels a 128 x 128 layer takes 128 * 128 * 4 = 65536 bytes, exactly the flat allowance
// below, so one alone passes and 200 together must not.
TEST(PSDReader, LayersWithoutRowsAddUpToNoMoreThanTheFileBacks) {
  // Every record declares 128 x 128 pixels but carries no rows: each alone
  // is within the slack granted to tiny images, all of them together are not.
  const RawLayer layer{0, 0, 128, 128, {{0, {}}, {1, {}}, {2, {}}}, "e"};
  const auto file = Document(128, 128, 3, 8, 3, {}, {}, LayerInfo(std::vector<RawLayer>(200, layer)), {});
  TPxBitmap image;
  TPxLayerList layers;
  // The result is ignored: the read may fail, but the layers it kept must stay within the bound.
  ReadDocument(file, image, layers, true);
  ASSERT_FALSE(layers.empty());
  uint64_t pixels = 0;
  for (const TPxLayer& l : layers) pixels += uint64_t(l.Bitmap->Width()) * uint64_t(l.Bitmap->Height());
  EXPECT_LE(pixels * 4, uint64_t(file.size()) * 130 + 65536);  // 4 channels of 8 bits
}

TEST(PSDReader, PackBitsMergedRowsAndUnknownCompression) {
  // Width 129: one PackBits pair (128, 77) fills the row; a second row whose
  // run would pass the row's end stops there.
  Bytes planes;
  // Two row lengths of 2 bytes each, then one pair for each row; header 128 repeats the next byte
  // 129 times, the full width.
  planes.U16(2).U16(2).U8(128).U8(77).U8(0x80).U8(5);
  TPxBitmap image;
  ASSERT_TRUE(LoadPSD(Document(129, 2, 1, 8, 1, {}, {}, {}, planes.d, 1), image, true));
  for (int x = 0; x < 129; ++x) {
    ASSERT_EQ(image.Pixel8(x, 0), 77);
    ASSERT_EQ(image.Pixel8(x, 1), 5);
  }
  TPxBitmap zip;
  // Compression 2 is refused.
  EXPECT_FALSE(LoadPSD(Document(4, 4, 1, 8, 1, {}, {}, {}, Plane(64, 1), 2), zip));

  // An unknown compression bounds nothing: a few bytes declaring a document
  // of a gigapixel are refused before its merged image is allocated.
  const auto huge = Document(32768, 32768, 1, 1, 0, {}, {}, {}, Plane(16, 0), 2);
  TPxBitmap declared;
  TPxLayerList layers;
  EXPECT_FALSE(ReadDocument(huge, declared, layers, false));
  EXPECT_TRUE(declared.IsEmpty());
}

TEST(PSDReader, RefusesBadHeadersAndUnsupportedModes) {
  const struct {
    std::vector<uint8_t> file;
    TIOStatus status;
  } bad[] = {
      {Document(4, 4, 1, 8, 10, {}, {}, {}, Plane(16, 0)), iosCorrupt},       // mode 10
      {Document(4, 4, 25, 8, 1, {}, {}, {}, Plane(400, 0)), iosCorrupt},      // 25 channels
      {Document(4, 4, 1, 32, 1, {}, {}, {}, Plane(64, 0)), iosUnsupported},   // 32 bits, floating point
      {Document(4, 4, 1, 16, 7, {}, {}, {}, Plane(32, 0)), iosUnsupported},   // multichannel at 16 bits
      {Document(0, 4, 1, 8, 1, {}, {}, {}, {}), iosCorrupt},                  // no width
  };
  for (const auto& c : bad) {
    TPxBitmap image;
    TIOStatus status = iosOK;
    EXPECT_FALSE(LoadPSD(c.file, image, false, &status));
    // The pointer difference gives the index of the failing case.
    EXPECT_EQ(int(status), int(c.status)) << "case " << &c - bad;
  }
  TMemoryStream good(Document(4, 4, 3, 8, 3, {}, {}, {}, Plane(48, 0)));
  EXPECT_TRUE(IsPSDStream(good));
  // Probing must leave the stream where it was.
  EXPECT_EQ(good.Position(), 0);
  TMemoryStream notPsd(bad[0].file);
  // The probe rejects a mode 10 document as well, so it checks more than the signature.
  EXPECT_FALSE(IsPSDStream(notPsd));
}

TEST(PSDReader, TruncatedDocumentsFailWithoutHarm) {
  TPxBitmap image;
  MakeKeyedImage(image, 23, 17);
  const std::vector<uint8_t> file = SaveThroughIO(image);
  // Every prefix shorter than 400 bytes is tried, then every 37th length, down to the empty file;
  // each one must fail rather than load.
  for (size_t len = 0; len < file.size(); len += (len < 400 ? 1 : 37)) {
    TPxBitmap back;
    const std::vector<uint8_t> part(file.begin(), file.begin() + ptrdiff_t(len));
    EXPECT_FALSE(LoadPSD(part, back)) << "prefix " << len;
  }
}

}  // namespace
}  // namespace glassmere
