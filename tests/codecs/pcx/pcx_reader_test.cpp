// PCX and DCX reading rules on small files built here.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/sample_conformance.h"
#include "image/px_bitmap.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

using Bytes = std::vector<uint8_t>;

// The defaults describe a 4 x 2 image with 8 bits in one plane, run-length encoding and 4 bytes
// per line. The table field fills the 16-colour header palette.
struct TPCXLayout {
  int width = 4;
  int height = 2;
  uint8_t bits = 8;
  uint8_t planes = 1;
  uint8_t encoding = 1;
  int bytesPerLine = 4;
  int dpiX = 72;
  int dpiY = 72;
  std::array<uint32_t, 16> table{};  // 0xRRGGBB
};

// Stores v as two little-endian bytes.
void Put16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Header, data and (when given) the marker byte and a 256-colour palette.
Bytes MakePCX(const TPCXLayout& s, const Bytes& data, const std::vector<uint32_t>& palette = {}) {
  // The PCX header is 128 bytes. It starts with byte 10, then version 5 (the Parameters test reads
  // back fPCX_Version 5), then the encoding and the bits per plane.
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = s.encoding;
  b[3] = s.bits;
  Put16(b, 4, 3);  // xmin, ymin: the size counts from them
  Put16(b, 6, 7);
  // xmax and ymax are inclusive. A width of 4 from xmin 3 gives xmax 6.
  Put16(b, 8, 3 + s.width - 1);
  Put16(b, 10, 7 + s.height - 1);
  Put16(b, 12, s.dpiX);
  Put16(b, 14, s.dpiY);
  // Sixteen RGB triples occupy bytes 16 to 63.
  for (int i = 0; i < 16; ++i) {
    b[size_t(16 + 3 * i)] = uint8_t(s.table[size_t(i)] >> 16);
    b[size_t(17 + 3 * i)] = uint8_t(s.table[size_t(i)] >> 8);
    b[size_t(18 + 3 * i)] = uint8_t(s.table[size_t(i)]);
  }
  // The plane count goes at byte 65 and the bytes per line at 66.
  b[65] = s.planes;
  Put16(b, 66, s.bytesPerLine);
  b.resize(128 + data.size());
  std::copy(data.begin(), data.end(), b.begin() + 128);
  // The marker 0x0C comes first, then exactly 768 bytes; entries past the given palette's length
  // are written as black.
  if (!palette.empty()) {
    b.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      const uint32_t c = size_t(i) < palette.size() ? palette[size_t(i)] : 0;
      b.push_back(uint8_t(c >> 16));
      b.push_back(uint8_t(c >> 8));
      b.push_back(uint8_t(c));
    }
  }
  return b;
}

// A palette whose entry i is (i, 2i, 3i) mod 256: every index shows.
std::vector<uint32_t> RampPalette() {
  std::vector<uint32_t> p(256);
  // For example, entry 200 is (200, 400 & 255 = 144, 600 & 255 = 88).
  for (uint32_t i = 0; i < 256; ++i) p[i] = (i << 16) | (((2 * i) & 255) << 8) | ((3 * i) & 255);
  return p;
}
uint32_t Ramp(uint32_t i) { return RampPalette()[i]; }

// The bitmap and the TImageIO pointing at it live in one heap object. Returning a unique_ptr keeps
// the address passed to TImageIO valid.
struct TLoaded {
  TPxBitmap bitmap;
  std::unique_ptr<TImageIO> io;
};

std::unique_ptr<TLoaded> Load(const Bytes& bytes, bool dcx = false, const std::function<void(TIOParamsVals&)>& setup = {}) {
  auto l = std::make_unique<TLoaded>();
  l->io = std::make_unique<TImageIO>(&l->bitmap);
  // setup runs before the load, so options such as fDCX_ImageIndex are in place when the reader
  // starts.
  if (setup) setup(l->io->Params());
  TMemoryStream s(bytes);
  if (dcx)
    l->io->LoadFromStreamDCX(s);
  else
    l->io->LoadFromStreamPCX(s);
  return l;
}

using testing::PixelValues;

// --- pixel layouts and the run-length decoder --------------------------------

struct TPixelCase {
  const char* name;
  TPCXLayout layout;
  Bytes data;
  bool palette256;
  TPxPixelFormat format;
  std::vector<uint32_t> pixels;  // top row first
};

void PrintTo(const TPixelCase& c, std::ostream* os) { *os << c.name; }

// White and black as 0xRRGGBB values.
constexpr uint32_t W = 0xFFFFFF, K = 0;

TPCXLayout Layout(int w, int h, uint8_t bits, uint8_t planes, int bpl, uint8_t encoding = 1) {
  TPCXLayout s;
  s.width = w;
  s.height = h;
  s.bits = bits;
  s.planes = planes;
  s.bytesPerLine = bpl;
  s.encoding = encoding;
  // Entry i has red 0x11*i, green 15-i and blue (7i)&15. Entry 5 is therefore (0x55, 0x0A, 0x03),
  // which Parameters checks.
  for (uint32_t i = 0; i < 16; ++i) s.table[i] = 0x110000 * i + 0x000100 * (15 - i) + 0x000001 * ((i * 7) & 15);
  return s;
}
// The table does not depend on the layout arguments, so any layout yields the same entry i.
uint32_t T(uint32_t i) { return Layout(1, 1, 1, 1, 1).table[i]; }

// With run-length encoding, a byte of 0xC0 or above gives a count in its low six bits and the next
// byte gives the value. In the plane case, 0xC3 0x80 fills the red line and the first green byte,
// so the pixels are (80,80,20) and (80,40,10). With encoding 0, 0xC1 is a plain index.
const TPixelCase kPixelCases[] = {
    // A run of 6 starts in row 0 and carries 2 bytes into row 1.
    {"run_crosses_row_end", Layout(4, 2, 8, 1, 4), {0xC6, 9, 1, 2}, true, px24RGB,
     {Ramp(9), Ramp(9), Ramp(9), Ramp(9), Ramp(9), Ramp(9), Ramp(1), Ramp(2)}},
    // A run of 3 covers the red line and the first green byte.
    {"run_crosses_planes", Layout(2, 1, 8, 3, 2), {0xC3, 0x80, 0x40, 0x20, 0x10}, false, px24RGB,
     {0x808020, 0x804010}},
    // 0xC0 consumes its value and writes nothing.
    {"zero_length_run", Layout(2, 1, 8, 1, 2), {0xC0, 77, 5, 6}, true, px24RGB, {Ramp(5), Ramp(6)}},
    {"uncompressed", Layout(3, 1, 8, 1, 4, 0), {0xC1, 200, 3, 99}, true, px24RGB, {Ramp(0xC1), Ramp(200), Ramp(3)}},
    // 9 pixels over bytes per line 2: the row is the first bits of the line.
    {"bilevel_1bit", Layout(9, 2, 1, 1, 2), {0xA5, 0x80, 0x0F, 0x00}, false, px1g,
     {W, K, W, K, K, W, K, W, W, K, K, K, K, W, W, W, W, K}},
    // Odd width: the last low nibble is not used.
    {"nibbles_4bit", Layout(3, 1, 4, 1, 2), {0x1F, 0x2E}, false, px24RGB, {T(1), T(15), T(2)}},
    // Plane k gives bit k of the index: index 1+2 = 3, 4+8 = 12, 1+8 = 9.
    {"sixteen_colours_4_planes", Layout(3, 1, 1, 4, 1), {0xA0, 0x80, 0x40, 0x60}, false, px24RGB,
     {T(3), T(12), T(9)}},
    {"planes_with_line_padding", Layout(1, 1, 1, 4, 2), {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, false,
     px24RGB, {T(3)}},
    // The data ends inside row 1: the rest is black, the read does not fail.
    {"data_ends_early", Layout(2, 3, 8, 3, 2, 0), {1, 2, 3, 4, 5, 6, 7}, false, px24RGB,
     {0x010305, 0x020406, 0x070000, 0x000000, 0x000000, 0x000000}},
    // A run that announces more than the image needs is cut at the end.
    {"run_longer_than_image", Layout(2, 1, 8, 1, 2), {0xFF, 4}, true, px24RGB, {Ramp(4), Ramp(4)}},
    // 2 bits in one plane has no decoding: allocated, black.
    {"two_bit_left_black", Layout(4, 1, 2, 1, 1), {0xFF}, false, px24RGB, {K, K, K, K}},
};

class PCXPixels : public ::testing::TestWithParam<TPixelCase> {};

// A case sets palette256 to append the ramp palette. The width and the absence of alpha are
// checked for every layout.
TEST_P(PCXPixels, Decode) {
  const TPixelCase& c = GetParam();
  const Bytes file = MakePCX(c.layout, c.data, c.palette256 ? RampPalette() : std::vector<uint32_t>{});
  auto l = Load(file);
  ASSERT_FALSE(l->io->fAborting);
  EXPECT_EQ(l->bitmap.PixelFormat(), c.format);
  EXPECT_EQ(l->bitmap.Width(), c.layout.width);
  EXPECT_EQ(PixelValues(l->bitmap), c.pixels);
  EXPECT_FALSE(l->bitmap.HasAlphaChannel());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PCXPixels, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- palette, parameters, header checks ----------------------------------------

TEST(PCXReader, PaletteIsTheLast768BytesWhateverPrecedesThem) {
  Bytes file = MakePCX(Layout(2, 1, 8, 1, 2), {7, 8}, RampPalette());
  // This is the position just before the last 768 bytes, where the marker would sit. Overwriting
  // it shows the palette is still taken from the end.
  file[file.size() - 769] = 0x00;  // no marker byte
  auto l = Load(file);
  ASSERT_FALSE(l->io->fAborting);
  EXPECT_EQ(PixelValues(l->bitmap), (std::vector<uint32_t>{Ramp(7), Ramp(8)}));
  ASSERT_EQ(l->io->Params().fColorMapCount, 256);
  // Ramp entry 7 is (7, 14, 21).
  EXPECT_EQ(l->io->Params().fColorMap[7], MakeTRGB(7, 14, 21));
}

TEST(PCXReader, MissingPaletteLeavesBlack) {
  // Fewer than 768 bytes after the header: no palette is read from outside
  // the file, every colour is black.
  auto l = Load(MakePCX(Layout(2, 1, 8, 1, 2), {7, 8}));
  ASSERT_FALSE(l->io->fAborting);
  EXPECT_EQ(PixelValues(l->bitmap), (std::vector<uint32_t>{K, K}));
}

TEST(PCXReader, Parameters) {
  TPCXLayout s = Layout(3, 1, 1, 4, 1);
  // With a horizontal dpi of 0, both values fall back to DefaultDpi, even though the vertical one
  // is 300.
  s.dpiX = 0;
  s.dpiY = 300;
  auto l = Load(MakePCX(s, {0, 0, 0, 0}));
  const TIOParamsVals& p = l->io->Params();
  EXPECT_EQ(p.fDpiX, DefaultDpi());
  EXPECT_EQ(p.fDpiY, DefaultDpi());
  // One bit in four planes reports as a single 4-bit sample.
  EXPECT_EQ(p.fBitsPerSample, 4);
  EXPECT_EQ(p.fSamplesPerPixel, 1);
  EXPECT_EQ(p.fWidth, 3);
  EXPECT_EQ(p.fHeight, 1);
  EXPECT_EQ(p.fPCX_Version, 5);
  EXPECT_EQ(p.fImageCount, 1);
  EXPECT_EQ(p.fFileType, ftPCX);
  ASSERT_EQ(p.fColorMapCount, 16);
  EXPECT_EQ(p.fColorMap[5], MakeTRGB(0x55, 0x0A, 0x03));

  TPCXLayout d = Layout(2, 1, 8, 3, 2);
  d.dpiX = 150;
  d.dpiY = 200;
  // A run of 6 with value 1 covers the three 2-byte plane lines.
  auto t = Load(MakePCX(d, {0xC6, 1}));
  EXPECT_EQ(t->io->Params().fDpiX, 150);
  EXPECT_EQ(t->io->Params().fDpiY, 200);
  EXPECT_EQ(t->io->Params().fBitsPerSample, 8);
  EXPECT_EQ(t->io->Params().fSamplesPerPixel, 3);
  EXPECT_EQ(t->io->Params().fColorMapCount, 0) << "true colour has no colour map";

  // Two bits in one plane with no data still fill the colour map.
  auto b = Load(MakePCX(Layout(9, 2, 2, 1, 3), {}));
  EXPECT_EQ(b->io->Params().fColorMapCount, 4) << "the first 2^bits entries of the header table";
}

TEST(PCXReader, BadHeadersAbortAndLeaveTheBitmap) {
  // Each edit spoils an otherwise valid 2 x 1 RGB file. The 5 x 5 px8g bitmap must come through
  // the abort unchanged.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"manufacturer 11", [](Bytes& b) { b[0] = 11; }},
      {"16 bits per plane", [](Bytes& b) { b[3] = 16; }},
      {"encoding 2", [](Bytes& b) { b[2] = 2; }},
      {"xmax below xmin", [](Bytes& b) { Put16(b, 8, 1); }},
      {"short header", [](Bytes& b) { b.resize(100); }},
      {"65536 x 65536: beyond the pixel limit", [](Bytes& b) {
         // Commas chain the Put16 calls so that the lambda sets all four bounds.
         Put16(b, 4, 0), Put16(b, 6, 0), Put16(b, 8, 65535), Put16(b, 10, 65535);
       }},
      {"30000 x 30000 from a few bytes", [](Bytes& b) {
         // The header claims 30000 bytes per line while the file holds only two data bytes.
         Put16(b, 4, 0), Put16(b, 6, 0), Put16(b, 8, 29999), Put16(b, 10, 29999), Put16(b, 66, 30000);
       }},
      {"30000 x 30000 in eight planes of 0 bytes per line", [](Bytes& b) {
         Put16(b, 4, 0), Put16(b, 6, 0), Put16(b, 8, 29999), Put16(b, 10, 29999), Put16(b, 66, 0), b[65] = 8;
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Bytes file = MakePCX(Layout(2, 1, 8, 3, 2), {0xC6, 1});
    edit(file);
    TPxBitmap bitmap(5, 5, px8g);
    TImageIO io(&bitmap);
    TMemoryStream s(file);
    io.LoadFromStreamPCX(s);
    EXPECT_TRUE(io.fAborting);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.PixelFormat(), px8g);
  }
}

// ReadPCX called directly, with the progress values it reports.
struct TDirectRead {
  TPxBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  std::vector<int> progress;
};

// The aborting flag and a recorder of every progress value are wired into TProgressRec. The whole
// stream size is passed as the last argument.
std::unique_ptr<TDirectRead> ReadDirect(const Bytes& file, bool preview) {
  auto r = std::make_unique<TDirectRead>();
  TProgressRec progress;
  progress.Aborting = &r->aborting;
  // The capture holds a pointer into the heap-allocated result, so it stays valid after the
  // return.
  progress.fOnProgress = [seen = &r->progress](void*, int p) { seen->push_back(p); };
  TMemoryStream s(file);
  TReadOptions options;
  options.Preview = preview;
  ReadPCX(s, r->bitmap, r->params, options, progress, s.Size());
  return r;
}

TEST(PCXReader, PreviewFillsParametersOnly) {
  // 0xC8 9 is a run of eight 9s, which would fill all 4 x 2 pixels. In preview mode the bitmap
  // stays empty.
  const auto r = ReadDirect(MakePCX(Layout(4, 2, 8, 1, 4), {0xC8, 9}, RampPalette()), true);
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(r->params.fWidth, 4);
  EXPECT_EQ(r->params.fColorMapCount, 256);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(PCXReader, ProgressPerRowWithoutRepeats) {
  // For rows 0, 1 and 2 of 3, the values equal 100*y/3 in integers, and 100 is not reported.
  EXPECT_EQ(ReadDirect(MakePCX(Layout(1, 3, 8, 1, 1, 0), {1, 2, 3}), false)->progress, (std::vector<int>{0, 33, 66}));
}

// --- DCX ------------------------------------------------------------------

// A DCX file of pages whose single pixel is red 10, 20, 30, ...
Bytes MakeDCX(int pages, bool badOffset = false) {
  // Four signature bytes come first, then one 32-bit offset per page plus a final zero entry.
  Bytes file(4 + 4 * (size_t(pages) + 1), 0);
  file[0] = 0xB1, file[1] = 0x68, file[2] = 0xDE, file[3] = 0x3A;
  for (int i = 0; i < pages; ++i) {
    // Each page is 1 x 1 with three uncompressed planes and red 10*(i+1).
    const Bytes page = MakePCX(Layout(1, 1, 8, 3, 1, 0), {uint8_t(10 * (i + 1)), 0, 0});
    // The bad case points the last page far past the end of the file. Otherwise the offset is the
    // file size before the page is appended, which is where the page starts.
    const uint32_t offset = badOffset && i == pages - 1 ? 0x00FFFFFF : uint32_t(file.size());
    for (int k = 0; k < 4; ++k) file[size_t(4 + 4 * i + k)] = uint8_t(offset >> (8 * k));
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

TEST(DCXReader, PageIndexIsClamped) {
  const Bytes file = MakeDCX(3);
  // A request past the last page reads page 2, and a negative request reads page 0.
  for (const auto& [asked, read] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {5, 2}, {-4, 0}}) {
    SCOPED_TRACE(asked);
    auto l = Load(file, true, [asked = asked](TIOParamsVals& p) { p.fDCX_ImageIndex = asked; });
    ASSERT_FALSE(l->io->fAborting);
    // The red value sits in bits 16 to 23.
    EXPECT_EQ(PixelValues(l->bitmap), (std::vector<uint32_t>{uint32_t(10 * (read + 1)) << 16}));
    EXPECT_EQ(l->io->Params().fDCX_ImageIndex, read);
    EXPECT_EQ(l->io->Params().fImageIndex, read);
    EXPECT_EQ(l->io->Params().fImageCount, 3);
    EXPECT_EQ(l->io->Params().fFileType, ftDCX);
  }
}

TEST(DCXReader, ContentTestAndRefusal) {
  const Bytes good = MakeDCX(2), bad = MakeDCX(2, true);
  Bytes none = MakeDCX(1);
  none[4] = none[5] = none[6] = none[7] = 0;  // an empty page table
  TMemoryStream g(good), b(bad), n(none);
  EXPECT_TRUE(TestDCXStream(g));
  // The content test leaves the stream at position 0.
  EXPECT_EQ(g.Position(), 0);
  EXPECT_FALSE(TestDCXStream(b)) << "a page offset beyond the end";
  // Neither test accepts the other format's stream.
  EXPECT_FALSE(TestPCXStream(g));
  TMemoryStream p(MakePCX(Layout(2, 1, 8, 3, 2), {0xC6, 1}));
  EXPECT_TRUE(TestPCXStream(p));
  EXPECT_FALSE(TestDCXStream(p));
  EXPECT_TRUE(Load(bad, true)->io->fAborting);
  EXPECT_TRUE(Load(none, true)->io->fAborting);
}

}  // namespace
}  // namespace glassmere
