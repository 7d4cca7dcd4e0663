// An animation written by Pillow at test time whose frames use disposal
// methods 1 (keep), 2 (restore background) and 3 (restore previous); every
// composed frame is compared with Pillow's composition, without the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gif_test_util.h"
#include "io/image_io.h"
#include "support/oracle.h"
#include "support/pillow_fixture.h"

namespace glassmere {
namespace {

namespace ts = test_support;

// Four frames, so that the effect of each of the three disposals shows in
// the frame after it. Pillow stores a frame as the rectangle that differs
// from what the screen will hold before it; the script checks that the file
// holds the disposals meant and that frames 2 and 3 (those drawn after the
// restoring disposals) cover only part of the screen.
const char* const kAnimation = R"(
W, H = 12, 10
palette = [255, 255, 255, 220, 20, 30, 20, 200, 40, 30, 40, 230, 250, 200, 0]
def frame(squares):
    im = Image.new('P', (W, H), 1)
    im.putpalette(palette)
    for (x0, y0, colour) in squares:
        for y in range(y0, y0 + 4):
            for x in range(x0, x0 + 4):
                im.putpixel((x, y), colour)
    return im
frames = [frame([]), frame([(1, 1, 2)]), frame([(1, 1, 2), (6, 2, 3)]), frame([(3, 5, 4)])]
frames[0].save(out, save_all=True, append_images=frames[1:], disposal=[1, 2, 3, 1],
               duration=100, loop=0, optimize=False)
check = Image.open(out)
disposals = []
for i in range(4):
    check.seek(i)
    disposals.append(check.disposal_method)
    if i >= 2:
        x0, y0, x1, y1 = check.dispose_extent
        assert (x1 - x0, y1 - y0) != (W, H), 'frame %d covers the screen' % i
assert disposals == [1, 2, 3, 1], disposals
)";

// Restoring the background differs by rule: ours makes the area transparent
// (the canvas is the background colour at alpha 0), Pillow paints it in the
// background colour. So the colours are compared everywhere with Pillow's,
// and the transparent area is counted from the frames' rectangles on the
// 12 x 10 screen: frames 0 and 1 cover the screen; after frame 1's
// disposal 2 only frame 2's 4 x 4 rectangle is opaque (120 - 16); frame 2's
// disposal 3 takes that rectangle back to transparent, and frame 3 covers
// (1, 1) to (10, 9), 9 x 8 pixels (120 - 72).
const int kTransparentPixels[] = {0, 0, 104, 48};

int TransparentPixels(const ts::TRGBAImage& image) {
  int count = 0;
  for (size_t i = 3; i < image.rgba.size(); i += 4) count += image.rgba[i] == 0 ? 1 : 0;
  return count;
}

TEST(GifDisposalFixture, ComposedFramesLikePillow) {
  GLASSMERE_REQUIRE_PILLOW();
  const std::filesystem::path file = gif_test::TempPath("disposal_1_2_3.gif");
  ASSERT_EQ(ts::WriteWithPillow(file, kAnimation), "");
  std::vector<std::pair<std::string, int>> jobs;
  for (int i = 0; i < 4; ++i) jobs.emplace_back(file.string(), i);
  const std::vector<std::string> items = gif_test::PillowItems(jobs);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const ts::TReference ref = ts::PillowReference(items, size_t(i));
    ASSERT_TRUE(ref.ok) << ref.error;
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().fGIF_ImageIndex = i;
    EXPECT_EQ(io.LoadFromFileGIF(file), 4);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    const ts::TRGBAImage ours = ts::ToRGBA(bitmap);
    const ts::TCompare cmp = ts::Compare(ours, ref.image, false);
    EXPECT_TRUE(cmp.Equal()) << ts::Describe(cmp) << "\n"
                             << ts::KeepMismatch("gif-disposal", "frame" + std::to_string(i) + ".gif", ours,
                                                 ref.image);
    EXPECT_EQ(TransparentPixels(ours), kTransparentPixels[i]);
    EXPECT_EQ(TransparentPixels(ref.image), 0);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace glassmere
