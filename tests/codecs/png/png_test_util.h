// Helpers of the PNG tests: running Pillow as an independent reader, scratch
// files, and reading a decoded image as RGBA.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/px_bitmap.h"
#include "support/oracle.h"
#include "support/file_bytes.h"
#include "support/run_command.h"

namespace glassmere::png_test {
using test_support::ReadFileBytes;
using test_support::RunCommand;
using test_support::Quote;

inline std::filesystem::path CorpusDir() { return std::filesystem::path(GLASSMERE_CORPUS_DIR); }


// The command-line program, empty when it is not built.
inline std::string CliPath() {
#ifdef GLASSMERE_CLI
  return GLASSMERE_CLI;
#else
  return {};
#endif
}

// A fresh scratch folder per test, removed afterwards.
class TScratch {
 public:
  TScratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("glassmere_png_" + name + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// What Pillow makes of a PNG: its mode, size, a few info entries, and every
// pixel as RGBA (16-bit gray reduced to its high byte, as our rules do).
struct TPillowImage {
  bool ok = false;
  std::string mode;
  int width = 0, height = 0;
  bool interlaced = false;
  int paletteEntries = 0;
  std::string text;  // "key=value;" for each text chunk
  std::vector<uint8_t> rgba;
};

inline TPillowImage ReadWithPillow(const std::filesystem::path& file) {
  static const char* kScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
mode = im.mode
if mode.startswith('I'):
    px = [v >> 8 for v in im.getdata()]
    rgba = bytes(b for v in px for b in (v, v, v, 255))
else:
    rgba = im.convert('RGBA').tobytes()
pal = len(im.getpalette()) // 3 if mode == 'P' and im.getpalette() else 0
text = ''.join('%s=%s;' % (k, v) for k, v in getattr(im, 'text', {}).items())
print(mode, im.size[0], im.size[1], 1 if im.info.get('interlace') else 0, pal)
print(text)
print(rgba.hex())
)PY";
  TPillowImage result;
  int code = 0;
  const std::string out =
      RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(kScript) + " " + Quote(file.string()) + " 2>/dev/null", code);
  if (code != 0) return result;
  std::istringstream lines(out);
  std::string first, text, hex;
  std::getline(lines, first);
  std::getline(lines, text);
  std::getline(lines, hex);
  std::istringstream head(first);
  int interlaced = 0;
  head >> result.mode >> result.width >> result.height >> interlaced >> result.paletteEntries;
  result.interlaced = interlaced != 0;
  result.text = text;
  // Python's bytes.hex() writes lower-case digits. Images of megabytes
  // pass here, so no substring per byte.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  result.rgba.resize(hex.size() / 2);
  for (size_t i = 0; i < result.rgba.size(); ++i) result.rgba[i] = uint8_t(digit(hex[i * 2]) << 4 | digit(hex[i * 2 + 1]));
  result.ok = result.rgba.size() == size_t(result.width) * result.height * 4;
  return result;
}

// Our decoded image as RGBA bytes (GetPixelRGB plus the alpha channel, 255
// without one).
inline std::vector<uint8_t> ToRGBA(const TPxBitmap& image) {
  std::vector<uint8_t> out;
  out.reserve(size_t(image.Width()) * image.Height() * 4);
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.GetPixelRGB(x, y);
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
      out.push_back(alpha != nullptr ? alpha->Pixel8(x, y) : 255);
    }
  return out;
}

}  // namespace glassmere::png_test
