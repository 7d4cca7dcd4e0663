// Our GIF writer read back by Pillow, and the command line end to end.
#include <gtest/gtest.h>

#include "codecs/gif/gif.h"
#include "gif_test_util.h"
#include "io/image_io.h"

namespace glassmere {
namespace {

using gif_test::TempPath;

// An image of `colours` colours with a transparent band (alpha below 255 at
// various values).
void MakeImage(TPxBitmap& image, int width, int height, int colours) {
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  TPxBitmap& alpha = image.AlphaChannel();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The colour index cycles through 0..colours-1 in runs three pixels wide and shifts by 7
      // each row, so a single colour fills the image when colours is 1.
      const int i = (x / 3 + y * 7) % colours;
      image.SetPixel24(x, y, MakeTRGB(uint8_t(i * 53), uint8_t(i * 29 + 7), uint8_t(i * 3)));
      // Pixels with (x*x + y) divisible by 9 get alpha (x*31) % 255, which is always 0..254 and so
      // always transparent. For example, (0,0) gets 0 and (3,0) gets 93; every other pixel is
      // opaque.
      alpha.ScanLine(y)[x] = (x * x + y) % 9 == 0 ? uint8_t((x * 31) % 255) : 255;
    }
  }
}

TEST(GifRoundTrip, PillowSeesOurColoursAndTransparency) {
  GLASSMERE_REQUIRE_PILLOW();
  struct TCase {
    int width, height, colours;
    bool interlaced;
  };
  // The cases are a 1 x 1 single colour, exactly 255 colours, an interlaced frame, and 700 colour
  // indexes, more than a GIF palette can hold.
  const TCase cases[] = {{1, 1, 1, false}, {39, 41, 255, false}, {64, 33, 200, true}, {120, 90, 700, false}};
  std::vector<std::pair<std::string, int>> jobs;
  // The vector is sized before the loop, so each TImageIO keeps a stable pointer and the originals
  // survive until Pillow's results are compared.
  std::vector<TPxBitmap> images(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    MakeImage(images[i], cases[i].width, cases[i].height, cases[i].colours);
    TImageIO io(&images[i]);
    io.Params().fBitsPerSample = 8;
    io.Params().fGIF_Interlaced = cases[i].interlaced;
    const auto path = TempPath("roundtrip_" + std::to_string(i) + ".gif");
    io.SaveToFileGIF(path);
    ASSERT_FALSE(io.fAborting);
    jobs.emplace_back(path.string(), 0);
  }
  // Result i belongs to job i, decoded at frame 0; an empty result means Pillow failed.
  const auto decoded = gif_test::PillowDecode(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    ASSERT_TRUE(decoded[i]) << "Pillow could not read our file";
    const gif_test::TRGBA& ref = *decoded[i];
    const TPxBitmap& image = images[i];
    ASSERT_EQ(ref.width, image.Width());
    ASSERT_EQ(ref.height, image.Height());
    // With at most 255 colours, every opaque pixel must come back exactly; above that only a
    // tolerance is checked.
    const bool exact = cases[i].colours <= 255;
    int colourErrors = 0;
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        const uint8_t* p = ref.At(x, y);
        const bool transparent = image.AlphaChannelIfAny()->ScanLine(y)[x] < 255;
        // GIF transparency is all or nothing, so any source alpha below 255 must read back as 0.
        ASSERT_EQ(p[3], transparent ? 0 : 255) << x << "," << y;
        if (transparent) continue;
        const TRGB c = image.Pixel24(x, y);
        if (exact) {
          ASSERT_EQ(TRGB({p[2], p[1], p[0]}), c) << x << "," << y;
        } else if (std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) > 96) {
          ++colourErrors;
        }
      }
    }
    // At most 5% of pixels may be wrong; for 120 x 90 that is 540.
    EXPECT_LE(colourErrors, image.Width() * image.Height() / 20);
  }
}

// glassmere-cli convert logo.bmp logo.gif --transparent 255,255,255: white
// becomes transparent, every other colour stays.
TEST(GifRoundTrip, CommandLineConvertWithTransparentColour) {
#ifndef GLASSMERE_CLI
  GTEST_SKIP() << "glassmere-cli is not built";
#else
  GLASSMERE_REQUIRE_PILLOW();
  const auto bmp = TempPath("logo.bmp");
  const auto gif = TempPath("logo.gif");
  const auto script = TempPath("make_logo.py");
  {
    std::ofstream f(script);
    // The line of (254,255,255) is near-white, so it must stay opaque; only exact white may turn
    // transparent.
    f << "import sys\n"
         "from PIL import Image, ImageDraw\n"
         "im = Image.new('RGB', (61, 37), (255, 255, 255))\n"
         "d = ImageDraw.Draw(im)\n"
         "d.ellipse((5, 3, 40, 33), fill=(200, 30, 40))\n"
         "d.rectangle((30, 10, 58, 20), fill=(20, 90, 250))\n"
         "d.line((0, 36, 60, 0), fill=(254, 255, 255))\n"
         "im.save(sys.argv[1])\n";
  }
  ASSERT_EQ(std::system((std::string(GLASSMERE_PYTHON) + " " + script.string() + " " + bmp.string()).c_str()), 0);
  // Removing any earlier output keeps a stale GIF from passing the test.
  std::filesystem::remove(gif);
  const std::string cmd = std::string(GLASSMERE_CLI) + " convert " + bmp.string() + " " + gif.string() +
                          " --transparent 255,255,255";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The BMP is decoded by Pillow too, so the input colours come from the same decoder.
  const auto decoded = gif_test::PillowDecode({{gif.string(), 0}, {bmp.string(), 0}});
  ASSERT_TRUE(decoded[0]);
  ASSERT_TRUE(decoded[1]);
  const gif_test::TRGBA& out = *decoded[0];
  const gif_test::TRGBA& in = *decoded[1];
  ASSERT_EQ(out.width, in.width);
  ASSERT_EQ(out.height, in.height);
  int transparent = 0;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const uint8_t* a = in.At(x, y);
      const uint8_t* b = out.At(x, y);
      const bool white = a[0] == 255 && a[1] == 255 && a[2] == 255;
      ASSERT_EQ(b[3], white ? 0 : 255) << x << "," << y;
      transparent += white;
      if (!white) {
        ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
      }
    }
  }
  // More than 100 of the 61 x 37 pixels being transparent shows the white background was actually
  // matched.
  EXPECT_GT(transparent, 100);
#endif
}

}  // namespace
}  // namespace glassmere
