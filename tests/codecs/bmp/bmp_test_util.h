// Helpers of the bitmap, icon and cursor tests: decoding to RGBA with our
// reader and with Pillow, and comparing the two.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/px_bitmap.h"
#include "io/image_io.h"

namespace glassmere::testing {

struct TRGBAImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, top row first
};

inline TRGBAImage ToRGBA(const TPxBitmap& bmp) {
  TRGBAImage out;
  out.width = bmp.Width();
  out.height = bmp.Height();
  out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
  const TPxBitmap* alpha = bmp.AlphaChannelIfAny();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      uint8_t* p = &out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
    }
  }
  return out;
}

inline bool HavePython() { return std::string(GLASSMERE_PYTHON).size() > 0; }

inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("glassmere_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Decodes every item (a path, or "path#N" for entry N of an icon) with
// Pillow; a failed decode gives an empty image.
inline std::vector<TRGBAImage> PillowDecode(const std::vector<std::string>& items) {
  std::vector<TRGBAImage> out(items.size());
  if (items.empty()) return out;
  const auto dir = TempDir("pillow");
  std::string cmd = std::string(GLASSMERE_PYTHON) + " " + GLASSMERE_TEST_SOURCE_DIR +
                    "/codecs/bmp/pillow_decode.py '" + dir.string() + "'";
  for (const auto& item : items) cmd += " '" + item + "'";
  cmd += " > '" + (dir / "log.txt").string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return out;
  for (size_t i = 0; i < items.size(); ++i) {
    std::ifstream f(dir / (std::to_string(i) + ".rgba"), std::ios::binary);
    if (!f) continue;
    uint32_t wh[2] = {};
    f.read(reinterpret_cast<char*>(wh), 8);
    out[i].width = int(wh[0]);
    out[i].height = int(wh[1]);
    out[i].rgba.resize(size_t(wh[0]) * wh[1] * 4);
    f.read(reinterpret_cast<char*>(out[i].rgba.data()), std::streamsize(out[i].rgba.size()));
  }
  std::filesystem::remove_all(dir);
  return out;
}

// How two decodes compare: sizes, colour of the pixels both show (alpha
// above 0 in both), and alpha.
struct TCompare {
  bool sameSize = false;
  int64_t colourDiffs = 0;
  int64_t alphaDiffs = 0;
  bool Equal() const { return sameSize && colourDiffs == 0 && alphaDiffs == 0; }
};

inline TCompare Compare(const TRGBAImage& a, const TRGBAImage& b, bool withAlpha) {
  TCompare c;
  c.sameSize = a.width == b.width && a.height == b.height && !a.rgba.empty();
  if (!c.sameSize) return c;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    const bool visible = !withAlpha || (a.rgba[i + 3] != 0 && b.rgba[i + 3] != 0);
    if (visible && (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]))
      ++c.colourDiffs;
    if (withAlpha && a.rgba[i + 3] != b.rgba[i + 3]) ++c.alphaDiffs;
  }
  return c;
}

inline std::string Describe(const TCompare& c) {
  std::ostringstream s;
  if (!c.sameSize) return "size differs or no decode";
  s << c.colourDiffs << " colour and " << c.alphaDiffs << " alpha differences";
  return s.str();
}

// Loads a file through the I/O component (reader chosen by extension).
struct TLoadResult {
  TPxBitmap bitmap;
  bool aborted = true;
  bool threw = false;
};

template <typename Setup>
inline void LoadInto(const std::filesystem::path& path, TLoadResult& r, Setup&& setup) {
  TImageIO io(&r.bitmap);
  setup(io.Params());
  try {
    io.LoadFromFile(path);
    r.aborted = io.fAborting;
  } catch (const std::exception&) {
    r.threw = true;
  }
}

inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir, const std::vector<std::string>& exts) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& want : exts)
      if (ext == want) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace glassmere::testing
