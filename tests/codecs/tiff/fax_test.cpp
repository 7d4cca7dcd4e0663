// CCITT fax rows: strips coded by an independent coder (Pillow through
// libtiff, ImageMagick) against the pixels they were made from, hand-made bit
// strings for the rarer codes, and damaged data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_fax.h"
#include "support/file_bytes.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::ReadFileBytes;
using test_support::RunCommand;

size_t RowBytesOf(int width) { return (size_t(width) + 7) / 8; }

// A strip's codes as the TIFF reader hands them on: compression 2, 3 or 4,
// the T4Options bits and the fill order.
struct TFaxCoding {
  int compression = 4;
  uint32_t t4Options = 0;
  int fillOrder = 1;
};

// Decodes `rows` rows of one strip the way the TIFF row step does, one row
// after the other with the bit position (or source pointer) carried over;
// `end` receives the bit position after the last row.
std::vector<uint8_t> DecodeStrip(const std::vector<uint8_t>& data, TFaxCoding coding, int width, int rows,
                                 size_t* end = nullptr) {
  const size_t rowBytes = RowBytesOf(width);
  std::vector<uint8_t> out(rowBytes * size_t(rows), 0x55);
  std::vector<uint8_t> ref(rowBytes, 0xFF);
  size_t bitPos = 0;
  size_t source = 0;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = out.data() + rowBytes * size_t(y);
    if (coding.compression == 2) {
      const size_t used = DecodeFaxMHRow(row, data.data() + source, data.size() - source, coding.fillOrder, width);
      EXPECT_LE(used, data.size() - source);
      source += used;
    } else if (coding.compression == 3 && (coding.t4Options & 1) == 0) {
      bitPos = DecodeFax1DRow(row, data.data(), data.size(), coding.fillOrder, bitPos, width);
    } else {
      const bool eolAware = coding.compression == 3 || (coding.t4Options & 4) != 0;
      bitPos = DecodeFax2DRow(row, data.data(), data.size(), eolAware, coding.fillOrder, bitPos, ref.data(), width);
      EXPECT_EQ(0, std::memcmp(ref.data(), row, rowBytes)) << "the reference row is the decoded row";
    }
    EXPECT_LE(bitPos, data.size() * 8);
  }
  if (end != nullptr) *end = coding.compression == 2 ? source * 8 : bitPos;
  return out;
}

bool PixelIsWhite(const std::vector<uint8_t>& rows, int width, int x, int y) {
  return (rows[RowBytesOf(width) * size_t(y) + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// Bytes from a text of '0' and '1' (other characters are ignored), padded
// with 0-bits to a whole byte.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> out;
  int count = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (count % 8));
    ++count;
  }
  return out;
}

// A row as text: '#' black, '.' white.
std::string RowText(const std::vector<uint8_t>& rows, int width, int y) {
  std::string text;
  for (int x = 0; x < width; ++x) text += PixelIsWhite(rows, width, x, y) ? '.' : '#';
  return text;
}

uint8_t ReverseByte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// --- strips from an independent coder ---------------------------------------

struct TOracleCase {
  std::string name;
  TFaxCoding coding;
  int photometric = 0;
  int width = 0;
  int height = 0;
  int rowsPerStrip = 0;
  int strips = 0;
  std::string pillow;
};

// An empty scratch folder for one test's files.
fs::path ScratchDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("glassmere_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs one of the Python scripts beside this file with `dir` and the other
// arguments (already quoted); fails the test when it fails.
::testing::AssertionResult RunScript(const std::string& script, const fs::path& dir, const std::string& more = "") {
  const fs::path path = fs::path(GLASSMERE_TEST_SOURCE_DIR) / "codecs" / "tiff" / script;
  int exitCode = 0;
  const std::string log = RunCommand(
      std::string(GLASSMERE_PYTHON) + " " + Quote(path.string()) + " " + Quote(dir.string()) + more + " 2>&1", exitCode);
  if (exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << script << " failed:\n" << log;
}

TEST(FaxOracle, StripsOfAnIndependentCoderDecodeToTheirPixels) {
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_CONVERT();
  const fs::path dir = ScratchDir("fax");
  ASSERT_TRUE(RunScript("fax_oracle.py", dir));

  std::ifstream manifest(dir / "manifest.txt");
  std::vector<TOracleCase> cases;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    TOracleCase c;
    words >> c.name >> c.coding.compression >> c.coding.t4Options >> c.coding.fillOrder >> c.photometric >> c.width >>
        c.height >> c.rowsPerStrip >> c.strips >> c.pillow;
    ASSERT_FALSE(words.fail()) << line;
    cases.push_back(c);
  }
  // Every coding of the list, both fill orders and both producers.
  ASSERT_GE(cases.size(), 250u);

  int pillowRead = 0;
  for (const TOracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> expected = ReadFileBytes(dir / (c.name + ".pixels"));
    ASSERT_EQ(expected.size(), size_t(c.width) * size_t(c.height));
    if (c.pillow == "same") ++pillowRead;
    // A white run is the value 0: white under WhiteIsZero, black under
    // BlackIsZero (Pillow writes bilevel images as BlackIsZero).
    const uint8_t whiteRun = c.photometric == 0 ? 255 : 0;
    int mismatches = 0;
    for (int strip = 0; strip < c.strips; ++strip) {
      const std::vector<uint8_t> data = ReadFileBytes(dir / (c.name + ".strip" + std::to_string(strip)));
      const int y0 = strip * c.rowsPerStrip;
      const int rows = std::min(c.rowsPerStrip, c.height - y0);
      const std::vector<uint8_t> decoded = DecodeStrip(data, c.coding, c.width, rows);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const uint8_t want = expected[size_t(y0 + y) * size_t(c.width) + size_t(x)];
          if ((want == whiteRun) != PixelIsWhite(decoded, c.width, x, y) && mismatches++ == 0) {
            ADD_FAILURE() << "first difference at x " << x << ", row " << y0 + y;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  // The expected pixels are Pillow's own decode for nearly every case.
  EXPECT_GE(pillowRead, int(cases.size()) - 8);
  fs::remove_all(dir);
}

// The fax pages of the sample TIFF files: every page Pillow decodes must
// decode to the same rows; the pages it refuses must at least decode within
// their data.
TEST(FaxCorpus, SamplePagesDecodeLikePillow) {
  const fs::path corpus = GLASSMERE_CORPUS_DIR;
  GLASSMERE_REQUIRE(fs::exists(corpus / "libtiff-test") || fs::exists(corpus / "tifflibrary")
                        ? std::string()
                        : "no TIFF samples under " + corpus.string());
  GLASSMERE_REQUIRE_PILLOW();
  const fs::path dir = ScratchDir("faxcorpus");
  std::string folders;
  for (const char* folder : {"libtiff-test", "tifflibrary", "pillow"}) {
    folders += ' ';
    folders += Quote((corpus / folder).string());
  }
  ASSERT_TRUE(RunScript("fax_corpus.py", dir, folders));

  std::ifstream manifest(dir / "manifest.txt");
  int compared = 0;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    TOracleCase c;
    std::string path, page;
    words >> c.name >> c.coding.compression >> c.coding.t4Options >> c.coding.fillOrder >> c.photometric >> c.width >>
        c.height >> c.rowsPerStrip >> c.strips >> c.pillow >> path >> page;
    ASSERT_FALSE(words.fail()) << line;
    SCOPED_TRACE(path + " page " + page);
    const size_t rowBytes = RowBytesOf(c.width);
    const std::vector<uint8_t> expected = ReadFileBytes(dir / (c.name + ".pixels"));
    const bool compare = c.pillow == "ok";
    if (compare) {
      ASSERT_EQ(expected.size(), rowBytes * size_t(c.height));
      ++compared;
    }
    // Under BlackIsZero a white run is a black pixel.
    const uint8_t flip = c.photometric == 1 ? 0xFF : 0x00;
    const uint8_t lastMask = uint8_t(0xFF << ((8 - c.width % 8) % 8));
    int badRows = 0;
    for (int strip = 0; strip < c.strips; ++strip) {
      const std::vector<uint8_t> data = ReadFileBytes(dir / (c.name + ".strip" + std::to_string(strip)));
      const int y0 = strip * c.rowsPerStrip;
      const int rows = std::min(c.rowsPerStrip, c.height - y0);
      if (rows <= 0) break;
      const std::vector<uint8_t> decoded = DecodeStrip(data, c.coding, c.width, rows);
      for (int y = 0; compare && y < rows; ++y) {
        const uint8_t* ours = decoded.data() + rowBytes * size_t(y);
        const uint8_t* theirs = expected.data() + rowBytes * size_t(y0 + y);
        bool same = true;
        for (size_t i = 0; i < rowBytes; ++i) {
          const uint8_t mask = i + 1 == rowBytes ? lastMask : 0xFF;
          same = same && ((ours[i] ^ flip ^ theirs[i]) & mask) == 0;
        }
        if (!same && badRows++ == 0) ADD_FAILURE() << "first differing row " << y0 + y;
      }
    }
    EXPECT_EQ(badRows, 0);
  }
  EXPECT_GT(compared, 0) << "no fax page was found";
  fs::remove_all(dir);
}

// --- hand-made codes ----------------------------------------------------------

TEST(FaxDecode, ModifiedHuffmanRowsStartOnAByteBoundary) {
  // Width 6: white 2 (0111), black 3 (10), white 1 (000111) = 12 bits, then
  // four padding bits; the second row is black 6 (0010).
  const std::vector<uint8_t> data = Bits("0111 10 000111 0000  00110101 0010");
  std::vector<uint8_t> row(1);
  EXPECT_EQ(DecodeFaxMHRow(row.data(), data.data(), data.size(), 1, 6), 2u);
  EXPECT_EQ(RowText(row, 6, 0), "..###.");
  EXPECT_EQ(DecodeFaxMHRow(row.data(), data.data() + 2, data.size() - 2, 1, 6), 2u);
  EXPECT_EQ(RowText(row, 6, 0), "######");
}

TEST(FaxDecode, OneDimensionalRowsContinueAtTheBitWhereTheLastEnded) {
  // Width 5 without fill bits: EOL, white 5 (1100); EOL, white 1 (000111),
  // black 4 (011).
  const std::vector<uint8_t> data = Bits("000000000001 1100 000000000001 000111 011");
  std::vector<uint8_t> row(1);
  size_t pos = DecodeFax1DRow(row.data(), data.data(), data.size(), 1, 0, 5);
  EXPECT_EQ(pos, 16u);
  EXPECT_EQ(RowText(row, 5, 0), ".....");
  pos = DecodeFax1DRow(row.data(), data.data(), data.size(), 1, pos, 5);
  EXPECT_EQ(pos, 37u);
  EXPECT_EQ(RowText(row, 5, 0), ".####");

  // Some writers leave out the ends of line; the rows still follow each
  // other.
  const std::vector<uint8_t> bare = Bits("1100 000111 011");
  pos = DecodeFax1DRow(row.data(), bare.data(), bare.size(), 1, 0, 5);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(RowText(row, 5, 0), ".....");
  pos = DecodeFax1DRow(row.data(), bare.data(), bare.size(), 1, pos, 5);
  EXPECT_EQ(pos, 13u);
  EXPECT_EQ(RowText(row, 5, 0), ".####");
}

TEST(FaxDecode, TwoDimensionalTagBitChoosesTheCoding) {
  // Width 8. Row 1: EOL, tag 1, white 3 (1000), black 2 (11), white 3
  // (1000). Row 2: EOL, tag 0, V0 V0 (the same changes), V0 for the end.
  // Row 3: EOL, tag 0, VR1 (black from b1 + 1 = 4), VR1 (white from 5 + 1),
  // V0 for the end.
  const std::vector<uint8_t> data =
      Bits("000000000001 1 1000 11 1000"
           "000000000001 0 1 1 1"
           "000000000001 0 011 011 1");
  size_t pos = 0;
  const std::vector<uint8_t> rows = DecodeStrip(data, TFaxCoding{3, 1, 1}, 8, 3, &pos);
  EXPECT_EQ(RowText(rows, 8, 0), "...##...");
  EXPECT_EQ(RowText(rows, 8, 1), "...##...");
  EXPECT_EQ(RowText(rows, 8, 2), "....##..");
  EXPECT_EQ(pos, 23u + 16u + 20u);
}

TEST(FaxDecode, PassAndHorizontalModes) {
  // Reference row of width 16: black 4-7 and 10-11. Coding row: pass (a0
  // moves to b2 = 8, still white), horizontal white 1 (000111) and black 3
  // (10), then V0 against b1 = 16, as no black run starts right of 12.
  std::vector<uint8_t> ref = Bits("1111 0000 1100 1111");
  const std::vector<uint8_t> data = Bits("0001 001 000111 10 1");
  std::vector<uint8_t> row(2);
  const size_t pos = DecodeFax2DRow(row.data(), data.data(), data.size(), false, 1, 0, ref.data(), 16);
  EXPECT_EQ(RowText(row, 16, 0), ".........###....");
  EXPECT_EQ(pos, 16u);
}

TEST(FaxDecode, EmptyRunsCountAsChangesOfTheNextRowsReference) {
  // T.6, width 8. Row 1 is white, coded as a horizontal mode of two empty
  // runs and V0. Its empty runs are changes at 0 for row 2, whose pass
  // therefore moves a0 to 0 (not to the end of the row), before a horizontal
  // white 3 (1000) black 2 (11) and V0. Some fax coders write such rows, and
  // other decoders read them so.
  const std::vector<uint8_t> data = Bits("001 00110101 0000110111 1  0001 001 1000 11 1");
  size_t pos = 0;
  const std::vector<uint8_t> rows = DecodeStrip(data, TFaxCoding{4, 0, 1}, 8, 2, &pos);
  EXPECT_EQ(RowText(rows, 8, 0), "........");
  EXPECT_EQ(RowText(rows, 8, 1), "...##...");
  EXPECT_EQ(pos, 22u + 14u);
}

TEST(FaxDecode, UncompressedModeDrawsItsPatterns) {
  // One-dimensional, width 10: extension 000000001 111, then the patterns 1
  // (black), 01, 00001, the exit 0000001 with tag 0 (a white run follows),
  // and white 2 (0111).
  const std::vector<uint8_t> oneD = Bits("000000001111 1 01 00001 0000001 0 0111");
  std::vector<uint8_t> row(2);
  DecodeFax1DRow(row.data(), oneD.data(), oneD.size(), 1, 0, 10);
  EXPECT_EQ(RowText(row, 10, 0), "#.#....#..");

  // Two-dimensional, width 9: extension 0000001 111, then 000001 (five
  // white), 001 (two white and a black), the exit 0000001 with tag 0 and V0
  // to the end of the row against an all-white reference.
  const std::vector<uint8_t> twoD = Bits("0000001111 000001 001 0000001 0 1");
  std::vector<uint8_t> ref(2, 0xFF);
  DecodeFax2DRow(row.data(), twoD.data(), twoD.size(), false, 1, 0, ref.data(), 9);
  EXPECT_EQ(RowText(row, 9, 0), ".......#.");
}

// --- damaged data -------------------------------------------------------------

TEST(FaxDamage, BadCodeInT4DataResumesAtTheNextEndOfLine) {
  // Width 8. Row 1: EOL, white 2, then 000000001 0 (no code) and garbage.
  // Row 2: EOL, white 3 (1000), black 5 (0011).
  const std::vector<uint8_t> data =
      Bits("000000000001 0111 0000000010 1101"
           "000000000001 1000 0011");
  std::vector<uint8_t> rows(2);
  size_t pos = DecodeFax1DRow(&rows[0], data.data(), data.size(), 1, 0, 8);
  EXPECT_EQ(pos, 30u) << "the row ends at the next end of line";
  pos = DecodeFax1DRow(&rows[1], data.data(), data.size(), 1, pos, 8);
  EXPECT_EQ(RowText(rows, 8, 0), "........");
  EXPECT_EQ(RowText(rows, 8, 1), "...#####");

  // The same in two-dimensional T.4, where 0000000 1 is no mode code; the
  // next row is coded one-dimensionally.
  const std::vector<uint8_t> twoD =
      Bits("000000000001 0 00000001 01"
           "000000000001 1 1000 0011");
  std::vector<uint8_t> ref(1, 0xFF);
  pos = DecodeFax2DRow(&rows[0], twoD.data(), twoD.size(), true, 1, 0, ref.data(), 8);
  EXPECT_EQ(pos, 23u);
  pos = DecodeFax2DRow(&rows[1], twoD.data(), twoD.size(), true, 1, pos, ref.data(), 8);
  EXPECT_EQ(RowText(rows, 8, 0), "........");
  EXPECT_EQ(RowText(rows, 8, 1), "...#####");
}

TEST(FaxDamage, BadCodeWithoutEndOfLineCodesGivesUpTheRest) {
  // T.6, width 8: row 1 horizontal black... white 0 (00110101) black 8
  // (000101); row 2 starts with 0000000 1, which is no code.
  const std::vector<uint8_t> t6 = Bits("001 00110101 000101  00000001 1 1 1");
  size_t pos = 0;
  const std::vector<uint8_t> rows = DecodeStrip(t6, TFaxCoding{4, 0, 1}, 8, 3, &pos);
  EXPECT_EQ(RowText(rows, 8, 0), "########");
  EXPECT_EQ(RowText(rows, 8, 1), "........");
  EXPECT_EQ(RowText(rows, 8, 2), "........");
  EXPECT_EQ(pos, t6.size() * 8);

  // Modified Huffman: the bad row uses up the data.
  const std::vector<uint8_t> mh = Bits("0111 0000000010 11111111");
  std::vector<uint8_t> row(1);
  EXPECT_EQ(DecodeFaxMHRow(row.data(), mh.data(), mh.size(), 1, 8), mh.size());
  EXPECT_EQ(RowText(row, 8, 0), "........");
}

TEST(FaxDamage, EndOfLineInsideABlackRunPaintsTheRestBlack) {
  // Width 8: white 2 then an end of line where the black run should be; the
  // next row, white 8 (10011), starts at that end of line.
  const std::vector<uint8_t> data = Bits("0111 000000000001 10011");
  std::vector<uint8_t> rows(2);
  size_t pos = DecodeFax1DRow(&rows[0], data.data(), data.size(), 1, 0, 8);
  EXPECT_EQ(pos, 4u);
  pos = DecodeFax1DRow(&rows[1], data.data(), data.size(), 1, pos, 8);
  EXPECT_EQ(pos, 21u);
  EXPECT_EQ(RowText(rows, 8, 0), "..######");
  EXPECT_EQ(RowText(rows, 8, 1), "........");
}

TEST(FaxDamage, TruncatedT6StripKeepsTheWholeRowsAndLeavesTheRestWhite) {
  // Rows of drifting shapes, coded row by row so that each row's last bit
  // is known; every cut of the strip is decoded.
  const int width = 61;
  const int height = 12;
  std::vector<uint8_t> image(RowBytesOf(width) * height, 0xFF);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x + y) % 17 < 6 || x == 3 * y) image[RowBytesOf(width) * size_t(y) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    }
  }
  TFaxBitWriter writer;
  std::vector<uint8_t> ref(RowBytesOf(width), 0xFF);
  std::vector<size_t> rowEnd;
  for (int y = 0; y < height; ++y) {
    EncodeFax2DRow(writer, image.data() + RowBytesOf(width) * size_t(y), ref.data(), width);
    rowEnd.push_back(writer.BitCount());
  }
  const std::vector<uint8_t> full = writer.Finish();
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const std::vector<uint8_t> data(full.begin(), full.begin() + std::ptrdiff_t(cut));
    const std::vector<uint8_t> rows = DecodeStrip(data, TFaxCoding{4, 0, 1}, width, height);
    for (int y = 0; y < height; ++y) {
      const size_t rowStart = y == 0 ? 0 : rowEnd[size_t(y) - 1];
      if (rowEnd[size_t(y)] <= cut * 8) {
        EXPECT_EQ(RowText(rows, width, y), RowText(image, width, y)) << "row " << y;
      } else if (rowStart >= cut * 8) {
        EXPECT_EQ(RowText(rows, width, y), std::string(size_t(width), '.')) << "row " << y;
      }
    }
  }
}

TEST(FaxDamage, EveryRowEndsInsideTheDataWhateverTheBytes) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> data(size_t(random() % 64));
    for (uint8_t& b : data) b = uint8_t(random() % 4 == 0 ? 0 : random());
    const int width = 1 + int(random() % 300);
    for (TFaxCoding coding : {TFaxCoding{2, 0, 1}, TFaxCoding{3, 0, 2}, TFaxCoding{3, 1, 1}, TFaxCoding{4, 0, 1}}) {
      // DecodeStrip checks each position against the data's end.
      DecodeStrip(data, coding, width, 50);
    }
  }
}

TEST(FaxDamage, PositionPastTheEndGivesAWhiteRow) {
  const std::vector<uint8_t> data = Bits("011 011");  // black runs, were they read
  std::vector<uint8_t> row(2, 0);
  std::vector<uint8_t> ref(2, 0);
  EXPECT_EQ(DecodeFax1DRow(row.data(), data.data(), data.size(), 1, 100, 16), 8u);
  EXPECT_EQ(RowText(row, 16, 0), std::string(16, '.'));
  std::fill(row.begin(), row.end(), 0);
  EXPECT_EQ(DecodeFax2DRow(row.data(), data.data(), data.size(), false, 1, 8, ref.data(), 16), 8u);
  EXPECT_EQ(RowText(row, 16, 0), std::string(16, '.'));
  EXPECT_EQ(RowText(ref, 16, 0), std::string(16, '.'));
}

// --- encoders -------------------------------------------------------------------

// A bilevel image in the decoders' row layout.
struct TBilevel {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;

  size_t Stride() const { return RowBytesOf(width); }
  void SetBlack(int x, int y) { rows[Stride() * size_t(y) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8))); }
};

// The test images: plain, alternating, noise, random runs up to and past
// the longest make-up code, and rows that repeat with small changes (the
// pass and vertical modes' case).
std::vector<TBilevel> TestImages() {
  std::mt19937 random(1213);
  std::vector<TBilevel> images;
  auto add = [&](const std::string& kind, int width, int height, auto black) {
    TBilevel image{kind + std::to_string(width), width, height, std::vector<uint8_t>(RowBytesOf(width) * size_t(height), 0xFF)};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (black(x, y)) image.SetBlack(x, y);
      }
    }
    images.push_back(std::move(image));
  };
  for (int width : {1, 7, 8, 37, 1728, 2481}) {
    add("white", width, 6, [](int, int) { return false; });
    add("black", width, 6, [](int, int) { return true; });
    add("alternate", width, 6, [](int x, int y) { return (x + y) % 2 == 1; });
    add("noise", width, 10, [&](int, int) { return random() % 2 == 1; });
    // Runs of random length, each row its own.
    std::vector<int> runEnds;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < width;) {
        x += int(random() % 3000);
        runEnds.push_back(std::min(x, width) + y * (width + 1));
      }
    }
    add("runs", width, 10, [&](int x, int y) {
      const int at = x + y * (width + 1);
      return (std::upper_bound(runEnds.begin(), runEnds.end(), at) - runEnds.begin()) % 2 == 1;
    });
    // A few rectangles that drift right by a pixel every other row.
    add("shapes", width, 24, [&](int x, int y) {
      const int shift = y / 2;
      return ((x + 5 * width - shift) % 29 < 11 && (y % 12) < 9) || ((x * 7 + y) % 101 == 0);
    });
  }
  std::vector<int> longRuns = {0, 2559, 2560, 2561, 2623, 2624, 5121, 9000};
  add("longruns", 9000, 8, [&](int x, int y) { return x < longRuns[size_t(y)] ? y % 2 == 0 : y % 2 == 1; });
  return images;
}

const TFaxCoding kEncoderCodings[] = {{2, 0, 1}, {3, 0, 1}, {3, 4, 1}, {3, 1, 1}, {3, 5, 1}, {4, 0, 1}};

std::string CodingName(const TFaxCoding& coding) {
  return "compression " + std::to_string(coding.compression) + " T4Options " + std::to_string(coding.t4Options);
}

// The first pixel where two row sets differ, or "" when none does.
std::string FirstDifference(const TBilevel& image, const std::vector<uint8_t>& decoded) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (PixelIsWhite(image.rows, image.width, x, y) != PixelIsWhite(decoded, image.width, x, y)) {
        return "x " + std::to_string(x) + ", row " + std::to_string(y);
      }
    }
  }
  return "";
}

TEST(FaxEncode, EveryCodingDecodesBackToTheRows) {
  for (const TBilevel& image : TestImages()) {
    for (TFaxCoding coding : kEncoderCodings) {
      SCOPED_TRACE(image.name + ", " + CodingName(coding));
      std::vector<uint8_t> data =
          EncodeFaxStrip(image.rows.data(), image.Stride(), image.width, image.height, coding.compression, coding.t4Options);
      ASSERT_FALSE(data.empty());
      EXPECT_EQ(FirstDifference(image, DecodeStrip(data, coding, image.width, image.height)), "");
      // Fill order 2 reads the same image from the bytes bit-reversed.
      for (uint8_t& b : data) b = ReverseByte(b);
      coding.fillOrder = 2;
      EXPECT_EQ(FirstDifference(image, DecodeStrip(data, coding, image.width, image.height)), "") << "fill order 2";
    }
  }
}

TEST(FaxEncode, AlignedEndsOfLineEndOnAByteBoundary) {
  const TBilevel image = TestImages()[3];  // noise, width 1
  for (uint32_t t4Options : {4u, 5u}) {
    const std::vector<uint8_t> data =
        EncodeFaxStrip(image.rows.data(), image.Stride(), image.width, image.height, 3, t4Options);
    int eols = 0;
    int zeros = 0;
    for (size_t bit = 0; bit < data.size() * 8; ++bit) {
      const bool one = (data[bit / 8] >> (7 - bit % 8)) & 1;
      if (one && zeros >= 11) {
        ++eols;
        EXPECT_EQ(bit % 8, 7u) << "end of line " << eols;
      }
      zeros = one ? 0 : zeros + 1;
    }
    EXPECT_EQ(eols, image.height);
  }
}

TEST(FaxEncode, ModifiedHuffmanRowsAreByteAlignedAndT6StripsEndWithTheBlockMark) {
  // Width 6, one row "..###.": white 2 (0111), black 3 (10), white 1 (000111).
  std::vector<uint8_t> row = Bits("110001");
  EXPECT_EQ(EncodeFaxStrip(row.data(), 1, 6, 1, 2, 0), Bits("0111 10 000111 0000"));
  // T.6: VR1... a1 = 2 and b1 = 6 (all-white reference) are too far apart:
  // horizontal white 2 black 3, then V0 to the end, then two ends of line.
  EXPECT_EQ(EncodeFaxStrip(row.data(), 1, 6, 1, 4, 0), Bits("001 0111 10 1 000000000001 000000000001"));
}

// Damage that keeps most codes intact reaches deeper than random bytes:
// flipped bits, a zeroed byte, a cut. DecodeStrip checks that no row ends
// outside the data; the sanitizer build checks the memory.
TEST(FaxDamage, DamagedStripsStayInsideTheirData) {
  std::mt19937 random(14);
  for (const TBilevel& image : TestImages()) {
    if (image.width != 37 && image.width != 1728) continue;
    for (TFaxCoding coding : kEncoderCodings) {
      const std::vector<uint8_t> clean =
          EncodeFaxStrip(image.rows.data(), image.Stride(), image.width, image.height, coding.compression, coding.t4Options);
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<uint8_t> data = clean;
        const size_t at = random() % data.size();
        switch (trial % 3) {
          case 0:
            data[at] ^= uint8_t(1 << (random() % 8));
            break;
          case 1:
            data[at] = 0;
            break;
          default:
            data.resize(at);
        }
        coding.fillOrder = 1 + trial % 2;
        DecodeStrip(data, coding, image.width, image.height);
      }
    }
  }
}

TEST(FaxEncode, PillowReadsTheStrips) {
  GLASSMERE_REQUIRE_PILLOW();
  const fs::path dir = ScratchDir("faxenc");
  std::vector<std::pair<std::string, const TBilevel*>> cases;
  const std::vector<TBilevel> images = TestImages();
  {
    std::ofstream manifest(dir / "manifest.txt");
    for (const TBilevel& image : images) {
      if (image.width == 1728 && image.name.starts_with("alternate")) continue;  // libtiff refuses its 1D rows
      for (const TFaxCoding& coding : kEncoderCodings) {
        const std::string name = image.name + "_" + std::to_string(coding.compression) + "_" + std::to_string(coding.t4Options);
        test_support::WriteFileBytes(dir / (name + ".strip"),
                                     EncodeFaxStrip(image.rows.data(), image.Stride(), image.width, image.height,
                                                    coding.compression, coding.t4Options));
        manifest << name << " " << coding.compression << " " << coding.t4Options << " " << image.width << " "
                 << image.height << "\n";
        cases.push_back({name, &image});
      }
    }
  }
  ASSERT_TRUE(RunScript("fax_pillow_read.py", dir));
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> pixels = ReadFileBytes(dir / (name + ".pixels"));
    ASSERT_EQ(pixels.size(), size_t(image->width) * size_t(image->height)) << "Pillow could not read it";
    int mismatches = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const bool white = pixels[size_t(y) * size_t(image->width) + size_t(x)] == 255;
        if (white != PixelIsWhite(image->rows, image->width, x, y) && mismatches++ == 0) {
          ADD_FAILURE() << "first difference at x " << x << ", row " << y;
        }
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere
