// glassmere-cli on TIFF files end to end, with Pillow making the inputs and
// reading the outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/netpbm_oracle.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

// Runs a Python snippet with Pillow; returns its output (the snippet prints
// its findings).
std::string Python(const std::string& code, int& exitCode) {
  return RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(code) + " 2>&1", exitCode);
}

class TiffCli : public ::testing::Test {
 protected:
  void SetUp() override {
    GLASSMERE_REQUIRE_PILLOW();
    dir_ = fs::temp_directory_path() / ("glassmere-tiff-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A letter-sized G4 fax page at 100 dpi: text-like black bars on white.
TEST_F(TiffCli, G4FaxPageConvertsToPngWithWhiteMadeTransparent) {
  const fs::path scan = dir_ / "scan.tif", png = dir_ / "scan.png";
  int rc = 0;
  const std::string make = Python(
      "from PIL import Image, ImageDraw\n"
      "im = Image.new('1', (850, 1100), 1)\n"
      "d = ImageDraw.Draw(im)\n"
      "for i in range(40):\n"
      "    d.rectangle([60 + (i * 37) % 500, 80 + i * 24, 120 + (i * 91) % 600, 92 + i * 24], fill=0)\n"
      "im.save('" + scan.string() + "', compression='group4', dpi=(100, 100))\n",
      rc);
  ASSERT_EQ(rc, 0) << make;
  const std::string out =
      RunCommand(std::string(GLASSMERE_CLI) + " convert " + Quote(scan.string()) + " " + Quote(png.string()) +
                     " --transparent 255,255,255 2>&1",
                 rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string check = Python(
      "from PIL import Image\n"
      "src = Image.open('" + scan.string() + "').convert('L')\n"
      "out = Image.open('" + png.string() + "').convert('RGBA')\n"
      "assert out.size == src.size, (out.size, src.size)\n"
      "s, o = src.load(), out.load()\n"
      "bad = 0\n"
      "black = 0\n"
      "for y in range(src.size[1]):\n"
      "    for x in range(src.size[0]):\n"
      "        white = s[x, y] == 255\n"
      "        black += not white\n"
      "        a = o[x, y][3]\n"
      "        bad += (white and a != 0) or (not white and (a != 255 or o[x, y][:3] != (0, 0, 0)))\n"
      "print(bad, black)\n",
      rc);
  ASSERT_EQ(rc, 0) << check;
  int bad = -1, black = 0;
  ASSERT_EQ(std::sscanf(check.c_str(), "%d %d", &bad, &black), 2) << check;
  EXPECT_EQ(bad, 0);
  EXPECT_GT(black, 10000);  // the page has its bars
}


// Strips large enough to expand on worker threads, in Deflate and PackBits,
// and an uncompressed strip larger than the megabyte of rows read at a time,
// made by libtiff's own tiffcp: the picture equals Pillow's reading, and a
// damaged strip in the middle fails the load, named, with the inflater's
// reason.
TEST_F(TiffCli, LargeStripsExpandAheadAndDecodeLikePillow) {
  GLASSMERE_REQUIRE_TOOL("tiffcp");
  const fs::path raw = dir_ / "raw.tif";
  int rc = 0;
  const std::string make = Python(
      "import random\n"
      "from PIL import Image\n"
      "random.seed(3)\n"
      "im = Image.new('RGB', (1000, 600))\n"
      "im.putdata([(x * 7 % 256, (x + y) % 256, random.randrange(256)) for y in range(600) for x in range(1000)])\n"
      "im.save('" + raw.string() + "')\n",
      rc);
  ASSERT_EQ(rc, 0) << make;
  // Rows of 3000 bytes: 128 a strip is 384 KB (five strips); 600 rows is
  // one strip of 1.8 MB, read in two pieces.
  const std::pair<const char*, int> layouts[] = {{"zip", 128}, {"packbits", 128}, {"none", 600}};
  for (const auto& [compression, rowsPerStrip] : layouts) {
    SCOPED_TRACE(compression);
    const fs::path tif = dir_ / (std::string(compression) + ".tif"), png = dir_ / (std::string(compression) + ".png");
    RunCommand("tiffcp -c " + std::string(compression) + " -r " + std::to_string(rowsPerStrip) + " " +
                   Quote(raw.string()) + " " + Quote(tif.string()),
               rc);
    ASSERT_EQ(rc, 0);
    const std::string out = RunCommand(
        std::string(GLASSMERE_CLI) + " convert " + Quote(tif.string()) + " " + Quote(png.string()) + " 2>&1", rc);
    ASSERT_EQ(rc, 0) << out;
    const std::string check = Python(
        "from PIL import Image, ImageChops\n"
        "a = Image.open('" + tif.string() + "').convert('RGB')\n"
        "b = Image.open('" + png.string() + "').convert('RGB')\n"
        "print(a.size == b.size and ImageChops.difference(a, b).getbbox() is None)\n",
        rc);
    EXPECT_EQ(check, "True\n");
  }
  // Strip 2 of the Deflate file with its compressed bytes scrambled.
  const fs::path damaged = dir_ / "damaged.tif";
  const std::string scramble = Python(
      "from PIL import Image\n"
      "im = Image.open('" + (dir_ / "zip.tif").string() + "')\n"
      "offset, count = im.tag_v2[273][2], im.tag_v2[279][2]\n"
      "data = bytearray(open('" + (dir_ / "zip.tif").string() + "', 'rb').read())\n"
      "for i in range(offset + 10, offset + count - 10, 7): data[i] ^= 0x5A\n"
      "open('" + damaged.string() + "', 'wb').write(data)\n",
      rc);
  ASSERT_EQ(rc, 0) << scramble;
  const std::string out = RunCommand(
      std::string(GLASSMERE_CLI) + " convert " + Quote(damaged.string()) + " " + Quote((dir_ / "d.png").string()) + " 2>&1", rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("cannot read (corrupt): TIFF strip 2"), std::string::npos) << out;
  EXPECT_NE(out.find("deflate"), std::string::npos) << out;
}

}  // namespace
}  // namespace glassmere
