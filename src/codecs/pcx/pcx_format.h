// What the PCX reader and writer share: the fixed sizes and values of the
// file layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glassmere::pcx {

constexpr int kHeaderSize = 128;
constexpr uint8_t kManufacturer = 10;
constexpr int kPaletteBytes = 768;   // the 256-colour palette at the end of an 8-bit image
constexpr uint8_t kPaletteMarker = 0x0C;  // the byte before it
constexpr size_t kMaxRun = 63;       // a run's count lives in six bits
constexpr int kMaxSide = 65535;      // sides are stored as 16-bit maxima, lines as 16-bit byte counts
constexpr uint32_t kDCXMagic = 987654321;
constexpr int kDCXMaxPages = 1024;

}  // namespace glassmere::pcx
