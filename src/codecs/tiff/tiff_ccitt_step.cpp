#include "codecs/tiff/tiff_ccitt_step.h"

namespace glassmere {

// The fax row decoders are not part of this build yet: the row step says so
// and the reader reports the page as unsupported.
bool DecodeTIFFFaxRow(const TTIFFVars&, std::span<const uint8_t>, uint8_t*, int, size_t&, uint64_t&, uint8_t*) {
  return false;
}

}  // namespace glassmere
