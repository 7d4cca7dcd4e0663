// End to end through the command line: a PCX picture written by Pillow,
// converted to Targa with one colour made transparent, read back by Pillow.
#include <gtest/gtest.h>

#include "codecs/bmp/bmp_test_util.h"
#include "support/run_command.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

#ifdef GLASSMERE_CLI
constexpr const char* kCli = GLASSMERE_CLI;
#else
constexpr const char* kCli = "";
#endif

TEST(TGACli, PCXToTargaWithTransparentColour) {
  if (std::string(kCli).empty() || !fs::exists(kCli)) GTEST_SKIP() << "glassmere-cli not built";
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("tga_cli");
  const fs::path pcx = dir / "in.pcx", tga = dir / "out.tga";
  static const char* kScript = R"PY(
import sys
from PIL import Image
im = Image.new('RGB', (39, 41), (255, 0, 255))
px = im.load()
for y in range(41):
    for x in range(39):
        if (x - 19) ** 2 + (y - 20) ** 2 < 150:
            px[x, y] = (x * 6, 255 - y * 5, (x * y) % 256)
        elif x % 7 == 0:
            px[x, y] = (255, 0, 254)
im.save(sys.argv[1])
)PY";
  int code = 0;
  RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(kScript) + " " + Quote(pcx.string()), code);
  ASSERT_EQ(code, 0);
  RunCommand(std::string(kCli) + " convert " + Quote(pcx.string()) + " " + Quote(tga.string()) +
                 " --transparent 255,0,255 2>&1",
             code);
  ASSERT_EQ(code, 0);
  const auto decoded = PillowDecode({pcx.string(), tga.string()});
  ASSERT_EQ(decoded[0].width, 39);
  TRGBAImage expected = decoded[0];
  int transparent = 0;
  for (size_t i = 0; i < expected.rgba.size(); i += 4)
    if (expected.rgba[i] == 255 && expected.rgba[i + 1] == 0 && expected.rgba[i + 2] == 255) {
      expected.rgba[i + 3] = 0;
      ++transparent;
    }
  EXPECT_GT(transparent, 0);
  const TCompare c = Compare(decoded[1], expected, true);
  EXPECT_TRUE(c.Equal()) << Describe(c);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
