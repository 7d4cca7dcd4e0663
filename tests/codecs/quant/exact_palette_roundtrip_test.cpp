// The main job end to end: a picture of 256 colours whose key colour is made
// transparent uses 255 opaque colours plus the transparent entry, which fits a
// 256-entry palette. The PNG and GIF writers must then keep every colour;
// Pillow reads the results back and every pixel is compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/png/png_test_util.h"
#include "io/image_io.h"
#include "proc/image_proc.h"
#include "support/oracle.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

const std::string kCli = png_test::CliPath();

// The key colour: colour 37 of the sprite palette below.
constexpr int kKey = 37;

// 256 colours a quantizer would merge: neighbours differ by one step in red
// and two in green. Not gray, so no gray ramp is taken either.
TRGB SpriteColour(int i) { return MakeTRGB(uint8_t(i), uint8_t((i * 2) & 255), uint8_t(90 + (i >> 7))); }

// A 96x64 sprite sheet: the key colour as the background of the left part,
// the 256 colours in cells of 3x2 pixels over the rest.
constexpr int kWidth = 96, kHeight = 64;
int SpriteIndex(int x, int y) { return x < 16 ? kKey : ((x - 16) / 3 + (y / 2) * 27) % 256; }

// Writes the sprite sheet with Pillow as an 8-bit palette file (the format
// comes from the extension: a 256-colour GIF or an 8-bit PNG), and as an RGBA
// PNG whose key-colour pixels are black and fully transparent (255 opaque
// colours, the transparent pixels a 256th).
bool WriteSpriteWithPillow(const fs::path& file, bool rgba) {
  static const char* kScript = R"PY(
import sys
from PIL import Image
w, h, key = 96, 64, 37
def colour(i):
    return (i, (i * 2) & 255, 90 + (i >> 7))
def index(x, y):
    return key if x < 16 else ((x - 16) // 3 + (y // 2) * 27) % 256
if sys.argv[2] == 'rgba':
    im = Image.new('RGBA', (w, h))
    im.putdata([(0, 0, 0, 0) if index(x, y) == key else colour(index(x, y)) + (255,)
                for y in range(h) for x in range(w)])
else:
    im = Image.new('P', (w, h))
    im.putpalette([c for i in range(256) for c in colour(i)])
    im.putdata([index(x, y) for y in range(h) for x in range(w)])
im.save(sys.argv[1], optimize=False)
)PY";
  int code = 0;
  png_test::RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + png_test::Quote(kScript) + " " +
                           png_test::Quote(file.string()) + (rgba ? " rgba" : " palette"),
                       code);
  return code == 0 && fs::exists(file);
}

// Every pixel of what Pillow reads from `file`: the key colour's pixels fully
// transparent, every other one opaque in exactly its own colour.
void ExpectSpriteKeptExactly(const fs::path& file) {
  const png_test::TPillowImage out = png_test::ReadWithPillow(file);
  ASSERT_TRUE(out.ok) << "Pillow could not read " << file.filename();
  EXPECT_EQ(out.mode, "P") << "a palette file is expected";
  ASSERT_EQ(out.width, kWidth);
  ASSERT_EQ(out.height, kHeight);
  int changed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = out.rgba.data() + (size_t(y) * kWidth + size_t(x)) * 4;
      const int i = SpriteIndex(x, y);
      if (i == kKey) {
        EXPECT_EQ(p[3], 0) << "key colour at " << x << "," << y;
        continue;
      }
      const TRGB c = SpriteColour(i);
      if (p[3] != 255 || p[0] != c.r || p[1] != c.g || p[2] != c.b) ++changed;
    }
  EXPECT_EQ(changed, 0) << "opaque pixels whose colour or alpha changed";
}

class ExactPaletteRoundTrip : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    GLASSMERE_REQUIRE_PILLOW();
  }
  std::string OutExt() const { return GetParam(); }
  // Saves with a 256-entry palette asked for (one sample of 8 bits) and
  // checks what Pillow reads.
  void SaveAsPaletteAndCheck(TImageIO& io) {
    io.Params().fSamplesPerPixel = 1;
    io.Params().fBitsPerSample = 8;
    const fs::path out = scratch / ("out" + OutExt());
    io.SaveToFile(out);
    ASSERT_FALSE(io.fAborting);
    ExpectSpriteKeptExactly(out);
  }
  png_test::TScratch scratch;
};

// Load a 256-colour GIF or 8-bit PNG, click the key colour, save.
TEST_P(ExactPaletteRoundTrip, KeyColourOfA256ColourPictureMadeTransparent) {
  for (const char* inExt : {".gif", ".png"}) {
    SCOPED_TRACE(std::string(inExt) + " -> " + OutExt());
    const fs::path in = scratch / (std::string("sprite") + inExt);
    ASSERT_TRUE(WriteSpriteWithPillow(in, false));
    TPxBitmap image;
    TImageIO io(&image);
    io.LoadFromFile(in);
    ASSERT_FALSE(io.fAborting);
    TImageProc proc(&image);
    proc.SetTransparentColors(SpriteColour(kKey), SpriteColour(kKey), 0);
    const fs::path out = scratch / ("out" + OutExt());
    io.SaveToFile(out);
    ASSERT_FALSE(io.fAborting);
    ExpectSpriteKeptExactly(out);
  }
}

// An RGBA picture of 255 colours whose transparent pixels have a colour of
// their own; saved with a palette (S = 1, B = 8).
TEST_P(ExactPaletteRoundTrip, RgbaPictureWith255Colours) {
  const fs::path in = scratch / "sprite_rgba.png";
  ASSERT_TRUE(WriteSpriteWithPillow(in, true));
  TPxBitmap image;
  TImageIO io(&image);
  io.LoadFromFile(in);
  ASSERT_FALSE(io.fAborting);
  SaveAsPaletteAndCheck(io);
}

// A palette image (px8p, 256 entries all in use) with a transparent key.
TEST_P(ExactPaletteRoundTrip, PaletteImageWithTransparentKey) {
  TPxBitmap image(kWidth, kHeight, px8p);
  for (int i = 0; i < 256; ++i) image.SetPaletteColor(i, SpriteColour(i));
  TPxBitmap& alpha = image.AlphaChannel();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      image.ScanLine(y)[x] = uint8_t(SpriteIndex(x, y));
      alpha.ScanLine(y)[x] = SpriteIndex(x, y) == kKey ? 0 : 255;
    }
  alpha.SetFull(false);
  TImageIO io(&image);
  SaveAsPaletteAndCheck(io);
}

// glassmere-cli convert sprite.gif out.EXT --transparent R,G,B
TEST_P(ExactPaletteRoundTrip, CommandLineConvertWithTransparentKey) {
  if (kCli.empty()) GTEST_SKIP() << "glassmere-cli is not built";
  const TRGB key = SpriteColour(kKey);
  const std::string colour = std::to_string(key.r) + "," + std::to_string(key.g) + "," + std::to_string(key.b);
  for (const char* inExt : {".gif", ".png"}) {
    SCOPED_TRACE(std::string(inExt) + " -> " + OutExt());
    const fs::path in = scratch / (std::string("cli_sprite") + inExt);
    ASSERT_TRUE(WriteSpriteWithPillow(in, false));
    const fs::path out = scratch / ("cli_out" + OutExt());
    int code = 0;
    const std::string cmd = kCli + " convert " + png_test::Quote(in.string()) + " " +
                            png_test::Quote(out.string()) + " --transparent " + colour;
    png_test::RunCommand(cmd + " 2>&1", code);
    ASSERT_EQ(code, 0) << cmd;
    ExpectSpriteKeptExactly(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ExactPaletteRoundTrip, ::testing::Values(".png", ".gif"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

}  // namespace
}  // namespace glassmere
