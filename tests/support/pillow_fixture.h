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

}  // namespace glassmere::test_support
