// Helpers of the GIF tests: a GIF file assembled byte by byte, and Pillow as
// an independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codecs/lzw/gif_lzw.h"
#include "base/stream.h"
#include "support/oracle.h"
#include "support/file_bytes.h"

namespace glassmere::gif_test {
using test_support::ReadFileBytes;

// Builds a GIF file: header and optional global table, then blocks.
class TGifBuilder {
 public:
  TGifBuilder(int screenWidth, int screenHeight, const std::vector<uint32_t>& globalRGB, int background = 0,
              const char* version = "GIF89a") {
    Append(version, 6);
    Word(screenWidth);
    Word(screenHeight);
    const int bits = TableBits(globalRGB.size());
    bytes_.push_back(globalRGB.empty() ? 0 : uint8_t(0x80 | (bits - 1)));
    bytes_.push_back(uint8_t(background));
    bytes_.push_back(0);
    Table(globalRGB, bits);
  }
  TGifBuilder& Control(bool transparent, int transparentIndex, int disposal = 0, int delay = 0) {
    const uint8_t b[8] = {0x21, 0xF9, 4, uint8_t((transparent ? 1 : 0) | (disposal << 2)), uint8_t(delay),
                          uint8_t(delay >> 8), uint8_t(transparentIndex), 0};
    bytes_.insert(bytes_.end(), b, b + 8);
    return *this;
  }
  TGifBuilder& Comment(const std::vector<std::string>& lines) {
    bytes_.push_back(0x21);
    bytes_.push_back(0xFE);
    for (const std::string& l : lines) {
      bytes_.push_back(uint8_t(l.size()));
      Append(l.data(), l.size());
    }
    bytes_.push_back(0);
    return *this;
  }
  // An image block whose indexes are LZW-coded with codeBits bits.
  TGifBuilder& Frame(int x, int y, int width, int height, const std::vector<uint8_t>& indexes, int codeBits,
                     const std::vector<uint32_t>& localRGB = {}, bool interlaced = false) {
    bytes_.push_back(0x2C);
    Word(x);
    Word(y);
    Word(width);
    Word(height);
    const int bits = TableBits(localRGB.size());
    bytes_.push_back(uint8_t((localRGB.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0)));
    Table(localRGB, bits);
    TMemoryStream s;
    EncodeGIFLZW(s, height, width, interlaced, indexes.data(), codeBits);
    bytes_.insert(bytes_.end(), s.Data().begin(), s.Data().end());
    return *this;
  }
  std::vector<uint8_t> Finish() {
    bytes_.push_back(0x3B);
    return bytes_;
  }

 private:
  static int TableBits(size_t n) {
    int bits = 1;
    while ((size_t(1) << bits) < n) ++bits;
    return bits;
  }
  void Table(const std::vector<uint32_t>& rgb, int bits) {
    if (rgb.empty()) return;
    for (size_t i = 0; i < (size_t(1) << bits); ++i) {
      const uint32_t c = i < rgb.size() ? rgb[i] : 0;
      bytes_.push_back(uint8_t(c >> 16));
      bytes_.push_back(uint8_t(c >> 8));
      bytes_.push_back(uint8_t(c));
    }
  }
  void Word(int v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void Append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t> bytes_;
};

inline std::filesystem::path TempPath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("glassmere_gif_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An RGBA image as an independent decoder saw it.
struct TRGBA {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};


// The Pillow items of (file, frame) jobs: seek to the frame, convert to RGBA.
inline std::vector<std::string> PillowItems(const std::vector<std::pair<std::string, int>>& jobs) {
  std::vector<std::string> items;
  for (const auto& [file, frame] : jobs) items.push_back(file + "#frame=" + std::to_string(frame));
  return items;
}

// Job `index` of the group as Pillow decoded it; empty when Pillow failed.
inline std::optional<TRGBA> PillowDecodeOne(const std::vector<std::string>& items, size_t index) {
  test_support::TReference ref = test_support::PillowReference(items, index);
  if (!ref.ok) return std::nullopt;
  return TRGBA{ref.image.width, ref.image.height, std::move(ref.image.rgba)};
}

// Decodes each (file, frame) with Pillow (PNG files are read as they are).
// A missing entry means Pillow failed.
inline std::vector<std::optional<TRGBA>> PillowDecode(const std::vector<std::pair<std::string, int>>& jobs) {
  const std::vector<std::string> items = PillowItems(jobs);
  std::vector<std::optional<TRGBA>> results;
  for (size_t i = 0; i < items.size(); ++i) results.push_back(PillowDecodeOne(items, i));
  return results;
}

}  // namespace glassmere::gif_test
