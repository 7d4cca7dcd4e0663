// The JPEG reader's and writer's own rules, on small images made here, and
// the metadata round trip through the I/O component.
#include <cmath>
#include <cstring>

#include "codecs/jpeg/jpeg_metadata.h"
#include "io/image_io.h"
#include "jpeg_test_util.h"

namespace glassmere {
namespace {

using namespace jpeg_test;

std::vector<uint8_t> Encode(const TPxBitmap& image, void (*setup)(TIOParamsVals&) = nullptr) {
  TIOParamsVals params;
  params.fDpiX = params.fDpiY = 72;
  if (setup != nullptr) setup(params);
  std::vector<uint8_t> out;
  EXPECT_TRUE(WriteJpegBytes(image, params, out));
  return out;
}

// Offsets of every marker segment before the scan: code and payload start.
std::vector<std::pair<uint8_t, size_t>> Segments(const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<uint8_t, size_t>> list;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const uint8_t code = jpeg[pos + 1];
    list.emplace_back(code, pos + 4);
    if (code == 0xDA) break;
    pos += 2 + size_t((jpeg[pos + 2] << 8) | jpeg[pos + 3]);
  }
  return list;
}

// Encodes a 96 x 64 image with default options, stores it in a scratch folder, and checks Pillow's
// reading of the file: its header facts, its luminance table and its pixels.
TEST(JpegWriter, DefaultsGiveBaselineYCbCr420Quality80WithTheRecordsDpi) {
  GLASSMERE_REQUIRE_PILLOW();
  const TPxBitmap image = MakePhotoLike(96, 64);
  const auto data = Encode(image);
  TScratch scratch;
  WriteFileBytes(scratch / "out.jpg", data);
  // Pillow prints three lines: the header summary, the sorted luminance quantization table, and
  // the decoded RGB bytes as hex.
  static const char* kScript = R"PY(
import sys
from PIL import Image, JpegImagePlugin
im = Image.open(sys.argv[1])
print(im.mode, im.format, int('progressive' in im.info), 'jfif' in im.info, im.info.get('dpi'),
      JpegImagePlugin.get_sampling(im))
print(' '.join(str(v) for v in sorted(im.quantization[0])))
print(im.convert('RGB').tobytes().hex())
)PY";
  int code = 0;
  std::istringstream lines(RunPython(kScript, {(scratch / "out.jpg").string()}, code));
  ASSERT_EQ(code, 0);
  std::string first, tables, hex;
  std::getline(lines, first);
  std::getline(lines, tables);
  std::getline(lines, hex);
  // The fields are mode RGB, format JPEG, not progressive, a JFIF segment present, 72 dpi in both
  // axes, and sampling code 2, which Pillow reports for 4:2:0.
  EXPECT_EQ(first, "RGB JPEG 0 True (72, 72) 2");
  // The standard luminance table scaled for quality 80 (factor 40 %).
  const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                              14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                              18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::vector<int> expected;
  // Each value is scaled by 40 %, rounded to nearest and clamped to 1..255; for example 16 gives
  // (640 + 50) / 100 = 6 and 121 gives 48.
  for (int v : kLuminance) expected.push_back(std::clamp((v * 40 + 50) / 100, 1, 255));
  // Both sides are sorted, so only the set of values is compared and the order the table is stored
  // in does not matter.
  std::sort(expected.begin(), expected.end());
  std::string expectedText;
  for (int v : expected) expectedText += (expectedText.empty() ? "" : " ") + std::to_string(v);
  EXPECT_EQ(tables, expectedText);
  // Pillow's pixels are within the usual JPEG error of the original.
  ASSERT_EQ(hex.size(), size_t(96 * 64 * 3 * 2));
  double total = 0;
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const TRGB o = image.Pixel24(x, y);
      const uint8_t want[3] = {o.r, o.g, o.b};
      for (int c = 0; c < 3; ++c) {
        // Samples are laid out row by row with R, G, B next to each other; pixel (1, 0) blue
        // starts at ((0 * 96 + 1) * 3 + 2) * 2 = 10.
        const int got = std::stoi(hex.substr(((size_t(y) * 96 + x) * 3 + c) * 2, 2), nullptr, 16);
        total += std::abs(got - want[c]);
        worst = std::max(worst, std::abs(got - want[c]));
      }
    }
  // Both a mean error and a worst error are checked: the average over all 18432 samples must stay
  // under 5, and no single sample may be off by 60 or more.
  EXPECT_LT(total / (96 * 64 * 3), 5.0);  // hard 16-pixel checks with 2 x 2 chroma
  EXPECT_LT(worst, 60);
}

TEST(JpegWriter, OptionsReachTheFile) {
  const TPxBitmap image = MakePhotoLike(40, 24);
  // Resolution 0 writes 300 dpi.
  auto data = Encode(image, [](TIOParamsVals& p) { p.fDpiX = 0, p.fDpiY = 0; });
  auto seg = Segments(data);
  // The first segment after the start-of-image marker must be the JFIF APP0.
  ASSERT_EQ(seg[0].first, 0xE0);
  // JFIF payload layout is a five-byte identifier, two version bytes, the unit byte at 7, then
  // big-endian X and Y densities at 8 and 10.
  const size_t jfif = seg[0].second;
  EXPECT_EQ(data[jfif + 7], 1);  // dots per inch
  EXPECT_EQ((data[jfif + 8] << 8) | data[jfif + 9], 300);
  EXPECT_EQ((data[jfif + 10] << 8) | data[jfif + 11], 300);

  // CMYK: four components with both the JFIF and the Adobe marker; it reads
  // back through the CMYK rule close to the original.
  data = Encode(image, [](TIOParamsVals& p) { p.fJPEG_ColorSpace = ioJPEG_CMYK; p.fJPEG_Quality = 95; });
  seg = Segments(data);
  int app0 = 0, app14 = 0;
  // Counts APP0 (0xE0) and APP14 (0xEE) segments; each must occur exactly once.
  for (auto [code, at] : seg) app0 += code == 0xE0, app14 += code == 0xEE;
  EXPECT_EQ(app0, 1);
  EXPECT_EQ(app14, 1);
  TPxBitmap back;
  TIOParamsVals params;
  ASSERT_FALSE(ReadJpegBytes(data, back, params).aborted);
  EXPECT_EQ(params.fJPEG_ColorSpace, ioJPEG_CMYK);
  EXPECT_EQ(params.fSamplesPerPixel, 4);
  EXPECT_LT(std::abs(back.Pixel24(20, 12).r - image.Pixel24(20, 12).r), 16);

  // An Adobe marker kept from a loaded file does not give a second one;
  // progressive and gray reach the file.
  data = Encode(image, [](TIOParamsVals& p) {
    p.fJPEG_ColorSpace = ioJPEG_GRAYLEV;
    p.fJPEG_Progressive = true;
    p.fJPEG_MarkerList.push_back(TIOMarker{0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}});
    p.fJPEG_MarkerList.push_back(TIOMarker{0xFE, {'h', 'i'}});
  });
  seg = Segments(data);
  app14 = 0;
  bool comment = false, progressiveFrame = false;
  // 0xC2 is the start-of-frame code for progressive DCT, so finding it shows the progressive
  // option reached the file.
  for (auto [code, at] : seg) app14 += code == 0xEE, comment |= code == 0xFE, progressiveFrame |= code == 0xC2;
  EXPECT_EQ(app14, 0);
  EXPECT_TRUE(comment);
  EXPECT_TRUE(progressiveFrame);
  TIOParamsVals grayParams;
  ASSERT_FALSE(ReadJpegBytes(data, back, grayParams).aborted);
  EXPECT_EQ(grayParams.fJPEG_ColorSpace, ioJPEG_GRAYLEV);
  EXPECT_TRUE(grayParams.fJPEG_Progressive);
}

TEST(JpegWriter, LeavesTheCallersImageAloneAndRefusesAnEmptyOne) {
  TPxBitmap palette(8, 8, px8p);
  for (int i = 0; i < 4; ++i) palette.SetPaletteColor(i, MakeTRGB(uint8_t(i * 60), 10, 200));
  // Every byte of row y holds palette index y % 4, so row 5 uses index 1, whose red is 60.
  for (int y = 0; y < 8; ++y) std::memset(palette.ScanLine(y), y % 4, size_t(palette.RowLen()));
  const auto data = Encode(palette);
  // The writer must not convert the caller's palette bitmap in place.
  EXPECT_EQ(palette.PixelFormat(), px8p);
  TPxBitmap back;
  TIOParamsVals params;
  ASSERT_FALSE(ReadJpegBytes(data, back, params).aborted);
  EXPECT_NEAR(back.Pixel24(3, 5).r, 60, 12);

  TPxBitmap empty;
  TIOParamsVals p;
  std::vector<uint8_t> out;
  // An empty bitmap is refused and nothing at all is written to the output.
  EXPECT_FALSE(WriteJpegBytes(empty, p, out));
  EXPECT_TRUE(out.empty());
}

// Every write to the stream reports zero bytes taken, so the writer has to notice the short write
// and set the aborting flag.
TEST(JpegWriter, ShortWriteAborts) {
  // A stream that takes nothing.
  class TFullStream : public TMemoryStream {
   public:
    int64_t Write(const void*, int64_t) override { return 0; }
  } stream;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteJPEGStream(stream, MakePhotoLike(300, 300), params, progress);
  EXPECT_TRUE(aborting);
}

TEST(JpegReader, StartSearchScaleAndDensity) {
  const TPxBitmap image = MakePhotoLike(1000, 600);
  const auto data = Encode(image);

  // With 20 bytes of 0x55 before it, the file is still found. With 200 bytes it is refused, and so
  // is empty input; the search for the start of the file is therefore bounded.
  std::vector<uint8_t> junk20(20 + data.size(), 0x55);
  std::copy(data.begin(), data.end(), junk20.begin() + 20);
  TPxBitmap b;
  TIOParamsVals p;
  EXPECT_FALSE(ReadJpegBytes(junk20, b, p).aborted);
  EXPECT_EQ(b.Width(), 1000);
  std::vector<uint8_t> junk200(200 + data.size(), 0x55);
  std::copy(data.begin(), data.end(), junk200.begin() + 200);
  TIOParamsVals p2;
  TPxBitmap b2;
  EXPECT_TRUE(ReadJpegBytes(junk200, b2, p2).aborted);
  EXPECT_EQ(ReadJpegBytes({}, b2, p2).aborted, true);

  TIOParamsVals half;
  half.fJPEG_Scale = ioJPEG_HALF;
  // Half scale turns 1000 x 600 into 500 x 300, reports the divisor 2, and keeps the stored width
  // in fOriginalWidth.
  ASSERT_FALSE(ReadJpegBytes(data, b, half).aborted);
  EXPECT_EQ(b.Width(), 500);
  EXPECT_EQ(b.Height(), 300);
  EXPECT_EQ(half.fJPEG_Scale_Used, 2);
  EXPECT_EQ(half.fOriginalWidth, 1000);
  // The expected divisor is 4. At 1/4 the image is 250 x 150, still at least the asked 200 x 100,
  // while 1/8 would give only 125 x 75.
  TIOParamsVals autoScale;
  autoScale.fJPEG_Scale = ioJPEG_AUTOCALC;
  autoScale.fWidth = 200;
  autoScale.fHeight = 100;
  ASSERT_FALSE(ReadJpegBytes(data, b, autoScale).aborted);
  EXPECT_EQ(autoScale.fJPEG_Scale_Used, 4);
  EXPECT_EQ(b.Width(), 250);

  // Density in dots per centimetre.
  auto cm = data;
  const size_t jfif = Segments(cm)[0].second;
  // Unit 2 means dots per centimetre; 118 dots/cm * 2.54 = 299.72, which the reader reports as
  // 299.
  cm[jfif + 7] = 2;
  cm[jfif + 8] = 0, cm[jfif + 9] = 118, cm[jfif + 10] = 0, cm[jfif + 11] = 118;
  TIOParamsVals pc;
  ReadJpegBytes(cm, b, pc, true);
  EXPECT_EQ(pc.fDpiX, 299);
  EXPECT_EQ(pc.fDpiY, 299);
  EXPECT_EQ(pc.fWidth, 1000);  // parameters only
}

TEST(JpegReader, AspectOnlyDensityFallsBackToExifAndMarkersAreKept) {
  const TPxBitmap image = MakePhotoLike(32, 16);
  TIOParamsVals exif;
  exif.fEXIF_XResolution = 72;
  exif.fEXIF_YResolution = 72;
  exif.fEXIF_ResolutionUnit = 2;
  exif.fEXIF_Make = "Maker";
  auto data = Encode(image, [](TIOParamsVals& p) {
    p.fEXIF_HasEXIFData = true;
    p.fEXIF_XResolution = p.fEXIF_YResolution = 72;
    p.fEXIF_ResolutionUnit = 2;
    p.fEXIF_Make = "Maker";
    RefreshJPEGMetadataMarkers(p);
  });
  const size_t jfif = Segments(data)[0].second;
  // Unit 0 with a 1:1 density gives only an aspect ratio, so the reader takes the dpi from the
  // EXIF resolution (72) instead.
  data[jfif + 7] = 0;
  data[jfif + 8] = 0, data[jfif + 9] = 1, data[jfif + 10] = 0, data[jfif + 11] = 1;
  TPxBitmap b;
  TIOParamsVals p;
  ASSERT_FALSE(ReadJpegBytes(data, b, p).aborted);
  EXPECT_EQ(p.fDpiX, 72);
  EXPECT_EQ(p.fDpiY, 72);
  EXPECT_EQ(p.fEXIF_Make, "Maker");
  ASSERT_EQ(p.fJPEG_MarkerList.size(), 1u);  // the APP1 block, not the JFIF APP0
  EXPECT_EQ(p.fJPEG_MarkerList[0].Marker, 0xE1);
  EXPECT_EQ(p.fJPEG_ColorSpace, ioJPEG_YCbCr);
  EXPECT_EQ(p.fSamplesPerPixel, 3);
}

TEST(JpegReader, NativeGrayTruncationAndRowLimit) {
  const TPxBitmap image = MakePhotoLike(64, 64);
  const auto gray = Encode(image, [](TIOParamsVals& p) { p.fJPEG_ColorSpace = ioJPEG_GRAYLEV; });
  TPxBitmap b;
  TIOParamsVals p;
  // With the native option a gray file stays 8-bit gray. Without it, the file is expanded to
  // 24-bit RGB with three equal channels.
  p.IsNativePixelFormat = true;
  ASSERT_FALSE(ReadJpegBytes(gray, b, p).aborted);
  EXPECT_EQ(b.PixelFormat(), px8g);
  TIOParamsVals q;
  ASSERT_FALSE(ReadJpegBytes(gray, b, q).aborted);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  const TRGB px = b.Pixel24(10, 40);
  EXPECT_TRUE(px.r == px.g && px.g == px.b);

  // A file cut in its scan is completed by the fake end of image: all rows
  // arrive, a warning is counted.
  const auto colour = Encode(image);
  // Keeps the first two thirds of the encoded bytes, which cuts the file inside its scan data.
  std::vector<uint8_t> cut(colour.begin(), colour.begin() + long(colour.size() * 2 / 3));
  TIOParamsVals pc;
  const TReadResult r = ReadJpegBytes(cut, b, pc);
  EXPECT_EQ(r.rows, 64);
  EXPECT_GT(pc.fJPEG_WarningTot, 0);

  // A row limit below the image height: exactly the rows asked for are read,
  // and that is no failure (Aborting stays false).
  TMemoryStream stream(colour);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIOParamsVals pm;
  TPxBitmap partial;
  TJPEGReadOptions options;
  // The stream is read directly with a row limit, and the returned row count must equal that
  // limit.
  options.MaxRows = 10;
  EXPECT_EQ(ReadJPEGStream(stream, nullptr, partial, options, progress, pm), 10);
  EXPECT_FALSE(aborting);
}

TEST(JpegMemory, HelpersRoundTrip) {
  const TPxBitmap image = MakePhotoLike(50, 30);
  std::vector<uint8_t> data;
  ASSERT_TRUE(EncodeJPEGToMemory(image, 90, data));
  TPxBitmap back;
  ASSERT_TRUE(DecodeJPEGFromMemory(data, back));
  EXPECT_EQ(back.Width(), 50);
  EXPECT_EQ(back.Height(), 30);
  // Three bytes that are not a JPEG must make the decode helper report failure.
  EXPECT_FALSE(DecodeJPEGFromMemory(std::vector<uint8_t>{1, 2, 3}, back));
}

// Load, save and load again through the I/O component keeps the EXIF, IPTC
// and XMP blocks and the ICC profile.
TEST(JpegRoundTrip, MetadataSurvivesLoadSaveLoad) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus());
  const char* files[] = {"pillow/Tests/images/iptc.jpg", "pillow/Tests/images/xmp_test.jpg",
                         "pillow/Tests/images/icc_profile_big.jpg", "pillow/Tests/images/ultrahdr.jpg",
                         "pillow/Tests/images/flower.jpg"};
  int exif = 0, iptc = 0, xmp = 0, icc = 0;
  TScratch scratch;
  for (const char* name : files) {
    const auto path = CorpusDir() / name;
    // Files missing from the corpus are skipped, so the counts checked at the end cover only the
    // files that are present.
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(path);
    const TIOParamsVals& first = io.Params();
    // The values are copied out because `first` refers to io's own parameter record, which the
    // save and later calls work on.
    const auto firstIPTC = first.fIPTC_Info;
    const auto firstXMP = first.fXMP_Info;
    const auto firstICC = first.fInputICC;
    const bool hadExif = first.fEXIF_HasEXIFData;
    const std::string make = first.fEXIF_Make, date = first.fEXIF_DateTime;
    const double exposure = first.fEXIF_ExposureTime, lat = first.fEXIF_GPSLatitudeSeconds;
    const bool hadThumb = first.fEXIF_Bitmap != nullptr;
    const auto out = scratch / "again.jpg";
    io.SaveToFile(out);
    ASSERT_FALSE(io.fAborting);

    TPxBitmap bitmap2;
    TImageIO io2(&bitmap2);
    io2.LoadFromFile(out);
    ASSERT_FALSE(io2.fAborting);
    const TIOParamsVals& second = io2.Params();
    EXPECT_EQ(bitmap2.Width(), bitmap.Width());
    EXPECT_EQ(second.fIPTC_Info, firstIPTC);
    EXPECT_EQ(second.fXMP_Info, firstXMP);
    EXPECT_EQ(second.fInputICC, firstICC);
    EXPECT_EQ(second.fEXIF_HasEXIFData, hadExif);
    EXPECT_EQ(second.fEXIF_Make, make);
    EXPECT_EQ(second.fEXIF_DateTime, date);
    EXPECT_NEAR(second.fEXIF_ExposureTime, exposure, 1e-9);
    EXPECT_NEAR(second.fEXIF_GPSLatitudeSeconds, lat, 1e-9);
    EXPECT_EQ(second.fEXIF_Bitmap != nullptr, hadThumb);
    // Tallies how many files carried each kind of metadata; the minimums at the end make sure each
    // kind was actually exercised.
    exif += hadExif, iptc += !firstIPTC.empty(), xmp += !firstXMP.empty(), icc += !firstICC.empty();

    // An independent reader sees the same ICC profile and EXIF make.
    if (test_support::OracleAvailable(test_support::MissingPillow())) {
      int code = 0;
      const std::string got = RunPython(R"PY(
import sys, hashlib
from PIL import Image
im = Image.open(sys.argv[1])
print(len(im.info.get('icc_profile') or b''), im.getexif().get(271, ''))
)PY", {out.string()}, code);
      EXPECT_EQ(got, std::to_string(firstICC.size()) + " " + make + "\n");
    }
  }
  std::printf("round trip: %d with EXIF, %d with IPTC, %d with XMP, %d with ICC\n", exif, iptc, xmp, icc);
  EXPECT_GE(exif, 2);
  EXPECT_GE(iptc, 1);
  EXPECT_GE(xmp, 1);
  EXPECT_GE(icc, 1);
}

}  // namespace
}  // namespace glassmere
