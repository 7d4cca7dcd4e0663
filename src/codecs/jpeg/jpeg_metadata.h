// The metadata blocks JPEG files carry in their APPn markers: the Photoshop
// resource block of APP13 with its IPTC data sets and resolution resource,
// the XMP packet of APP1, the ICC profile chunks of APP2, and the order in
// which markers are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/io_metadata.h"

namespace glassmere {

inline constexpr uint8_t kMarkerAPP0 = 0xE0;
inline constexpr uint8_t kMarkerAPP1 = 0xE1;
inline constexpr uint8_t kMarkerAPP2 = 0xE2;
inline constexpr uint8_t kMarkerAPP13 = 0xED;
inline constexpr uint8_t kMarkerAPP14 = 0xEE;

// The XMP signature of APP1 ("http://ns.adobe.com/xap/1.0/" and a zero).
extern const char kXMPSignature[];

// IPTC data sets (0x1C, record, data set, length, bytes) into a list; false
// when the data does not start with a data set.
bool ParseIPTCDataSets(std::span<const uint8_t> data, TIPTCList& list);
std::vector<uint8_t> BuildIPTCDataSets(const TIPTCList& list);

// One resource of a Photoshop resource block ("8BIM", id, name, size, data).
struct TPhotoshopResource {
  uint16_t Id = 0;
  std::vector<uint8_t> Name;  // Pascal string bytes without the length byte
  std::vector<uint8_t> Data;
};
// The resources of an APP13 payload ("Photoshop 3.0\0" then resources);
// false when the payload is no such block.
bool ParsePhotoshopResources(std::span<const uint8_t> app13, std::vector<TPhotoshopResource>& resources);
std::vector<uint8_t> BuildPhotoshopResources(const std::vector<TPhotoshopResource>& resources);

// IPTC from an APP13 payload (resource 0x0404); false when there is none.
bool ReadIPTCFromAPP13(std::span<const uint8_t> app13, TIPTCList& list);

// Rewrites resource 1005 (resolution information) of an APP13 payload in
// place with dpiX and dpiY in pixels per inch; false when there is none of
// at least 16 bytes.
bool RewriteAPP13Resolution(std::vector<uint8_t>& app13, int dpiX, int dpiY);

// XMP: true for an APP1 payload of at least 30 bytes that starts with the
// signature's first 24 characters; the packet follows its zero byte.
bool IsXMPMarker(std::span<const uint8_t> data);
std::string XMPPacketOf(std::span<const uint8_t> data);
// True for an APP1 payload whose text up to its first zero is "Exif".
bool IsEXIFMarker(std::span<const uint8_t> data);

// Sorts the markers by code (ICC chunks by their sequence number) and moves
// EXIF APP1 markers to the front of the APP1 group.
void SortMarkerList(TIOMarkerList& markers);

// Joins the ICC_PROFILE chunks of APP2 payloads in sequence order; empty
// when a chunk is missing or none is there.
std::vector<uint8_t> JoinICCChunks(const std::vector<std::vector<uint8_t>>& app2Payloads);

}  // namespace glassmere
