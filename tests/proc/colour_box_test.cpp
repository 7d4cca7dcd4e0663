// Picking with a tolerance, the count of the hover preview, and clean edges
// ("colour to alpha").
#include "proc/colour_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/attached_view.h"
#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace glassmere {
namespace {

using testing_proc::AllPixelFormats;
using testing_proc::MakeRandomImage;

// A minimal view with a white background whose other overrides do nothing. The tests that count
// undo steps use it when building TImageProc.
class FakeView : public TAttachedView {
 public:
  TColor Background() const override { return 0xFFFFFF; }
  void SetBackground(TColor) override {}
  void SetDpi(int, int) override {}
  void Update() override {}
  TPxLayerList& Layers() override { return layers; }
  void LayersDrawTo(TPxBitmap&) override {}
  TPxLayerList layers;
};

uint8_t AlphaAt(const TPxBitmap& image, int x, int y) {
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  // An image without an alpha channel counts as fully opaque, 255, at every pixel.
  return alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
}

// Written out per channel, independently of the box the code builds.
int Distance(TRGB a, TRGB b) {
  // This is the largest per-channel difference. For (10,200,30) against (12,190,31) it is
  // max(2,10,1) = 10, the value ColourDistance must return below.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST(ColourBox, TheBoxIsTheToleranceClippedToTheByteRange) {
  struct Case {
    TRGB colour;
    int tolerance;
    TRGB low, high;
  } cases[] = {
      {MakeTRGB(100, 0, 255), 0, MakeTRGB(100, 0, 255), MakeTRGB(100, 0, 255)},
      {MakeTRGB(100, 0, 255), 10, MakeTRGB(90, 0, 245), MakeTRGB(110, 10, 255)},
      {MakeTRGB(3, 250, 128), 255, MakeTRGB(0, 0, 0), MakeTRGB(255, 255, 255)},
      {MakeTRGB(3, 250, 128), 999, MakeTRGB(0, 0, 0), MakeTRGB(255, 255, 255)},
      {MakeTRGB(3, 250, 128), -5, MakeTRGB(3, 250, 128), MakeTRGB(3, 250, 128)},
  };
  for (const Case& c : cases) {
    TRGB low, high;
    // Tolerance 10 around (100,0,255) gives red 90..110, green clipped from -10 up to 0..10, and
    // blue 245..255 clipped at the top. A negative tolerance behaves like 0, and 999 like 255.
    NearColourBox(c.colour, c.tolerance, low, high);
    EXPECT_EQ(low, c.low) << c.tolerance;
    EXPECT_EQ(high, c.high) << c.tolerance;
  }
  EXPECT_EQ(ColourDistance(MakeTRGB(10, 200, 30), MakeTRGB(12, 190, 31)), 10);
}

// The count and the map against a plain loop, on every pixel format, on a
// small image and on one large enough to be split across threads.
TEST(CountNearColour, AgreesWithAPlainLoopOnEveryFormat) {
  for (const auto& [w, h] : {std::pair{37, 11}, std::pair{2100, 1100}}) {
    for (TPxPixelFormat format : AllPixelFormats()) {
      // The large image is checked only in px24RGB and px8p.
      if (w > 100 && format != px24RGB && format != px8p) continue;  // the slow path once is enough
      TPxBitmap image;
      // The seed depends on size and format, so each combination gets different but repeatable
      // pixel data.
      MakeRandomImage(image, w, h, format, false, 7 + w + format);
      // The colour is taken from the image, so at least one pixel always matches.
      const TRGB colour = image.GetPixelRGB(w / 2, h / 2);
      for (int tolerance : {0, 40, 255}) {
        std::vector<uint8_t> mask;
        const uint64_t count = CountNearColour(image, colour, tolerance, &mask);
        // The map holds one byte per pixel in row order: 1 for a pixel within tolerance and 0
        // otherwise.
        ASSERT_EQ(mask.size(), size_t(w) * h);
        uint64_t expected = 0;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const bool near = Distance(image.GetPixelRGB(x, y), colour) <= tolerance;
            expected += near;
            ASSERT_EQ(mask[size_t(y) * w + x], near ? 1 : 0) << x << "," << y << " format " << int(format);
          }
        }
        EXPECT_EQ(count, expected) << "format " << int(format) << " tolerance " << tolerance;
        // The count must be the same whether or not a map is asked for.
        EXPECT_EQ(CountNearColour(image, colour, tolerance), expected) << "without a map";
        EXPECT_GE(count, 1u) << "the picked pixel itself";
      }
    }
  }
  TPxBitmap empty;
  std::vector<uint8_t> mask{1, 2, 3};
  // An empty image counts 0 and also empties a map passed in with old contents.
  EXPECT_EQ(CountNearColour(empty, TRGB{}, 10, &mask), 0u);
  EXPECT_TRUE(mask.empty());
}

TEST(SetTransparentNear, ToleranceTakesTheBoxInOneUndoStep) {
  TPxBitmap image;
  MakeRandomImage(image, 40, 30, px24RGB, false, 99);
  // An untouched copy is kept, so distances and colours are measured against the image as it was
  // before the change.
  const TPxBitmap before(image);
  FakeView view;
  TImageProc proc(&image, &view);
  proc.SetUndoLimit(10);
  const TRGB colour = image.GetPixelRGB(3, 4);
  // The last argument false asks for plain transparency: alpha 0 inside the box, 255 outside it,
  // and colours unchanged.
  proc.SetTransparentNear(colour, 60, false);
  // The whole box is applied as one undo entry, under the same caption as the exact-colour
  // operation.
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekCaption(), "SetTransparentColors");
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool near = Distance(before.GetPixelRGB(x, y), colour) <= 60;
      ASSERT_EQ(AlphaAt(image, x, y), near ? 0 : 255) << x << "," << y;
      ASSERT_EQ(image.GetPixelRGB(x, y), before.GetPixelRGB(x, y)) << "colours stay";
    }
  }
  proc.Undo();
  // A single undo removes the alpha channel that the operation created.
  EXPECT_FALSE(image.HasAlphaChannel()) << "one step back is the image before the click";
}

TEST(SetTransparentNear, ToleranceZeroIsTheSingleColourPick) {
  TPxBitmap a, b;
  MakeRandomImage(a, 33, 9, px8p, false, 5);
  b.Assign(a);
  const TRGB colour = a.GetPixelRGB(1, 1);
  // A palette image is converted to px24RGB. Its alpha must equal that of a box spanning just the
  // picked colour.
  TImageProc(&a).SetTransparentNear(colour, 0, false);
  TImageProc(&b).SetTransparentColors(colour, colour, 0);
  ASSERT_EQ(a.PixelFormat(), px24RGB);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 33; ++x) ASSERT_EQ(AlphaAt(a, x, y), AlphaAt(b, x, y));
  }
}

TEST(SetTransparentNear, OneBitImagesReachTheOtherColourOnlyAt255) {
  for (int tolerance : {0, 254, 255}) {
    TPxBitmap image;
    MakeRandomImage(image, 21, 5, px1g, false, 3);
    const TPxBitmap before(image);
    TImageProc(&image).SetTransparentNear(MakeTRGB(255, 255, 255), tolerance, false);
    ASSERT_EQ(image.PixelFormat(), px1g);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 21; ++x) {
        const bool white = before.GetPixelRGB(x, y).r == 255;
        // With white picked, black is 255 away on every channel, so only tolerance 255 reaches it;
        // the image stays px1g.
        ASSERT_EQ(AlphaAt(image, x, y), white || tolerance == 255 ? 0 : 255) << tolerance;
      }
    }
  }
}

// A colour over a background at opacity a, rounded as a renderer would.
TRGB Over(TRGB top, TRGB under, double a) {
  // Each channel is blended as a*top + (1-a)*under and rounded to the nearest integer.
  auto mix = [a](int t, int u) { return uint8_t(std::lround(a * t + (1 - a) * u)); };
  // TRGB is initialised here in b, g, r order, so blue comes first in the braces.
  return TRGB{mix(top.b, under.b), mix(top.g, under.g), mix(top.r, under.r)};
}

TEST(ColourToAlpha, PixelsLaidBackOverThePickedColourLookAsBefore) {
  TPxBitmap image;
  MakeRandomImage(image, 64, 64, px24RGB, false, 11);
  const TPxBitmap before(image);
  const TRGB picked = MakeTRGB(250, 240, 200);
  const int tolerance = 120;
  TImageProc proc(&image);
  // The last argument true selects colour to alpha: partial alpha with colours changed, instead of
  // a hard cut.
  proc.SetTransparentNear(picked, tolerance, true);
  int partial = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const TRGB was = before.GetPixelRGB(x, y);
      const int d = Distance(was, picked);
      const uint8_t a = AlphaAt(image, x, y);
      // Pixels farther than the tolerance keep both full alpha and their colour.
      if (d > tolerance) {
        ASSERT_EQ(a, 255);
        ASSERT_EQ(image.GetPixelRGB(x, y), was) << "pixels beyond the tolerance stay";
        continue;
      }
      if (d == 0) {
        ASSERT_EQ(a, 0);
        continue;
      }
      ++partial;
      // At least the ramp d / tolerance, so nearer pixels are more transparent.
      ASSERT_GE(a + 1, d * 255 / tolerance) << x << "," << y;
      // Laying the new pixel at its alpha back over the picked colour must give the original
      // within 2 per channel.
      const TRGB back = Over(image.GetPixelRGB(x, y), picked, a / 255.0);
      ASSERT_LE(Distance(back, was), 2) << x << "," << y << " alpha " << int(a);
    }
  }
  // This makes sure enough pixels fell in the partial band for the checks above to mean something.
  EXPECT_GT(partial, 100);
}

// A dark logo anti-aliased onto white: with the tolerance at the logo's own
// distance from white, every edge pixel gets back the logo's colour and its
// coverage as alpha.
TEST(ColourToAlpha, AnAntiAliasedEdgeGivesBackTheLogoColourAndItsCoverage) {
  const TRGB white = MakeTRGB(255, 255, 255);
  const TRGB logo = MakeTRGB(20, 60, 140);
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(256, 1, px24RGB));
  // Pixel x is the logo at coverage x/255 over white, so x = 0 is pure white and x = 255 is the
  // logo itself.
  for (int x = 0; x < 256; ++x) image.SetPixel24(x, 0, Over(logo, white, x / 255.0));
  // Here the tolerance is max(235, 195, 115) = 235, the logo's distance from white.
  TImageProc(&image).SetTransparentNear(white, Distance(logo, white), true);
  const TRGB black = MakeTRGB(0, 0, 0);
  for (int x = 1; x < 256; ++x) {
    // The recovered alpha must match the coverage x within 2.
    EXPECT_NEAR(AlphaAt(image, x, 0), x, 2) << x;
    const TRGB c = image.GetPixelRGB(x, 0);
    // Over black the edge shows as the logo drawn straight onto black would.
    EXPECT_LE(Distance(Over(c, black, AlphaAt(image, x, 0) / 255.0), Over(logo, black, x / 255.0)), 2) << x;
    // The colour itself carries the source's rounding, magnified by 255 / x.
    if (x >= 32) {
      // Dividing by a small alpha magnifies rounding. At x = 32 the bound is 2*255/32 + 2 = 17,
      // while at x = 255 it is 4.
      EXPECT_LE(Distance(c, logo), 2 * 255 / x + 2) << x << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
  // The pure white pixel becomes fully transparent.
  EXPECT_EQ(AlphaAt(image, 0, 0), 0);
}

TEST(ColourToAlpha, KeepsEarlierTransparencyAndIsOneUndoStep) {
  TPxBitmap image;
  // The random image is made with an alpha channel, so some pixels start out partly transparent.
  MakeRandomImage(image, 16, 16, px24RGB, true, 21);
  const TPxBitmap before(image);
  FakeView view;
  TImageProc proc(&image, &view);
  proc.SetUndoLimit(5);
  const TRGB picked = image.GetPixelRGB(0, 0);
  proc.SetTransparentNear(picked, 90, true);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekCaption(), "ColourToAlpha");
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Colour to alpha may only lower alpha; it never makes a pixel more opaque than before.
      ASSERT_LE(AlphaAt(image, x, y), AlphaAt(before, x, y)) << "alpha only goes down";
    }
  }
}

}  // namespace
}  // namespace glassmere
