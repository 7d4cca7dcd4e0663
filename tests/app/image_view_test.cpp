// The image view: coordinate conversion, zoom and fit, the chessboard under
// transparent pixels, clearing and rendering the layers.
#include <QImage>
#include <QScrollBar>
#include <cmath>
#include <set>

#include "app/image_view.h"
#include "app_test_support.h"

namespace glassmere::testing_app {
namespace {

// A colour unique to each pixel of a small image.
TRGB Unique(int x, int y) { return MakeTRGB(uint8_t(x * 5 + 3), uint8_t(y * 7 + 1), uint8_t((x + y) & 0xFF)); }

// Alpha is masked off, since grabbed pixels and qRgb both carry it in the top byte.
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
QRgb RgbOf(TRGB c) { return qRgb(c.r, c.g, c.b) & 0xFFFFFF; }

// At 300x200, every zoom of the centred test fits inside the viewport, and the 400x300 image at
// 150 does not.
class ImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void Load(int w, int h, const std::function<TRGB(int, int)>& f) {
    FillImage(view.GetPxBitmap(), w, h, f);
    view.Update();
  }
  // Converting to RGB32 gives the grabbed frame one known pixel format for pixel().
  QImage Frame() { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  TImageView view;
};

TEST_F(ImageViewTest, ComponentsShareTheBufferAndReportChanges) {
  // IO, Proc and layer 0 all point at the one bitmap the view exposes.
  EXPECT_EQ(view.IO().Bitmap(), &view.GetPxBitmap());
  EXPECT_EQ(view.Proc().AttachedBitmap(), &view.GetPxBitmap());
  EXPECT_EQ(view.Layers()[0].Bitmap.get(), &view.GetPxBitmap());
  EXPECT_EQ(view.IO().Background(), TColor(0xFFFFFF));
  Load(8, 8, [](int, int) { return MakeTRGB(10, 20, 30); });
  const uint64_t before = view.Generation();
  // Making the only colour transparent must raise Generation.
  view.Proc().SetTransparentColors(MakeTRGB(10, 20, 30), MakeTRGB(10, 20, 30), 0);
  EXPECT_GT(view.Generation(), before) << "an operation must tell the view to repaint";
  // A layered load may replace layer 0: the components follow it.
  view.Layers()[0].Bitmap = std::make_unique<TPxBitmap>(4, 4, px24RGB);
  // Update points IO and Proc at the new layer 0.
  view.Update();
  EXPECT_EQ(view.IO().Bitmap(), view.Layers()[0].Bitmap.get());
  EXPECT_EQ(view.Proc().AttachedBitmap(), view.Layers()[0].Bitmap.get());
}

TEST_F(ImageViewTest, ZoomIgnoresValuesThatAreNotPositive) {
  Load(10, 10, Unique);
  view.SetZoom(37.5);
  EXPECT_DOUBLE_EQ(view.Zoom(), 37.5);
  // NaN fails every comparison, so it is tested alongside zero and a negative value.
  for (double bad : {0.0, -10.0, std::nan("")}) {
    view.SetZoom(bad);
    EXPECT_DOUBLE_EQ(view.Zoom(), 37.5) << bad;
  }
}

// The centred image: the conversion gives the pixel drawn under every client
// point, negative left of the image and >= width right of it.
TEST_F(ImageViewTest, CentredImageConversionMatchesWhatIsDrawn) {
  const int w = 40, h = 30;
  Load(w, h, Unique);
  // Each zoom keeps the 40x30 image smaller than the viewport, as the ASSERT_LTs require, so the
  // image is centred.
  for (double zoom : {100.0, 50.0, 150.0, 200.0, 333.0, 37.5}) {
    SCOPED_TRACE(zoom);
    view.SetZoom(zoom);
    const int zw = view.ZoomedWidth(), zh = view.ZoomedHeight();
    ASSERT_LT(zw, view.viewport()->width());
    ASSERT_LT(zh, view.viewport()->height());
    EXPECT_EQ(view.OffX(), (view.viewport()->width() - zw) / 2);
    EXPECT_EQ(view.OffY(), (view.viewport()->height() - zh) / 2);
    EXPECT_EQ(view.XScr2Bmp(view.OffX()), 0);
    EXPECT_LT(view.XScr2Bmp(view.OffX() - 1), 0);
    // The last screen column shows one of the last columns the zoom covers.
    const int last = view.XScr2Bmp(view.OffX() + zw - 1);
    EXPECT_LE(last, w - 1);
    // At zoom 37.5 a screen column spans about 2.67 bitmap columns, so the last one shown may be
    // up to that far before w-1.
    EXPECT_GT(last, w - 1 - 100.0 / zoom);
    EXPECT_GE(view.XScr2Bmp(view.OffX() + zw), w);
    EXPECT_LT(view.YScr2Bmp(view.OffY() - 1), 0);
    EXPECT_GE(view.YScr2Bmp(view.OffY() + zh), h);
    const QImage frame = Frame();
    // Every client point on the image is checked against the pixel the conversion names; Unique
    // makes each pixel's colour distinct.
    for (int y = view.OffY(); y < view.OffY() + zh; ++y) {
      for (int x = view.OffX(); x < view.OffX() + zw; ++x) {
        const int bx = view.XScr2Bmp(x), by = view.YScr2Bmp(y);
        ASSERT_TRUE(bx >= 0 && bx < w && by >= 0 && by < h) << x << "," << y;
        ASSERT_EQ(At(frame, x, y), RgbOf(Unique(bx, by))) << x << "," << y;
      }
    }
    // Outside the image the background colour shows.
    EXPECT_EQ(At(frame, 0, 0), 0xFFFFFFu);
    // The plain rule: (x - OffX) * 100 / zoom, whole columns.
    const int x = view.OffX() + zw / 2;
    // At zoom 150, zw is 60, so x is 30 past OffX and maps to floor(3000/150) = 20.
    EXPECT_EQ(view.XScr2Bmp(x), int(std::floor((x - view.OffX()) * 100.0 / zoom)));
  }
}

TEST_F(ImageViewTest, ScrolledImageConversionCountsTheFirstVisibleColumn) {
  const int w = 400, h = 300;
  Load(w, h, Unique);
  view.SetZoom(150);
  // Zoomed to 600x450, the image overflows the viewport, so it is not centred and scrolling
  // applies.
  EXPECT_EQ(view.OffX(), 0);
  EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
  view.horizontalScrollBar()->setValue(301);
  view.verticalScrollBar()->setValue(77);
  // Scroll 301 at zoom 150 gives column floor(200.67) = 200, and scroll 77 gives row 51.
  EXPECT_EQ(view.FirstColumn(), int(std::floor(301 * 100.0 / 150)));
  EXPECT_EQ(view.FirstRow(), int(std::floor(77 * 100.0 / 150)));
  EXPECT_EQ(view.XScr2Bmp(0), view.FirstColumn());
  // Screen x 31 adds floor(20.67) = 20 columns to the first one.
  EXPECT_EQ(view.XScr2Bmp(31), int(std::floor(31 * 100.0 / 150)) + view.FirstColumn());
  const QImage frame = Frame();
  // Every third point keeps the check short.
  for (int y = 0; y < frame.height(); y += 3) {
    for (int x = 0; x < frame.width(); x += 3) {
      ASSERT_EQ(At(frame, x, y), RgbOf(Unique(view.XScr2Bmp(x), view.YScr2Bmp(y)))) << x << "," << y;
    }
  }
  // At the far end the last column is reached and never passed.
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
  // At the maximum scroll the right edge shows column 399, never one beyond it.
  EXPECT_EQ(view.XScr2Bmp(view.viewport()->width() - 1), w - 1);
}

TEST_F(ImageViewTest, ZoomKeepsThePointAtTheCentreOfTheClientArea) {
  Load(100, 80, Unique);
  const QPoint centre(view.viewport()->width() / 2, view.viewport()->height() / 2);
  // At 1000 the 100x80 image overflows, yet pixel (50,40) must stay under the centre point.
  view.SetZoom(1000);  // from a centred image to a scrolled one
  EXPECT_NEAR(view.XScr2Bmp(centre.x()), 50, 1);
  EXPECT_NEAR(view.YScr2Bmp(centre.y()), 40, 1);
  // 100 screen pixels at zoom 1000 are 10 columns, so the centre moves to column 60 and must stay
  // there when zooming to 800.
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 100);  // 10 columns right
  view.SetZoom(800);
  EXPECT_NEAR(view.XScr2Bmp(centre.x()), 60, 1);
  EXPECT_NEAR(view.YScr2Bmp(centre.y()), 40, 1);
}

TEST_F(ImageViewTest, FitShowsTheWholeImageWithoutScrollBars) {
  view.Fit();  // no image: nothing happens
  EXPECT_DOUBLE_EQ(view.Zoom(), 100.0);
  Load(2000, 100, Unique);
  view.Fit();
  // maximumViewportSize is the area without scroll bars, the one Fit fills. The 2000-wide image is
  // limited by width.
  const QSize avail = view.maximumViewportSize();
  EXPECT_NEAR(view.Zoom(), avail.width() * 100.0 / 2000, 1e-9);
  EXPECT_LE(view.ZoomedWidth(), avail.width());
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
  Load(20, 400, Unique);
  view.Fit();
  // The tall image is limited by height instead.
  EXPECT_NEAR(view.Zoom(), avail.height() * 100.0 / 400, 1e-9);
}

// Alpha 0 shows the chessboard, 255 hides it, 128 blends; the buffer keeps
// its straight colours.
TEST_F(ImageViewTest, ChessboardShowsThroughTransparentPixels) {
  const TRGB red = MakeTRGB(200, 0, 0);
  Load(60, 40, [&](int, int) { return red; });
  TPxBitmap& b = view.GetPxBitmap();
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) b.SetAlpha(x, y, x < 20 ? 0 : x < 40 ? 128 : 255);
  }
  view.Update();
  const QImage frame = Frame();
  std::set<QRgb> under, half, over;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      const QPoint p(view.OffX() + x, view.OffY() + y);
      (x < 20 ? under : x < 40 ? half : over).insert(At(frame, p.x(), p.y()));
    }
  }
  // Fully transparent pixels show only the two chessboard colours, white and grey 204.
  EXPECT_EQ(under, (std::set<QRgb>{qRgb(255, 255, 255) & 0xFFFFFF, qRgb(204, 204, 204) & 0xFFFFFF}));
  EXPECT_EQ(over, std::set<QRgb>{RgbOf(red)});
  // The rounded blend of colour c at alpha 128 over u: blend(200,255) = (25600+32385+127)/255 =
  // 227.
  const auto blend = [](int c, int u) { return (c * 128 + u * 127 + 127) / 255; };
  EXPECT_EQ(half, (std::set<QRgb>{qRgb(blend(200, 255), blend(0, 255), blend(0, 255)) & 0xFFFFFF,
                                  qRgb(blend(200, 204), blend(0, 204), blend(0, 204)) & 0xFFFFFF}));
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.GetPixelRGB(5, 5), red) << "colours stay straight in the buffer";
  EXPECT_EQ(b.Alpha(25, 5), 128);
}

TEST_F(ImageViewTest, ClearFillsWithTheBackgroundAndDropsAlpha) {
  Load(5, 4, Unique);
  view.GetPxBitmap().SetAlpha(1, 1, 0);
  view.SetBackground(0x336699);  // red 0x99, green 0x66, blue 0x33
  // Clear keeps the size, fills with the background and drops the alpha channel.
  view.Clear();
  const TPxBitmap& b = view.GetPxBitmap();
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Width(), 5);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) ASSERT_EQ(b.GetPixelRGB(x, y), MakeTRGB(0x99, 0x66, 0x33));
  }
}

TEST_F(ImageViewTest, LayersDrawToComposesEveryVisibleLayerOverTheBackground) {
  Load(4, 3, [](int, int) { return MakeTRGB(0, 0, 255); });
  view.GetPxBitmap().SetAlpha(0, 0, 0);    // background shows
  view.GetPxBitmap().SetAlpha(1, 0, 100);  // partly
  TPxLayer top;
  // The 2x2 red layer at (2,1) covers columns 2-3 and rows 1-2, at layer transparency 128.
  FillImage(*top.Bitmap, 2, 2, [](int, int) { return MakeTRGB(255, 0, 0); });
  top.PosX = 2;
  top.PosY = 1;
  top.Transparency = 128;
  view.Layers().push_back(std::move(top));
  // An invisible green layer over the whole image must leave no trace.
  TPxLayer hidden;
  FillImage(*hidden.Bitmap, 4, 3, [](int, int) { return MakeTRGB(0, 255, 0); });
  hidden.Visible = false;
  view.Layers().push_back(std::move(hidden));

  TPxBitmap out;
  // out starts with an alpha channel, which LayersDrawTo must drop.
  out.AlphaChannel();
  view.LayersDrawTo(out);
  ASSERT_EQ(out.Width(), 4);
  ASSERT_EQ(out.Height(), 3);
  EXPECT_EQ(out.PixelFormat(), px24RGB);
  EXPECT_FALSE(out.HasAlphaChannel());
  EXPECT_EQ(out.GetPixelRGB(0, 0), MakeTRGB(255, 255, 255));
  const uint8_t part = uint8_t((255 * 155 + 127) / 255);  // white under alpha 100 blue
  EXPECT_EQ(out.GetPixelRGB(1, 0), MakeTRGB(part, part, 255));
  EXPECT_EQ(out.GetPixelRGB(0, 2), MakeTRGB(0, 0, 255));
  // Red at 128 over the blue layer 0: red (255*128+127)/255 = 128, blue (255*127+127)/255 = 127.
  const uint8_t r = uint8_t((255 * 128 + 127) / 255), b = uint8_t((255 * 127 + 127) / 255);
  EXPECT_EQ(out.GetPixelRGB(2, 1), MakeTRGB(r, 0, b));
  EXPECT_EQ(out.GetPixelRGB(3, 2), MakeTRGB(r, 0, b));

  // LayersClear leaves one opaque layer that IO points at. Pixel (0,2), blue before, is now white.
  view.LayersClear();
  EXPECT_EQ(view.LayersCount(), 1);
  EXPECT_EQ(view.IO().Bitmap(), &view.GetPxBitmap());
  EXPECT_FALSE(view.GetPxBitmap().HasAlphaChannel());
  EXPECT_EQ(view.GetPxBitmap().GetPixelRGB(0, 2), MakeTRGB(255, 255, 255));
}

}  // namespace
}  // namespace glassmere::testing_app
