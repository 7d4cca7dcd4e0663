// Helpers of the JPEG tests: Pillow as the independent decoder, scratch
// folders, loading through the reader.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "support/oracle.h"
#include "base/stream.h"
#include "support/run_command.h"
#include "support/file_bytes.h"

namespace glassmere::jpeg_test {
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

inline std::filesystem::path CorpusDir() { return std::filesystem::path(GLASSMERE_CORPUS_DIR); }
inline bool HaveCorpus() { return std::filesystem::is_directory(CorpusDir()); }

class TScratch {
 public:
  TScratch() {
    dir_ = std::filesystem::temp_directory_path() / ("glassmere_jpeg_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

using test_support::Quote;
using test_support::RunCommand;

// Runs a Python script with arguments; returns its standard output.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args, int& code) {
  std::string command = GLASSMERE_PYTHON;
  command.append(" -c ").append(Quote(script));
  for (const auto& a : args) command.append(" ").append(Quote(a));
  return RunCommand(command + " 2>/dev/null", code);
}

// Reads a JPEG held in memory the way the load path does.
struct TReadResult {
  bool aborted = false;
  int rows = 0;
  std::string reason;  // the failure's message
};
inline TReadResult ReadJpegBytes(const std::vector<uint8_t>& data, TPxBitmap& bitmap, TIOParamsVals& params,
                                 bool preview = false) {
  TMemoryStream file(data);
  TBufferedReadStream stream(file);
  bool aborting = false;
  TIOFailure failure;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.Failure = &failure;
  TReadResult r;
  TJPEGReadOptions options;
  options.Native = params.IsNativePixelFormat;
  options.Preview = preview;
  r.rows = ReadJPEGStream(stream, nullptr, bitmap, options, progress, params);
  r.aborted = aborting;
  r.reason = failure.Message;
  return r;
}

// Writes with the record's options; false when the writer aborted.
inline bool WriteJpegBytes(const TPxBitmap& bitmap, TIOParamsVals& params, std::vector<uint8_t>& out) {
  TMemoryStream stream;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteJPEGStream(stream, bitmap, params, progress);
  out = stream.Data();
  return !aborting;
}

// A smooth colour image with some edges, like a small photograph.
inline TPxBitmap MakePhotoLike(int width, int height) {
  TPxBitmap b(width, height, px24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    for (int x = 0; x < width; ++x) {
      const int r = (x * 255) / std::max(1, width - 1);
      const int g = (y * 255) / std::max(1, height - 1);
      const int bl = ((x / 16 + y / 16) % 2) ? 200 : 60;
      row[x] = MakeTRGB(uint8_t(r), uint8_t(g), uint8_t(bl));
    }
  }
  return b;
}

}  // namespace glassmere::jpeg_test
