// The TIFF directory reader: the file header, image file directories (IFDs)
// in both byte orders, the walk along the IFD chain and typed access to the
// tags of one loaded directory. The TIFF reader and the EXIF parser of the
// JPEG reader share it.
//
// Every offset and count comes from the file and is checked against the
// stream's size before use; the chain walk ends on a loop, a bad offset or the
// end of the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

namespace glassmere {

// TIFF field types.
enum TTIFFDataType : uint16_t {
  ttBYTE = 1,
  ttASCII = 2,
  ttSHORT = 3,
  ttLONG = 4,
  ttRATIONAL = 5,
  ttSBYTE = 6,
  ttUNDEFINED = 7,
  ttSSHORT = 8,
  ttSLONG = 9,
  ttSRATIONAL = 10,
  ttFLOAT = 11,
  ttDOUBLE = 12,
  ttIFD = 13,
};

// Bytes of one value of a field type; 0 for an unknown type.
int TIFFTypeSize(uint16_t dataType);

// One 12-byte directory entry. In a big-endian file every field is swapped
// as a whole value when the directory is loaded, so a SHORT held in DataPos
// sits in its upper 16 bits.
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint32_t DataNum = 0;
  uint32_t DataPos = 0;
};

// The largest text a string tag yields.
inline constexpr uint32_t kTIFFMaxString = 1048575;

// One directory being read: byte order, stream, entries and the stream
// position that offsets are counted from.
class TTIFFEnv {
 public:
  bool Intel = true;  // little-endian ("II")
  TStream* Stream = nullptr;
  std::vector<TTIFFTAG> IFD;
  uint16_t NumTags = 0;
  int64_t StreamBase = 0;

  // --- tag access (first entry with the tag; `def` when absent) ------------
  const TTIFFTAG* FindTag(uint16_t tag) const;
  bool HasTag(uint16_t tag) const { return FindTag(tag) != nullptr; }

  // The first value as an integer: BYTE and SHORT from their place in
  // DataPos, every other type the whole 32 bits.
  int ReadInteger(uint16_t tag, int def) const;
  // Value i of a RATIONAL or SRATIONAL tag (a denominator of 0 counts as 1);
  // integer types give their value, FLOAT and DOUBLE their number.
  double ReadRational(uint16_t tag, double def, uint32_t index = 0) const;
  // Element i of a LONG or SHORT array (BYTE too); other types and an index
  // beyond the count give `def`.
  int ReadArrayElement(uint16_t tag, uint32_t index, int def) const;
  // Every value of an integer tag as 32-bit values; empty when absent or
  // when the count cannot fit in the stream.
  std::vector<uint32_t> ReadArray(uint16_t tag) const;
  // Text of an ASCII (or byte) tag, cut at the first zero byte, at most
  // kTIFFMaxString bytes.
  std::string ReadString(uint16_t tag) const;
  // A UTF-16LE text held in a BYTE tag (the XP tags), as UTF-8.
  std::string ReadWideString(uint16_t tag) const;
  // The value bytes of a tag in file order (inline values included); empty
  // when the tag is absent or its bytes lie outside the stream.
  std::vector<uint8_t> ReadRawBytes(uint16_t tag) const;

  // The value bytes of an entry in file order (at most `maxBytes`); false
  // when they lie outside the stream.
  bool EntryBytes(const TTIFFTAG& entry, std::vector<uint8_t>& out, uint64_t maxBytes) const;

  uint16_t Swap16(uint16_t v) const { return Intel ? v : uint16_t((v >> 8) | (v << 8)); }
  uint32_t Swap32(uint32_t v) const { return Intel ? v : __builtin_bswap32(v); }

 private:
  bool ReadAt(uint64_t offset, void* dest, uint64_t count) const;
  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;
};

// Up to `units` UTF-16 code units (stopping at a zero unit) as UTF-8.
std::string TIFFUtf16ToUtf8(const uint8_t* data, size_t units, bool littleEndian);

// 8-bit text (stopping at a zero byte) as UTF-8.
std::string TIFFLatin1ToUtf8(const uint8_t* data, size_t size);

// Reads the 8-byte header at the stream's current position: byte order and
// the first IFD offset. False when the byte order is neither "II" nor "MM" or
// the header is short.
bool ReadTIFFHeader(TStream& stream, bool& intel, uint32_t& firstIFD);

// Loads the directory at base + offset into env (entries swapped for "MM").
// False when the offset is outside the stream, the entry count is 0 or the
// entries run past the end.
bool LoadTIFFDirectory(TTIFFEnv& env, uint32_t offset);

// Walks the IFD chain from firstIFD and loads directory number `wanted`
// (counting from 0; -1 loads none) into env. Returns the number of
// directories in the chain; `loaded` tells whether the wanted one was loaded.
// A next offset equal to the current position, below base + 8 or at or past
// the end counts as 0; an offset already visited ends the walk.
int WalkTIFFChain(TTIFFEnv& env, uint32_t firstIFD, int wanted, bool& loaded);

}  // namespace glassmere
