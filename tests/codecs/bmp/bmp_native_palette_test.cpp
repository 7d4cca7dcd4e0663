// BMP's native palette path (IsNativePixelFormat: 4- and 8-bit images stay
// palette images) on files written at test time by Pillow, and by
// ImageMagick for the 4-bit and run-length variants Pillow does not write;
// the pixels are compared with Pillow's decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/endian.h"
#include "bmp_test_util.h"
#include "support/file_bytes.h"
#include "support/pillow_fixture.h"

namespace glassmere::testing {
namespace {

namespace ts = test_support;

// A 9 x 7 palette image of `levels` colours that uses every one of them,
// saved as PNG for ImageMagick or as BMP by Pillow itself.
const std::string kPalette =
    "W, H = 9, 7\n"
    "def palette_image(levels):\n"
    "    im = Image.new('P', (W, H))\n"
    "    im.putpalette([v for i in range(levels) for v in (i * 6, (i * 97) % 256, 255 - i * 6)])\n"
    "    im.putdata([(x * 3 + y * 5) % levels for y in range(H) for x in range(W)])\n"
    "    return im\n";

struct TNativeCase {
  const char* name;
  const char* script;
  const char* convertOptions;  // ImageMagick rewrites the Pillow file as BMP3 with these; null: Pillow's BMP
  int bitCount;                // the header's, checked so that the fixture is the variant meant
  int compression;
};

const TNativeCase kCases[] = {
    {"pillow_8bit", "palette_image(40).save(out, format='BMP')\n", nullptr, 8, 0},
    {"pillow_gray", "im = Image.new('L', (W, H))\nim.putdata([(x * 29 + y * 7) % 256 for y in range(H) for x in range(W)])\n"
                    "im.save(out, format='BMP')\n",
     nullptr, 8, 0},
    {"magick_4bit", "palette_image(16).save(out, format='PNG')\n", "-compress None", 4, 0},
    {"magick_rle8", "palette_image(40).save(out, format='PNG')\n", "-compress RLE", 8, 1},
};

TEST(BmpNativePalette, PaletteImagesDecodeLikePillow) {
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_CONVERT();
  const auto dir = TempDir("bmp_native_palette");
  std::vector<std::string> items;
  for (const TNativeCase& c : kCases) {
    const auto file = dir / (std::string(c.name) + ".bmp");
    const auto written = c.convertOptions != nullptr ? dir / (std::string(c.name) + ".png") : file;
    ASSERT_EQ(ts::WriteWithPillow(written, kPalette + c.script), "") << c.name;
    if (c.convertOptions != nullptr) {
      ASSERT_EQ(ts::RewriteWithConvert(written, c.convertOptions, "BMP3:", file), "") << c.name;
    }
    const auto bytes = ts::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), 34u) << c.name;
    ASSERT_EQ(int(LoadLE16(&bytes[28])), c.bitCount) << c.name;
    ASSERT_EQ(int(LoadLE32(&bytes[30])), c.compression) << c.name;
    items.push_back(file.string());
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const ts::TReference ref = ts::PillowReference(items, i);
    ASSERT_TRUE(ref.ok) << ref.error;
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().IsNativePixelFormat = true;
    io.LoadFromFileBMP(items[i]);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    EXPECT_EQ(bitmap.PixelFormat(), px8p);
    const TRGBAImage ours = ToRGBA(bitmap);
    const TCompare cmp = Compare(ours, ref.image, true);
    EXPECT_TRUE(cmp.Equal()) << Describe(cmp) << "\n"
                             << ts::KeepMismatch("bmp-native-palette", items[i], ours, ref.image);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
