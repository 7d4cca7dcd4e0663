// Pieces shared by the PSD reader and writer.
#pragma once

#include <cstdint>
#include <vector>

#include "image/io_metadata.h"
#include "image/px_bitmap.h"

namespace glassmere::psd {

// The mode word of the header.
enum TMode : int { kBitmap = 0, kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7,
                   kDuotone = 8, kLab = 9 };

// Image resource ids.
enum TResourceId : int { kResResolution = 1005, kResIPTC = 1028, kResThumbnail = 1036, kResICC = 1039,
                         kResTransparentIndex = 1047, kResXMP = 1060 };

constexpr int kHeaderSize = 26;
constexpr int kMaxChannels = 24;
// Channel ids of a layer record that are not colour channels.
constexpr int kTransparencyChannel = -1;
constexpr int kUserMaskChannel = -2;

// The IPTC list in its standard binary form (0x1C, record, data set, length,
// data). Reading stops at the first byte that does not start a data set.
std::vector<uint8_t> IPTCToBinary(const TIPTCList& list);
TIPTCList IPTCFromBinary(const std::vector<uint8_t>& data);

}  // namespace glassmere::psd
