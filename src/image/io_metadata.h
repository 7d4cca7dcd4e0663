// Owned metadata containers of the parameter record. They hold what a file
// carries as raw records; parsing and writing the bytes belongs to the codecs.
// All of them are plain value types, so copying one copies it deeply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glassmere {

// A list of text lines (comments, PNG text keys and values).
using TIOStringList = std::vector<std::string>;

// One JPEG APPn/COM marker kept from the file: the marker byte (0xE0..0xEF,
// 0xFE) and its payload without the length word.
struct TIOMarker {
  uint8_t Marker = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIOMarker&, const TIOMarker&) = default;
};
using TIOMarkerList = std::vector<TIOMarker>;

// One IPTC data set: record number, data set number and its bytes.
struct TIPTCRecord {
  uint8_t Record = 0;
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIPTCRecord&, const TIPTCRecord&) = default;
};
using TIPTCList = std::vector<TIPTCRecord>;

// One DICOM data element: group, element, value representation (two
// letters, may be empty for implicit VR) and value bytes.
struct TDICOMTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  std::string VR;
  std::vector<uint8_t> Data;
  friend bool operator==(const TDICOMTag&, const TDICOMTag&) = default;
};
using TDICOMTagList = std::vector<TDICOMTag>;

// One TIFF/EXIF directory entry: tag, field type (1 BYTE ... 12 DOUBLE),
// value count and the value bytes in the file's byte order.
struct TEXIFTag {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TEXIFTag&, const TEXIFTag&) = default;
};
using TEXIFTagList = std::vector<TEXIFTag>;

// The camera maker note: its raw bytes, the byte order they use and, when a
// codec could read them as a directory, the entries.
struct TEXIFMakerNote {
  std::vector<uint8_t> Data;
  bool LittleEndian = true;
  TEXIFTagList Tags;
  void Clear() { *this = TEXIFMakerNote{}; }
  bool Empty() const { return Data.empty() && Tags.empty(); }
  friend bool operator==(const TEXIFMakerNote&, const TEXIFMakerNote&) = default;
};

// Image annotations (the TIFF annotation tag block), kept as raw bytes.
struct TImagingAnnot {
  std::vector<uint8_t> Data;
  friend bool operator==(const TImagingAnnot&, const TImagingAnnot&) = default;
};

// An ICC colour profile: the whole profile as stored in the file; empty means
// no profile.
using TIOICCProfile = std::vector<uint8_t>;

}  // namespace glassmere
