// Targa reading rules on small files built here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "codecs/pcx/sample_conformance.h"
#include "codecs/targa/targa.h"
#include "image/px_bitmap.h"
#include "io/image_io.h"
#include "support/oracle.h"

namespace glassmere {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, unsigned v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Appends without vector::insert, which GCC 12 misreads as an overflow.
void Append(Bytes& b, const void* data, size_t n) {
  const size_t at = b.size();
  b.resize(at + n);
  if (n > 0) std::memcpy(b.data() + at, data, n);
}
void Append(Bytes& b, const Bytes& more) { Append(b, more.data(), more.size()); }
void Append(Bytes& b, std::initializer_list<uint8_t> more) { Append(b, more.begin(), more.size()); }

struct TTGALayout {
  std::string id;
  uint8_t colorMapType = 0;
  uint8_t imageType = 2;
  unsigned firstEntry = 0;
  unsigned mapLength = 0;
  uint8_t entrySize = 0;
  unsigned x = 0, y = 0;
  unsigned width = 2, height = 2;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  Bytes map;
  Bytes pixels;
  std::optional<Bytes> extension;  // 495 bytes, followed by a TGA 2.0 footer
  bool footerWithoutExtension = false;
};

Bytes MakeTGA(const TTGALayout& s) {
  Bytes b(18, 0);
  b[0] = uint8_t(s.id.size());
  b[1] = s.colorMapType;
  b[2] = s.imageType;
  Put16(b, 3, s.firstEntry);
  Put16(b, 5, s.mapLength);
  b[7] = s.entrySize;
  Put16(b, 8, s.x);
  Put16(b, 10, s.y);
  Put16(b, 12, s.width);
  Put16(b, 14, s.height);
  b[16] = s.depth;
  b[17] = s.descriptor;
  Append(b, s.id.data(), s.id.size());
  Append(b, s.map);
  Append(b, s.pixels);
  if (s.extension || s.footerWithoutExtension) {
    const size_t offset = s.extension ? b.size() : 0;
    if (s.extension) Append(b, *s.extension);
    Bytes footer(26, 0);
    footer[0] = uint8_t(offset), footer[1] = uint8_t(offset >> 8);
    const char sig[] = "TRUEVISION-XFILE.";
    std::copy(sig, sig + 18, footer.begin() + 8);
    Append(b, footer);
  }
  return b;
}

struct TRead {
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::unique_ptr<TPxMask> mask;
  bool aborting = false;
  std::vector<int> progress;
};

std::unique_ptr<TRead> Read(const Bytes& file, bool preview = false, bool ignoreAlpha = false) {
  auto r = std::make_unique<TRead>();
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  progress.fOnProgress = [p = &r->progress](void*, int v) { p->push_back(v); };
  TMemoryStream s(file);
  TReadOptions options;
  options.Preview = preview;
  options.SkipAlpha = ignoreAlpha;
  ReadTGA(s, r->bitmap, r->params, options, r->mask, progress);
  return r;
}

using testing::PixelValues;

std::vector<int> MaskValues(const TPxMask& m) {
  std::vector<int> out;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x) out.push_back(m.GetPixel(x, y));
  return out;
}

// Pixel values in file order (blue, green, red[, alpha]).
Bytes BGR(std::initializer_list<uint32_t> rgb) {
  Bytes b;
  for (uint32_t c : rgb) Append(b, {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) Append(b, p);
  return b;
}

constexpr uint32_t A = 0x102030, B = 0x405060, C = 0x708090, D = 0xA0B0C0, E = 0xD0E0F0;
constexpr uint32_t Wh = 0xFFFFFF, Bk = 0;

// The colour cube entry v of a palette that a map does not reach.
uint32_t Cube(uint32_t v) { return (((v / 32) * 32 + 28) << 16) | ((((v / 4) % 8) * 32 + 28) << 8) | ((v % 4) * 64 + 60); }

// --- pixel layouts -------------------------------------------------------------

struct TPixelCase {
  const char* name;
  TTGALayout layout;
  TPxPixelFormat format;
  std::vector<uint32_t> pixels;  // top row first
};
void PrintTo(const TPixelCase& c, std::ostream* os) { *os << c.name; }

TTGALayout Layout(uint8_t type, uint8_t depth, unsigned w, unsigned h, uint8_t descriptor, Bytes pixels) {
  TTGALayout s;
  s.imageType = type;
  s.depth = depth;
  s.width = w;
  s.height = h;
  s.descriptor = descriptor;
  s.pixels = std::move(pixels);
  return s;
}

TTGALayout Mapped(uint8_t type, unsigned first, unsigned length, uint8_t entrySize, Bytes map, Bytes pixels) {
  const auto width = unsigned(pixels.size());
  TTGALayout s = Layout(type, 8, width, 1, 0, std::move(pixels));
  s.colorMapType = 1;
  s.firstEntry = first;
  s.mapLength = length;
  s.entrySize = entrySize;
  s.map = std::move(map);
  return s;
}

const TPixelCase kPixelCases[] = {
    // Row order and mirroring by descriptor bits 5 and 4; data rows are (A B) then (C D).
    {"descriptor_0_bottom_up", Layout(2, 24, 2, 2, 0, BGR({A, B, C, D})), px24RGB, {C, D, A, B}},
    {"descriptor_32_top_down", Layout(2, 24, 2, 2, 32, BGR({A, B, C, D})), px24RGB, {A, B, C, D}},
    {"descriptor_16_bottom_up_mirrored", Layout(2, 24, 2, 2, 16, BGR({A, B, C, D})), px24RGB, {D, C, B, A}},
    {"descriptor_48_top_down_mirrored", Layout(2, 24, 2, 2, 48, BGR({A, B, C, D})), px24RGB, {B, A, D, C}},
    // 0x7FFF gives 248 on every channel; bit 15 changes nothing.
    {"depth16_0x7FFF", Layout(2, 16, 3, 1, 32, {0xFF, 0x7F, 0xFF, 0xFF, 0x1F, 0x80}), px24RGB,
     {0xF8F8F8, 0xF8F8F8, 0x0000F8}},
    // A run of 10 begins 4 pixels before the row end: 4 there, 6 in the next
    // row, then the next packet header (a literal of 2).
    {"run_crosses_row_end",
     Layout(10, 24, 8, 2, 32, Cat({{0x03}, BGR({A, B, A, B}), {0x89}, BGR({C}), {0x01}, BGR({D, E})})), px24RGB,
     {A, B, A, B, C, C, C, C, C, C, C, C, C, C, D, E}},
    // A literal packet of 5 crosses the row end of a 3-pixel row.
    {"literal_crosses_row_end", Layout(10, 24, 3, 2, 32, Cat({{0x04}, BGR({A, B, C, D, E}), {0x80}, BGR({A})})),
     px24RGB, {A, B, C, D, E, A}},
    // Packets may cross several rows at once.
    {"run_spans_three_rows", Layout(10, 24, 1, 3, 32, Cat({{0x82}, BGR({B})})), px24RGB, {B, B, B}},
    // 1 bit: bytes as they stand (1 white); mirrored bit by bit over 10 pixels.
    {"depth1_raw", Layout(3, 1, 10, 1, 32, {0xB1, 0x40}), px1g, {Wh, Bk, Wh, Wh, Bk, Bk, Bk, Wh, Bk, Wh}},
    {"depth1_mirrored", Layout(3, 1, 10, 1, 48, {0xB1, 0x40}), px1g, {Wh, Bk, Wh, Bk, Bk, Bk, Wh, Wh, Bk, Wh}},
    {"depth1_rle_bytes", Layout(11, 1, 8, 3, 32, {0x81, 0xF0, 0x00, 0x0F}), px1g,
     {Wh, Wh, Wh, Wh, Bk, Bk, Bk, Bk, Wh, Wh, Wh, Wh, Bk, Bk, Bk, Bk, Bk, Bk, Bk, Bk, Wh, Wh, Wh, Wh}},
    // 8 bits without colour map: the gray ramp.
    {"gray_ramp", Layout(3, 8, 3, 1, 0, {0, 0x80, 0xFF}), px24RGB, {0, 0x808080, 0xFFFFFF}},
    // A 24-bit map from entry 2: entries 0 and 1 keep the colour cube.
    {"map_from_entry_2", Mapped(1, 2, 2, 24, BGR({A, B}), {0, 1, 2, 3, 200}), px24RGB,
     {Cube(0), Cube(1), A, B, Cube(200)}},
    {"map_15bit_entries", Mapped(1, 0, 2, 15, {0xFF, 0x7F, 0x1F, 0x00}, {0, 1}), px24RGB, {0xF8F8F8, 0x0000F8}},
    // A map past entry 255 is cut there; the pixel data after it is found.
    {"map_past_255_cut", Mapped(1, 254, 4, 24, BGR({A, B, C, D}), {254, 255, 0}), px24RGB, {A, B, Cube(0)}},
    // 8-bit entries have no colour rule: skipped by their size, the cube stays.
    {"map_8bit_entries_skipped", Mapped(1, 0, 3, 8, {9, 9, 9}, {0, 1, 2}), px24RGB, {Cube(0), Cube(1), Cube(2)}},
    {"run_length_mapped", Mapped(9, 0, 2, 24, BGR({A, B}), {0x82, 1, 0x00, 0}), px24RGB, {B, B, B, A}},
};

class TGAPixels : public ::testing::TestWithParam<TPixelCase> {};

TEST_P(TGAPixels, Decode) {
  const TPixelCase& c = GetParam();
  const auto r = Read(MakeTGA(c.layout));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.PixelFormat(), c.format);
  EXPECT_EQ(PixelValues(r->bitmap), c.pixels);
  EXPECT_EQ(r->mask, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TGAPixels, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- alpha ---------------------------------------------------------------------

Bytes BGRA(std::initializer_list<std::pair<uint32_t, uint8_t>> px) {
  Bytes b;
  for (auto [c, a] : px) Append(b, {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), a});
  return b;
}

TEST(TGAAlpha, EmptyAlphaIsDiscarded) {
  const auto r = Read(MakeTGA(Layout(2, 32, 2, 1, 8, BGRA({{A, 0}, {B, 0}}))));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->mask, nullptr);
  EXPECT_EQ(PixelValues(r->bitmap), (std::vector<uint32_t>{A, B}));
  EXPECT_EQ(r->params.fBitsPerSample, 8);
  EXPECT_EQ(r->params.fSamplesPerPixel, 4);

  // Through the I/O component: no alpha channel, opaque.
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  TMemoryStream s(MakeTGA(Layout(2, 32, 2, 1, 8, BGRA({{A, 0}, {B, 0}}))));
  io.LoadFromStreamTGA(s);
  EXPECT_FALSE(io.fAborting);
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  EXPECT_EQ(io.Params().fFileType, ftTGA);
}

TEST(TGAAlpha, VaryingAlphaFollowsRowOrderAndMirroring) {
  // Rows bottom-up and mirrored: data rows (A0 B64) (C128 D255).
  const auto r = Read(MakeTGA(Layout(2, 32, 2, 2, 16 | 8, BGRA({{A, 0}, {B, 64}, {C, 128}, {D, 255}}))));
  ASSERT_FALSE(r->aborting);
  ASSERT_NE(r->mask, nullptr);
  EXPECT_EQ(r->mask->BitsPerPixel(), 8);
  EXPECT_EQ(PixelValues(r->bitmap), (std::vector<uint32_t>{D, C, B, A}));
  EXPECT_EQ(MaskValues(*r->mask), (std::vector<int>{255, 128, 64, 0}));

  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  TMemoryStream s(MakeTGA(Layout(2, 32, 2, 2, 16 | 8, BGRA({{A, 0}, {B, 64}, {C, 128}, {D, 255}}))));
  io.LoadFromStreamTGA(s);
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(bitmap.AlphaChannelIfAny()->ScanLine(0)[0], 255);
  EXPECT_EQ(bitmap.AlphaChannelIfAny()->ScanLine(1)[1], 0);
}

TEST(TGAAlpha, RunAlphaAndMapAlpha) {
  // A run's alpha fills the pixels of the run, also across the row end.
  const auto run = Read(MakeTGA(Layout(10, 32, 2, 2, 32, Cat({{0x82}, BGRA({{A, 77}}), {0x00}, BGRA({{B, 9}})}))));
  ASSERT_NE(run->mask, nullptr);
  EXPECT_EQ(MaskValues(*run->mask), (std::vector<int>{77, 77, 77, 9}));
  // 32-bit map entries give the alpha of 8-bit pixels.
  const auto mapped = Read(MakeTGA(Mapped(1, 0, 2, 32, BGRA({{A, 10}, {B, 200}}), {1, 0, 1})));
  ASSERT_NE(mapped->mask, nullptr);
  EXPECT_EQ(PixelValues(mapped->bitmap), (std::vector<uint32_t>{B, A, B}));
  EXPECT_EQ(MaskValues(*mapped->mask), (std::vector<int>{200, 10, 200}));
  // IgnoreAlpha: none read.
  EXPECT_EQ(Read(MakeTGA(Layout(2, 32, 1, 1, 8, BGRA({{A, 5}}))), false, true)->mask, nullptr);
}

// 16-bit gray (types 3 and 11): a gray byte, then alpha when the descriptor
// declares alpha bits; never 5-5-5 colour.
TEST(TGAAlpha, SixteenBitGrayIsGrayAndAlpha) {
  const Bytes px = {0x80, 0x40, 0xFF, 0x00, 0x10, 0xFF};  // (gray, alpha) x 3
  struct TCase {
    const char* name;
    TTGALayout layout;
    std::vector<int> alpha;  // empty: no mask
    int samples;
  };
  const TCase cases[] = {
      {"raw_with_8_alpha_bits", Layout(3, 16, 3, 1, 32 | 8, px), {0x40, 0x00, 0xFF}, 2},
      {"rle_with_8_alpha_bits", Layout(11, 16, 3, 1, 32 | 8, Cat({{0x01}, {0x80, 0x40, 0xFF, 0x00}, {0x80}, {0x10, 0xFF}})),
       {0x40, 0x00, 0xFF}, 2},
      {"no_alpha_bits_opaque", Layout(3, 16, 3, 1, 32, px), {}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Read(MakeTGA(c.layout));
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(PixelValues(r->bitmap), (std::vector<uint32_t>{0x808080, 0xFFFFFF, 0x101010}));
    EXPECT_EQ(r->params.fBitsPerSample, 8);
    EXPECT_EQ(r->params.fSamplesPerPixel, c.samples);
    if (c.alpha.empty()) {
      EXPECT_EQ(r->mask, nullptr);
    } else {
      ASSERT_NE(r->mask, nullptr);
      EXPECT_EQ(MaskValues(*r->mask), c.alpha);
    }
  }
}

// Runs `script`, which writes raw.tga and rle.tga into `dir`, and compares
// our decode of each (at least minBytes long) with Pillow's.
void ExpectPillowWrittenPairMatches(const std::string& script, const std::filesystem::path& dir,
                                    uintmax_t minBytes = 0) {
  const std::string cmd = std::string(GLASSMERE_PYTHON) + " -c '" + script + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"raw.tga", "rle.tga"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    EXPECT_GE(std::filesystem::file_size(file), minBytes);
    const auto pillow = testing::PillowDecode({file.string()});
    testing::TLoadResult ours;
    testing::LoadInto(file, ours, [](TIOParamsVals&) {});
    ASSERT_FALSE(ours.aborted);
    const auto c = testing::Compare(testing::ToRGBA(ours.bitmap), pillow[0], true);
    EXPECT_TRUE(c.Equal()) << testing::Describe(c);
  }
}

// Gray-with-alpha files written by Pillow, raw and run-length, read back by
// both decoders.
TEST(TGAAlpha, SixteenBitGrayMatchesPillow) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = testing::TempDir("tga_la");
  const std::string script = R"PY(
import sys
from PIL import Image
im = Image.new("LA", (37, 11))
im.putdata([((x * 7 + y * 13) & 255, 0 if (x + y) % 5 == 0 else (x * 40) & 255) for y in range(11) for x in range(37)])
im.save(sys.argv[1] + "/raw.tga")
im.save(sys.argv[1] + "/rle.tga", compression="tga_rle")
)PY";
  ExpectPillowWrittenPairMatches(script, dir);
}

// Files of several megabytes: the pixel data is read in chunks of a
// megabyte, so rows, run-length packets and run values straddle the joins.
TEST(TGAAlpha, FilesLargerThanAReadChunkMatchPillow) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = testing::TempDir("tga_chunks");
  const std::string script = R"PY(
import random, sys
from PIL import Image
w, h = 1001, 700
noise = random.Random(7).randbytes(w * h * 4)
# Every third row one colour (runs), the others noise (literal packets).
rows = [bytes([y & 255, 40, 200, 255]) * w if y % 3 == 0 else noise[y * w * 4:(y + 1) * w * 4] for y in range(h)]
im = Image.frombytes("RGBA", (w, h), b"".join(rows))
im.save(sys.argv[1] + "/raw.tga")
im.save(sys.argv[1] + "/rle.tga", compression="tga_rle")
)PY";
  ExpectPillowWrittenPairMatches(script, dir, uintmax_t(1) << 20);
}

TEST(TGAAlpha, TruncatedDataStopsWithRowsNotReachedBlack) {
  // Three rows top-down, the data ends after one pixel of the second row.
  Bytes px = BGRA({{A, 50}, {B, 60}, {C, 70}});
  px.push_back(0x11);  // half a pixel
  const auto r = Read(MakeTGA(Layout(2, 32, 2, 3, 32, px)));
  EXPECT_TRUE(r->aborting);
  EXPECT_EQ(PixelValues(r->bitmap), (std::vector<uint32_t>{A, B, C, 0, 0, 0}));
  ASSERT_NE(r->mask, nullptr) << "the mask read so far is returned";
  EXPECT_EQ(MaskValues(*r->mask), (std::vector<int>{50, 60, 70, 0, 0, 0}));

  // Run-length data that ends inside a run header's row, bottom-up.
  const auto rle = Read(MakeTGA(Layout(10, 24, 2, 2, 0, Cat({{0x81}, BGR({D})}))));
  EXPECT_TRUE(rle->aborting);
  EXPECT_EQ(PixelValues(rle->bitmap), (std::vector<uint32_t>{0, 0, D, D}));
}

// --- header, extension area, parameters ------------------------------------------

Bytes Extension(std::initializer_list<std::pair<size_t, Bytes>> fields) {
  Bytes e(495, 0);
  e[0] = 0xEF, e[1] = 0x01;
  for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), e.begin() + long(at));
  return e;
}
Bytes Le16s(std::initializer_list<unsigned> v) {
  Bytes b;
  for (unsigned x : v) Append(b, {uint8_t(x), uint8_t(x >> 8)});
  return b;
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TDateTime Today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

TEST(TGAHeader, ExtensionAreaFields) {
  TTGALayout s = Layout(2, 24, 1, 1, 0, BGR({A}));
  s.extension = Extension({{2, Text("Ann Author")},
                           {367, Le16s({3, 4, 2021, 5, 6, 7})},
                           {379, Text("the job")},
                           {470, {0, 10, 20, 30}},
                           {474, Le16s({4, 3, 5, 2})}});
  const auto r = Read(MakeTGA(s));
  ASSERT_FALSE(r->aborting);
  using namespace std::chrono;
  EXPECT_EQ(r->params.fTGA_Author, "Ann Author");
  EXPECT_EQ(r->params.fTGA_ImageName, "the job");
  EXPECT_EQ(r->params.fTGA_Date, sys_days(2021y / 3 / 4) + hours(5) + minutes(6) + seconds(7));
  EXPECT_EQ(r->params.fTGA_Background, MakeTRGB(10, 20, 30));
  EXPECT_DOUBLE_EQ(r->params.fTGA_AspectRatio, 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(r->params.fTGA_Gamma, 2.5);
}

TEST(TGAHeader, ExtensionDefaults) {
  // No footer; a footer with extension offset 0; and a full area with a
  // 30 February, a zero aspect denominator and a zero gamma numerator.
  TTGALayout plain = Layout(2, 24, 1, 1, 0, BGR({A}));
  TTGALayout noExt = plain;
  noExt.footerWithoutExtension = true;
  TTGALayout badDate = plain;
  badDate.extension = Extension({{2, Text("x")}, {367, Le16s({2, 30, 2020, 1, 2, 3})}, {474, Le16s({4, 0, 0, 2})}});
  TTGALayout badHour = plain;
  badHour.extension = Extension({{367, Le16s({2, 3, 2020, 24, 0, 0})}, {470, {9, 0, 0, 0}}});
  for (const TTGALayout* s : {&plain, &noExt, &badDate, &badHour}) {
    TRead r;
    r.params.fTGA_Author = "old";
    r.params.fTGA_ImageName = "old";
    r.params.fTGA_Background = MakeTRGB(1, 2, 3);
    r.params.fTGA_AspectRatio = 9;
    r.params.fTGA_Gamma = 9;
    TProgressRec progress;
    progress.Aborting = &r.aborting;
    TMemoryStream st(MakeTGA(*s));
    // The day is read on both sides of the call, so that a run across
    // midnight sees one of the two.
    const TDateTime dayBefore = Today();
    ReadTGA(st, r.bitmap, r.params, TReadOptions{}, r.mask, progress);
    const TDateTime dayAfter = Today();
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(r.params.fTGA_Author, s == &badDate ? "x" : "");
    EXPECT_EQ(r.params.fTGA_ImageName, "");
    EXPECT_TRUE(r.params.fTGA_Date == dayBefore || r.params.fTGA_Date == dayAfter);
    EXPECT_EQ(r.params.fTGA_Background, TRGB{}) << "byte 470 is not read";
    EXPECT_DOUBLE_EQ(r.params.fTGA_AspectRatio, 1.0);
    EXPECT_DOUBLE_EQ(r.params.fTGA_Gamma, 2.2);
  }
}

TEST(TGAHeader, ParametersOfTheHeader) {
  TTGALayout s = Mapped(9, 0, 2, 24, BGR({A, B}), {0x81, 1});
  s.width = 2;
  s.id = std::string("abc") + '\0';
  s.x = 12;
  s.y = 34;
  auto r = Read(MakeTGA(s));
  ASSERT_FALSE(r->aborting);
  const TIOParamsVals& p = r->params;
  EXPECT_EQ(p.fTGA_Descriptor, std::string("abc") + '\0');
  EXPECT_EQ(p.fTGA_Descriptor.size(), 4u);
  EXPECT_EQ(p.fTGA_XPos, 12);
  EXPECT_EQ(p.fTGA_YPos, 34);
  EXPECT_TRUE(p.fTGA_Compressed);
  EXPECT_FALSE(p.fTGA_GrayLevel);
  ASSERT_EQ(p.fColorMapCount, 2);
  EXPECT_EQ(p.fColorMap[1], MakeTRGB(0x40, 0x50, 0x60));
  EXPECT_EQ(p.fWidth, 2);
  EXPECT_EQ(p.fOriginalHeight, 1);
  EXPECT_EQ(p.fDpiX, DefaultDpi());
  EXPECT_EQ(p.fImageCount, 1);
  EXPECT_EQ(p.fBitsPerSample, 8);
  EXPECT_EQ(p.fSamplesPerPixel, 1);

  // Gray without map: gray level set, the map of the previous image dropped.
  auto g = std::make_unique<TRead>();
  g->params.SetColorMap(p.fColorMap.data(), 2);
  TProgressRec progress;
  progress.Aborting = &g->aborting;
  TMemoryStream st(MakeTGA(Layout(3, 8, 1, 1, 0, {7})));
  ReadTGA(st, g->bitmap, g->params, TReadOptions{}, g->mask, progress);
  EXPECT_TRUE(g->params.fTGA_GrayLevel);
  EXPECT_EQ(g->params.fColorMapCount, 0);
  EXPECT_FALSE(g->params.fTGA_Compressed);

  const auto d16 = Read(MakeTGA(Layout(2, 16, 1, 1, 0, {0, 0})));
  EXPECT_EQ(d16->params.fBitsPerSample, 5);
  EXPECT_EQ(d16->params.fSamplesPerPixel, 3);
}

TEST(TGAHeader, RefusedTypesAndDepthsLeaveTheBitmap) {
  struct TBad {
    const char* name;
    uint8_t type, depth;
    unsigned w, h;
  };
  for (const TBad& c : {TBad{"type 32", 32, 24, 1, 1}, TBad{"type 0", 0, 24, 1, 1}, TBad{"depth 15", 2, 15, 1, 1},
                        TBad{"depth 4", 1, 4, 1, 1}, TBad{"width 0", 2, 24, 0, 1},
                        TBad{"30000 x 30000 from 3 bytes", 10, 24, 30000, 30000}}) {
    SCOPED_TRACE(c.name);
    TTGALayout s = Layout(c.type, c.depth, c.w, c.h, 0, BGR({A}));
    s.x = 7;
    TRead r;
    r.bitmap.Allocate(3, 3, px8g);
    TProgressRec progress;
    progress.Aborting = &r.aborting;
    TMemoryStream st(MakeTGA(s));
    ReadTGA(st, r.bitmap, r.params, TReadOptions{}, r.mask, progress);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.bitmap.Width(), 3);
    EXPECT_EQ(r.bitmap.PixelFormat(), px8g);
    EXPECT_EQ(r.params.fTGA_XPos, 7) << "the origin is read before the checks";
  }
  EXPECT_TRUE(Read(Bytes(17, 0))->aborting) << "short header";
}

TEST(TGAHeader, PreviewFillsParametersOnly) {
  TTGALayout s = Layout(2, 32, 3, 2, 0, BGRA({{A, 1}, {B, 2}, {C, 3}, {D, 4}, {E, 5}, {A, 6}}));
  s.extension = Extension({{2, Text("me")}});
  const auto r = Read(MakeTGA(s), true, true);
  EXPECT_FALSE(r->aborting);
  EXPECT_TRUE(r->bitmap.IsEmpty());
  EXPECT_EQ(r->mask, nullptr);
  EXPECT_EQ(r->params.fWidth, 3);
  EXPECT_EQ(r->params.fHeight, 2);
  EXPECT_EQ(r->params.fSamplesPerPixel, 4);
  EXPECT_EQ(r->params.fTGA_Author, "me");
}

TEST(TGAHeader, ProgressPerRow) {
  const auto r = Read(MakeTGA(Layout(2, 24, 1, 3, 0, BGR({A, B, C}))));
  EXPECT_EQ(r->progress, (std::vector<int>{33, 66, 100}));
}

TEST(TGAHeader, ContentTest) {
  const Bytes good = MakeTGA(Layout(2, 24, 2, 2, 0, BGR({A, B, C, D})));
  TMemoryStream g(good);
  EXPECT_TRUE(TestTGAStream(g));
  EXPECT_EQ(g.Position(), 0);
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> bad = {
      {"image type 4", [](Bytes& b) { b[2] = 4; }},
      {"depth 15", [](Bytes& b) { b[16] = 15; }},
      {"colour map type 2", [](Bytes& b) { b[1] = 2; }},
      {"reserved descriptor bits", [](Bytes& b) { b[17] = 0x40; }},
      {"zero width", [](Bytes& b) { b[12] = 0; }},
      {"colour-mapped without map", [](Bytes& b) { b[2] = 1, b[16] = 8; }},
      {"header only", [](Bytes& b) { b.resize(18); }},
  };
  for (const auto& [name, edit] : bad) {
    Bytes b = good;
    edit(b);
    TMemoryStream s(b);
    EXPECT_FALSE(TestTGAStream(s)) << name;
  }
}

}  // namespace
}  // namespace glassmere
