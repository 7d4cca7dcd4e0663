// A second load through the same I/O component starts from nothing: the
// first file's metadata and alpha do not survive into the second image.
// The files are written by Pillow, an independent writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/px_bitmap.h"
#include "io/image_io.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

TEST(SecondLoad, KeepsNeitherTheFirstFilesMetadataNorItsAlpha) {
  GLASSMERE_REQUIRE_PILLOW();
  // The directory name carries the process id, so test runs going on at the same time do not write
  // into each other's files.
  const fs::path dir = fs::temp_directory_path() / ("glassmere_second_load_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int code = -1;
  const std::string out = test_support::RunCommand(
      std::string(GLASSMERE_PYTHON) + " -c " + test_support::Quote(R"PY(
import sys
from PIL import Image
d = sys.argv[1]
rgba = Image.new("RGBA", (6, 4), (10, 20, 30, 0))
rgba.putpixel((1, 1), (200, 100, 50, 255))
rgba.save(d + "/first.png")
exif = Image.Exif()
exif[271] = "FirstMaker"
Image.new("RGB", (6, 4), (90, 90, 90)).save(d + "/first.jpg", exif=exif.tobytes())
Image.new("RGB", (5, 3), (1, 2, 3)).save(d + "/second.bmp")
Image.new("RGB", (5, 3), (1, 2, 3)).save(d + "/second.png")
)PY") + " " + test_support::Quote(dir.string()) + " 2>&1",
      code);
  // Every case below needs the files from the script, so a failed script stops the test and prints
  // Python's combined stdout and stderr.
  ASSERT_EQ(code, 0) << out;

  struct Case {
    const char* first;
    const char* second;
  };
  // Each first file carries either alpha (the RGBA PNG) or EXIF (the JPEG). Each second file is
  // plain 5x3 RGB in two formats, so state left over from either kind of first file, passing into
  // either reader, would show.
  for (const Case& c : {Case{"first.png", "second.bmp"}, Case{"first.png", "second.png"},
                        Case{"first.jpg", "second.png"}, Case{"first.jpg", "second.bmp"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // One bitmap and one TImageIO serve both loads of a case, and that reuse is what is under
    // test. Creating a new reader between the two loads would make every check pass.
    TPxBitmap image;
    TImageIO io(&image);
    io.LoadFromFile(dir / c.first);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    const bool firstHadAlpha = image.HasAlphaChannel();
    const std::string firstMaker = io.Params().fEXIF_Make;
    // This guards the premise. If the first load brought neither alpha nor the maker string, the
    // checks after the second load would pass without proving anything.
    EXPECT_TRUE(firstHadAlpha || firstMaker == "FirstMaker") << "the first file carries alpha or EXIF";
    io.LoadFromFile(dir / c.second);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
    EXPECT_FALSE(image.HasAlphaChannel()) << "alpha of the first file kept";
    EXPECT_EQ(io.Params().fEXIF_Make, "") << "EXIF of the first file kept";
    EXPECT_FALSE(io.Params().fEXIF_HasEXIFData);
    // The pixel check shows that the second file's content really arrived, not only its size.
    EXPECT_EQ(image.GetPixelRGB(0, 0), MakeTRGB(1, 2, 3));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere
