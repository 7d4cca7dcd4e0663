// Replays saved fuzz inputs through the fuzz target. Each argument is a
// folder holding one subfolder per format (fuzz/corpus, fuzz/crashers), the
// subfolder named by the format record's short name. A subfolder that names
// no format with a stream reader fails the run, so that seeds cannot be
// forgotten under a wrong name.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "fuzz_format.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::map<std::string, int> counts;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root(argv[i]);
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& folder : std::filesystem::directory_iterator(root)) {
      if (!folder.is_directory()) continue;
      const std::string name = folder.path().filename().string();
      const glassmere::TFormatRecord* format = FuzzFormatNamed(name.c_str());
      if (format == nullptr) {
        std::fprintf(stderr, "%s: no format with a stream reader is named \"%s\"\n", folder.path().c_str(),
                     name.c_str());
        status = 1;
        continue;
      }
      SetFuzzFormat(format);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) continue;
        Replay(entry.path());
        ++counts[name];
      }
    }
  }
  for (const auto& [name, count] : counts) std::printf("%s: replayed %d inputs\n", name.c_str(), count);
  return status;
}
