// Fixtures written at test time by an independent writer (Pillow, or
// ImageMagick where Pillow cannot write the variant), so that a codec test
// needs no sample corpus.
#pragma once

#include <filesystem>
#include <string>

#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere::test_support {

// Runs a Python script with Pillow imported as `Image`; the script writes
// the fixture to the path named `out`. Returns the command's output when it
// failed (or wrote nothing), empty on success.
inline std::string WriteWithPillow(const std::filesystem::path& out, const std::string& script) {
  const std::string program = "from PIL import Image\nout = " + Quote(out.string()) + "\n" + script;
  int exitCode = -1;
  const std::string output =
      RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(program) + " 2>&1", exitCode);
  if (exitCode != 0 || !std::filesystem::exists(out)) return "Pillow could not write the fixture: " + output;
  return {};
}

// Rewrites `in` as `out` with ImageMagick (for variants Pillow cannot write);
// `outSpec` is ImageMagick's output coder with its colon ("PNG32:", "BMP3:").
// Returns the command's output when it failed, empty on success.
inline std::string RewriteWithConvert(const std::filesystem::path& in, const std::string& options,
                                      const std::string& outSpec, const std::filesystem::path& out) {
  int exitCode = -1;
  const std::string output = RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(in.string()) + " " + options +
                                            " " + Quote(outSpec + out.string()) + " 2>&1",
                                        exitCode);
  if (exitCode != 0 || !std::filesystem::exists(out)) return "ImageMagick could not write the fixture: " + output;
  return {};
}

}  // namespace glassmere::test_support
