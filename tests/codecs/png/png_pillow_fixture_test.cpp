// PNG variants written by Pillow at test time (ImageMagick for the
// interlaced one, which Pillow cannot write) and compared pixel by pixel
// with Pillow's own decode, so that they run without the sample corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/image_io.h"
#include "support/oracle.h"
#include "support/pillow_fixture.h"
#include "png_test_util.h"

namespace glassmere {
namespace {

namespace ts = test_support;

// A 9 x 7 pattern of `levels` values that uses every one of them.
const std::string kPattern = "W, H = 9, 7\ndef pattern(levels):\n"
                             "    return [(x * 3 + y * 5) % levels for y in range(H) for x in range(W)]\n";

struct TPngCase {
  const char* name;
  const char* script;
  bool interlace;       // rewritten Adam7-interlaced by ImageMagick
  const char* refItem;  // suffix of the reference item ("#high8" for 16-bit)
  int bitDepth;         // the header's, checked so that the fixture is the variant meant
};

const TPngCase kCases[] = {
    {"palette_trns",
     "im = Image.new('P', (W, H))\n"
     "im.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 53) % 256)])\n"
     "im.putdata(pattern(16))\n"
     "im.save(out, transparency=bytes([0, 64, 128, 255, 200]))\n",
     false, "", 4},
    {"gray_trns",
     "im = Image.new('L', (W, H))\n"
     "im.putdata([v * 17 for v in pattern(16)])\n"
     "im.save(out, transparency=51)\n",
     false, "", 8},
    {"palette_1bit",
     "im = Image.new('P', (W, H))\n"
     "im.putpalette([200, 30, 40, 10, 220, 90])\n"
     "im.putdata(pattern(2))\n"
     "im.save(out, bits=1)\n",
     false, "", 1},
    {"palette_2bit",
     "im = Image.new('P', (W, H))\n"
     "im.putpalette([200, 30, 40, 10, 220, 90, 0, 0, 255, 250, 250, 0])\n"
     "im.putdata(pattern(4))\n"
     "im.save(out, bits=2)\n",
     false, "", 2},
    {"palette_4bit",
     "im = Image.new('P', (W, H))\n"
     "im.putpalette([v for i in range(16) for v in (i * 16, (i * 97) % 256, 255 - i * 16)])\n"
     "im.putdata(pattern(16))\n"
     "im.save(out, bits=4)\n",
     false, "", 4},
    {"gray_1bit",
     "im = Image.new('1', (W, H))\n"
     "im.putdata([v * 255 for v in pattern(2)])\n"
     "im.save(out)\n",
     false, "", 1},
    {"gray_16bit",
     "import struct\n"
     "values = [(v * 4099 + 7) % 65536 for v in pattern(16)]\n"
     "im = Image.frombytes('I;16', (W, H), struct.pack('<%dH' % len(values), *values))\n"
     "im.save(out)\n",
     false, "#high8", 16},
    {"rgba_interlaced",
     "im = Image.new('RGBA', (W, H))\n"
     "im.putdata([(v * 17, 255 - v * 17, (v * 71) % 256, 255 - v * 9) for v in pattern(16)])\n"
     "im.save(out)\n",
     true, "", 8},
};

TEST(PngPillowFixtures, DecodeLikePillow) {
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_CONVERT();
  png_test::TScratch scratch;
  std::vector<std::string> items;
  for (const TPngCase& c : kCases) {
    const auto file = scratch / (std::string(c.name) + ".png");
    const auto written = c.interlace ? scratch / (std::string(c.name) + "_plain.png") : file;
    ASSERT_EQ(ts::WriteWithPillow(written, kPattern + c.script), "") << c.name;
    if (c.interlace) {
      ASSERT_EQ(ts::RewriteWithConvert(written, "-interlace PNG", "PNG32:", file), "") << c.name;
    }
    // Bytes 24 and 28 of the file are the header's bit depth and interlace method.
    const auto bytes = ts::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 28u);
    ASSERT_EQ(bytes[24], c.bitDepth) << c.name;
    ASSERT_EQ(bytes[28], c.interlace ? 1 : 0) << c.name;
    items.push_back(file.string() + c.refItem);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const TPngCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    const ts::TReference ref = ts::PillowReference(items, i);
    ASSERT_TRUE(ref.ok) << ref.error;
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFilePNG(scratch / (std::string(c.name) + ".png"));
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    const ts::TRGBAImage ours = ts::ToRGBA(bitmap);
    const ts::TCompare cmp = ts::Compare(ours, ref.image, true);
    EXPECT_TRUE(cmp.Equal())
        << ts::Describe(cmp) << " (Pillow mode " << ref.mode << ")\n"
        << ts::KeepMismatch("png-fixtures", std::string(c.name) + ".png", ours, ref.image);
  }
}

}  // namespace
}  // namespace glassmere
