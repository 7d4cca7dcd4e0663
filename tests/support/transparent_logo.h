// The picture of the command-line transparency tests: a disc of colours on
// magenta (255,0,255), with near-magenta (255,0,254) stripes that must stay
// opaque, made by Pillow; and what a decode of it looks like after
// `--transparent 255,0,255`.
#pragma once

#include <filesystem>
#include <string>

#include "codecs/bmp/bmp_test_util.h"
#include "support/run_command.h"

namespace glassmere::testing {

#ifdef GLASSMERE_CLI
inline constexpr const char* kCli = GLASSMERE_CLI;
#else
inline constexpr const char* kCli = "";
#endif

inline bool HaveCli() { return !std::string(kCli).empty() && std::filesystem::exists(kCli); }

// Writes the 39x41 picture in the format Pillow picks from the extension;
// false when Pillow failed.
inline bool MakeMagentaLogo(const std::filesystem::path& file) {
  static const char* kScript = R"PY(
import sys
from PIL import Image
im = Image.new('RGB', (39, 41), (255, 0, 255))
px = im.load()
for y in range(41):
    for x in range(39):
        if (x - 19) ** 2 + (y - 20) ** 2 < 150:
            px[x, y] = (x * 6, 255 - y * 5, (x * y) % 256)
        elif x % 7 == 0:
            px[x, y] = (255, 0, 254)
im.save(sys.argv[1])
)PY";
  int code = 0;
  test_support::RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + test_support::Quote(kScript) + " " +
                               test_support::Quote(file.string()),
                           code);
  return code == 0;
}

// `decoded` with alpha 0 at exactly the magenta pixels; `count` receives
// how many there are.
inline TRGBAImage WithMagentaTransparent(TRGBAImage decoded, int& count) {
  count = 0;
  for (size_t i = 0; i < decoded.rgba.size(); i += 4)
    if (decoded.rgba[i] == 255 && decoded.rgba[i + 1] == 0 && decoded.rgba[i + 2] == 255) {
      decoded.rgba[i + 3] = 0;
      ++count;
    }
  return decoded;
}

}  // namespace glassmere::testing
