// End to end: glassmere-cli makes a colour transparent and saves PNG; Pillow
// reads the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png_test_util.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

// An empty path means the CLI was not built, and SetUp skips every case.
const std::string kCli = png_test::CliPath();

// A 39x41 RGB picture on a magenta background, with colours one step away
// from magenta that must stay opaque; few enough colours for an exact
// palette. Written by Pillow.
bool MakeMagentaPicture(const fs::path& file, const char* format) {
  // Inside the circle the blue channel is 40, so it is never magenta. Every ninth column and every
  // eleventh row are one step off magenta, either (255,0,254) or (254,0,255), and must stay
  // opaque.
  static const char* kScript = R"PY(
import sys
from PIL import Image
im = Image.new('RGB', (39, 41), (255, 0, 255))
px = im.load()
for y in range(41):
    for x in range(39):
        if (x - 19) ** 2 + (y - 20) ** 2 < 120:
            px[x, y] = (x // 4 * 24, 255 - y // 4 * 20, 40)
        elif x % 9 == 0:
            px[x, y] = (255, 0, 254)
        elif y % 11 == 0:
            px[x, y] = (254, 0, 255)
im.save(sys.argv[1], sys.argv[2])
)PY";
  int code = 0;
  png_test::RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + png_test::Quote(kScript) + " " +
                           png_test::Quote(file.string()) + " " + format,
                       code);
  // Success needs both a zero exit code and the output file.
  return code == 0 && fs::exists(file);
}

class PngCli : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(kCli).empty()) GTEST_SKIP() << "glassmere-cli is not built";
    GLASSMERE_REQUIRE_PILLOW();
  }
};

TEST_P(PngCli, MagentaBecomesTransparent) {
  const std::string format = GetParam();
  png_test::TScratch scratch;
  // The input is written in the parameter's format under a matching extension, so the CLI reads
  // either PNG or BMP.
  const fs::path in = scratch / (format == "BMP" ? "in.bmp" : "in.png");
  ASSERT_TRUE(MakeMagentaPicture(in, format.c_str()));
  const png_test::TPillowImage source = png_test::ReadWithPillow(in);
  ASSERT_TRUE(source.ok);

  struct Output {
    std::string name, extraArgs, mode;
  };
  // The palette output asks the CLI for 1 sample of 8 bits, and Pillow must report it as mode P.
  const Output outputs[] = {
      {"rgba.png", "", "RGBA"},
      {"palette.png", " --param SAMPLESPERPIXEL=1 --param BITSPERSAMPLE=8", "P"},
  };
  for (const Output& o : outputs) {
    const fs::path out = scratch / o.name;
    int code = 0;
    const std::string log = png_test::RunCommand(kCli + " convert " + png_test::Quote(in.string()) + " " +
                                                     png_test::Quote(out.string()) + " --transparent 255,0,255" +
                                                     o.extraArgs + " 2>&1",
                                                 code);
    ASSERT_EQ(code, 0) << log;
    const png_test::TPillowImage read = png_test::ReadWithPillow(out);
    ASSERT_TRUE(read.ok) << o.name;
    EXPECT_EQ(read.mode, o.mode) << o.name;
    ASSERT_EQ(read.rgba.size(), source.rgba.size());
    int transparent = 0;
    for (size_t i = 0; i < read.rgba.size(); i += 4) {
      // Whether a pixel is magenta is judged from Pillow's decode of the source, not from the
      // output.
      const bool magenta = source.rgba[i] == 255 && source.rgba[i + 1] == 0 && source.rgba[i + 2] == 255;
      transparent += magenta;
      ASSERT_EQ(read.rgba[i + 3], magenta ? 0 : 255) << o.name << " pixel " << i / 4;
      // In the palette file the colour under a transparent pixel is not compared; RGBA output must
      // keep it.
      if (!magenta || o.mode == "RGBA") {
        for (size_t k = 0; k < 3; ++k) ASSERT_EQ(read.rgba[i + k], source.rgba[i + k]) << o.name << " pixel " << i / 4;
      }
    }
    // The image has 1599 pixels, and more than 500 transparent ones shows that the background
    // really was matched.
    EXPECT_GT(transparent, 500) << o.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Input, PngCli, ::testing::Values("PNG", "BMP"));

}  // namespace
}  // namespace glassmere
