// Command-line oracles: finding a tool, and netpbm's own reading of an
// image (pamfile for the shape, pamtable for the samples).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace glassmere::test_support {

inline bool HaveTool(const std::string& name) {
  int code = 0;
  RunCommand("command -v " + Quote(name) + " >/dev/null 2>&1", code);
  return code == 0;
}

// Under CI=true every oracle is installed by scripts/install-deps.sh, so a
// missing one is a failure there and a skip elsewhere.
inline bool OracleMissing(const std::string& tool) {
  if (HaveTool(tool)) return false;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing under CI";
  return true;
}

#define GLASSMERE_REQUIRE_TOOL(tool)                                            \
  do {                                                                          \
    if (::glassmere::test_support::OracleMissing(tool)) GTEST_SKIP() << "no " << (tool); \
  } while (0)

// An image as netpbm reads it: samples row by row, channel by channel, as
// the file's values (PBM and BLACKANDWHITE: 0 black, 1 white).
struct TNetpbmImage {
  int width = 0, height = 0, depth = 0;
  unsigned maxval = 0;
  std::string tupleType;
  std::vector<unsigned> samples;
};

// Reads a netpbm file with netpbm's tools; nullopt when they refuse it.
inline std::optional<TNetpbmImage> NetpbmRead(const std::filesystem::path& file) {
  int code = 0;
  const std::string info = RunCommand("pamfile -machine " + Quote(file.string()) + " 2>/dev/null", code);
  if (code != 0) return std::nullopt;
  TNetpbmImage image;
  std::istringstream head(info.substr(info.rfind(':') + 1));
  std::string kind, form;
  head >> kind >> form >> image.width >> image.height >> image.depth >> image.maxval >> image.tupleType;
  const std::string table = RunCommand("pamtable " + Quote(file.string()) + " 2>/dev/null", code);
  if (code != 0) return std::nullopt;
  std::string clean = table;
  for (char& c : clean)
    if (c == '|') c = ' ';
  std::istringstream values(clean);
  unsigned v;
  while (values >> v) image.samples.push_back(v);
  if (image.samples.size() != size_t(image.width) * size_t(image.height) * size_t(image.depth)) return std::nullopt;
  return image;
}

// Runs `command`, which writes a netpbm image to its standard output (a
// decoder such as pcxtoppm, or ImageMagick's "convert FILE pam:-"), and
// reads that image with netpbm's tools; `scratch` holds it meanwhile.
inline std::optional<TNetpbmImage> NetpbmReadOutput(const std::string& command, const std::filesystem::path& scratch) {
  int code = 0;
  RunCommand(command + " > " + Quote(scratch.string()) + " 2>/dev/null", code);
  if (code != 0) return std::nullopt;
  auto image = NetpbmRead(scratch);
  std::filesystem::remove(scratch);
  return image;
}

}  // namespace glassmere::test_support
