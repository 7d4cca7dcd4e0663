// The metafile import: sizes from the headers and the request, the
// 8000-pixel cap, the key-colour pass, the device context's drawing, and
// damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "io/image_io.h"
#include "metafile_builder.h"
#include "support/file_bytes.h"

namespace glassmere {
namespace {

using test_support::MakeDib;
using test_support::Rgb;
using test_support::TEmfBuilder;
using test_support::TWmfBuilder;

class MetafileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("glassmere_metafile_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  // remove_all deletes the folder together with every file Write put in it, so no bytes carry over
  // from one test to the next.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path so that the import can open the bytes as a real file.
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    test_support::WriteFileBytes(path, bytes);
    return path;
  }

  // Imports with the blank background in `background`.
  void Import(const std::vector<uint8_t>& bytes, bool enhanced, int w = -1, int h = -1, bool alpha = true,
              TColor background = Rgb(0, 255, 0)) {
    io_.SetBackground(background);
    // The extension follows `enhanced`. A w or h of -1 asks for the picture's own size on that
    // side, as the request cases show. With alpha false no alpha channel is made.
    io_.ImportMetafile(Write(enhanced ? "x.emf" : "x.wmf", bytes), w, h, alpha);
  }

  // Reads one pixel of the imported picture as 24-bit RGB, so that it can be compared with Colour
  // or MakeTRGB values.
  TRGB At(int x, int y) const { return bitmap_.Pixel24(x, y); }
  static TRGB Colour(uint32_t c) { return ColorToTRGB(c); }

  std::filesystem::path dir_;
  TPxBitmap bitmap_;
  // io_ holds the address of bitmap_ and imports into it, so every size and pixel check reads
  // bitmap_.
  TImageIO io_{&bitmap_};
};

// A 1000 x 500 unit box at 1000 units per inch: 96 x 48 pixels.
std::vector<uint8_t> PlaceableFixture() {
  // A red fill over units 100 to 400. The size tests depend only on the box of 1000 x 500 and the
  // 1000 units per inch.
  return TWmfBuilder(0, 0, 1000, 500, 1000).Brush(Rgb(255, 0, 0)).Select(0).Rectangle(100, 100, 400, 400).Finish();
}

// ---------------------------------------------------------------------------
// Sizes

struct TOwnSizeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool enhanced;
  int width, height;
};

// With nothing requested, the size is taken from one of three places. For a placeable header it is
// the box over its units per inch, times 96. Without that header it is the window extent. For an
// EMF file it is the frame at 96 pixels per inch.
TEST_F(MetafileTest, OwnSizeComesFromTheHeader) {
  // The box from -500 to 500 is 1000 units at 500 per inch: two inches, or 192 pixels. The box
  // from -250 to 250 gives 96. The 1200-dpi case has a frame of 5080 x 2540 hundredths of a
  // millimetre, which is two inches by one inch, so its expected 192 x 96 follows from the frame.
  const TOwnSizeCase cases[] = {
      {"placeable box at its units per inch", PlaceableFixture(), false, 96, 48},
      {"placeable box off the origin", TWmfBuilder(-500, -250, 500, 250, 500).Finish(), false, 192, 96},
      {"no placeable header: the window extent",
       TWmfBuilder(0, 0, 0, 0, 0).Window(10, 20, 200, 100).Rectangle(10, 20, 50, 50).Finish(), false, 200, 100},
      // 2540 hundredths of a millimetre are one inch: 96 pixels.
      {"EMF frame at 96 dpi", TEmfBuilder(2540, 1270).Finish(), true, 96, 48},
      {"EMF frame on a 1200-dpi reference device", TEmfBuilder(5080, 2540, 4724, 100).Finish(), true, 192, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.bytes, c.enhanced);
    // Checking fAborting first means a failed import is reported with its message rather than
    // showing up as a wrong width.
    ASSERT_FALSE(io_.fAborting) << io_.Failure().Message;
    EXPECT_EQ(bitmap_.Width(), c.width);
    EXPECT_EQ(bitmap_.Height(), c.height);
    // The recorded file type follows the header: ftWMF for both WMF forms, ftEMF for the enhanced
    // one.
    EXPECT_EQ(io_.Params().fFileType, c.enhanced ? ftEMF : ftWMF);
  }
}

struct TRequestCase {
  int w, h;
  int width, height;
};

// A missing side (-1) keeps the 96:48 ratio, so a height of 24 gives 24 * 96 / 48 = 48 wide. Past
// 8000, the longer side becomes 8000 and the other side is scaled by the same factor: 16000 x 2000
// halves to 8000 x 1000.
TEST_F(MetafileTest, RequestedSizeAndTheCap) {
  // The picture is 96 x 48.
  const TRequestCase cases[] = {
      {50, 30, 50, 30},       // both given
      {-1, 24, 48, 24},       // width follows the height
      {48, -1, 48, 24},       // height follows the width
      {-1, -1, 96, 48},       // own size
      {16000, 2000, 8000, 1000},  // wider than tall: width becomes 8000
      {2000, 16000, 1000, 8000},  // taller than wide: height becomes 8000
      {9000, 9000, 8000, 8000},
  };
  // One fixture serves every case. Alpha is off, so only the size is under test.
  const auto bytes = PlaceableFixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Import(bytes, false, c.w, c.h, false);
    ASSERT_FALSE(io_.fAborting) << io_.Failure().Message;
    EXPECT_EQ(bitmap_.Width(), c.width);
    EXPECT_EQ(bitmap_.Height(), c.height);
  }
}

// 32000 / 100 is 320 inches, or 30720 pixels, and 1000 / 100 is 10 inches, or 960 pixels. The cap
// scales both by 8000 / 30720, which leaves 250 rows.
TEST_F(MetafileTest, HugeOwnSizeIsCappedAt8000) {
  // 32000 x 1000 units at 100 per inch: 30720 x 960 pixels, scaled to 8000 wide.
  Import(TWmfBuilder(0, 0, 32000, 1000, 100).Finish(), false);
  ASSERT_FALSE(io_.fAborting);
  EXPECT_EQ(bitmap_.Width(), 8000);
  EXPECT_EQ(bitmap_.Height(), 960 * 8000 / 30720);
}

// The recorded parameters give the picture's own 96 x 48 in 8-bit, three-sample RGB. The
// resolution recorded is 300 in both directions, not the 96 per inch used for sizing.
TEST_F(MetafileTest, RecordAfterImport) {
  Import(PlaceableFixture(), false);
  const TIOParamsVals& p = io_.Params();
  EXPECT_EQ(p.fBitsPerSample, 8);
  EXPECT_EQ(p.fSamplesPerPixel, 3);
  EXPECT_EQ(p.fWidth, 96);
  EXPECT_EQ(p.fOriginalHeight, 48);
  EXPECT_EQ(p.fDpiX, 300);
  EXPECT_EQ(p.fDpiY, 300);
  EXPECT_EQ(bitmap_.PixelFormat(), px24RGB);
}

// A requested width of 0 is neither an error nor a resize: the earlier 3 x 2 grey buffer keeps its
// size and its format.
TEST_F(MetafileTest, ZeroRequestLeavesTheBufferAlone) {
  ASSERT_TRUE(bitmap_.Allocate(3, 2, px8g));
  Import(PlaceableFixture(), false, 0, 10);
  EXPECT_FALSE(io_.fAborting);
  EXPECT_EQ(bitmap_.Width(), 3);
  EXPECT_EQ(bitmap_.PixelFormat(), px8g);
}

// The width is 0 units. The height is 100 units at 1000 per inch, which is 0.1 inch or 9.6 pixels.
// The message gives the size as 0 x 10, so the height there is rounded to 10.
TEST_F(MetafileTest, PictureOfNoSizeFails) {
  Import(TWmfBuilder(0, 0, 0, 100, 1000).Finish(), false);
  EXPECT_TRUE(io_.fAborting);
  EXPECT_EQ(io_.Failure().Status, iosCorrupt);
  EXPECT_NE(io_.Failure().Message.find("0 x 10"), std::string::npos) << io_.Failure().Message;
}

// Each damaged header must abort the import with a message that contains its reason.
TEST_F(MetafileTest, BadHeadersAreRefusedWithTheirReason) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Zeroing bytes 14 and 15 gives the case of 0 units per inch; the rest of the header stays
  // whole.
  std::vector<uint8_t> noInch = PlaceableFixture();
  noInch[14] = noInch[15] = 0;
  std::vector<uint8_t> badType = PlaceableFixture();
  // half is copied before byte 22 is changed, so it is the first 30 bytes of an otherwise valid
  // file.
  const std::vector<uint8_t> half(badType.begin(), badType.begin() + 30);
  badType[22] = 7;
  const TCase cases[] = {
      {"empty", {}, "cut short"},
      {"no units per inch", noInch, "0 units per inch"},
      {"unknown type", badType, "type 7"},
      {"header only half there", half, "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.bytes, false);
    EXPECT_TRUE(io_.fAborting);
    EXPECT_NE(io_.Failure().Message.find(c.reason), std::string::npos) << io_.Failure().Message;
  }
}

// FindFileFormat must tell a WMF file with or without the placeable header from an EMF file by
// content alone. It must also leave the stream at position 0, so that a loader can then read from
// the start.
TEST_F(MetafileTest, ContentIsRecognised) {
  const std::pair<std::vector<uint8_t>, int> cases[] = {
      {PlaceableFixture(), ftWMF},
      {TWmfBuilder(0, 0, 0, 0, 0).Window(0, 0, 10, 10).Finish(), ftWMF},
      {TEmfBuilder(1000, 1000).Finish(), ftEMF},
  };
  for (const auto& [bytes, type] : cases) {
    TMemoryStream stream{std::vector<uint8_t>(bytes)};
    EXPECT_EQ(FindFileFormat(stream), type);
    EXPECT_EQ(stream.Position(), 0);
  }
}

// ---------------------------------------------------------------------------
// The key-colour pass

TEST_F(MetafileTest, BlankBackgroundIsTransparentAndDrawnWhiteStaysOpaque) {
  // White is drawn over the left half with no outline, and red in a square inside the right half.
  // The top right stays blank.
  const auto bytes = TWmfBuilder(0, 0, 100, 100, 96)
                         .Record(0x0102, {1})  // transparent background mode
                         .Brush(Rgb(255, 255, 255)).Select(0)
                         .Pen(0, 5).Select(1)  // null pen
                         .Rectangle(0, 0, 50, 100)
                         .Brush(Rgb(200, 0, 0)).Select(2)
                         .Rectangle(60, 60, 90, 90)
                         .Finish();
  // Alpha is on by default, and the green background differs from every drawn colour, so the
  // checks below can tell blank pixels from drawn white ones.
  Import(bytes, false);
  ASSERT_FALSE(io_.fAborting) << io_.Failure().Message;
  ASSERT_TRUE(bitmap_.HasAlphaChannel());
  EXPECT_EQ(At(20, 50), Colour(Rgb(255, 255, 255)));
  EXPECT_EQ(bitmap_.Alpha(20, 50), 255);
  EXPECT_EQ(At(75, 75), Colour(Rgb(200, 0, 0)));
  EXPECT_EQ(bitmap_.Alpha(75, 75), 255);
  // The blank part shows the background colour of the first pass, transparent.
  EXPECT_EQ(At(75, 20), Colour(Rgb(0, 255, 0)));
  EXPECT_EQ(bitmap_.Alpha(75, 20), 0);

  // The same file with alpha off gives no alpha channel at all.
  Import(bytes, false, -1, -1, false);
  EXPECT_FALSE(bitmap_.HasAlphaChannel());
}

// ---------------------------------------------------------------------------
// Mapping: every map mode puts the same square at reference-device pixels
// 10 ... 30 of a 40-pixel frame (4 pixels per millimetre).

struct TMapModeCase {
  const char* name;
  int mode;
  std::vector<std::vector<int64_t>> setup;  // SETWINDOWEXTEX / SETVIEWPORTEXTEX fields
  int l, t, r, b;
};

TEST_F(MetafileTest, EveryMapModePlacesTheSameSquare) {
  // Isotropic: a window of 100 x 100 on a viewport of 40 x 80 gives scales of 0.4 and 0.8, and the
  // smaller 0.4 serves both axes, so 25..75 lands on 10..30. Anisotropic: 40/100 across and 40/200
  // down put 25..75 and 50..150 on 10..30.
  const TMapModeCase cases[] = {
      {"MM_TEXT", 1, {}, 10, 10, 30, 30},
      {"MM_LOMETRIC (0.1 mm, y up)", 2, {}, 25, -25, 75, -75},
      {"MM_HIMETRIC (0.01 mm)", 3, {}, 250, -250, 750, -750},
      {"MM_LOENGLISH (0.01 inch)", 4, {}, 10, -10, 30, -30},
      {"MM_HIENGLISH (0.001 inch)", 5, {}, 98, -98, 295, -295},
      {"MM_TWIPS", 6, {}, 142, -142, 425, -425},
      {"MM_ISOTROPIC keeps the smaller scale", 7, {{100, 100}, {40, 80}}, 25, 25, 75, 75},
      {"MM_ANISOTROPIC", 8, {{100, 200}, {40, 40}}, 25, 50, 75, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder emf(1000, 1000, 400, 100);
    // Record 17 carries the mode. When setup is present, records 9 and 11 follow it with the
    // window extent and then the viewport extent.
    emf.Record(17, {c.mode});
    if (!c.setup.empty()) {
      emf.Record(9, {c.setup[0][0], c.setup[0][1]});
      emf.Record(11, {c.setup[1][0], c.setup[1][1]});
    }
    emf.Record(37, {0x80000004});  // black brush
    emf.Rectangle(c.l, c.t, c.r, c.b);
    // The frame is 1000 hundredths of a millimetre, 10 mm, which at 4 per millimetre is the 40
    // pixels requested here.
    Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
    ASSERT_FALSE(io_.fAborting);
    // Colour(0) is black, the colour of the stock brush selected above.
    EXPECT_EQ(At(20, 20), Colour(0)) << "inside";
    EXPECT_EQ(At(5, 5), Colour(Rgb(255, 255, 255))) << "above left";
    EXPECT_EQ(At(35, 35), Colour(Rgb(255, 255, 255))) << "below right";
  }
}

TEST_F(MetafileTest, WorldTransformMovesTheDrawing) {
  // A translation by (20, 0) as the world transform.
  auto f = [](float v) { return int64_t(std::bit_cast<uint32_t>(v)); };
  TEmfBuilder emf(1000, 1000, 400, 100);
  // A matrix of 1, 0, 0, 1 with an offset of 20, 0 moves the rectangle from x 0..10 to 20..30. So
  // x 25 is black and x 5 stays white.
  emf.Record(35, {f(1), f(0), f(0), f(1), f(20), f(0)});
  emf.Record(37, {0x80000004});
  emf.Rectangle(0, 0, 10, 40);
  Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
  EXPECT_EQ(At(5, 20), Colour(Rgb(255, 255, 255)));
  EXPECT_EQ(At(25, 20), Colour(0));
}

// ---------------------------------------------------------------------------
// Clipping and the save/restore stack

TEST_F(MetafileTest, ClipRectanglesAndRestore) {
  // IntersectClipRect keeps x 0..20, and ExcludeClipRect then removes y 0..10 from that. The first
  // rectangle therefore shows only where x < 20 and 10 <= y < 20.
  TEmfBuilder emf(1000, 1000, 400, 100);
  emf.Record(37, {0x80000004});
  emf.Record(33, {});                         // SaveDC
  emf.Record(30, {0, 0, 20, 40});             // IntersectClipRect: left half
  emf.Record(29, {0, 0, 20, 10});             // ExcludeClipRect: its top
  emf.Rectangle(0, 0, 40, 20);
  // -1 goes back to the most recent SaveDC, which drops both clip changes, so the second rectangle
  // is drawn across the full width.
  emf.Record(34, {-1});                       // RestoreDC: no clipping
  emf.Rectangle(0, 30, 40, 40);
  Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
  EXPECT_EQ(At(10, 5), Colour(Rgb(255, 255, 255))) << "excluded";
  EXPECT_EQ(At(10, 15), Colour(0)) << "inside the clip";
  EXPECT_EQ(At(30, 15), Colour(Rgb(255, 255, 255))) << "outside the clip";
  EXPECT_EQ(At(30, 35), Colour(0)) << "after RestoreDC";
}

TEST_F(MetafileTest, PathBracketFillsItsFigure) {
  // The figure is the triangle (0,0), (40,0), (0,40). The point (5,5) lies inside it and (35,35)
  // beyond its long side.
  TEmfBuilder emf(1000, 1000, 400, 100);
  emf.Record(37, {0x80000004});
  emf.Record(59, {});                  // BeginPath
  emf.Record(27, {0, 0});              // MoveTo
  emf.Record(54, {40, 0});             // LineTo
  emf.Record(54, {0, 40});
  emf.Record(61, {});                  // CloseFigure
  emf.Record(60, {});                  // EndPath
  emf.Record(62, {0, 0, 40, 40});      // FillPath
  Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
  EXPECT_EQ(At(5, 5), Colour(0));
  EXPECT_EQ(At(35, 35), Colour(Rgb(255, 255, 255)));
}

TEST_F(MetafileTest, CommentsAndUnknownRecordsAreSkipped) {
  // Sixteen bytes that start with the EMF+ signature. The test checks only that the import goes on
  // past them.
  std::vector<uint8_t> emfPlus = {'E', 'M', 'F', '+', 1, 0x40, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
  TEmfBuilder emf(1000, 1000, 400, 100);
  // The first field gives the comment's byte count.
  emf.Record(70, {int64_t(emfPlus.size())}, emfPlus);  // an EMF+ comment
  emf.Record(250, {1, 2, 3});                           // no such record
  emf.Record(37, {0x80000004});
  emf.Rectangle(10, 10, 30, 30);
  // Black at the centre shows that the records after the comment and after the unknown record 250
  // were still drawn.
  Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
  EXPECT_EQ(At(20, 20), Colour(0));
}

// ---------------------------------------------------------------------------
// Bitmaps in records: a 2 x 2 bitmap (red, green / blue, white) stretched
// over the whole 40 x 40 picture.

struct TDibCase {
  const char* name;
  int bitCount;
  std::vector<uint32_t> palette;
  std::vector<std::vector<uint8_t>> rows;
  bool topDown = false;
  uint8_t full = 255;  // what a full channel comes out as
};

// Each depth holds the same 2 x 2 picture. Stretched to 40 x 40, each source pixel becomes a 20 x
// 20 block, and the checks sample the centre of each block.
TEST_F(MetafileTest, StretchedBitmapsOfEveryDepth) {
  const uint32_t red = Rgb(255, 0, 0), green = Rgb(0, 255, 0), blue = Rgb(0, 0, 255), white = Rgb(255, 255, 255);
  const std::vector<uint32_t> four = {red, green, blue, white};
  // 24-bit pixels are stored blue, green, red, so {0, 0, 255} is red; 32-bit pixels add a fourth
  // byte that is left at 0. In 5-5-5, a full five-bit channel (31) shifted left by three gives
  // 248.
  const TDibCase cases[] = {
      {"4-bit", 4, four, {{0x01}, {0x23}}},
      {"8-bit", 8, four, {{0, 1}, {2, 3}}},
      // Five-bit channels are widened by a shift, as the bitmap reader does.
      {"16-bit 5-5-5", 16, {}, {{0x00, 0x7C, 0xE0, 0x03}, {0x1F, 0x00, 0xFF, 0x7F}}, false, 248},
      {"24-bit", 24, {}, {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}}},
      {"24-bit top-down", 24, {}, {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}}, true},
      {"32-bit", 32, {}, {{0, 0, 255, 0, 0, 255, 0, 0}, {255, 0, 0, 0, 255, 255, 255, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dib = MakeDib(2, 2, c.bitCount, c.palette, c.rows, c.topDown);
    // The last argument is the colour table's size in bytes, four per entry; it is 0 for the
    // depths without a palette.
    Import(TEmfBuilder(1000, 1000, 400, 100).StretchDib(dib, 0, 0, 40, 40, 2, 2, uint32_t(c.palette.size() * 4)).Finish(),
           true, 40, 40, false);
    // f is 248 for the 16-bit case and 255 for every other.
    const uint8_t f = c.full;
    EXPECT_EQ(At(10, 10), MakeTRGB(f, 0, 0));
    EXPECT_EQ(At(30, 10), MakeTRGB(0, f, 0));
    EXPECT_EQ(At(10, 30), MakeTRGB(0, 0, f));
    EXPECT_EQ(At(30, 30), MakeTRGB(f, f, f));
  }
}

TEST_F(MetafileTest, BilevelBitmapKeepsItsTwoColours) {
  // The row byte 0x40 sets only the second pixel and 0x80 only the first. Palette index 0 is navy
  // and index 1 is yellow, so the two rows mirror each other.
  const auto dib = MakeDib(2, 2, 1, {Rgb(0, 0, 128), Rgb(255, 255, 0)}, {{0x40}, {0x80}});
  // The same bitmap through the WMF record (packed after the parameters).
  std::vector<int> words = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 40, 40, 0, 0};
  // The bitmap's bytes follow the eleven words in the same record.
  Import(TWmfBuilder(0, 0, 40, 40, 96).Record(0x0F43, words, dib).Finish(), false, 40, 40, false);
  EXPECT_EQ(At(10, 10), Colour(Rgb(0, 0, 128)));
  EXPECT_EQ(At(30, 10), Colour(Rgb(255, 255, 0)));
  EXPECT_EQ(At(10, 30), Colour(Rgb(255, 255, 0)));
  EXPECT_EQ(At(30, 30), Colour(Rgb(0, 0, 128)));
}

// ---------------------------------------------------------------------------
// Brushes: what a 40 x 40 rectangle is filled with.

struct TBrushCase {
  const char* name;
  std::function<void(TEmfBuilder&)> create;  // makes the brush in slot 1
  std::vector<TRGB> colours;                // every colour the fill may show
};

// A pattern-brush record (CREATEMONOBRUSH 93, CREATEDIBPATTERNBRUSHPT 94)
// from a bitmap with `paletteEntries` colours.
void PatternBrush(TEmfBuilder& emf, uint32_t type, const std::vector<uint8_t>& dib, uint32_t paletteEntries) {
  // For two colours the bitmap header is 40 + 8 = 48 bytes. The record fields are slot 1, then 0,
  // the header at offset 32, the header's size, the bits right after it at 32 + 48 = 80, and the
  // size of the bits.
  const uint32_t bmi = 40 + 4 * paletteEntries;
  emf.Record(type, {1, 0, 32, bmi, 32 + bmi, int64_t(dib.size() - bmi)}, dib);
}

// Each case compares the exact set of colours in the interior. A fill that blends colours or
// leaves gaps would show an extra colour and fail.
TEST_F(MetafileTest, BrushesFillWithTheirColours) {
  const uint32_t text = Rgb(250, 0, 0), back = Rgb(0, 0, 250), ink = Rgb(0, 120, 0);
  const std::vector<std::vector<uint8_t>> zeros(8, std::vector<uint8_t>{0x00});
  const std::vector<std::vector<uint8_t>> ones(8, std::vector<uint8_t>{0xFF});
  const std::vector<TBrushCase> cases = {
      {"solid", [&](TEmfBuilder& e) { e.Brush(1, ink); }, {ColorToTRGB(ink)}},
      {"monochrome pattern, clear bits: the text colour",
       [&](TEmfBuilder& e) { PatternBrush(e, 93, MakeDib(8, 8, 1, {0, 0xFFFFFF}, zeros), 2); }, {ColorToTRGB(text)}},
      {"monochrome pattern, set bits: the background colour",
       [&](TEmfBuilder& e) { PatternBrush(e, 93, MakeDib(8, 8, 1, {0, 0xFFFFFF}, ones), 2); }, {ColorToTRGB(back)}},
      {"DIB pattern",
       [&](TEmfBuilder& e) { PatternBrush(e, 94, MakeDib(1, 1, 24, {}, {{0, 120, 0}}), 0); }, {ColorToTRGB(ink)}},
      {"cross hatch over an opaque background",
       [&](TEmfBuilder& e) { e.Brush(1, ink, 2, 4); }, {ColorToTRGB(ink), ColorToTRGB(back)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder emf(1000, 1000, 400, 100);
    // Records 24 and 25 set the text and background colours before the brush is made. The
    // monochrome and hatch cases take their colours from these.
    emf.Record(24, {text});
    emf.Record(25, {back});
    emf.Record(18, {2});  // opaque background mode
    emf.Record(37, {0x80000008});  // null pen
    c.create(emf);
    emf.Select(1);
    // The rectangle reaches 41 so that the fill covers all 40 rows and columns. The sampled
    // square, 2 to 37, keeps clear of the edges.
    emf.Rectangle(0, 0, 41, 41);
    Import(emf.Finish(), true, 40, 40, false, Rgb(255, 255, 255));
    std::set<std::tuple<int, int, int>> seen;
    for (int y = 2; y < 38; ++y) {
      for (int x = 2; x < 38; ++x) seen.insert({At(x, y).r, At(x, y).g, At(x, y).b});
    }
    std::set<std::tuple<int, int, int>> wanted;
    for (const TRGB& t : c.colours) wanted.insert({t.r, t.g, t.b});
    EXPECT_EQ(seen, wanted);
  }
}

// ---------------------------------------------------------------------------
// Text

TEST_F(MetafileTest, TextDrawsInkWhereItIsPlaced) {
  // Height, width, escapement, orientation, weight, then eight bytes of flags.
  const std::vector<int> font = {-24, 0, 0, 0, 700, 0, 0, 0, 0};
  const std::vector<uint8_t> face = {'S', 'a', 'n', 's', 0};
  const auto bytes = TWmfBuilder(0, 0, 100, 50, 96)
                         .Record(0x02FB, font, face)
                         .Select(0)
                         .Record(0x0102, {1})
                         .Record(0x0521, {2}, {'H', 'H', 10, 0, 5, 0})  // "HH" at x 5, y 10 (top)
                         .Finish();
  // Alpha is on, so a pixel counts as ink when its alpha is not 0; the blank stays transparent.
  Import(bytes, false, -1, -1, true, Rgb(255, 255, 255));
  ASSERT_FALSE(io_.fAborting);
  // "HH" starts at x 5 with its top at y 10, and the font is 24 high, so its ink must lie within x
  // 4..59 and y 9..35. At least 40 pixels must be inked there, and none anywhere else.
  int inkInside = 0, inkOutside = 0;
  for (int y = 0; y < bitmap_.Height(); ++y) {
    for (int x = 0; x < bitmap_.Width(); ++x) {
      if (bitmap_.Alpha(x, y) == 0) continue;
      (x >= 4 && x < 60 && y >= 9 && y < 36 ? inkInside : inkOutside)++;
    }
  }
  EXPECT_GT(inkInside, 40);
  EXPECT_EQ(inkOutside, 0);
}

// ---------------------------------------------------------------------------
// Damaged files

TEST_F(MetafileTest, HostileRecordsEndOrAreSkipped) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool enhanced;
  };
  std::vector<TCase> cases;
  // A record of size 0 would never advance.
  cases.push_back({"WMF record of size 0", TWmfBuilder(0, 0, 40, 40, 96).RawRecord(0, 0x041B, {}).Finish(), false});
  cases.push_back({"WMF record past the end",
                   TWmfBuilder(0, 0, 40, 40, 96).RawRecord(0x7FFFFFFF, 0x041B, {0, 0, 0, 0}).Finish(), false});
  cases.push_back({"polygon counting more points than it holds",
                   TWmfBuilder(0, 0, 40, 40, 96).Record(0x0324, {30000, 1, 2, 3, 4}).Finish(), false});
  cases.push_back({"polypolygon of 65535 polygons",
                   TWmfBuilder(0, 0, 40, 40, 96).Record(0x0538, {65535, 3, 3}).Finish(), false});
  cases.push_back({"object beyond the table", TWmfBuilder(0, 0, 40, 40, 96).Select(60000).Record(0x01F0, {65535}).Finish(), false});
  // A one-pixel bitmap whose header says 30000 x 30000.
  std::vector<uint8_t> huge = MakeDib(1, 1, 24, {}, {{1, 2, 3}});
  // The width and height fields, at bytes 4 and 8, become 0x7530 (30000 in little-endian order),
  // while the bytes of only one pixel follow.
  huge[5] = huge[9] = 0x75;
  huge[4] = huge[8] = 0x30;
  cases.push_back({"bitmap declaring 30000 x 30000 pixels",
                   TWmfBuilder(0, 0, 40, 40, 96).Record(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 40, 40, 0, 0}, huge).Finish(),
                   false});
  std::vector<uint8_t> hugeBilevel = MakeDib(1, 1, 1, {0, 0xFFFFFF}, {{0x80}});
  hugeBilevel[5] = hugeBilevel[9] = 0x75;
  hugeBilevel[4] = hugeBilevel[8] = 0x30;
  cases.push_back({"bilevel bitmap declaring 30000 x 30000 pixels",
                   TWmfBuilder(0, 0, 40, 40, 96).Record(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 40, 40, 0, 0}, hugeBilevel).Finish(),
                   false});
  cases.push_back({"EMF record of size 0", TEmfBuilder(1000, 1000).RawRecord(43, 0, {}).Finish(), true});
  cases.push_back({"EMF polyline of 2^32-1 points",
                   TEmfBuilder(1000, 1000).Record(4, {0, 0, 10, 10, 0xFFFFFFFF, 1, 2}).Finish(), true});
  cases.push_back({"EMF polypolygon counts beyond the record",
                   TEmfBuilder(1000, 1000).Record(8, {0, 0, 10, 10, 0x40000000, 5, 1, 2}).Finish(), true});
  // A pen made and selected at slot 0x7FFFFFFF, far past any object in the file.
  cases.push_back({"EMF pen in slot 2^31", TEmfBuilder(1000, 1000).Pen(0x7FFFFFFF, 0).Select(0x7FFFFFFF).Finish(), true});
  cases.push_back({"EMF text whose string lies outside the record",
                   TEmfBuilder(1000, 1000).Record(84, {0, 0, 0, 0, 1, 0, 0, 5, 5, 100, 0x7FFFFFF0, 0, 0, 0, 0, 0, 0x7FFFFFF0}).Finish(),
                   true});
  cases.push_back({"EMF bitmap offsets outside the record",
                   TEmfBuilder(1000, 1000).Record(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x7FFFFFFF, 40, 80, 12, 0,
                                                       0xCC0020, 40, 40}).Finish(),
                   true});
  cases.push_back({"EMF region with 2^30 rectangles",
                   TEmfBuilder(1000, 1000).Record(75, {32, 5, 32, 1, 0x40000000, 0, 0, 0, 0, 0}).Finish(), true});
  // 20000 nested saves with no RestoreDC; the import must still finish.
  std::vector<uint8_t> saves = [] {
    TEmfBuilder emf(1000, 1000);
    for (int i = 0; i < 20000; ++i) emf.Record(33, {});
    return emf.Finish();
  }();
  cases.push_back({"20000 SaveDC records", saves, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Import(c.bytes, c.enhanced, 40, 40);
    EXPECT_FALSE(io_.fAborting) << io_.Failure().Message;
    EXPECT_EQ(bitmap_.Width(), 40);
  }
}

// Each prefix, from no bytes up to the whole file, must either abort or give a bitmap with width;
// the full file must load. n in the failure message is the prefix's length.
TEST_F(MetafileTest, EveryPrefixOfAFileLoadsOrFailsCleanly) {
  const auto dib = MakeDib(2, 2, 8, {Rgb(1, 2, 3), Rgb(4, 5, 6)}, {{0, 1}, {1, 0}});
  const std::vector<std::pair<std::vector<uint8_t>, int>> files = {
      {TWmfBuilder(0, 0, 40, 40, 96)
           .Brush(Rgb(9, 9, 9)).Select(0)
           .Rectangle(1, 1, 30, 30)
           .Record(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 40, 40, 0, 0}, dib)
           .Record(0x0521, {2}, {'H', 'i', 10, 0, 5, 0})
           .Finish(),
       ftWMF},
      {TEmfBuilder(1000, 1000).Brush(1, Rgb(9, 9, 9)).Select(1).Rectangle(1, 1, 30, 30)
           .StretchDib(dib, 0, 0, 40, 40, 2, 2, 8).Finish(),
       ftEMF},
  };
  for (const auto& [bytes, type] : files) {
    for (size_t n = 0; n <= bytes.size(); ++n) {
      // Copies the first n bytes, so each load reads from a fresh stream positioned at 0.
      TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
      io_.LoadFromStreamOfType(type, stream);
      if (!io_.fAborting) {
        ASSERT_GT(bitmap_.Width(), 0) << n;
      }
    }
    TMemoryStream whole{std::vector<uint8_t>(bytes)};
    io_.LoadFromStreamOfType(type, whole);
    EXPECT_FALSE(io_.fAborting) << io_.Failure().Message;
  }
}

}  // namespace
}  // namespace glassmere
