// The decode limit: an image beyond the component's area limit is refused
// before its pixels are allocated, with the "too large" reason naming the
// limit; raising the limit lets the same file load.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "io/image_io.h"
#include "support/run_command.h"
#include "support/file_bytes.h"

namespace glassmere {
namespace {

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  AppendBE32(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  AppendBE32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A white 1-bit PNG of width x height: tiny on disk however large it
// declares itself, as a decompression bomb is.
std::vector<uint8_t> WhiteBilevelPNG(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  AppendBE32(ihdr, width);
  AppendBE32(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // depth 1, gray, deflate, filter 0, no interlace
  AppendChunk(png, "IHDR", ihdr);
  const size_t rowBytes = 1 + (width + 7) / 8;
  std::vector<uint8_t> raw(rowBytes * height, 0xFF);
  for (size_t y = 0; y < height; ++y) raw[y * rowBytes] = 0;  // filter type none
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9), Z_OK);
  packed.resize(packedSize);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});
  return png;
}

TEST(DecodeLimits, AnImageAboveTheAreaLimitIsRefusedAsTooLargeAndLoadsWhenRaised) {
  const std::vector<uint8_t> png = WhiteBilevelPNG(3000, 2000);
  TPxBitmap image;
  TImageIO io(&image);
  io.fDecodeLimits.MaxPixels = 5'999'999;
  TMemoryStream refused(png);
  io.LoadFromStreamPNG(refused);
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(io.Failure().Status, iosTooLarge);
  EXPECT_NE(io.Failure().Message.find("3000 x 2000"), std::string::npos) << io.Failure().Message;
  EXPECT_NE(io.Failure().Message.find("5999999"), std::string::npos) << io.Failure().Message;
  EXPECT_NE(io.Failure().Message.find("--max-pixels"), std::string::npos) << io.Failure().Message;
  EXPECT_TRUE(image.IsEmpty()) << "nothing was allocated for the refused image";

  io.fDecodeLimits.MaxPixels = 6'000'000;
  TMemoryStream accepted(png);
  io.LoadFromStreamPNG(accepted);
  EXPECT_FALSE(io.fAborting) << io.Failure().Message;
  EXPECT_EQ(io.Failure().Status, iosOK);
  ASSERT_EQ(image.Width(), 3000);
  EXPECT_EQ(image.Height(), 2000);
  EXPECT_EQ(image.GetPixelRGB(2999, 1999).r, 255);
}

TEST(DecodeLimits, TheDefaultRefusesAGigapixelAndAllowsTwoHundredFiftySixMegapixels) {
  EXPECT_EQ(TDecodeLimits{}.MaxPixels, uint64_t(256) << 20);
  // Outside a load nothing is limited: image operations may build what they need.
  TPxBitmap outside;
  EXPECT_TRUE(outside.Allocate(17000, 17000, px1g));
}

TEST(DecodeLimits, TheCommandLineRefusesABombAndDecodesItWithTheLimitRaised) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("glassmere-limits-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::WriteFileBytes(dir / "bomb.png", WhiteBilevelPNG(20000, 15000));  // 300 megapixels
  int status = 0;
  const std::string cli = test_support::Quote(GLASSMERE_CLI);
  const std::string refused =
      test_support::RunCommand(cli + " info " + test_support::Quote((dir / "bomb.png").string()) + " 2>&1", status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(refused.find("cannot read (too large): 20000 x 15000 pixels (300000000) is above the limit of 268435456"),
            std::string::npos)
      << refused;
  const std::string raised = test_support::RunCommand(
      cli + " info --max-pixels 300000000 " + test_support::Quote((dir / "bomb.png").string()) + " 2>&1", status);
  EXPECT_EQ(status, 0) << raised;
  EXPECT_NE(raised.find("WIDTH=20000"), std::string::npos) << raised;
  test_support::RunCommand(cli + " info --max-pixels many x.png 2>/dev/null", status);
  EXPECT_EQ(status, 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere
