/*
 * Reads and writes the metadata payloads of JPEG APPn markers as byte vectors.
 * ParsePhotoshopResources splits the APP13 Photoshop block into resources, and
 * BuildPhotoshopResources joins them back. The IPTC data sets sit inside the resource with id
 * 0x0404 and pass through ParseIPTCDataSets and BuildIPTCDataSets. RewriteAPP13Resolution patches
 * the resolution resource in place by offsets, without building a resource list. XMP and EXIF
 * payloads are recognised by their leading bytes, ICC chunks from APP2 are joined by sequence
 * number, and SortMarkerList sets the order in which a marker list is written.
 */
#include "base/endian.h"
#include "codecs/jpeg/jpeg_metadata.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/byte_reader.h"

namespace glassmere {

const char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/";

namespace {

// sizeof counts the literal's terminating zero, so the comparisons below cover 14 bytes.
const char kPhotoshopSignature[] = "Photoshop 3.0";  // followed by a zero byte
constexpr uint16_t kResourceIPTC = 0x0404;
constexpr uint16_t kResourceResolution = 1005;


}  // namespace

// --- IPTC -----------------------------------------------------------------------

bool ParseIPTCDataSets(std::span<const uint8_t> data, TIPTCList& list) {
  // The result is !list.empty(), so a false return always leaves the list empty.
  list.clear();
  TByteReader r(data);
  if (data.empty() || data[0] != 0x1C) return false;
  // Five bytes is the smallest data set head: the 0x1C tag, record, data set number and a 16-bit
  // length.
  while (r.Remaining() >= 5) {
    if (r.U8() != 0x1C) break;  // padding or the end of the data sets
    TIPTCRecord record;
    record.Record = r.U8();
    record.DataSet = r.U8();
    uint32_t length = r.U16BE();
    // With 0x8004 the next four big-endian bytes are the length; 0x8000 or a size above four bytes
    // ends the parse.
    if (length & 0x8000) {
      // Extended data set: the low bits give the size of the length field.
      const uint32_t lengthBytes = length & 0x7FFF;
      if (lengthBytes == 0 || lengthBytes > 4) break;
      length = 0;
      for (uint32_t i = 0; i < lengthBytes; ++i) length = (length << 8) | r.U8();
    }
    // RanShort catches a read past the end of the extended length; a length beyond the remaining
    // bytes ends the list, and records parsed so far are kept.
    if (r.RanShort() || length > r.Remaining()) break;
    auto bytes = r.Take(length);
    record.Data.assign(bytes.begin(), bytes.end());
    list.push_back(std::move(record));
  }
  return !list.empty();
}

std::vector<uint8_t> BuildIPTCDataSets(const TIPTCList& list) {
  std::vector<uint8_t> out;
  for (const TIPTCRecord& record : list) {
    out.push_back(0x1C);
    out.push_back(record.Record);
    out.push_back(record.DataSet);
    // Sizes up to 0x7FFF fit the plain field; larger ones use the extended form, e.g. 40000 bytes
    // is written 80 04 00 00 9C 40.
    if (record.Data.size() < 0x8000) {
      AppendBE16(out, uint32_t(record.Data.size()));
    } else {
      AppendBE16(out, 0x8004);
      AppendBE32(out, uint32_t(record.Data.size()));
    }
    out.insert(out.end(), record.Data.begin(), record.Data.end());
  }
  return out;
}

// --- Photoshop resources -----------------------------------------------------------

bool ParsePhotoshopResources(std::span<const uint8_t> app13, std::vector<TPhotoshopResource>& resources) {
  resources.clear();
  const size_t sigLength = sizeof(kPhotoshopSignature);  // with the zero byte
  if (app13.size() < sigLength || std::memcmp(app13.data(), kPhotoshopSignature, sigLength) != 0) return false;
  TByteReader r(app13.subspan(sigLength));
  // Twelve bytes is the smallest resource: "8BIM", a 2-byte id, a 2-byte name field for an empty
  // name and a 4-byte size.
  while (r.Remaining() >= 12) {
    uint8_t type[4];
    r.Read(type, 4);
    if (std::memcmp(type, "8BIM", 4) != 0) break;
    TPhotoshopResource resource;
    resource.Id = r.U16BE();
    const uint8_t nameLength = r.U8();
    auto name = r.Take(nameLength);
    resource.Name.assign(name.begin(), name.end());
    // The length byte plus the name must total an even count: an empty name takes 2 bytes, a
    // 3-byte name 4.
    if ((nameLength + 1) & 1) r.Skip(1);  // the name field is padded to even
    const uint32_t size = r.U32BE();
    // A short header read or a size beyond the remaining bytes ends the loop; the resources read
    // so far are kept and the result is still true.
    if (r.RanShort() || size > r.Remaining()) break;
    auto data = r.Take(size);
    resource.Data.assign(data.begin(), data.end());
    if (size & 1) r.Skip(1);
    resources.push_back(std::move(resource));
  }
  return true;
}

std::vector<uint8_t> BuildPhotoshopResources(const std::vector<TPhotoshopResource>& resources) {
  // Output starts with the 14-byte signature including its zero, the form ParsePhotoshopResources
  // checks.
  std::vector<uint8_t> out(kPhotoshopSignature, kPhotoshopSignature + sizeof(kPhotoshopSignature));
  for (const auto& resource : resources) {
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    AppendBE16(out, resource.Id);
    // Names are cut to 255 bytes because their length is one byte.
    const size_t nameLength = std::min<size_t>(resource.Name.size(), 255);
    out.push_back(uint8_t(nameLength));
    out.insert(out.end(), resource.Name.begin(), resource.Name.begin() + nameLength);
    if ((nameLength + 1) & 1) out.push_back(0);
    AppendBE32(out, uint32_t(resource.Data.size()));
    out.insert(out.end(), resource.Data.begin(), resource.Data.end());
    if (resource.Data.size() & 1) out.push_back(0);
  }
  return out;
}

bool ReadIPTCFromAPP13(std::span<const uint8_t> app13, TIPTCList& list) {
  list.clear();
  std::vector<TPhotoshopResource> resources;
  if (!ParsePhotoshopResources(app13, resources)) return false;
  for (const auto& resource : resources)
    if (resource.Id == kResourceIPTC) return ParseIPTCDataSets(resource.Data, list);
  return false;
}

bool RewriteAPP13Resolution(std::vector<uint8_t>& app13, int dpiX, int dpiY) {
  const size_t sigLength = sizeof(kPhotoshopSignature);
  if (app13.size() < sigLength || std::memcmp(app13.data(), kPhotoshopSignature, sigLength) != 0) return false;
  size_t pos = sigLength;
  // Walks the resources by offsets into the vector so the matching one can be overwritten in
  // place; unlike the parser, a bad tag or size returns false.
  while (pos + 12 <= app13.size()) {
    if (std::memcmp(app13.data() + pos, "8BIM", 4) != 0) return false;
    const uint16_t id = LoadBE16(&app13[pos + 4]);
    // The name field is the length byte plus the name, rounded up to even: length 0 gives 2,
    // length 5 gives 6.
    const size_t nameField = (size_t(app13[pos + 6]) + 2) & ~size_t(1);
    const size_t sizeAt = pos + 6 + nameField;
    if (sizeAt + 4 > app13.size()) return false;
    const uint32_t size = LoadBE32(&app13[sizeAt]);
    const size_t dataAt = sizeAt + 4;
    // Comparing against the bytes after dataAt keeps dataAt + size from overflowing.
    if (size > app13.size() - dataAt) return false;
    if (id == kResourceResolution) {
      // Sixteen bytes are overwritten: per axis, a 32-bit value with the dpi in its high 16 bits,
      // then two 16-bit fields of 1. For example, 300 dpi becomes 0x012C0000. Bytes past the 16th
      // stay.
      if (size < 16) return false;
      std::vector<uint8_t> info;
      // Clamping to 32767 keeps the shifted value below 2^31, and a negative dpi becomes 0.
      AppendBE32(info, uint32_t(std::clamp(dpiX, 0, 32767)) << 16);
      AppendBE16(info, 1);
      AppendBE16(info, 1);
      AppendBE32(info, uint32_t(std::clamp(dpiY, 0, 32767)) << 16);
      AppendBE16(info, 1);
      AppendBE16(info, 1);
      std::copy(info.begin(), info.end(), app13.begin() + long(dataAt));
      return true;
    }
    // The next resource starts after the data and its pad byte: size 7 advances by 8.
    pos = dataAt + size + (size & 1);
  }
  return false;
}

// --- XMP and EXIF markers -------------------------------------------------------------

bool IsXMPMarker(std::span<const uint8_t> data) {
  return data.size() >= 30 && std::memcmp(data.data(), kXMPSignature, 24) == 0;
}

std::string XMPPacketOf(std::span<const uint8_t> data) {
  // The packet is everything after the first zero byte; with no zero the result is empty.
  const auto zero = std::find(data.begin(), data.end(), uint8_t(0));
  if (zero == data.end()) return {};
  return std::string(zero + 1, data.end());
}

bool IsEXIFMarker(std::span<const uint8_t> data) {
  // Comparing five bytes checks "Exif" together with the literal's terminating zero.
  return data.size() >= 5 && std::memcmp(data.data(), "Exif", 5) == 0;
}

// --- marker order -------------------------------------------------------------------

namespace {

bool IsICCChunk(const TIOMarker& m) {
  // Byte 12 of an ICC_PROFILE payload is its sequence number, so more than 13 bytes are required
  // before the comparator reads it.
  return m.Marker == kMarkerAPP2 && m.Data.size() > 13 && std::memcmp(m.Data.data(), "ICC_PROFILE", 11) == 0;
}

}  // namespace

void SortMarkerList(TIOMarkerList& markers) {
  // A stable sort keeps markers of one code in their file order (the order
  // of equal codes is otherwise free), which is what a reader expects.
  std::stable_sort(markers.begin(), markers.end(), [](const TIOMarker& a, const TIOMarker& b) {
    if (a.Marker != b.Marker) return a.Marker < b.Marker;
    // Two ICC chunks of APP2 compare by sequence number; all other pairs with one code keep their
    // file order.
    if (IsICCChunk(a) && IsICCChunk(b)) return a.Data[12] < b.Data[12];
    return false;
  });
  // Each EXIF APP1 marker after the first APP1 is exchanged into its place.
  const auto first = std::find_if(markers.begin(), markers.end(), [](const TIOMarker& m) { return m.Marker == kMarkerAPP1; });
  if (first == markers.end()) return;
  // An EXIF APP1 found later swaps places with the first APP1: [XMP, EXIF] becomes [EXIF, XMP].
  for (auto it = first + 1; it != markers.end(); ++it)
    if (it->Marker == kMarkerAPP1 && IsEXIFMarker(it->Data)) std::iter_swap(first, it);
}

std::vector<uint8_t> JoinICCChunks(const std::vector<std::vector<uint8_t>>& app2Payloads) {
  // The map keeps the chunks sorted by sequence number; a repeated number replaces the earlier
  // chunk.
  std::map<int, const std::vector<uint8_t>*> chunks;
  int expected = 0;
  for (const auto& data : app2Payloads) {
    if (data.size() < 14 || std::memcmp(data.data(), "ICC_PROFILE", 12) != 0) continue;
    chunks[data[12]] = &data;
    // The total count is taken from the last chunk seen.
    expected = data[13];
  }
  std::vector<uint8_t> profile;
  if (chunks.empty()) return profile;
  int sequence = 1;
  for (const auto& [number, data] : chunks) {
    // Numbers must run 1, 2, 3 without a gap: with chunks 1 and 3, number 3 meets the expected 2
    // and the result is empty.
    if (number != sequence++) return {};
    // Skips the 14 header bytes: "ICC_PROFILE", its zero, the sequence number and the count.
    profile.insert(profile.end(), data->begin() + 14, data->end());
  }
  // A count of 0 skips this check.
  if (expected != 0 && int(chunks.size()) != expected) return {};
  return profile;
}

}  // namespace glassmere
