// A failed save leaves the user's file as it was: checks for every writer,
// with the failure forced by the image (a size the format cannot hold) or
// by the file system (a file-size limit makes the writes come up short).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "io/image_io.h"
#include "support/file_bytes.h"

namespace glassmere::test_support {

// While it lives, files of this process cannot grow beyond `bytes`; a
// write past that fails with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Saves `image` over an existing file named `name` in `dir` (with
// `limitBytes` > 0 under that file-size limit) and checks that the save
// failed with `status` and that the old file is untouched and alone.
inline void ExpectFailedSaveKeepsFile(const std::filesystem::path& dir, const std::string& name, TPxBitmap& image,
                                      TIOStatus status, rlim_t limitBytes = 0) {
  SCOPED_TRACE(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / name;
  const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
  WriteFileBytes(target, old);
  TImageIO io(&image);
  if (limitBytes > 0) {
    TFileSizeLimit limit(limitBytes);
    io.SaveToFile(target);
  } else {
    io.SaveToFile(target);
  }
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(io.Failure().Status, status) << io.Failure().Message;
  EXPECT_EQ(ReadFileBytes(target), old);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "a partial file was left beside the target";
}

}  // namespace glassmere::test_support
