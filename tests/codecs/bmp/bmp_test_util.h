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
#include "support/oracle.h"

namespace glassmere::testing {

using test_support::Compare;
using test_support::Describe;
using test_support::FilesIn;
using test_support::TCompare;
using test_support::ToRGBA;
using test_support::TRGBAImage;

inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("glassmere_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Decodes every item (a path, or "path#W,H,BPP" for that entry of an icon)
// with Pillow; a failed decode gives an empty image.
inline std::vector<TRGBAImage> PillowDecode(const std::vector<std::string>& items) {
  std::vector<std::string> group;
  for (const std::string& item : items) {
    const size_t hash = item.find('#');
    group.push_back(hash == std::string::npos ? item : item.substr(0, hash) + "#ico=" + item.substr(hash + 1));
  }
  std::vector<TRGBAImage> out;
  for (size_t i = 0; i < group.size(); ++i) out.push_back(test_support::PillowReference(group, i).image);
  return out;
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

}  // namespace glassmere::testing
