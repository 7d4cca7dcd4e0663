// TPxBaseBitmap's interface (Access, the abstract slots, copying from another
// storage) and TPxBitmap's creation from a file name with a parameter record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "io/image_io.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

// A storage of its own: a 24-bit surface with top-down rows and no palette,
// as a drawing surface would be.
class TSurface24 final : public TPxBaseBitmap {
 public:
  uint8_t* ScanLine(int row) override { return rows_.data() + size_t(row) * size_t(RowLen()); }
  const uint8_t* ScanLine(int row) const override { return rows_.data() + size_t(row) * size_t(RowLen()); }
  int BitCount() const override { return 24; }
  int Height() const override { return height_; }
  int Width() const override { return width_; }
  TPxPixelFormat PixelFormat() const override { return px24RGB; }
  int RowLen() const override { return (width_ * 3 + 3) / 4 * 4; }
  TRGB* PaletteBuffer() override { return nullptr; }
  const TRGB* PaletteBuffer() const override { return nullptr; }
  TRGB PaletteColor(int) const override { return TRGB{}; }
  void SetPaletteColor(int, TRGB) override {}
  int PaletteLength() const override { return 0; }
  bool Allocate(int width, int height, TPxPixelFormat format) override {
    if (format != px24RGB || width <= 0 || height <= 0) return false;
    width_ = width;
    height_ = height;
    rows_.assign(size_t(RowLen()) * size_t(height), 0);
    return true;
  }
  void Assign(const TPxBaseBitmap& source) override {
    if (!Allocate(source.Width(), source.Height(), source.PixelFormat())) return;
    for (int y = 0; y < height_; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), size_t(width_) * 3);
  }
  void CopyPaletteTo(TPxBaseBitmap&) const override {}

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rows_;
};

TEST(BaseBitmap, AccessIsReadAndWriteUnlessSet) {
  TPxBitmap bitmap(2, 2, px8g);
  EXPECT_EQ(bitmap.Access(), pxdRead | pxdWrite);
  bitmap.SetAccess(pxdRead);
  EXPECT_EQ(bitmap.Access(), pxdRead);
  EXPECT_EQ(bitmap.Pixel8(0, 0), bitmap.ScanLine(0)[0]);  // memory storage reads as before
}

// Both storages are used through the base only; copies cross in both ways.
TEST(BaseBitmap, CopiesCrossBetweenStorages) {
  TSurface24 surface;
  TPxBaseBitmap& base = surface;
  ASSERT_TRUE(base.Allocate(5, 3, px24RGB));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t px[3] = {uint8_t(x * 40), uint8_t(y * 80), 7};
      std::memcpy(base.ScanLine(y) + x * 3, px, 3);
    }
  TPxBitmap bitmap(2, 2, px8p);
  bitmap.AlphaChannel();
  TPxBaseBitmap& target = bitmap;
  target.Assign(base);
  ASSERT_EQ(bitmap.Width(), 5);
  ASSERT_EQ(bitmap.Height(), 3);
  ASSERT_EQ(bitmap.PixelFormat(), px24RGB);
  EXPECT_FALSE(bitmap.HasAlphaChannel()) << "the other storage has no alpha channel";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Pixel24(x, y), MakeTRGB(7, uint8_t(y * 80), uint8_t(x * 40)));

  TSurface24 back;
  back.Assign(bitmap);
  EXPECT_EQ(std::memcmp(back.ScanLine(2), surface.ScanLine(2), 15), 0);

  // A palette crosses through the slots as well.
  TPxBitmap palette(1, 1, px8p);
  palette.SetPaletteColor(3, MakeTRGB(1, 2, 3));
  TPxBitmap other;
  static_cast<const TPxBaseBitmap&>(palette).CopyPaletteTo(static_cast<TPxBaseBitmap&>(other));
  EXPECT_EQ(other.PaletteColor(3), MakeTRGB(1, 2, 3));
}

// TPxBitmap(file name, parameters): the record's read options are used (the
// frame index) and it receives the file's parameters. The file is a
// two-frame GIF written by Pillow.
TEST(BitmapFromFile, ReadsWithTheParameterRecord) {
  GLASSMERE_REQUIRE_PILLOW();
  InitializeImageIO();
  const fs::path file = fs::temp_directory_path() / ("glassmere_frames_" + std::to_string(::getpid()) + ".gif");
  int code = 0;
  test_support::RunCommand(std::string(GLASSMERE_PYTHON) +
                               " -c \"import sys; from PIL import Image; "
                               "a = Image.new('RGB', (6, 4), (200, 0, 0)); b = Image.new('RGB', (6, 4), (0, 0, 230)); "
                               "a.save(sys.argv[1], save_all=True, append_images=[b], duration=10)\" " +
                               file.string(),
                           code);
  ASSERT_EQ(code, 0);

  TIOParamsVals params;
  params.fGIF_ImageIndex = 1;
  const TPxBitmap second(file, &params);
  ASSERT_EQ(second.Width(), 6);
  EXPECT_EQ(second.GetPixelRGB(3, 2), MakeTRGB(0, 0, 230));
  EXPECT_EQ(params.fImageCount, 2);
  EXPECT_EQ(params.fGIF_ImageIndex, 1);

  const TPxBitmap first(file, nullptr);
  EXPECT_EQ(first.GetPixelRGB(0, 0), MakeTRGB(200, 0, 0));

  TPxBitmap reread;
  EXPECT_TRUE(reread.Read(file));
  // A file that cannot be opened raises the I/O component's error.
  EXPECT_ANY_THROW(reread.Read(file.string() + ".missing.png"));
  fs::remove(file);
}

}  // namespace
}  // namespace glassmere
