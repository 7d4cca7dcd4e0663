// The flags of one read call, named, in place of positional Booleans.
#pragma once

namespace glassmere {

struct TReadOptions {
  // Fill the parameter record only; the pixels may be left out.
  bool Preview = false;
  // Leave the file's transparency out of the image.
  bool SkipAlpha = false;
};

}  // namespace glassmere
