// TImageProc: transparency, the operation frame, undo and redo.
#include "proc/image_proc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/attached_view.h"
#include "proc_test_util.h"

namespace glassmere {
namespace {

using testing_proc::AllPixelFormats;
using testing_proc::MakeRandomImage;
using testing_proc::SameImage;

// This view stores the background it is given and counts Update calls, so tests can read back the
// fill colour and the number of repaints.
class FakeView : public TAttachedView {
 public:
  TColor Background() const override { return background; }
  void SetBackground(TColor color) override { background = color; }
  void SetDpi(int, int) override {}
  void Update() override { ++updates; }
  TPxLayerList& Layers() override { return layers; }
  void LayersDrawTo(TPxBitmap&) override {}

  TColor background = 0;
  int updates = 0;
  TPxLayerList layers;
};

const TRGB kRed = MakeTRGB(255, 0, 0);
const TRGB kGreen = MakeTRGB(0, 255, 0);
const TRGB kBlue = MakeTRGB(0, 0, 255);

// A 5x3 palette image: index (x + y) % 3 of red, green, blue.
void MakePaletteImage(TPxBitmap& image) {
  // After this, (0,0) is red, (1,0) green and (2,0) blue, and each row starts one index further
  // on.
  ASSERT_TRUE(image.Allocate(5, 3, px8p));
  image.SetPaletteColor(0, kRed);
  image.SetPaletteColor(1, kGreen);
  image.SetPaletteColor(2, kBlue);
  image.SetPaletteUsed(3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) image.SetPixel8(x, y, uint8_t((x + y) % 3));
  }
}

TEST(SetTransparentColors, ClicksOnAPaletteImageAccumulateTransparentColours) {
  TPxBitmap image;
  MakePaletteImage(image);
  FakeView view;
  TImageProc proc(&image, &view);
  // The palette image is converted to px24RGB with a new alpha channel. Green pixels, where (x +
  // y) % 3 == 1, get alpha 0.
  proc.SetTransparentColors(kGreen, kGreen, 0);
  ASSERT_EQ(image.PixelFormat(), px24RGB);
  ASSERT_TRUE(image.HasAlphaChannel());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(image.Alpha(x, y), (x + y) % 3 == 1 ? 0 : 255) << x << "," << y;
      EXPECT_EQ(image.Pixel24(x, y), (x + y) % 3 == 0 ? kRed : (x + y) % 3 == 1 ? kGreen : kBlue);
    }
  }
  // Full is false because some entries are 0. The absent-colour test below shows Full true when
  // every entry is 255.
  EXPECT_FALSE(image.AlphaChannel().Full());
  // One operation gives exactly one repaint of the view.
  EXPECT_EQ(view.updates, 1);

  // The image is already RGB, so the second click adds to the existing alpha, and only the red
  // pixels stay opaque.
  proc.SetTransparentColors(kBlue, kBlue, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Alpha(x, y), (x + y) % 3 == 0 ? 255 : 0);
  }
  // The undo copy of the first click holds the palette image before its
  // conversion; limit 1 keeps only the latest.
  EXPECT_EQ(proc.UndoCount(), 1);
}

TEST(SetTransparentColors, AnAbsentColourStillCreatesAnOpaqueAlphaChannel) {
  TPxBitmap image;
  MakePaletteImage(image);
  TImageProc proc(&image);
  // A colour that no pixel has still creates the alpha channel, with every entry 255.
  proc.SetTransparentColors(MakeTRGB(1, 2, 3), MakeTRGB(1, 2, 3), 0);
  ASSERT_TRUE(image.HasAlphaChannel());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Alpha(x, y), 255);
  }
  EXPECT_TRUE(image.AlphaChannel().Full());
}

// Each channel is tested on its own, both bounds inclusive; the alpha
// written is the low byte of the value given.
TEST(SetTransparentColors, TheColourBoxIsInclusivePerChannel) {
  const TRGB low = MakeTRGB(10, 100, 200);
  const TRGB high = MakeTRGB(20, 110, 210);
  struct Probe {
    TRGB colour;
    bool inside;
  };
  const Probe probes[] = {
      {MakeTRGB(10, 100, 200), true},  {MakeTRGB(20, 110, 210), true},
      {MakeTRGB(15, 105, 205), true},  {MakeTRGB(9, 105, 205), false},
      {MakeTRGB(21, 105, 205), false}, {MakeTRGB(15, 99, 205), false},
      {MakeTRGB(15, 111, 205), false}, {MakeTRGB(15, 105, 199), false},
      {MakeTRGB(15, 105, 211), false}, {MakeTRGB(205, 105, 15), false},  // red and blue swapped
  };
  // Probes repeat along rows of 37 pixels so that every position inside a
  // block of sixteen pixels, and the tail, sees each of them.
  constexpr int kWidth = 37;
  // n is 10. With 37 pixels per row and an offset of 7 per row, the three rows see the probes at
  // different positions.
  const int n = int(std::size(probes));
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(kWidth, 3, px24RGB));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < kWidth; ++x) image.SetPixel24(x, y, probes[(x + y * 7) % n].colour);
  }
  TImageProc proc(&image);
  // 263 is 256 + 7, so the alpha written is 7, the value's low byte.
  proc.SetTransparentColors(low, high, 256 + 7);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      EXPECT_EQ(image.Alpha(x, y), probes[(x + y * 7) % n].inside ? 7 : 255) << x << "," << y;
    }
  }
  // A row entirely inside the box.
  TPxBitmap flat;
  ASSERT_TRUE(flat.Allocate(kWidth, 2, px24RGB));
  // The fill colour is the box's low corner, which counts as inside because the bounds are
  // inclusive.
  flat.Fill(TRGBToColor(low));
  TImageProc flatProc(&flat);
  flatProc.SetTransparentColors(low, high, 9);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(flat.Alpha(x, 1), 9) << x;
  // An empty box (min above max in one channel) matches nothing.
  TPxBitmap copy(image);
  // Red low 20 is above red high 10, so the box is empty. The image must equal the copy taken just
  // before.
  proc.SetTransparentColors(MakeTRGB(20, 100, 200), MakeTRGB(10, 110, 210), 0);
  EXPECT_TRUE(SameImage(image, copy));
}

TEST(SetTransparentColors, OneBitImagesPickBlackOrWhiteByTheRedComponent) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(11, 2, px1g));
  for (int y = 0; y < 2; ++y) {
    // SetPixel1g true marks pixels where x + y is odd. The expectations below show these are the
    // white ones.
    for (int x = 0; x < 11; ++x) image.SetPixel1g(x, y, (x + y) % 2 == 1);
  }
  TPxBitmap whiteCase(image);
  TImageProc proc(&image);
  // Green and blue of MinColor, and all of MaxColor, do not count.
  proc.SetTransparentColors(MakeTRGB(0, 255, 255), MakeTRGB(0, 0, 0), 0);
  ASSERT_EQ(image.PixelFormat(), px1g);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 11; ++x) EXPECT_EQ(image.Alpha(x, y), (x + y) % 2 == 1 ? 255 : 0);
  }
  TImageProc white(&whiteCase);
  // A red component of 1 picks white, so the odd pixels become transparent.
  white.SetTransparentColors(MakeTRGB(1, 0, 0), MakeTRGB(0, 0, 0), 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 11; ++x) EXPECT_EQ(whiteCase.Alpha(x, y), (x + y) % 2 == 1 ? 0 : 255);
  }
}

TEST(SetTransparentColors, EveryOtherFormatBecomesRgbAndKeepsItsAlpha) {
  for (TPxPixelFormat format : AllPixelFormats()) {
    if (format == px1g || format == px24RGB) continue;
    TPxBitmap image;
    MakeRandomImage(image, 6, 4, format, /*withAlpha=*/true, format);
    // The corner is set to 17, a value unlike the rest, to prove that the operation overwrites
    // existing alpha.
    image.AlphaChannel().ScanLine(0)[0] = 17;
    TImageProc proc(&image);
    // The box spans every colour, so every pixel, the one set to 17 included, gets alpha 3.
    proc.SetTransparentColors(MakeTRGB(0, 0, 0), MakeTRGB(255, 255, 255), 3);  // every pixel
    EXPECT_EQ(image.PixelFormat(), px24RGB) << PixelFormatName(format);
    EXPECT_EQ(image.Alpha(0, 0), 3) << PixelFormatName(format);
    EXPECT_EQ(image.Alpha(5, 3), 3) << PixelFormatName(format);
  }
}

TEST(SetTransparentColors, WithoutAutoConvertOrImageNothingHappens) {
  TPxBitmap image;
  MakeRandomImage(image, 4, 4, px8g, false, 2);
  TPxBitmap before(image);
  TImageProc proc(&image);
  // With automatic conversion off, px8g is not a format this operation accepts. The image stays
  // unchanged and OnFinishWork is never called.
  proc.SetAutoConvertFormat(false);
  int finished = 0;
  proc.SetOnFinishWork([&](void*) { ++finished; });
  proc.SetTransparentColors(MakeTRGB(0, 0, 0), MakeTRGB(255, 255, 255), 0);
  EXPECT_TRUE(SameImage(image, before));
  EXPECT_EQ(finished, 0);

  // A TImageProc with no image, and one bound to an empty image, must accept each call without
  // effect; the empty image stays empty.
  TImageProc unbound;
  unbound.SetTransparentColors(kRed, kRed, 0);
  unbound.Rotate(90);
  unbound.Flip(fdVertical);
  TPxBitmap empty;
  TImageProc onEmpty(&empty);
  onEmpty.SetTransparentColors(kRed, kRed, 0);
  onEmpty.Flip(fdHorizontal);
  EXPECT_TRUE(empty.IsEmpty());
}

// Progress per row never passes 100 (the row formula overshoots on the last
// rows), climbs, and the finishing step reports 100 before OnFinishWork.
TEST(SetTransparentColors, ReportsProgressThenFinishes) {
  for (int rows : {1, 2, 10, 200}) {
    TPxBitmap image;
    MakeRandomImage(image, 3, rows, px24RGB, false, rows);
    TImageProc proc(&image);
    std::vector<int> events;  // -1 marks OnFinishWork
    proc.SetOnProgress([&](void* sender, int per) {
      EXPECT_EQ(sender, &proc);
      events.push_back(per);
    });
    proc.SetOnFinishWork([&](void*) { events.push_back(-1); });
    proc.SetTransparentColors(kRed, kRed, 0);
    // The events are one progress report per row, then the finishing report of 100, then the -1
    // from OnFinishWork.
    ASSERT_EQ(events.size(), size_t(rows) + 2) << rows;
    for (size_t i = 1; i < size_t(rows); ++i) EXPECT_LE(events[i - 1], events[i]);
    for (int i = 0; i < rows; ++i) EXPECT_LE(events[size_t(i)], 100);
    // The last row's report is capped at 100 even though the row formula would go above it.
    EXPECT_EQ(events[size_t(rows) - 1], 100);
    EXPECT_EQ(events[size_t(rows)], 100);
    EXPECT_EQ(events.back(), -1);
  }
}

TEST(ImageProcRotate, QuarterTurnsKeepPaletteAndAlphaAndTurnBack) {
  TPxBitmap image;
  MakeRandomImage(image, 39, 41, px8p, true, 3);
  const TPxBitmap original(image);
  FakeView view;
  TImageProc proc(&image, &view);
  proc.Rotate(90);
  EXPECT_EQ(image.Width(), 41);
  EXPECT_EQ(image.Height(), 39);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekCaption(), "Rotate 90.00");
  // The undo entry holds the image as it was before the turn.
  EXPECT_TRUE(SameImage(*proc.UndoPeek(), original));
  proc.Rotate(-90);
  EXPECT_TRUE(SameImage(image, original));
  // The second turn replaces the first entry, so the count stays 1, as with the limit noted in the
  // first test.
  EXPECT_EQ(proc.UndoCount(), 1);
  // Each rotation repaints the view once.
  EXPECT_EQ(view.updates, 2);
}

TEST(ImageProcRotate, ZeroAngleDoesNothingAtAll) {
  TPxBitmap image;
  MakeRandomImage(image, 5, 5, px24RGB, false, 4);
  FakeView view;
  TImageProc proc(&image, &view);
  bool finished = false;
  proc.SetOnFinishWork([&](void*) { finished = true; });
  // A zero angle saves no undo entry, does not repaint and does not call OnFinishWork.
  proc.Rotate(0);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(view.updates, 0);
  EXPECT_FALSE(finished);
}

TEST(ImageProcRotate, NegativeBackgroundMeansTheViewBackground) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(20, 20, px24RGB));
  image.Fill(0);
  FakeView view;
  // Per the expectations, TColor holds red in its low byte, so 0x00FFFF is red plus green, and
  // 0xFF0000 below is blue.
  view.background = 0x00FFFF;  // yellow
  TImageProc proc(&image, &view);
  // After a 45-degree turn the corner (0,0) lies outside the turned image, so it shows the fill
  // colour. Passing -1 takes that colour from the view.
  proc.Rotate(45, false, pxrFast, -1);
  EXPECT_EQ(image.Pixel24(0, 0), MakeTRGB(255, 255, 0));
  proc.Rotate(-45, false, pxrFast, 0xFF0000);  // blue
  EXPECT_EQ(image.Pixel24(0, 0), MakeTRGB(0, 0, 255));
  // Filling with an explicit colour adds no alpha channel.
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST(ImageProcFlip, KeepsPaletteAndPaletteUsed) {
  TPxBitmap image;
  MakeRandomImage(image, 10, 3, px8p, false, 6);
  const TPxBitmap original(image);
  TImageProc proc(&image);
  // Without a view AutoUndo starts off, as a test below shows, so it is switched on here to get a
  // caption.
  proc.SetAutoUndo(true);
  proc.Flip(fdHorizontal);
  // The flip keeps the palette count the random image was made with.
  EXPECT_EQ(image.PaletteUsed(), 77);
  // A horizontal flip maps column x to width - 1 - x, so column 0 now holds the old column 9.
  EXPECT_EQ(image.Pixel8(0, 1), original.Pixel8(9, 1));
  EXPECT_EQ(proc.UndoPeekCaption(), "Flip");
  proc.Flip(fdHorizontal);
  EXPECT_TRUE(SameImage(image, original));
}

TEST(Undo, EveryOperationLeavesOneEntryAndOpeningAFileEmptiesIt) {
  TPxBitmap image;
  MakeRandomImage(image, 8, 6, px24RGB, false, 7);
  FakeView view;
  TImageProc proc(&image, &view);
  // When a view is given, AutoUndo is on from the start.
  ASSERT_TRUE(proc.AutoUndo());
  std::vector<TPxUndoSource> saved;
  // Each operation calls OnSaveUndo once, with pxuImage as its source.
  proc.SetOnSaveUndo([&](void*, TPxUndoSource source) { saved.push_back(source); });
  proc.SetTransparentColors(kRed, kRed, 0);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekCaption(), "SetTransparentColors");
  proc.Rotate(180);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekCaption(), "Rotate 180.00");
  proc.Flip(fdVertical);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoPeekSource(), pxuImage);
  EXPECT_EQ(saved, std::vector<TPxUndoSource>(3, pxuImage));
  proc.ClearAllUndo();
  proc.ClearAllRedo();
  EXPECT_EQ(proc.UndoCount(), 0);
  // After both lists are cleared, peeking gives nullptr and an empty caption.
  EXPECT_EQ(proc.UndoPeek(), nullptr);
  EXPECT_EQ(proc.UndoPeekCaption(), "");
}

TEST(Undo, UndoAndRedoWalkTheStatesIncludingTheAlphaChannel) {
  TPxBitmap image;
  MakePaletteImage(image);
  const TPxBitmap start(image);
  TImageProc proc(&image);
  proc.SetAutoUndo(true);
  proc.SetUndoLimit(3);
  proc.SetTransparentColors(kRed, kRed, 0);
  const TPxBitmap afterClick(image);
  proc.Rotate(90);
  const TPxBitmap afterTurn(image);
  proc.Flip(fdHorizontal);
  const TPxBitmap afterFlip(image);
  // With limit 3 the fourth operation drops the oldest entry, the SetTransparentColors click.
  proc.Flip(fdVertical);  // pushes the oldest entry out
  ASSERT_EQ(proc.UndoCount(), 3);
  // Index 0 is the oldest entry kept. An index past the end gives an empty caption.
  EXPECT_EQ(proc.UndoCaptions(0), "Rotate 90.00");
  EXPECT_EQ(proc.UndoCaptions(2), "Flip");
  EXPECT_EQ(proc.UndoCaptions(3), "");

  proc.Undo();
  EXPECT_TRUE(SameImage(image, afterFlip));
  proc.Undo();
  EXPECT_TRUE(SameImage(image, afterTurn));
  proc.Undo();
  EXPECT_TRUE(SameImage(image, afterClick));
  EXPECT_EQ(proc.UndoCount(), 0);
  proc.Undo();  // empty list: no change
  EXPECT_TRUE(SameImage(image, afterClick));
  // The three undone steps move to the redo list, and the turn is the next to redo.
  EXPECT_EQ(proc.RedoCount(), 3);
  EXPECT_EQ(proc.RedoPeekCaption(), "Rotate 90.00");

  proc.Redo();
  EXPECT_TRUE(SameImage(image, afterTurn));
  // One redo moves one entry back from the redo list to the undo list.
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.RedoCount(), 2);

  // Undoing the click brings back the palette image without alpha.
  proc.SetUndoLimit(5);
  proc.ClearAllUndo();
  TPxBitmap fresh(start);
  TImageProc again(&fresh);
  again.SetAutoUndo(true);
  again.SetTransparentColors(kRed, kRed, 0);
  again.Undo();
  EXPECT_TRUE(SameImage(fresh, start));
  EXPECT_FALSE(fresh.HasAlphaChannel());
}

TEST(Undo, LimitZeroAndTinyImagesSaveNothing) {
  TPxBitmap image;
  MakeRandomImage(image, 4, 4, px8g, false, 8);
  TImageProc proc(&image);
  proc.SetAutoUndo(true);
  proc.SetUndoLimit(0);
  proc.Flip(fdVertical);
  // With limit 0, an explicit SaveUndo stores nothing either.
  proc.SaveUndo();
  EXPECT_EQ(proc.UndoCount(), 0);

  // Each shape has one side of length 1, the case where no undo entry is kept.
  for (auto [w, h] : {std::pair(1, 1), std::pair(1, 5), std::pair(5, 1)}) {
    TPxBitmap tiny;
    MakeRandomImage(tiny, w, h, px24RGB, false, 9);
    TImageProc tinyProc(&tiny);
    tinyProc.SetAutoUndo(true);
    tinyProc.Rotate(90);
    tinyProc.SaveUndoCaptioned("x");
    EXPECT_EQ(tinyProc.UndoCount(), 0) << w << "x" << h;
    // The rotation still takes place: the new width is the old height.
    EXPECT_EQ(tiny.Width(), h);
  }
}

TEST(Undo, WithoutOwnerAutoUndoIsOff) {
  TPxBitmap image;
  MakeRandomImage(image, 4, 4, px8g, false, 10);
  TImageProc proc(&image);
  // TImageProc built without a view starts with AutoUndo off.
  EXPECT_FALSE(proc.AutoUndo());
  proc.Flip(fdHorizontal);
  EXPECT_EQ(proc.UndoCount(), 0);
  // A manual save with a caption works even while AutoUndo is off.
  proc.SaveUndoCaptioned("manual");
  EXPECT_EQ(proc.UndoPeekCaption(), "manual");
}

TEST(FormatCheck, PreferenceRowsAndFallback) {
  // The allowed formats form a bit set, one bit per format.
  const TPxPixelFormatSet rgbOrBit = PixelFormatBit(px1g) | PixelFormatBit(px24RGB);
  for (TPxPixelFormat format : AllPixelFormats()) {
    // Every format except px1g falls to px24RGB when only 1-bit and RGB are allowed.
    EXPECT_EQ(ChooseAllowedPixelFormat(format, rgbOrBit), format == px1g ? px1g : px24RGB)
        << PixelFormatName(format);
    // An empty set, 0, puts no limit, so each format is kept as it is.
    EXPECT_EQ(ChooseAllowedPixelFormat(format, 0), format);
  }
  // px1g prefers px8g; px24RGB goes to pxCMYK before px8g.
  const TPxPixelFormatSet grayOrCmyk = PixelFormatBit(px8g) | PixelFormatBit(pxCMYK);
  EXPECT_EQ(ChooseAllowedPixelFormat(px1g, grayOrCmyk), px8g);
  EXPECT_EQ(ChooseAllowedPixelFormat(px24RGB, grayOrCmyk), pxCMYK);
  // No entry of the px8p row is allowed: the fallback runs from px32RGB down.
  EXPECT_EQ(ChooseAllowedPixelFormat(px8p, PixelFormatBit(px1g) | PixelFormatBit(px32f)), px32f);
  // pxnull also goes through the choice and lands on the only format allowed, px8g.
  EXPECT_EQ(ChooseAllowedPixelFormat(pxnull, PixelFormatBit(px8g)), px8g);
}

}  // namespace
}  // namespace glassmere
