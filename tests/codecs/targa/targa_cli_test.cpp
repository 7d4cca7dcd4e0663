// End to end through the command line: a PCX picture written by Pillow,
// converted to Targa with one colour made transparent, read back by Pillow.
#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/transparent_logo.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

TEST(TGACli, PCXToTargaWithTransparentColour) {
  if (!HaveCli()) GTEST_SKIP() << "glassmere-cli not built";
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("tga_cli");
  const fs::path pcx = dir / "in.pcx", tga = dir / "out.tga";
  ASSERT_TRUE(MakeMagentaLogo(pcx));
  int code = 0;
  RunCommand(std::string(kCli) + " convert " + Quote(pcx.string()) + " " + Quote(tga.string()) +
                 " --transparent 255,0,255 2>&1",
             code);
  ASSERT_EQ(code, 0);
  const auto decoded = PillowDecode({pcx.string(), tga.string()});
  ASSERT_EQ(decoded[0].width, 39);
  int transparent = 0;
  const TRGBAImage expected = WithMagentaTransparent(decoded[0], transparent);
  EXPECT_GT(transparent, 0);
  const TCompare c = Compare(decoded[1], expected, true);
  EXPECT_TRUE(c.Equal()) << Describe(c);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
