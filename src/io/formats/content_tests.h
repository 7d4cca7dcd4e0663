// Helpers of the formats' content tests.
#pragma once

#include <cstdint>

#include "base/stream.h"

namespace glassmere {

// Reads up to `count` bytes from the current position into `out` and seeks
// back. Returns how many were read.
int PeekBytes(TStream& stream, uint8_t* out, int count);

}  // namespace glassmere
