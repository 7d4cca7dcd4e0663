// Conformance over the sample JPEGs: pixels against Pillow (the same libjpeg
// underneath, so baseline and progressive files must match exactly), CMYK
// through the CMYK rule, the orientation set, EXIF fields against Pillow's
// getexif(), and no crash on the broken files.
#include <algorithm>
#include <cmath>
#include <map>

#include "jpeg_test_util.h"

namespace glassmere {
namespace {

using namespace jpeg_test;

// Collects files from four corpus folders, searched recursively, matching the extensions
// case-insensitively. The list is sorted so the parameterised cases keep a stable order.
std::vector<std::filesystem::path> CorpusJpegs() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"libjpeg-turbo", "pillow", "wuffs", "exif-orientation"}) {
    const auto dir = CorpusDir() / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class JpegFile : public ::testing::TestWithParam<std::filesystem::path> {};

// Pixels against Pillow (the same libjpeg underneath, so baseline and
// progressive files must match exactly); CMYK through the CMYK rule.
TEST_P(JpegFile, PixelsMatchPillow) {
  const auto& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const test_support::TReference ref = test_support::PillowReferenceAmong(CorpusJpegs(), file, "#raw");
  TPxBitmap bitmap;
  TIOParamsVals params;
  // The read comes before any check of the reference, so even files Pillow rejects are decoded and
  // a crash shows on every file.
  const TReadResult r = ReadJpegBytes(ReadFileBytes(file), bitmap, params);  // must not crash in any case
  if (!ref.ok) return;  // Pillow cannot read it: no crash is all we ask
  const std::string& mode = ref.mode;
  if (mode != "RGB" && mode != "L" && mode != "CMYK") return;  // other modes are not compared
  ASSERT_FALSE(r.aborted) << "failed to load: " << r.reason;
  const int width = ref.image.width, height = ref.image.height;
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  // Every compared file must arrive as 24-bit RGB, whatever its stored colour space.
  ASSERT_EQ(bitmap.PixelFormat(), px24RGB);
  const auto& raw = ref.raw;
  // The channel count of Pillow's raw buffer follows its mode: 1 for L, 3 for RGB, 4 for CMYK.
  const int channels = mode == "L" ? 1 : mode == "RGB" ? 3 : 4;
  ASSERT_EQ(raw.size(), size_t(width) * height * channels);
  // Alpha is preset to 255 for the whole buffer; only RGB is filled below.
  test_support::TRGBAImage expectedImage{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = raw.data() + (size_t(y) * width + x) * channels;
      TRGB expected;
      if (channels == 1) {
        expected = MakeTRGB(p[0], p[0], p[0]);
      } else if (channels == 3) {
        expected = MakeTRGB(p[0], p[1], p[2]);
      } else {
        // Pillow gives ink amounts; the stored bytes are 255 - ink.
        expected = CMYKToRGB(uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]), uint8_t(255 - p[3]));
      }
      uint8_t* e = &expectedImage.rgba[(size_t(y) * width + x) * 4];
      e[0] = expected.r, e[1] = expected.g, e[2] = expected.b;
    }
  }
  const test_support::TRGBAImage ours = test_support::ToRGBA(bitmap);
  const test_support::TCompare c = test_support::Compare(ours, expectedImage, false);
  EXPECT_TRUE(c.Equal()) << mode << ": " << test_support::Describe(c) << "; "
                         << test_support::KeepMismatch("jpeg", file, ours, expectedImage);
  // The reported samples per pixel must equal Pillow's channel count, so CMYK files report 4.
  EXPECT_EQ(params.fSamplesPerPixel, channels);
}

INSTANTIATE_TEST_SUITE_P(Corpus, JpegFile, ::testing::ValuesIn(test_support::CorpusCases(CorpusJpegs())),
                         test_support::FileCaseName);

// More than 80 files are compared with Pillow (RGB, gray or CMYK ones that
// Pillow reads).
TEST(JpegCorpus, EnoughFilesAreCompared) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus());
  GLASSMERE_REQUIRE_PILLOW();
  const auto files = CorpusJpegs();
  int compared = 0;
  for (const auto& file : files) {
    const test_support::TReference ref = test_support::PillowReferenceAmong(files, file, "#raw");
    // A file counts only under the same filter PixelsMatchPillow uses: Pillow reads it and its
    // mode is RGB, L or CMYK.
    compared += ref.ok && (ref.mode == "RGB" || ref.mode == "L" || ref.mode == "CMYK");
  }
  EXPECT_GT(compared, 80);
}

// Each Landscape_n / Portrait_n turned upright must look like its _0 file.
TEST(JpegCorpus, OrientationSetTurnsUpright) {
  const auto dir = CorpusDir() / "exif-orientation";
  GLASSMERE_REQUIRE(test_support::MissingCorpus("exif-orientation"));
  int turned = 0;
  for (const char* kind : {"Landscape", "Portrait"}) {
    TPxBitmap reference;
    TIOParamsVals refParams;
    // The _0 file of each kind is the upright reference for its eight variants.
    ASSERT_FALSE(ReadJpegBytes(ReadFileBytes(dir / (std::string(kind) + "_0.jpg")), reference, refParams).aborted);
    for (int n = 1; n <= 8; ++n) {
      const auto file = dir / (std::string(kind) + "_" + std::to_string(n) + ".jpg");
      TPxBitmap bitmap;
      TIOParamsVals params;
      params.fJPEG_EnableAdjustOrientation = true;
      ASSERT_FALSE(ReadJpegBytes(ReadFileBytes(file), bitmap, params).aborted) << file;
      // With adjustment on, the reader reports orientation 1 and the size of the reference image.
      EXPECT_EQ(params.fEXIF_Orientation, 1) << file;
      ASSERT_EQ(bitmap.Width(), reference.Width()) << file;
      ASSERT_EQ(bitmap.Height(), reference.Height()) << file;
      EXPECT_EQ(params.fWidth, bitmap.Width());
      // The files were encoded separately: compare on average.
      double total = 0;
      // Samples every third pixel in both directions. The divisor below counts those points with
      // rounding up, e.g. 100 x 60 gives 34 * 20 * 3 = 2040 values.
      for (int y = 0; y < bitmap.Height(); y += 3)
        for (int x = 0; x < bitmap.Width(); x += 3) {
          const TRGB a = bitmap.Pixel24(x, y), b = reference.Pixel24(x, y);
          total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
      const double samples = double((bitmap.Height() + 2) / 3) * ((bitmap.Width() + 2) / 3) * 3;
      EXPECT_LT(total / samples, 6.0) << file;
      ++turned;

      // Without the option the stored orientation is kept and the image stays as stored.
      TPxBitmap raw;
      TIOParamsVals rawParams;
      ReadJpegBytes(ReadFileBytes(file), raw, rawParams);
      // Without the option, the stored orientation n is reported unchanged.
      EXPECT_EQ(rawParams.fEXIF_Orientation, n) << file;
    }
  }
  // Two kinds times eight orientations gives 16 turned files.
  EXPECT_EQ(turned, 16);
}

// EXIF fields of the sample files with EXIF data against Pillow's getexif().
TEST(JpegCorpus, ExifFieldsMatchPillow) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus());
  GLASSMERE_REQUIRE_PILLOW();
  // For each path the script prints '-' when Pillow fails or finds no EXIF. Otherwise it prints 17
  // tab-separated fields: Make (271), Model (272), DateTime (306), DateTimeOriginal (36867 in IFD
  // 0x8769), Orientation (274), X and Y resolution (282, 283), ExposureTime (33434), FNumber
  // (33437), the latitude reference, the latitude and longitude triples from the GPS IFD (0x8825),
  // and the ISO rating (34855). Values that cannot become numbers are printed as -12345.
  static const char* kScript = R"PY(
import sys
from PIL import Image
def num(v):
    try:
        return float(v)
    except Exception:
        return -12345
for path in sys.argv[1:]:
    try:
        ex = Image.open(path).getexif()
    except Exception:
        print('-'); continue
    if len(ex) == 0:
        print('-'); continue
    sub = ex.get_ifd(0x8769)
    gps = ex.get_ifd(0x8825)
    def s(v):
        return (v if isinstance(v, str) else '').replace('\t', ' ').replace('\n', ' ').rstrip('\x00').split('\x00')[0]
    def triple(v):
        if v is None:
            return [0, 0, 0]
        if isinstance(v, tuple):
            return ([num(x) for x in v] + [0, 0, 0])[:3]
        return [num(v), 0, 0]
    latv = triple(gps.get(2))
    lonv = triple(gps.get(4))
    iso = sub.get(34855, 0)
    iso = iso[0] if isinstance(iso, tuple) else iso
    fields = [s(ex.get(271)), s(ex.get(272)), s(ex.get(306)), s(sub.get(36867)),
              str(ex.get(274, 1)), str(num(ex.get(282, 0))), str(num(ex.get(283, 0))),
              str(num(sub.get(33434, -1))), str(num(sub.get(33437, -1))),
              s(gps.get(1)), str(latv[0]), str(latv[1]), str(latv[2]), str(lonv[0]), str(lonv[1]), str(lonv[2]),
              str(iso)]
    print('\t'.join(fields))
)PY";
  std::vector<std::string> files;
  for (const char* name : {"pillow/Tests/images/exif_gps.jpg", "pillow/Tests/images/flower.jpg",
                           "pillow/Tests/images/flower2.jpg", "pillow/Tests/images/exif-200dpcm.jpg",
                           "pillow/Tests/images/exif-72dpi-int.jpg", "pillow/Tests/images/ultrahdr.jpg",
                           "pillow/Tests/images/exif-ifd-offset.jpg", "pillow/Tests/images/hopper_orientation_6.jpg",
                           "pillow/Tests/images/xmp_test.jpg", "pillow/Tests/images/broken_exif_dpi.jpg",
                           "pillow/Tests/images/iptc.jpg",
                           "pillow/Tests/images/empty_gps_ifd.jpg", "exif-orientation/Landscape_5.jpg"})
    if (std::filesystem::exists(CorpusDir() / name)) files.push_back((CorpusDir() / name).string());
  int code = 0;
  std::istringstream lines(RunPython(kScript, files, code));
  ASSERT_EQ(code, 0);
  int withExif = 0, withGps = 0, withExposure = 0;
  for (const auto& file : files) {
    std::string line;
    // The script prints one line per file, in the order given, so lines and files pair up one to
    // one.
    ASSERT_TRUE(std::getline(lines, line));
    TPxBitmap bitmap;
    TIOParamsVals p;
    // Only the parameters are read (preview mode); the read is done even for files Pillow marks
    // '-'.
    ReadJpegBytes(ReadFileBytes(file), bitmap, p, true);
    if (line == "-") continue;
    std::vector<std::string> f;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) f.push_back(cell);
    // Pads to 17 cells, because splitting drops a trailing empty cell, so the indexing below never
    // runs past the end.
    f.resize(17);
    SCOPED_TRACE(file);
    ++withExif;
    EXPECT_TRUE(p.fEXIF_HasEXIFData);
    EXPECT_EQ(p.fEXIF_Make, f[0]);
    EXPECT_EQ(p.fEXIF_Model, f[1]);
    EXPECT_EQ(p.fEXIF_DateTime, f[2]);
    EXPECT_EQ(p.fEXIF_DateTimeOriginal, f[3]);
    EXPECT_EQ(p.fEXIF_Orientation, std::stoi(f[4]));
    // A resolution Pillow cannot turn into a number (a broken field) is not compared.
    if (std::stod(f[5]) != -12345) {
      EXPECT_NEAR(p.fEXIF_XResolution, std::stod(f[5]), 1e-6);
    }
    if (std::stod(f[6]) != -12345) {
      EXPECT_NEAR(p.fEXIF_YResolution, std::stod(f[6]), 1e-6);
    }
    if (std::stod(f[7]) != -12345) {
      EXPECT_NEAR(p.fEXIF_ExposureTime, std::stod(f[7]), 1e-9);
    }
    if (std::stod(f[8]) != -12345) {
      EXPECT_NEAR(p.fEXIF_FNumber, std::stod(f[8]), 1e-9);
    }
    if (p.fEXIF_ExposureTime > 0) ++withExposure;
    EXPECT_EQ(p.fEXIF_GPSLatitudeRef, f[9]);
    EXPECT_NEAR(p.fEXIF_GPSLatitudeDegrees, std::stod(f[10]), 1e-6);
    EXPECT_NEAR(p.fEXIF_GPSLatitudeMinutes, std::stod(f[11]), 1e-6);
    EXPECT_NEAR(p.fEXIF_GPSLatitudeSeconds, std::stod(f[12]), 1e-6);
    EXPECT_NEAR(p.fEXIF_GPSLongitudeDegrees, std::stod(f[13]), 1e-6);
    EXPECT_NEAR(p.fEXIF_GPSLongitudeMinutes, std::stod(f[14]), 1e-6);
    EXPECT_NEAR(p.fEXIF_GPSLongitudeSeconds, std::stod(f[15]), 1e-6);
    EXPECT_EQ(p.fEXIF_ISOSpeedRatings[0], std::stoi(f[16]));
    // A file counts as having GPS when Pillow reports a latitude reference.
    if (!f[9].empty()) ++withGps;
  }
  std::printf("EXIF compared with Pillow: %d files with EXIF, %d with exposure data, %d with GPS\n", withExif,
              withExposure, withGps);
  EXPECT_GE(withExif, 6);
  EXPECT_GE(withGps, 1);
  EXPECT_GE(withExposure, 1);
}

}  // namespace
}  // namespace glassmere
