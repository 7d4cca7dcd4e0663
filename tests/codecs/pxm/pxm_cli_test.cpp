// End to end through the command line: a PNG made by Pillow, converted to
// PAM with one colour made transparent. Pillow 9 has no PAM reader, so
// netpbm's pamtopng hands the file to Pillow, and pamtable's samples are
// checked as well.
#include <gtest/gtest.h>

#include "support/netpbm_oracle.h"
#include "support/run_command.h"
#include "support/transparent_logo.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

TEST(PXMCli, PNGToPAMWithTransparentColour) {
  if (!HaveCli()) GTEST_SKIP() << "glassmere-cli not built";
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_TOOL("pamtopng");
  const auto dir = TempDir("pxm_cli");
  const fs::path png = dir / "logo.png", pam = dir / "logo.pam", back = dir / "back.png", ours = dir / "ours.png";
  ASSERT_TRUE(MakeMagentaLogo(png));
  int code = 0;
  RunCommand(std::string(kCli) + " convert " + Quote(png.string()) + " " + Quote(pam.string()) +
                 " --transparent 255,0,255 2>&1",
             code);
  ASSERT_EQ(code, 0);
  RunCommand("pamtopng " + Quote(pam.string()) + " > " + Quote(back.string()) + " 2>/dev/null", code);
  ASSERT_EQ(code, 0);
  // The .pam this program wrote opens again by its name.
  RunCommand(std::string(kCli) + " convert " + Quote(pam.string()) + " " + Quote(ours.string()) + " 2>&1", code);
  ASSERT_EQ(code, 0);
  const auto decoded = PillowDecode({png.string(), back.string(), ours.string()});
  ASSERT_EQ(decoded[0].width, 39);
  int transparent = 0;
  const TRGBAImage expected = WithMagentaTransparent(decoded[0], transparent);
  EXPECT_GT(transparent, 100);
  for (size_t i : {size_t(1), size_t(2)}) {
    const TCompare c = Compare(decoded[i], expected, true);
    EXPECT_TRUE(c.Equal()) << i << ": " << Describe(c);
  }
  // netpbm's own reading: RGB_ALPHA, alpha 0 exactly at the magenta pixels.
  const auto table = test_support::NetpbmRead(pam);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->tupleType, "RGB_ALPHA");
  std::vector<unsigned> alpha, wanted;
  for (size_t i = 3; i < table->samples.size(); i += 4) alpha.push_back(table->samples[i]);
  for (size_t i = 3; i < expected.rgba.size(); i += 4) wanted.push_back(expected.rgba[i]);
  EXPECT_EQ(alpha, wanted);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
