// Content tests of the formats, tried in turn by FindFileFormat. Each looks
// at the stream from its current position and leaves the position as it
// found it.
#pragma once

#include "base/stream.h"

namespace glassmere {

bool IsTIFFContent(TStream& stream);
bool IsGIFContent(TStream& stream);
bool IsJPEGContent(TStream& stream);
bool IsPCXContent(TStream& stream);
bool IsDCXContent(TStream& stream);
bool IsBMPContent(TStream& stream);
bool IsICOContent(TStream& stream);
bool IsCURContent(TStream& stream);
bool IsPNGContent(TStream& stream);
bool IsTGAContent(TStream& stream);
bool IsJP2Content(TStream& stream);
bool IsJ2KContent(TStream& stream);
bool IsPSDContent(TStream& stream);
bool IsWBMPContent(TStream& stream);

// Reads up to `count` bytes from the current position into `out` and seeks
// back. Returns how many were read.
int PeekBytes(TStream& stream, uint8_t* out, int count);

}  // namespace glassmere
