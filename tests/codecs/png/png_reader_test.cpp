#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "io/image_io.h"
#include "png_test_util.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using png_test::CorpusDir;
using test_support::TCompare;
using test_support::TReference;
using test_support::TRGBAImage;

fs::path PngSuiteDir() { return CorpusDir() / "pngsuite" / "png"; }

// The suite's files: valid ones, or the corrupt ones (named x...).
std::vector<fs::path> PngSuiteFiles(bool corrupt) {
  std::vector<fs::path> files;
  for (fs::path& f : test_support::FilesIn(PngSuiteDir(), {".png"}))
    if ((f.filename().string()[0] == 'x') == corrupt) files.push_back(std::move(f));
  return files;
}

std::string MissingPngSuite() {
  return PngSuiteFiles(false).empty() ? "PNG suite not found under " + PngSuiteDir().string() : std::string();
}

// Pillow's decode of a valid suite file; one Python run serves the suite.
// "#raw" keeps the samples of 16-bit gray, which Pillow's RGBA conversion
// clips at 255.
TReference PillowOfSuiteFile(const fs::path& file) {
  static const std::vector<fs::path> files = PngSuiteFiles(false);
  return test_support::PillowReferenceAmong(files, file, "#raw");
}

// The 16-bit gray samples ("I" mode, 32-bit integers) of Pillow's decode.
std::vector<int32_t> GraySamples(const TReference& ref) {
  if (ref.mode != "I") return {};
  std::vector<int32_t> samples(ref.raw.size() / 4);
  if (!samples.empty()) std::memcpy(samples.data(), ref.raw.data(), samples.size() * 4);
  return samples;
}

// Pillow's decode as our rules show it: a 16-bit sample keeps its high byte
// (Pillow does the same for colour files, and clips gray ones).
TRGBAImage AsHighBytes(const TReference& ref) {
  TRGBAImage image = ref.image;
  const std::vector<int32_t> gray = GraySamples(ref);
  if (gray.size() * 4 != image.rgba.size()) return image;
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t high = uint8_t(gray[i] >> 8);
    image.rgba[i * 4] = image.rgba[i * 4 + 1] = image.rgba[i * 4 + 2] = high;
  }
  return image;
}

// Valid files where this Pillow's transparency is wrong: the alpha
// ImageMagick decodes decides there (the colours stay Pillow's, whose
// 16-bit samples keep their high byte as ours do).
const std::map<std::string, const char*> kPillowTransparencyFaults = {
    {"tbbn0g04.png", "Pillow compares the 4-bit tRNS gray (15) with 8-bit samples and shows every pixel opaque"},
    {"tbwn0g16.png", "Pillow compares the tRNS gray (65535) with samples clipped at 255 and hides every one above 254"},
};

TRGBAImage WithAlphaOf(TRGBAImage colour, const TRGBAImage& alpha) {
  if (alpha.rgba.size() != colour.rgba.size()) return TRGBAImage{};
  for (size_t i = 3; i < colour.rgba.size(); i += 4) colour.rgba[i] = alpha.rgba[i];
  return colour;
}

struct TLoaded {
  TPxBitmap image;
  std::unique_ptr<TImageIO> io;
  TLoaded() : io(std::make_unique<TImageIO>(&image)) {}
};

std::unique_ptr<TLoaded> LoadFile(const fs::path& file) {
  auto loaded = std::make_unique<TLoaded>();
  loaded->io->LoadFromFile(file);
  return loaded;
}

std::unique_ptr<TLoaded> LoadBytes(const std::vector<uint8_t>& bytes) {
  auto loaded = std::make_unique<TLoaded>();
  TMemoryStream stream(bytes.data(), bytes.size());
  loaded->io->LoadFromStreamPNG(stream);
  return loaded;
}

// --- the PNG suite: every valid file decodes like Pillow ------------------------

class PngSuiteValid : public ::testing::TestWithParam<fs::path> {};

TEST_P(PngSuiteValid, DecodesLikePillow) {
  const fs::path& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const TReference pillow = PillowOfSuiteFile(file);
  ASSERT_TRUE(pillow.ok) << "Pillow refuses a valid suite file: " << pillow.error;
  const auto loaded = LoadFile(file);
  ASSERT_FALSE(loaded->io->fAborting) << loaded->io->Failure().Message;
  const TRGBAImage ours = test_support::ToRGBA(loaded->image);
  TRGBAImage expected = AsHighBytes(pillow);
  std::string rule = "Pillow mode " + pillow.mode;
  if (const auto fault = kPillowTransparencyFaults.find(file.filename().string());
      fault != kPillowTransparencyFaults.end()) {
    GLASSMERE_REQUIRE_CONVERT();
    const TRGBAImage pillowColour = expected;
    expected = WithAlphaOf(pillowColour, test_support::ConvertDecode(file));
    ASSERT_FALSE(expected.Empty()) << "ImageMagick gave no decode of the same size";
    EXPECT_GT(test_support::Compare(pillowColour, expected, true).alphaDiffs, 0)
        << "listed as Pillow's fault (" << fault->second << "), but Pillow agrees with ImageMagick now";
    rule = std::string("Pillow's colours, ImageMagick's alpha: ") + fault->second;
  }
  // Every byte counts: the colour under a transparent pixel too.
  const TCompare colour = test_support::Compare(ours, expected, false);
  const TCompare alpha = test_support::Compare(ours, expected, true);
  EXPECT_TRUE(colour.Equal() && alpha.Equal())
      << rule << ": everywhere " << test_support::Describe(colour) << ", where both show "
      << test_support::Describe(alpha) << "; " << test_support::KeepMismatch("png", file, ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngSuiteValid, ::testing::ValuesIn(test_support::CorpusCases(PngSuiteFiles(false))),
                         test_support::FileCaseName);

class PngSuiteCorrupt : public ::testing::TestWithParam<fs::path> {};

TEST_P(PngSuiteCorrupt, FailsCleanly) {
  GLASSMERE_REQUIRE_CORPUS_FILE(GetParam());
  const auto loaded = LoadFile(GetParam());
  EXPECT_TRUE(loaded->io->fAborting);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngSuiteCorrupt, ::testing::ValuesIn(test_support::CorpusCases(PngSuiteFiles(true))),
                         test_support::FileCaseName);

TEST(PngSuite, CorpusHoldsTheFiles) {
  GLASSMERE_REQUIRE(MissingPngSuite());
  // The suite holds 161 valid and 14 corrupt files.
  EXPECT_GE(PngSuiteFiles(false).size(), 150u);
  EXPECT_GE(PngSuiteFiles(true).size(), 10u);
}

// --- pixel formats, alpha and parameters by kind of file ------------------------

struct TKindCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  int bits, samples;
  bool interlaced;
};

TEST(PngReader, PixelFormatAndAlphaByKindOfFile) {
  GLASSMERE_REQUIRE(MissingPngSuite());
  const TKindCase cases[] = {
      {"basn6a08", px24RGB, true, 8, 4, false},   // RGBA: alpha from the file
      {"basn4a16", px24RGB, true, 16, 2, false},  // gray + alpha
      {"tbbn3p08", px24RGB, true, 8, 1, false},   // palette + tRNS
      {"tbbn0g04", px24RGB, true, 4, 1, false},   // low-depth gray + tRNS
      {"basn0g16", px24RGB, false, 16, 1, false}, // 16-bit gray spread over RGB
      {"basn0g01", px1g, false, 1, 1, false},     // 1-bit gray stays 1-bit
      {"basn3p01", px24RGB, false, 1, 1, false},  // 1-bit palette through its colours
      {"basi2c08", px24RGB, false, 8, 3, true},
      {"basi3p02", px24RGB, false, 2, 1, true},
  };
  for (const TKindCase& c : cases) {
    const auto loaded = LoadFile(PngSuiteDir() / (std::string(c.name) + ".png"));
    const TIOParamsVals& p = loaded->io->Params();
    ASSERT_FALSE(loaded->io->fAborting) << c.name;
    EXPECT_EQ(loaded->image.PixelFormat(), c.format) << c.name;
    EXPECT_EQ(loaded->image.HasAlphaChannel(), c.alpha) << c.name;
    EXPECT_EQ(p.fBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(p.fSamplesPerPixel, c.samples) << c.name;
    EXPECT_EQ(p.fPNG_Interlaced, c.interlaced) << c.name;
    EXPECT_EQ(p.fWidth, 32);
    EXPECT_EQ(p.fOriginalHeight, 32);
    EXPECT_EQ(p.fFileType, ftPNG);
  }
}

TEST(PngReader, NativePixelFormats) {
  GLASSMERE_REQUIRE(MissingPngSuite());
  GLASSMERE_REQUIRE_PILLOW();
  struct Case {
    const char* name;
    TPxPixelFormat format;
  };
  for (const Case& c : {Case{"basn0g08", px8g}, Case{"basn0g16", px16g}, Case{"basn3p08", px8p},
                        Case{"tbbn3p08", px8p}, Case{"basn2c08", px24RGB}, Case{"basn0g04", px24RGB}}) {
    TPxBitmap image;
    TImageIO io(&image);
    io.Params().IsNativePixelFormat = true;
    io.LoadFromFile(PngSuiteDir() / (std::string(c.name) + ".png"));
    ASSERT_FALSE(io.fAborting) << c.name;
    EXPECT_EQ(image.PixelFormat(), c.format) << c.name;
    EXPECT_FALSE(image.PixelFormat() == px8p && image.HasAlphaChannel()) << "tRNS is ignored natively";
    const TReference pillow = PillowOfSuiteFile(PngSuiteDir() / (std::string(c.name) + ".png"));
    ASSERT_TRUE(pillow.ok) << c.name << ": " << pillow.error;
    const std::vector<int32_t> gray = GraySamples(pillow);
    ASSERT_EQ(gray.size(), c.format == px16g ? 32u * 32u : 0u) << c.name;
    int differing = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const size_t i = size_t(y * 32 + x);
        const uint8_t* ref = &pillow.image.rgba[i * 4];
        if (c.format == px16g) {
          differing += image.Pixel16g(x, y) != gray[i];
        } else {
          differing += !(image.GetPixelRGB(x, y) == MakeTRGB(ref[0], ref[1], ref[2]));
        }
      }
    EXPECT_EQ(differing, 0) << c.name << ": pixels differing from Pillow";
  }
}

TEST(PngReader, TextBackgroundResolutionAndColourMap) {
  GLASSMERE_REQUIRE(MissingPngSuite());
  {
    const auto loaded = LoadFile(PngSuiteDir() / "ct1n0g04.png");
    const TIOParamsVals& p = loaded->io->Params();
    ASSERT_GE(p.fPNG_TextKeys.size(), 4u);
    ASSERT_EQ(p.fPNG_TextKeys.size(), p.fPNG_TextValues.size());
    EXPECT_EQ(p.fPNG_TextKeys[0], "Title");
    EXPECT_EQ(p.fPNG_TextValues[0], "PngSuite");
    EXPECT_EQ(p.fDpiX, 300);  // no pHYs: the default resolution
  }
  struct Bkgd {
    const char* name;
    TRGB colour;
  };
  for (const Bkgd& b : {Bkgd{"bgwn6a08", MakeTRGB(255, 255, 255)}, Bkgd{"bgyn6a16", MakeTRGB(255, 255, 0)},
                        Bkgd{"bgbn4a08", MakeTRGB(0, 0, 0)}, Bkgd{"bggn4a16", MakeTRGB(171, 171, 171)}}) {
    TPxBitmap image;
    TImageIO io(&image);
    io.SetBackground(TRGBToColor(MakeTRGB(1, 2, 3)));
    io.LoadFromFile(PngSuiteDir() / (std::string(b.name) + ".png"));
    EXPECT_EQ(io.Params().fPNG_Background, b.colour) << b.name;
    EXPECT_EQ(io.Background(), TRGBToColor(MakeTRGB(1, 2, 3))) << "fChangeBackground is off";
  }
  {
    // Without bKGD the record keeps the view's background colour.
    TPxBitmap image;
    TImageIO io(&image);
    io.SetBackground(TRGBToColor(MakeTRGB(1, 2, 3)));
    io.LoadFromFile(PngSuiteDir() / "bgai4a16.png");
    EXPECT_EQ(io.Params().fPNG_Background, MakeTRGB(1, 2, 3));
  }
  {
    const auto loaded = LoadFile(PngSuiteDir() / "cdun2c08.png");  // 1000 pixels per metre
    EXPECT_EQ(loaded->io->Params().fDpiX, 25);
    EXPECT_EQ(loaded->io->Params().fDpiY, 25);
  }
  {
    const auto loaded = LoadFile(PngSuiteDir() / "basn3p04.png");
    const TIOParamsVals& p = loaded->io->Params();
    // The PLTE chunk read straight from the file.
    const auto bytes = png_test::ReadFileBytes(PngSuiteDir() / "basn3p04.png");
    const std::string tag = "PLTE";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - bytes.begin();
    const int entries = (bytes[size_t(at - 2)] << 8 | bytes[size_t(at - 1)]) / 3;
    EXPECT_EQ(p.fColorMapCount, entries);
    ASSERT_EQ(p.fColorMap.size(), size_t(entries));
    for (int i = 0; i < entries; ++i) {
      const size_t e = size_t(at + 4 + i * 3);
      EXPECT_EQ(p.fColorMap[size_t(i)], MakeTRGB(bytes[e], bytes[e + 1], bytes[e + 2])) << i;
    }
  }
}

// --- hostile and truncated input -------------------------------------------------

// Loads every PNG under a corpus folder; none may crash. Returns how many
// decoded and how many failed.
std::pair<int, int> LoadAllUnder(const fs::path& dir) {
  int ok = 0, failed = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    if (entry.path().extension() != ".png" || !entry.is_regular_file()) continue;
    const auto bytes = png_test::ReadFileBytes(entry.path());
    const auto loaded = LoadBytes(bytes);
    const TPxBitmap& image = loaded->image;
    if (loaded->io->fAborting) {
      ++failed;
    } else {
      ++ok;
      EXPECT_FALSE(image.IsEmpty()) << entry.path().filename();
      if (const TPxBitmap* alpha = image.AlphaChannelIfAny()) {
        EXPECT_EQ(alpha->Width(), image.Width());
        EXPECT_EQ(alpha->Height(), image.Height());
      }
    }
  }
  return {ok, failed};
}

TEST(PngReader, OtherCorporaNeverCrash) {
  for (const char* folder : {"pillow", "wuffs"}) {
    const fs::path dir = CorpusDir() / folder;
    GLASSMERE_REQUIRE(fs::exists(dir) ? std::string() : dir.string() + " not found");
    const auto [ok, failed] = LoadAllUnder(dir);
    std::printf("%s: %d PNGs decoded, %d failed cleanly\n", folder, ok, failed);
    EXPECT_GT(ok, 0);
  }
}

// Files that once crashed other decoders stay here as regression inputs.
TEST(PngReader, CrasherFilesFailCleanly) {
  const fs::path dir = CorpusDir() / "libspng" / "tests" / "crashers";
  GLASSMERE_REQUIRE(fs::exists(dir) ? std::string() : dir.string() + " not found");
  const auto [ok, failed] = LoadAllUnder(dir);
  std::printf("crashers: %d decoded, %d failed cleanly\n", ok, failed);
  for (const char* name : {"badcrc.png", "badadler.png", "missing_plte.png", "zero_width.png", "huge_IDAT.png"}) {
    const auto loaded = LoadBytes(png_test::ReadFileBytes(dir / name));
    EXPECT_TRUE(loaded->io->fAborting) << name;
  }
}

// A small RGBA file, stored without compression.
std::vector<uint8_t> SmallPng(bool interlaced, int width = 13, int height = 9) {
  TPxBitmap image(width, height, px24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.SetPixel24(x, y, MakeTRGB(uint8_t(x * 19), uint8_t(y * 27), uint8_t(x * y)));
      image.SetAlpha(x, y, uint8_t(x * 20));
    }
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 3;
  io.Params().fBitsPerSample = 8;
  io.Params().fPNG_Interlaced = interlaced;
  io.Params().fPNG_Compression = 0;
  TMemoryStream out;
  io.SaveToStreamPNG(out);
  EXPECT_FALSE(io.fAborting);
  std::vector<uint8_t> bytes(size_t(out.Size()));
  out.SetPosition(0);
  out.Read(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

TEST(PngReader, EveryTruncationFailsAndWholeFileDecodes) {
  for (bool interlaced : {false, true}) {
    const std::vector<uint8_t> bytes = SmallPng(interlaced);
    const auto whole = LoadBytes(bytes);
    ASSERT_FALSE(whole->io->fAborting);
    const std::vector<uint8_t> reference = png_test::ToRGBA(whole->image);
    for (size_t length = 0; length < bytes.size(); ++length) {
      const auto part = LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length)));
      ASSERT_TRUE(part->io->fAborting) << "prefix of " << length << " bytes";
    }
    // From a file the same pixels as from memory.
    png_test::TScratch scratch;
    const fs::path file = scratch / "small.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto fromFile = LoadFile(file);
    ASSERT_FALSE(fromFile->io->fAborting);
    EXPECT_EQ(png_test::ToRGBA(fromFile->image), reference);
  }
}

TEST(PngReader, TruncatedImageDataKeepsDecodedRows) {
  // libpng reads image data 8 KiB at a time: the file must be larger than
  // that for rows to come out before the cut.
  std::vector<uint8_t> bytes = SmallPng(false, 13, 400);
  // Cut inside the IDAT chunk: the rows decoded before the cut stay.
  bytes.erase(bytes.end() - 60, bytes.end());
  const auto part = LoadBytes(bytes);
  EXPECT_TRUE(part->io->fAborting);
  ASSERT_EQ(part->image.Width(), 13);
  EXPECT_EQ(part->image.GetPixelRGB(5, 0), MakeTRGB(95, 0, 0));
}

TEST(PngReader, HugeDeclaredSizeIsRefusedBeforeAllocating) {
  std::vector<uint8_t> bytes = SmallPng(false);
  // 20000 x 20000 RGBA (1.6 GB) from a file of a few hundred bytes is
  // refused by the plausibility check. The CRC of IHDR is fixed up so the
  // library itself accepts the header.
  auto setSize = [&](uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 4; ++i) {
      b[size_t(16 + i)] = uint8_t(w >> (24 - 8 * i));
      b[size_t(20 + i)] = uint8_t(h >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
      crc ^= b[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) b[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
    return b;
  };
  const auto huge = LoadBytes(setSize(20000, 20000));
  EXPECT_TRUE(huge->io->fAborting);
  EXPECT_EQ(huge->io->Params().fWidth, 20000);  // the header was read
  // Preview reads only the header, so the size is reported without refusal.
  TPxBitmap image;
  TImageIO io(&image);
  TProgressRec progress = io.MakeProgress();
  const auto header = setSize(60000, 60000);
  TMemoryStream stream(header.data(), header.size());
  TReadOptions preview;
  preview.Preview = true;
  ReadPNGStream(stream, image, io.Params(), preview, progress);
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fHeight, 60000);
  EXPECT_TRUE(image.IsEmpty());
}

// A memory stream that remembers the largest read asked of it: libpng
// reads a chunk's data into a buffer of the declared length, so a request
// beyond the stream's size means such a buffer was allocated.
class TReadWatchStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    largest = std::max(largest, count);
    return TMemoryStream::Read(buffer, count);
  }
  int64_t largest = 0;
};

// A 48-byte file whose chunk after IHDR declares 2147483647 bytes: refused
// at the chunk's header, with nothing allocated for its data.
TEST(PngReader, ChunkLongerThanTheStreamIsRefusedAtItsHeader) {
  const std::vector<uint8_t> good = SmallPng(false);
  const std::vector<uint8_t> head(good.begin(), good.begin() + 33);  // signature and IHDR
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "PLTE", "eXIf", "abCd"}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> bytes = head;
    bytes.insert(bytes.end(), {0x7F, 0xFF, 0xFF, 0xFF});
    bytes.insert(bytes.end(), type, type + 4);
    bytes.resize(48, 0);
    TPxBitmap image;
    TImageIO io(&image);
    TProgressRec progress = io.MakeProgress();
    TReadWatchStream stream(bytes.data(), bytes.size());
    ReadPNGStream(stream, image, io.Params(), TReadOptions{}, progress);
    EXPECT_TRUE(io.fAborting);
    EXPECT_LE(stream.largest, int64_t(bytes.size()));
  }
}

TEST(PngReader, ContentTestRestoresPosition) {
  const std::vector<uint8_t> bytes = SmallPng(false);
  TMemoryStream stream(bytes.data(), bytes.size());
  EXPECT_TRUE(TestPNGStream(stream));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(FindFileFormat(stream), ftPNG);
  const uint8_t notPng[] = {0x89, 'P', 'N', 'X', 1, 2, 3, 4, 5};
  TMemoryStream other(notPng, sizeof notPng);
  EXPECT_FALSE(TestPNGStream(other));
  EXPECT_EQ(other.Position(), 0);
  TMemoryStream shortStream(bytes.data(), 3);
  EXPECT_FALSE(TestPNGStream(shortStream));
  EXPECT_EQ(shortStream.Position(), 0);
}

TEST(PngReader, ProgressReportsEveryPassAndEndsAt100) {
  for (bool interlaced : {false, true}) {
    const std::vector<uint8_t> bytes = SmallPng(interlaced);
    TPxBitmap image;
    TImageIO io(&image);
    std::vector<int> reports;
    io.fOnProgress = [&](void*, int percent) { reports.push_back(percent); };
    TMemoryStream stream(bytes.data(), bytes.size());
    io.LoadFromStreamPNG(stream);
    ASSERT_FALSE(io.fAborting);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100);
    // 9 rows per pass, every value new: one report per row, plus the final
    // step's 100.
    EXPECT_EQ(reports.size(), size_t(9 * (interlaced ? 7 : 1) + 1)) << interlaced;
  }
}

}  // namespace
}  // namespace glassmere

namespace glassmere {
namespace {

// Text chunks of the three kinds, written by Pillow: tEXt and zTXt hold
// Latin-1, iTXt holds UTF-8; all arrive as UTF-8.
TEST(PngReader, TextChunksOfEveryKindArriveAsUtf8) {
  GLASSMERE_REQUIRE_PILLOW();
  png_test::TScratch scratch;
  const fs::path file = scratch / "text.png";
  const char* script = R"PY(
import sys
from PIL import Image, PngImagePlugin
info = PngImagePlugin.PngInfo()
info.add_text('Plain', 'caf\xe9')
info.add_text('Packed', 'na\xefve ' * 40, zip=True)
info.add_itxt('Intl', 'snow \u2603', lang='en', tkey='Intl')
Image.new('RGB', (3, 2), (1, 2, 3)).save(sys.argv[1], pnginfo=info)
)PY";
  int code = 0;
  png_test::RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + png_test::Quote(script) + " " + png_test::Quote(file.string()), code);
  ASSERT_EQ(code, 0);
  const auto loaded = LoadFile(file);
  ASSERT_FALSE(loaded->io->fAborting);
  const TIOParamsVals& p = loaded->io->Params();
  ASSERT_EQ(p.fPNG_TextKeys, (std::vector<std::string>{"Plain", "Packed", "Intl"}));
  EXPECT_EQ(p.fPNG_TextValues[0], "caf\xC3\xA9");
  std::string packed;
  for (int i = 0; i < 40; ++i) packed += "na\xC3\xAFve ";
  EXPECT_EQ(p.fPNG_TextValues[1], packed);
  EXPECT_EQ(p.fPNG_TextValues[2], "snow \xE2\x98\x83");
}

}  // namespace
}  // namespace glassmere
