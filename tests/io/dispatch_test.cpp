// Load and save dispatch of the I/O component: format selection by
// extension, the registered-format path, the raised errors, and the rule
// that a failed save leaves the user's file alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

// A scratch folder per test, named from the process id and the running test's name so that
// concurrent test processes and different tests never share one; it must be built inside a running
// test, because current_test_info() is null outside one.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("glassmere-io-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run with the same pid and test name are cleared first, since
    // several tests count or expect an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next line reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts the finishing steps of every operation.
struct Finishes {
  // Replaces any earlier fOnFinishWork handler, so only the latest Finishes on an io counts; the
  // handler holds this object's address, so it must outlive every operation run on io.
  explicit Finishes(TImageIO& io) {
    io.fOnFinishWork = [this] { ++count; };
  }
  int count = 0;
};

TEST(FormatTable, ExtensionsSelectTheFirstMatchingFormatInAnyCase) {
  struct Case {
    const char* extension;
    int fileType;
  } cases[] = {
      {".png", ftPNG}, {"PNG", ftPNG},  {".Png", ftPNG},   {".pix", ftTGA},  {".PIX", ftTGA},
      {".tif", ftTIFF}, {".g3n", ftTIFF}, {".jif", ftJPEG}, {".rle", ftBMP},  {".cur", ftCUR},
      {".j2c", ftJ2K}, {".dcx", ftDCX}, {".cr2", ftRAW},  {".v2", ftDICOM}, {".psd", ftPSD},
  };
  // The cases show that case is ignored, that a leading dot is optional ("PNG" matches), and that
  // less common extensions such as ".rle", ".g3n" or ".v2" map to their family's type.
  for (const Case& c : cases) {
    const TPxFileFormatInfo* info = FindFormatByExtension(c.extension);
    ASSERT_NE(info, nullptr) << c.extension;
    EXPECT_EQ(info->FileType, c.fileType) << c.extension;
  }
  // Unknown extensions and the empty string find no entry rather than a default.
  EXPECT_EQ(FindFormatByExtension(".bak"), nullptr);
  EXPECT_EQ(FindFormatByExtension(""), nullptr);
  EXPECT_EQ(FindFormatByExtension(".avi"), nullptr);
}

TEST(FormatTable, ExtensionIsTakenAfterTheLastDotOfTheFileName) {
  // The result is lowercased and keeps its dot; a dot in a directory name does not count, so
  // "some.dir/noext" has no extension.
  EXPECT_EQ(ExtractLowerExtension("dir/Photo.PNG"), ".png");
  EXPECT_EQ(ExtractLowerExtension("photo.png.bak"), ".bak");
  EXPECT_EQ(ExtractLowerExtension("some.dir/noext"), "");
  EXPECT_EQ(ExtractLowerExtension("noext"), "");
}

TEST(FormatTable, TableOrderAndEntries) {
  const auto& table = FileFormats();
  // The table order is pinned: TIFF comes first and BMPRAW sits at index 5, so reordering entries
  // breaks this test as well as first-match lookups.
  ASSERT_GE(table.size(), 25u);
  EXPECT_EQ(table.front().FileType, ftTIFF);
  EXPECT_EQ(table[5].FileType, ftBMPRAW);
  EXPECT_EQ(FindFormatById(ftGIF)->FullName, "CompuServe Bitmap");
  EXPECT_EQ(FindFormatById(ftPNG)->DialogPage, ppPNG);
  EXPECT_FALSE(FindFormatById(ftCUR)->WriteFunction);
  EXPECT_FALSE(FindFormatById(ftPS)->ReadFunction);
  EXPECT_EQ(FindFormatById(ftAVI), nullptr);
  // Every built-in entry is internal, and its probe rejects an empty stream.
  for (const TPxFileFormatInfo& info : table) {
    TMemoryStream empty;
    EXPECT_TRUE(info.InternalFormat);
    EXPECT_FALSE(info.TryFunction(empty)) << info.FullName;
  }
}

// None of these files exist; each load must end with fAborting set and exactly one finish call,
// without throwing.
TEST(LoadFromFile, NamesWithoutAReaderSetAbortingAndFinishOnce) {
  TempDir dir;
  for (const char* name : {"photo.png.bak", "movie.avi", "noextension", "http://example.com/a.png", "x.dcm"}) {
    TPxBitmap image;
    TImageIO io(&image);
    Finishes finishes(io);
    // The URL-like name is passed as it stands instead of under the scratch folder.
    io.LoadFromFile(std::string(name).find("http") == 0 ? fs::path(name) : dir / name);
    EXPECT_TRUE(io.fAborting) << name;
    EXPECT_EQ(finishes.count, 1) << name;
  }
}

TEST(LoadFromFile, EmptyNameAbortsAndMissingBufferDoesNothing) {
  TPxBitmap image;
  TImageIO io(&image);
  Finishes finishes(io);
  io.LoadFromFile("");
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(finishes.count, 1);

  // With no buffer attached, LoadFromFile returns at once: it neither sets fAborting nor runs the
  // finish handler.
  TImageIO detached(nullptr);
  Finishes none(detached);
  // Cleared first so that the check below shows LoadFromFile left it alone.
  detached.fAborting = false;
  detached.LoadFromFile("whatever.png");
  EXPECT_FALSE(detached.fAborting);
  EXPECT_EQ(none.count, 0);
}

TEST(SaveToFile, FormatsWithoutAWriterWriteNothing) {
  TempDir dir;
  TPxBitmap image(4, 4, px24RGB);
  image.Fill(0);
  // ".cur" has a table entry but no writer; the others have no entry, or end in an unknown last
  // extension.
  for (const char* name : {"a.cur", "a.wmf", "a.emf", "a.dcm", "a.cr2", "a.unknown", "a.png.bak"}) {
    TImageIO io(&image);
    io.fAborting = false;
    io.SaveToFile(dir / name);
    EXPECT_TRUE(io.fAborting) << name;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  // No temporary or partial file is left behind either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Unlike a load, an empty name on save neither aborts nor finishes.
TEST(SaveToFile, EmptyNameDoesNothingAtAll) {
  TPxBitmap image(2, 2, px24RGB);
  TImageIO io(&image);
  Finishes finishes(io);
  io.fAborting = false;
  io.SaveToFile("");
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(finishes.count, 0);
}

// A format an application reads and writes itself: a tiny header "XYZ",
// width and height bytes, then gray bytes.
class RegisteredFormat : public ::testing::Test {
 protected:
  // Registers format 100 under "XYZ;XYZ2", with no dots, which still match case-insensitively
  // (in.xyz finds it); the reader expects 'X', then two bytes it ignores, then width and height
  // bytes, then one gray byte per pixel.
  void SetUp() override {
    TPxFileFormatInfo info;
    info.FileType = 100;
    info.FullName = "Test gray";
    info.Extensions = "XYZ;XYZ2";
    info.ReadFunction = [](TStream& s, TPxBitmap& bmp, TIOParamsVals& params, TProgressRec& progress, bool) {
      uint8_t header[5];
      // A short header or a wrong first byte aborts through the progress record instead of
      // throwing.
      if (!s.ReadExact(header, 5) || header[0] != 'X') {
        progress.Abort();
        return;
      }
      // A second byte of 'T' throws, to exercise how LoadFromFile handles exceptions from a
      // reader.
      if (header[1] == 'T') throw std::runtime_error("reader raised");
      bmp.Allocate(header[3], header[4], px8g);
      for (int y = 0; y < bmp.Height(); ++y) s.Read(bmp.ScanLine(y), bmp.Width());
      params.fWidth = header[3];
      params.fHeight = header[4];
    };
    // The writer emits the header, then Width*3 bytes per row, relying on the buffer already being
    // px24RGB when it is called.
    info.WriteFunction = [](TStream& s, TPxBitmap& bmp, TIOParamsVals&, TProgressRec& progress) {
      const uint8_t header[5] = {'X', 'Y', 'Z', uint8_t(bmp.Width()), uint8_t(bmp.Height())};
      s.Write(header, 5);
      // The header is already written when it aborts, so the test below shows that partial output
      // never reaches the target file.
      if (bmp.Width() == 13) {  // the writer fails half-way
        progress.Abort();
        return;
      }
      for (int y = 0; y < bmp.Height(); ++y) s.Write(bmp.ScanLine(y), bmp.Width() * 3);
    };
    RegisterFileFormat(info);
  }
  // Unregisters so that later tests do not find format 100.
  void TearDown() override { UnregisterFileFormats(); }
};

TEST_F(RegisteredFormat, SaveAndLoadThroughTheRegisteredFunctions) {
  TempDir dir;
  TPxBitmap image(3, 2, px8g);
  image.Fill(77);
  TImageIO io(&image);
  Finishes finishes(io);
  io.SaveToFile(dir / "out.XYZ2");
  ASSERT_FALSE(io.fAborting);
  EXPECT_EQ(finishes.count, 1);
  EXPECT_EQ(io.Params().fFileType, 100);
  // The registered path converts the buffer to px24RGB before writing.
  EXPECT_EQ(image.PixelFormat(), px24RGB);
  // 5 header bytes plus 3 px24RGB bytes for each of the 3 x 2 pixels gives 23 bytes.
  EXPECT_EQ(ReadFile(dir / "out.XYZ2").size(), 5u + 3 * 3 * 2);

  // Width 2, height 1, then the gray bytes 0x10 and 0x20, so pixel (1,0) reads 0x20.
  WriteFile(dir / "in.xyz", std::string("XYZ\x02\x01\x10\x20", 7));
  TPxBitmap loaded;
  TImageIO reader(&loaded);
  reader.LoadFromFile(dir / "in.xyz");
  ASSERT_FALSE(reader.fAborting);
  EXPECT_EQ(reader.Params().fFileType, 100);
  EXPECT_EQ(reader.Params().fFileName, (dir / "in.xyz").string());
  ASSERT_EQ(loaded.Width(), 2);
  EXPECT_EQ(loaded.Pixel8(1, 0), 0x20);
}

TEST_F(RegisteredFormat, MissingFileRaisesCannotOpenWithTheSystemReason) {
  TempDir dir;
  TPxBitmap image;
  TImageIO io(&image);
  Finishes finishes(io);
  const fs::path missing = dir / "missing.xyz";
  // With a registered reader, a missing file throws EStreamError carrying the system's reason, and
  // the finish handler still runs once before it escapes.
  try {
    io.LoadFromFile(missing);
    FAIL() << "no error raised";
  } catch (const EStreamError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + missing.string() + "\". No such file or directory");
  }
  EXPECT_EQ(finishes.count, 1);
}

TEST_F(RegisteredFormat, AnErrorRaisedByTheReaderBecomesAborting) {
  TempDir dir;
  // The string conversion stops at the embedded zero, leaving five bytes: enough header for the
  // reader to reach its throw.
  WriteFile(dir / "bad.xyz", "XTZ\x01\x01\x00");
  TPxBitmap image;
  TImageIO io(&image);
  Finishes finishes(io);
  // The reader's runtime_error is caught inside LoadFromFile and turned into fAborting.
  EXPECT_NO_THROW(io.LoadFromFile(dir / "bad.xyz"));
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(finishes.count, 1);
}

TEST_F(RegisteredFormat, AFailedSaveLeavesTheExistingFileUntouched) {
  TempDir dir;
  const fs::path target = dir / "keep.xyz";
  WriteFile(target, "precious");
  // Width 13 makes the writer abort after its header.
  TPxBitmap image(13, 2, px24RGB);
  image.Fill(0);
  TImageIO io(&image);
  io.SaveToFile(target);
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(ReadFile(target), "precious");
  // No partial output is left beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(RegisteredFormat, UnwritableFolderRaisesCannotCreateNamingTheTarget) {
  TempDir dir;
  TPxBitmap image(2, 2, px24RGB);
  image.Fill(0);
  TImageIO io(&image);
  // The parent folders do not exist, so creating the file fails; the message names the full target
  // path.
  const fs::path target = dir / "no" / "such" / "dir.xyz";
  try {
    io.SaveToFile(target);
    FAIL() << "no error raised";
  } catch (const EStreamError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + target.string() + "\". No such file or directory");
  }
  EXPECT_TRUE(io.fAborting);
}

TEST(BuiltInFormats, TypedBmpExtensionWritesABitmapThatLoadsBack) {
  TempDir dir;
  TPxBitmap image(5, 3, px24RGB);
  image.Fill(TRGBToColor(MakeTRGB(10, 20, 30)));
  TImageIO io(&image);
  // The uppercase extension still selects the built-in BMP writer, and the file starts with the
  // "BM" signature.
  io.SaveToFile(dir / "typed.BMP");
  ASSERT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fFileType, ftBMP);
  EXPECT_EQ(ReadFile(dir / "typed.BMP").substr(0, 2), "BM");

  TPxBitmap loaded;
  TImageIO reader(&loaded);
  Finishes finishes(reader);
  reader.LoadFromFile(dir / "typed.BMP");
  ASSERT_FALSE(reader.fAborting);
  EXPECT_EQ(finishes.count, 1);
  EXPECT_EQ(reader.Params().fFileType, ftBMP);
  EXPECT_EQ(loaded.Width(), 5);
  EXPECT_EQ(loaded.GetPixelRGB(4, 2), MakeTRGB(10, 20, 30));
}

// BMP bytes saved under a .png name are read by the PNG reader, chosen by the extension alone, and
// that reader fails.
TEST(BuiltInFormats, ContentIsNeverUsedToPickAnotherReader) {
  TempDir dir;
  TPxBitmap image(4, 4, px24RGB);
  image.Fill(0);
  TImageIO writer(&image);
  writer.SaveToFile(dir / "real.bmp");
  ASSERT_FALSE(writer.fAborting);
  fs::copy_file(dir / "real.bmp", dir / "named.png");

  TPxBitmap loaded;
  TImageIO io(&loaded);
  io.LoadFromFile(dir / "named.png");
  EXPECT_TRUE(io.fAborting);
  // The load still ends as the named format's load.
  EXPECT_EQ(io.Params().fFileType, ftPNG);
  EXPECT_EQ(io.Params().fFileName, (dir / "named.png").string());
}

// ParamsFromFile fills width, height and type from the 7 x 9 BMP while the attached 2 x 2 gray
// buffer keeps its size, format and pixels.
TEST(BuiltInFormats, ParamsFromFileFillsTheRecordAndLeavesTheBufferAlone) {
  TempDir dir;
  TPxBitmap picture(7, 9, px24RGB);
  picture.Fill(0xFFFFFF);
  TImageIO writer(&picture);
  writer.SaveToFile(dir / "p.bmp");
  ASSERT_FALSE(writer.fAborting);

  TPxBitmap shown(2, 2, px8g);
  shown.Fill(33);
  TImageIO io(&shown);
  io.ParamsFromFile(dir / "p.bmp");
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fWidth, 7);
  EXPECT_EQ(io.Params().fHeight, 9);
  EXPECT_EQ(io.Params().fFileType, ftBMP);
  ASSERT_EQ(shown.Width(), 2);
  EXPECT_EQ(shown.PixelFormat(), px8g);
  EXPECT_EQ(shown.Pixel8(1, 1), 33);
}

// A dpi of 1 is replaced by 300 and 72 is kept; each axis is checked separately.
TEST(ApplyDefaultDpi, OnlyValuesBelowTwoBecomeTheDefault) {
  TPxBitmap image;
  TImageIO io(&image);
  io.Params().SetDpiX(1);
  io.Params().SetDpiY(72);
  io.ApplyDefaultDpi();
  EXPECT_EQ(io.Params().fDpiX, 300);
  EXPECT_EQ(io.Params().fDpiY, 72);
}

TEST(ContentRecognition, SignaturesAreRecognisedAndThePositionKept) {
  struct Case {
    std::string bytes;
    int fileType;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12), ftPNG},
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), ftJPEG},
      {"GIF89a\x01\0\x01\0", ftGIF},
      {std::string("II*\0\x08\0\0\0", 8), ftTIFF},
      {std::string("MM\0*\0\0\0\x08", 8), ftTIFF},
      {std::string("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x01\0\0\0\x01\0\x08\0\x03", 26), ftPSD},
      {std::string("BM\0\0\0\0\0\0\0\0", 10), ftBMP},
      {"plain text, not an image", ftUnknown},
  };
  for (const Case& c : cases) {
    // Explicit lengths keep the embedded zero bytes in the signatures.
    TMemoryStream stream(c.bytes.data(), c.bytes.size());
    stream.SetPosition(0);
    EXPECT_EQ(FindFileFormat(stream), c.fileType) << c.bytes;
    // Detection restores the stream position, so a reader can start from the beginning afterwards.
    EXPECT_EQ(stream.Position(), 0);
  }
}

}  // namespace
}  // namespace glassmere
