// GIF reader and writer on files built in the test.
#include <gtest/gtest.h>

#include <set>

#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "gif_test_util.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

using gif_test::TGifBuilder;

// The outcome of one ReadGIF call: the decoded bitmap, the transparency mask if the reader made
// one, the frame count it reported, and whether it raised the abort flag.
struct TRead {
  TPxBitmap bitmap;
  std::unique_ptr<TPxMask> mask;
  int count = 0;
  bool aborted = false;
};

// Runs ReadGIF over an in-memory stream of the bytes, with a fresh abort flag wired into the
// progress record; the flag as it stands after the call is the only failure signal these tests
// check. With paramsOnly set, the reader fills params and leaves the bitmap empty, as the
// parameters-only case further down expects.
TRead Read(const std::vector<uint8_t>& file, TIOParamsVals& params, bool paramsOnly = false) {
  InitializeImageIO();
  TRead r;
  TMemoryStream s(file);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadGIF(s, r.bitmap, r.count, params, progress, paramsOnly, r.mask, false);
  r.aborted = aborting;
  return r;
}

// Encodes the bitmap into a memory stream and returns its bytes. params is not const because
// WriteGIF may write values back into it; the TrueColour test checks fGIF_FlagTranspColor
// afterwards. aborted, when given, receives the abort flag.
std::vector<uint8_t> Write(const TPxBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr) {
  InitializeImageIO();
  TMemoryStream s;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteGIF(s, bitmap, params, progress);
  if (aborted != nullptr) *aborted = aborting;
  return s.Data();
}

// The parts of a written single-frame file, found by walking it.
struct TWritten {
  // screenPacked is the packed byte of the logical screen descriptor at offset 10, and background
  // is the background index at offset 11.
  int screenPacked = 0, background = 0;
  std::vector<uint8_t> table;
  uint8_t controlPacked = 0;
  int transparentIndex = -1;
  int codeSize = 0;
  std::vector<uint8_t> commentBlock;  // from 0x21 0xFE to the terminator
};

// Walks a fixed layout: a 6-byte signature, a 7-byte screen descriptor, a global table at offset
// 13, one 8-byte graphic control extension, a 10-byte image descriptor with no local table, the
// code size byte, the data sub-blocks, an optional comment extension and the 0x3B trailer. The
// EXPECTs fail whenever the writer lays the file out differently.
TWritten Parse(const std::vector<uint8_t>& f) {
  TWritten w;
  w.screenPacked = f[10];
  w.background = f[11];
  size_t at = 13;
  // The table holds 3 << (N + 1) bytes, where N is the low three bits of the packed byte; packed
  // 0xF7 gives N = 7 and 3 << 8 = 768 bytes, that is 256 entries.
  const size_t tableBytes = size_t(3) << ((f[10] & 7) + 1);
  w.table.assign(f.begin() + 13, f.begin() + long(13 + tableBytes));
  at += tableBytes;
  EXPECT_EQ(f[at], 0x21);
  EXPECT_EQ(f[at + 1], 0xF9);
  // The control block is 0x21, 0xF9, a size byte, the packed byte, a two-byte delay, the
  // transparent index and a zero terminator, so packed sits at +3, the index at +6, and the block
  // spans 8 bytes.
  w.controlPacked = f[at + 3];
  w.transparentIndex = f[at + 6];
  at += 8;
  EXPECT_EQ(f[at], 0x2C);
  // Skips the whole image descriptor: the separator, four two-byte fields and the packed byte.
  at += 10;
  // After the code size come the data sub-blocks, each a length byte n followed by n bytes, ending
  // at a zero length.
  w.codeSize = f[at++];
  while (f[at] != 0) at += f[at] + 1u;
  ++at;
  // Anything that is not the trailer and starts with 0x21 is taken as the comment extension. Its
  // two introducer bytes are skipped, and commentBlock keeps everything up to and including the
  // zero terminator.
  if (f[at] == 0x21) {
    const size_t commentStart = at;
    at += 2;
    while (f[at] != 0) at += f[at] + 1u;
    w.commentBlock.assign(f.begin() + long(commentStart), f.begin() + long(at + 1));
    ++at;
  }
  // The trailer must be the final byte, with nothing after it.
  EXPECT_EQ(at + 1, f.size());
  EXPECT_EQ(f.back(), 0x3B);
  return w;
}

// A px24RGB image of `colours` distinct colours (and an optional alpha
// channel with a transparent diagonal band).
void MakeColourImage(TPxBitmap& image, int width, int height, int colours, bool withAlpha) {
  // Each pixel takes index i = (7x + 13y) mod colours and the colour (37i, 11i + 5, 255 - i), with
  // each channel wrapped to 8 bits by the casts. Pixel (1, 2) with 600 colours gives i = 33 and
  // the colour (197, 112, 222).
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = (x * 7 + y * 13) % colours;
      image.SetPixel24(x, y, MakeTRGB(uint8_t(i * 37), uint8_t(i * 11 + 5), uint8_t(255 - i)));
    }
  }
  if (withAlpha) {
    TPxBitmap& alpha = image.AlphaChannel();
    for (int y = 0; y < height; ++y) {
      // The band (x + y) % 5 == 0 gets alpha x % 255, which is never above 254, so every band
      // pixel counts as transparent under the "< 255" test used below. All other pixels are
      // opaque.
      for (int x = 0; x < width; ++x) alpha.ScanLine(y)[x] = (x + y) % 5 == 0 ? uint8_t(x % 255) : 255;
    }
  }
}

// The indexes wrap past 256, so the writer has more colours than fit. With an alpha channel it
// keeps 255 entries for colours and reserves index 255 for transparency. In 0xF7, the table flag,
// the colour resolution 7 and the size field 7 all mean a 256-entry global table.
TEST(GifWrite, TrueColourWithAlphaUses255ColoursAndTransparentIndex255) {
  TPxBitmap image;
  MakeColourImage(image, 67, 45, 600, true);
  TIOParamsVals params;
  params.fBitsPerSample = 8;
  const auto file = Write(image, params);
  const TWritten w = Parse(file);
  EXPECT_EQ(w.screenPacked, 0xF7);
  EXPECT_EQ(w.table.size(), size_t(768));
  EXPECT_EQ(w.transparentIndex, 255);
  EXPECT_EQ(w.controlPacked & 1, 1);
  EXPECT_TRUE(params.fGIF_FlagTranspColor);
  EXPECT_EQ(w.codeSize, 8);

  TIOParamsVals readParams;
  // Keeps the decoded frame as px8p indexes, so index 255 can be compared directly.
  readParams.IsNativePixelFormat = true;
  TRead r = Read(file, readParams);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap.PixelFormat(), px8p);
  ASSERT_TRUE(r.mask);
  std::set<int> used;
  for (int y = 0; y < 45; ++y) {
    for (int x = 0; x < 67; ++x) {
      const bool transparent = image.AlphaChannel().ScanLine(y)[x] < 255;
      // Any alpha below 255 becomes fully transparent: index 255 and mask 0 appear exactly where
      // the source was not fully opaque.
      EXPECT_EQ(r.bitmap.Pixel8(x, y) == 255, transparent) << x << "," << y;
      EXPECT_EQ(r.mask->GetPixel(x, y), transparent ? 0 : 255);
      if (!transparent) used.insert(r.bitmap.Pixel8(x, y));
    }
  }
  EXPECT_GT(used.size(), size_t(100));  // the quantizer's colours, not a handful
}

// Without alpha, all 256 entries go to colours, and the transparency flag in the control block
// simply follows the parameter.
TEST(GifWrite, WithoutAlphaUses256ColoursAndTheFlagAsGiven) {
  TPxBitmap image;
  MakeColourImage(image, 40, 40, 1000, false);
  for (bool flag : {false, true}) {
    TIOParamsVals params;
    params.fBitsPerSample = 8;
    params.fGIF_FlagTranspColor = flag;
    const TWritten w = Parse(Write(image, params));
    EXPECT_EQ(w.table.size(), size_t(768));
    EXPECT_EQ(w.controlPacked & 1, flag ? 1 : 0);
  }
}

// Indexes 0..254 give at most 255 colours, which fit next to the transparent entry without
// quantizing. Opaque pixels therefore come back with exactly their colours, here as px24RGB
// because no native format was asked for. The same params object is reused for the read.
TEST(GifWrite, FewColoursWithAlphaKeepExactColoursThroughOurReader) {
  TPxBitmap image;
  MakeColourImage(image, 39, 41, 255, true);
  TIOParamsVals params;
  params.fBitsPerSample = 8;
  TRead r = Read(Write(image, params), params);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap.PixelFormat(), px24RGB);
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 39; ++x) {
      if (image.AlphaChannel().ScanLine(y)[x] == 255) {
        ASSERT_EQ(r.bitmap.Pixel24(x, y), image.Pixel24(x, y));
      }
    }
  }
}

// The window size, position, delay, disposal, interlace and comments all come from params, but the
// written screen size is the image size, not 999 x 777. The read back must return each field that
// was set.
TEST(GifWrite, HeaderFieldsFromParameters) {
  TPxBitmap image;
  MakeColourImage(image, 5, 3, 4, false);
  TIOParamsVals params;
  params.fBitsPerSample = 2;
  params.fGIF_Version = "GIF87a";
  params.fGIF_WinWidth = 999;
  params.fGIF_WinHeight = 777;
  params.fGIF_XPos = 3;
  params.fGIF_YPos = 4;
  params.fGIF_DelayTime = 0x1234;
  params.fGIF_Action = ioGIF_RestorePrev;
  params.fGIF_Interlaced = true;
  params.fGIF_Comments = {"abc", "de"};
  const auto file = Write(image, params);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
  EXPECT_EQ(file[6] | (file[7] << 8), 5);  // the screen is the image size
  EXPECT_EQ(file[8] | (file[9] << 8), 3);
  const TWritten w = Parse(file);
  // 3 << 2 places disposal 3 (restore previous) in bits 2..4, with every other bit, the
  // transparency flag among them, at zero.
  EXPECT_EQ(w.controlPacked, 3 * 4);
  // Each comment line becomes its own sub-block, a length byte followed by the text, and one zero
  // terminator closes the whole extension.
  EXPECT_EQ(w.commentBlock, (std::vector<uint8_t>{0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0}));

  TIOParamsVals back;
  TRead r = Read(file, back);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(back.fGIF_Version, "GIF87a");
  EXPECT_EQ(back.fGIF_XPos, 3);
  EXPECT_EQ(back.fGIF_YPos, 4);
  EXPECT_EQ(back.fGIF_DelayTime, 0x1234);
  EXPECT_EQ(back.fGIF_Action, ioGIF_RestorePrev);
  EXPECT_TRUE(back.fGIF_Interlaced);
  EXPECT_EQ(back.fGIF_Comments, (TIOStringList{"abc", "de"}));
  EXPECT_EQ(back.fBitsPerSample, 2);
  EXPECT_EQ(back.fColorMapCount, 4);
  EXPECT_EQ(back.fImageCount, 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(r.bitmap.Pixel24(x, y), image.Pixel24(x, y));
  }
  // No text: no comment block (an empty one makes giflib refuse the file).
  params.fGIF_Comments = {"", ""};
  EXPECT_TRUE(Parse(Write(image, params)).commentBlock.empty());
  // A line of 300 bytes: sub-blocks of 255 and 45.
  params.fGIF_Comments = {std::string(300, 'x')};
  const auto block = Parse(Write(image, params)).commentBlock;
  // The extension is made of 2 introducer bytes, 1 + 255 bytes, 1 + 45 bytes and a terminator, 305
  // bytes in all.
  ASSERT_EQ(block.size(), size_t(2 + 1 + 255 + 1 + 45 + 1));
  EXPECT_EQ(block[2], 255);
  EXPECT_EQ(block[2 + 256], 45);
}

// Even a 1-bit image is written with minimum code size 2. The global table has two entries: packed
// size 0 gives 3 << 1 = 6 bytes.
TEST(GifWrite, OneBitImages) {
  // A px1g image with b = 1: minimum code size 2, black and white table.
  TPxBitmap bw(9, 2, px1g);
  bw.Fill(0);
  bw.SetPixel1g(8, 0, true);
  bw.SetPixel1g(0, 1, true);
  TIOParamsVals params;
  params.fBitsPerSample = 1;
  auto file = Write(bw, params);
  TWritten w = Parse(file);
  EXPECT_EQ(w.codeSize, 2);
  EXPECT_EQ(w.table, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  TIOParamsVals back;
  TRead r = Read(file, back);
  ASSERT_EQ(r.bitmap.PixelFormat(), px1g);
  ASSERT_EQ(r.bitmap.Width(), 9);
  EXPECT_TRUE(r.bitmap.Pixel1g(8, 0));
  EXPECT_TRUE(r.bitmap.Pixel1g(0, 1));
  EXPECT_FALSE(r.bitmap.Pixel1g(7, 0));

  // Two colours of a true-colour image keep their colours, darker first.
  TPxBitmap two(4, 1, px24RGB);
  two.SetPixel24(0, 0, MakeTRGB(250, 250, 0));
  two.SetPixel24(1, 0, MakeTRGB(0, 0, 200));
  two.SetPixel24(2, 0, MakeTRGB(0, 0, 200));
  two.SetPixel24(3, 0, MakeTRGB(250, 250, 0));
  // The blue (0, 0, 200) is expected as entry 0, ahead of the yellow (250, 250, 0), whatever the
  // pixel order.
  w = Parse(Write(two, params));
  EXPECT_EQ(w.table, (std::vector<uint8_t>{0, 0, 200, 250, 250, 0}));

  // With an alpha channel: two colours plus the transparent entry, 2 bits.
  bw.AlphaChannel().SetPixel8(3, 1, 0);
  // With an alpha channel added, a third entry is needed, so the table grows to 4 entries (size
  // field 1) and the unused last index 3 marks transparency. The read back yields a mask and RGB
  // pixels.
  file = Write(bw, params);
  w = Parse(file);
  EXPECT_EQ(w.screenPacked & 7, 1);
  EXPECT_EQ(w.transparentIndex, 3);
  TRead ra = Read(file, back);
  ASSERT_TRUE(ra.mask);
  EXPECT_EQ(ra.mask->GetPixel(3, 1), 0);
  EXPECT_EQ(ra.mask->GetPixel(2, 1), 255);
  EXPECT_EQ(ra.bitmap.Pixel24(0, 1), MakeTRGB(255, 255, 255));
}

// A px8g source is written through a converted copy, so the caller's bitmap keeps its format and
// values. Its 24 grey levels x * 40 + y, at most 203, come back as exact RGB greys.
TEST(GifWrite, OtherPixelFormatsAreConvertedOnACopy) {
  TPxBitmap gray(6, 4, px8g);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) gray.SetPixel8(x, y, uint8_t(x * 40 + y));
  }
  const TPxBitmap before(gray);
  TIOParamsVals params;
  params.fBitsPerSample = 8;
  TRead r = Read(Write(gray, params), params);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(gray.PixelFormat(), px8g);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(gray.Pixel8(x, y), before.Pixel8(x, y));
      EXPECT_EQ(r.bitmap.Pixel24(x, y), MakeTRGB(uint8_t(x * 40 + y), uint8_t(x * 40 + y), uint8_t(x * 40 + y)));
    }
  }
}

// Both the per-call LZW function and the global default are null, so the writer has no encoder and
// must raise the abort flag. The default is restored before the check so later tests get it back.
TEST(GifWrite, NoEncoderAborts) {
  TPxBitmap image;
  MakeColourImage(image, 4, 4, 3, false);
  InitializeImageIO();
  TIOParamsVals params;
  params.fGIF_LZWCompFunc = nullptr;
  const TGIFLZWCompFunc keep = DefaultGIFLZWCompFunc();
  DefaultGIFLZWCompFunc() = nullptr;
  bool aborted = false;
  Write(image, params, &aborted);
  DefaultGIFLZWCompFunc() = keep;
  EXPECT_TRUE(aborted);
}

// The built-in coder encoded through another pointer: the writer then maps
// the whole buffer before it encodes.
void EncodeWholeBuffer(TStream& stream, int height, int width, bool interlaced, const uint8_t* data, int bits) {
  // The arguments pass through unchanged, so the file can only differ from the default path
  // through the way the writer feeds the coder.
  EncodeGIFLZW(stream, height, width, interlaced, data, bits);
}

// 1100 x 1000 = 1.1 million pixels, which is above the megapixel threshold. The banded file,
// checked to hold over 100000 bytes of real data, must match the whole-buffer file byte for byte,
// both with and without alpha.
TEST(GifWrite, LargeImagesMappedWhileEncodingGiveTheBytesOfTheWholeBuffer) {
  // Above a megapixel the built-in coder takes bands as they are mapped.
  for (bool withAlpha : {false, true}) {
    TPxBitmap image;
    MakeColourImage(image, 1100, 1000, 5000, withAlpha);
    TIOParamsVals banded, whole;
    banded.fBitsPerSample = whole.fBitsPerSample = 8;
    whole.fGIF_LZWCompFunc = EncodeWholeBuffer;
    bool bandedAborted = true, wholeAborted = true;
    const std::vector<uint8_t> bandedFile = Write(image, banded, &bandedAborted);
    const std::vector<uint8_t> wholeFile = Write(image, whole, &wholeAborted);
    EXPECT_FALSE(bandedAborted);
    EXPECT_FALSE(wholeAborted);
    EXPECT_GT(bandedFile.size(), size_t(100000));
    EXPECT_TRUE(bandedFile == wholeFile) << "with alpha " << withAlpha;
  }
}

TEST(GifRead, TransparentIndexGivesAlphaExactlyThere) {
  // Palette entries are 0xRRGGBB; the builder's Control(true, 2) marks index 2, the green, as
  // transparent.
  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const std::vector<uint8_t> idx = {0, 1, 2, 3, 2, 2, 1, 0, 3};
  auto file = TGifBuilder(3, 3, palette).Control(true, 2).Frame(0, 0, 3, 3, idx, 2).Finish();
  TIOParamsVals params;
  TRead r = Read(file, params);
  ASSERT_FALSE(r.aborted);
  ASSERT_TRUE(r.mask);
  // The reported transparent colour is the table entry of the transparent index.
  EXPECT_EQ(params.fGIF_TranspColor, MakeTRGB(0, 255, 0));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r.mask->GetPixel(i % 3, i / 3), idx[size_t(i)] == 2 ? 0 : 255) << i;
  EXPECT_EQ(r.bitmap.Pixel24(1, 0), MakeTRGB(255, 0, 0));
  // A transparent index no pixel has: no mask.
  file = TGifBuilder(3, 3, palette).Control(true, 2).Frame(0, 0, 3, 3, {0, 1, 3, 0, 1, 3, 0, 1, 3}, 2).Finish();
  EXPECT_FALSE(Read(file, params).mask);
}

TEST(GifRead, TwoColourTablesAndIndexesBeyondTheTable) {
  // Black, white: px1g. Other two colours: px24RGB.
  TIOParamsVals params;
  // A table of exactly black and then white gives px1g, with index 1 read as set; the odd
  // positions hold 0 and read as clear.
  TRead bw = Read(TGifBuilder(9, 1, {0x000000, 0xFFFFFF}).Frame(0, 0, 9, 1, {1, 0, 1, 0, 1, 0, 1, 0, 1}, 2).Finish(),
                  params);
  ASSERT_EQ(bw.bitmap.PixelFormat(), px1g);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(bw.bitmap.Pixel1g(x, 0), x % 2 == 0);
  TRead colour =
      Read(TGifBuilder(2, 1, {0x000000, 0xFF8000}).Frame(0, 0, 2, 1, {1, 0}, 2).Finish(), params);
  ASSERT_EQ(colour.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(colour.bitmap.Pixel24(0, 0), MakeTRGB(255, 128, 0));
  // Index 3 lies beyond a two-entry table: black. A frame without any table:
  // black.
  TRead beyond = Read(TGifBuilder(2, 1, {0xFF0000, 0x00FF00}).Frame(0, 0, 2, 1, {3, 1}, 2).Finish(), params);
  EXPECT_EQ(beyond.bitmap.Pixel24(0, 0), MakeTRGB(0, 0, 0));
  EXPECT_EQ(beyond.bitmap.Pixel24(1, 0), MakeTRGB(0, 255, 0));
  TRead none = Read(TGifBuilder(2, 1, {}).Frame(0, 0, 2, 1, {3, 1}, 2).Finish(), params);
  ASSERT_FALSE(none.aborted);
  EXPECT_EQ(none.bitmap.Pixel24(1, 0), MakeTRGB(0, 0, 0));
}

// Frame 1 has its own control block (disposal 2, delay 50) and a local table. Selecting it with
// fGIF_ImageIndex returns that frame at its own 3 x 1 size: x = 1 holds local index 2, the blue.
// The background colour comes from global entry 0.
TEST(GifRead, FramesCommentsAndFailures) {
  const std::vector<uint32_t> pal = {0x101010, 0x202020, 0x303030, 0x404040};
  auto file = TGifBuilder(4, 4, pal)
                  .Comment({"first", std::string("cut\0here", 8)})
                  .Frame(0, 0, 2, 2, {0, 0, 0, 0}, 2)
                  .Control(false, 0, 2, 50)
                  .Frame(1, 2, 3, 1, {1, 2, 3}, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF})
                  .Comment({"last"})
                  .Finish();
  TIOParamsVals params;
  params.fGIF_ImageIndex = 1;
  TRead r = Read(file, params);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(params.fGIF_ImageCount, 2);
  // Comments from before and after the frames are gathered in file order, and a line stops at its
  // NUL byte, so "cut\0here" gives "cut".
  EXPECT_EQ(params.fGIF_Comments, (TIOStringList{"first", "cut", "last"}));
  EXPECT_EQ(params.fGIF_XPos, 1);
  EXPECT_EQ(params.fGIF_YPos, 2);
  EXPECT_EQ(params.fGIF_DelayTime, 50);
  EXPECT_EQ(params.fGIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(r.bitmap.Pixel24(1, 0), MakeTRGB(0, 0, 255));
  EXPECT_EQ(r.bitmap.Pixel24(2, 0), MakeTRGB(255, 255, 255));
  EXPECT_EQ(params.fGIF_Background, MakeTRGB(0x10, 0x10, 0x10));

  // Beyond the last frame: nothing decoded, the count reported.
  params.fGIF_ImageIndex = 5;
  // An index past the last frame decodes nothing, but the frame count is still reported.
  TRead beyond = Read(file, params);
  EXPECT_TRUE(beyond.bitmap.IsEmpty());
  EXPECT_EQ(beyond.count, 2);

  // Parameters only: no pixels.
  params.fGIF_ImageIndex = 0;
  TRead only = Read(file, params, true);
  EXPECT_TRUE(only.bitmap.IsEmpty());
  EXPECT_EQ(params.fWidth, 2);

  // Broken files.
  auto bad = file;
  bad[0] = 'J';
  EXPECT_TRUE(Read(bad, params).aborted);
  // Cut after the 13-byte header and 12-byte table, before any block: the read aborts. A missing
  // trailer alone does not abort it, as shown below.
  EXPECT_TRUE(Read(std::vector<uint8_t>(file.begin(), file.begin() + 13 + 12), params).aborted);
  auto badLzw = TGifBuilder(2, 1, pal).Frame(0, 0, 2, 1, {1, 2}, 2).Finish();
  // This builder file has no control block, so the image descriptor starts at 25 and the code size
  // byte sits at 25 + 10. A value of 11 is refused, leaving the bitmap empty.
  badLzw[13 + 12 + 10] = 11;  // code size byte
  TRead invalid = Read(badLzw, params);
  EXPECT_TRUE(invalid.aborted);
  EXPECT_TRUE(invalid.bitmap.IsEmpty());
  // A frame of 20000 x 20000 pixels backed by a few bytes is refused.
  auto bomb = TGifBuilder(2, 1, pal).Frame(0, 0, 2, 1, {1, 2}, 2).Finish();
  // Descriptor bytes 5..8 hold the little-endian width and height; 0x20, 0x4E give 0x4E20 = 20000
  // for each.
  bomb[13 + 12 + 5] = bomb[13 + 12 + 7] = 0x20;
  bomb[13 + 12 + 6] = bomb[13 + 12 + 8] = 0x4E;
  EXPECT_TRUE(Read(bomb, params).aborted);
  // Without a trailer the end of the stream counts as one.
  auto noTrailer = TGifBuilder(2, 1, pal).Frame(0, 0, 2, 1, {1, 2}, 2).Finish();
  // This drops the 0x3B trailer. The frame still decodes: index 2 of the global table is 0x303030.
  noTrailer.pop_back();
  TRead open = Read(noTrailer, params);
  EXPECT_FALSE(open.aborted);
  EXPECT_EQ(open.bitmap.Pixel24(1, 0), MakeTRGB(0x30, 0x30, 0x30));
}

// Composition happens on the logical screen; one that the file could never
// fill (30000 x 30000 from a few dozen bytes) is refused before allocating.
TEST(GifLoad, AnimatedFileWithAHugeLogicalScreen) {
  // The frame count is returned even when composition is refused. At 40 x 40, the screen pixels
  // that frame 0 does not cover stay transparent.
  for (int side : {30000, 40}) {
    auto file = TGifBuilder(side, side, {0x000000, 0xFFFFFF})
                    .Frame(0, 0, 2, 1, {1, 0}, 2)
                    .Frame(0, 0, 2, 1, {0, 1}, 2)
                    .Finish();
    TPxBitmap image;
    TImageIO io(&image);
    TMemoryStream s(file);
    EXPECT_EQ(io.LoadFromStreamGIF(s), 2);
    EXPECT_EQ(io.fAborting, side == 30000) << side;
    if (side == 40) {
      EXPECT_EQ(image.Width(), 40);
      EXPECT_EQ(image.Alpha(1, 0), 255);
      EXPECT_EQ(image.Alpha(2, 0), 0);
    }
  }
}

// Loads frame 0 of a two-frame file through the I/O component.
bool LoadTwoFrames(const std::vector<uint8_t>& file, TPxBitmap& image) {
  TImageIO io(&image);
  TMemoryStream s(file);
  // Succeeds only when the reader counts two frames and does not abort.
  return io.LoadFromStreamGIF(s) == 2 && !io.fAborting;
}

// The frames of a 1-bit file are composed on a 24-bit canvas; the picture
// goes back to px1g only while it holds nothing but black and white.
TEST(GifLoad, ComposedOneBitFramesKeepTheirColours) {
  // Frame 0 is loaded by default, and the second frame's white pixel does not show in it.
  const std::vector<uint32_t> blackWhite = {0x000000, 0xFFFFFF};
  // Frame 0 all black over the whole screen: black, not white.
  auto black = TGifBuilder(4, 2, blackWhite).Frame(0, 0, 4, 2, std::vector<uint8_t>(8, 0), 2)
                   .Frame(0, 0, 1, 1, {1}, 2)
                   .Finish();
  TPxBitmap image;
  ASSERT_TRUE(LoadTwoFrames(black, image));
  ASSERT_EQ(image.PixelFormat(), px1g);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(image.Pixel1g(i % 4, i / 4)) << i;

  // A red screen background around a black-and-white frame: the red stays.
  auto coloured = TGifBuilder(4, 2, {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00}, 2)
                      .Frame(1, 0, 2, 2, {0, 1, 1, 0}, 2, blackWhite)
                      .Frame(0, 0, 1, 1, {0}, 2, blackWhite)
                      .Finish();
  TPxBitmap picture;
  ASSERT_TRUE(LoadTwoFrames(coloured, picture));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  EXPECT_EQ(picture.Pixel24(0, 0), MakeTRGB(255, 0, 0));
  EXPECT_EQ(picture.Pixel24(1, 0), MakeTRGB(0, 0, 0));
  EXPECT_EQ(picture.Pixel24(2, 0), MakeTRGB(255, 255, 255));
  EXPECT_EQ(picture.Pixel24(3, 1), MakeTRGB(255, 0, 0));
}

// The darker colour becomes colors[0], or clear bits, and the lighter one colors[1], or set bits:
// pixels 0 and 4, that is (0, 0) and (1, 1), are set. A third colour or a single flat colour gives
// no result.
TEST(GifConvert, TwoColoursTo1g) {
  TPxBitmap img(3, 2, px24RGB);
  const TRGB light = MakeTRGB(200, 200, 200), dark = MakeTRGB(10, 20, 30);
  for (int i = 0; i < 6; ++i) img.SetPixel24(i % 3, i / 3, i == 0 || i == 4 ? light : dark);
  auto two = ConvertTwoColorsTo1g(img);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->colors[0], dark);
  EXPECT_EQ(two->colors[1], light);
  EXPECT_TRUE(two->image.Pixel1g(0, 0));
  EXPECT_FALSE(two->image.Pixel1g(1, 0));
  EXPECT_TRUE(two->image.Pixel1g(1, 1));
  img.SetPixel24(2, 1, MakeTRGB(1, 2, 3));
  EXPECT_FALSE(ConvertTwoColorsTo1g(img));
  TPxBitmap flat(2, 2, px24RGB);
  flat.Fill(0);
  EXPECT_FALSE(ConvertTwoColorsTo1g(flat));
}

TEST(GifConvert, NearestPaletteEntry) {
  const TRGB pal[3] = {MakeTRGB(0, 0, 0), MakeTRGB(100, 100, 100), MakeTRGB(100, 100, 100)};
  // (90, 100, 110) is equally far from entries 1 and 2, so the lower index wins. With an empty
  // palette the result is 0.
  EXPECT_EQ(NearestPaletteEntry(pal, 3, MakeTRGB(90, 100, 110)), 1);  // first of equal distances
  EXPECT_EQ(NearestPaletteEntry(pal, 3, MakeTRGB(20, 0, 0)), 0);
  EXPECT_EQ(NearestPaletteEntry(pal, 0, MakeTRGB(20, 0, 0)), 0);
}

}  // namespace
}  // namespace glassmere
