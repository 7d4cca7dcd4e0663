/*
 * Reads TIFF headers and image file directories from a stream, and answers tag queries on the
 * directory that was loaded. ReadTIFFHeader yields the byte order and the first directory offset.
 * LoadTIFFDirectory or WalkTIFFChain then fill env.IFD with decoded 12-byte entries. The accessors
 * find an entry with FindTag and decode its value in one of two ways: from the DataPos field
 * itself when the value fits in four bytes, or by reading at DataPos, which is counted from
 * StreamBase. The Intel flag selects the byte order throughout, and a failed lookup or read
 * returns the caller's default or an empty result.
 */
#include "base/endian.h"
#include "codecs/tiff/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/checked_math.h"

namespace glassmere {

// Gives the byte size of one value of a TIFF field type, or 0 for a type it does not know;
// EntryBytes counts such a type as one byte per value, and ReadArray rejects it.
int TIFFTypeSize(uint16_t dataType) {
  switch (dataType) {
    case ttBYTE:
    case ttASCII:
    case ttSBYTE:
    case ttUNDEFINED: return 1;
    case ttSHORT:
    case ttSSHORT: return 2;
    case ttLONG:
    case ttSLONG:
    case ttFLOAT:
    case ttIFD: return 4;
    case ttRATIONAL:
    case ttSRATIONAL:
    case ttDOUBLE: return 8;
    default: return 0;
  }
}

// --- raw access -----------------------------------------------------------------

uint16_t TTIFFEnv::Get16(const uint8_t* p) const {
  return Intel ? LoadLE16(p) : LoadBE16(p);
}

uint32_t TTIFFEnv::Get32(const uint8_t* p) const {
  return Intel ? LoadLE32(p) : LoadBE32(p);
}

// Both additions are overflow-checked, and the whole range must lie inside the stream before
// seeking. For example, with StreamBase 100, offset 20 and count 8 in a 120-byte stream, the end
// is 128, so the read is refused.
bool TTIFFEnv::ReadAt(uint64_t offset, void* dest, uint64_t count) const {
  if (Stream == nullptr) return false;
  const auto start = CheckedAdd(uint64_t(StreamBase), offset);
  if (!start) return false;
  const auto end = CheckedAdd(*start, count);
  const int64_t size = Stream->Size();
  if (!end || size < 0 || *end > uint64_t(size)) return false;
  Stream->SetPosition(int64_t(*start));
  return Stream->ReadExact(dest, int64_t(count));
}

// Gives at most maxBytes of the entry's value.
bool TTIFFEnv::EntryBytes(const TTIFFTAG& entry, std::vector<uint8_t>& out, uint64_t maxBytes) const {
  out.clear();
  const int typeSize = TIFFTypeSize(entry.DataType);
  const uint64_t total = uint64_t(entry.DataNum) * uint64_t(typeSize == 0 ? 1 : typeSize);
  const uint64_t count = total < maxBytes ? total : maxBytes;
  // This tests the full size, not the capped one, so any value of four bytes or fewer comes from
  // DataPos even when maxBytes is smaller; `count` then trims it. A DataNum of 0 gives an empty
  // result.
  if (total <= 4) {
    // The value sits in the DataPos field itself, in file byte order.
    uint8_t raw[4];
    // Writing DataPos back out in file byte order recovers the bytes as stored. For example, an
    // Intel-order ASCII "ab" holds 0x00006261, which gives 'a', 'b', 0.
    const uint32_t v = entry.DataPos;
    if (Intel) {
      raw[0] = uint8_t(v), raw[1] = uint8_t(v >> 8), raw[2] = uint8_t(v >> 16), raw[3] = uint8_t(v >> 24);
    } else {
      raw[0] = uint8_t(v >> 24), raw[1] = uint8_t(v >> 16), raw[2] = uint8_t(v >> 8), raw[3] = uint8_t(v);
    }
    out.assign(raw, raw + count);
    return true;
  }
  if (Stream == nullptr) return false;
  const int64_t size = Stream->Size();
  // Refusing a count larger than the whole stream keeps a huge DataNum from causing a huge
  // allocation.
  if (size < 0 || count > uint64_t(size)) return false;
  out.resize(size_t(count));
  if (!ReadAt(entry.DataPos, out.data(), count)) {
    out.clear();
    return false;
  }
  return true;
}

// --- tag access -----------------------------------------------------------------

const TTIFFTAG* TTIFFEnv::FindTag(uint16_t tag) const {
  for (const TTIFFTAG& entry : IFD)
    if (entry.IdTag == tag) return &entry;
  return nullptr;
}

// Takes the first value straight from DataPos. For BYTE and SHORT it sits in the low bits of an
// Intel file and the high bits of a Motorola file. Any other type returns the field as a whole
// number: the value for LONG, the offset for types stored out of line.
int TTIFFEnv::ReadInteger(uint16_t tag, int def) const {
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr) return def;
  switch (entry->DataType) {
    case ttBYTE:
    case ttSBYTE:
    case ttUNDEFINED: {
      const uint8_t b = Intel ? uint8_t(entry->DataPos) : uint8_t(entry->DataPos >> 24);
      return entry->DataType == ttSBYTE ? int(int8_t(b)) : int(b);
    }
    case ttSHORT:
    case ttSSHORT: {
      const uint16_t s = Intel ? uint16_t(entry->DataPos) : uint16_t(entry->DataPos >> 16);
      return entry->DataType == ttSSHORT ? int(int16_t(s)) : int(s);
    }
    default: return int(entry->DataPos);
  }
}

// A zero denominator is read as 1, so 5/0 gives 5.0.
double TTIFFEnv::ReadRational(uint16_t tag, double def, uint32_t index) const {
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr) return def;
  if (index >= entry->DataNum) return def;
  switch (entry->DataType) {
    case ttRATIONAL:
    case ttSRATIONAL: {
      uint8_t raw[8];
      // A rational is eight bytes and so never fits inline; element `index` lies at DataPos + 8 ×
      // index.
      if (!ReadAt(uint64_t(entry->DataPos) + 8ull * index, raw, 8)) return def;
      const uint32_t num = Get32(raw), den = Get32(raw + 4);
      if (entry->DataType == ttSRATIONAL) {
        const int32_t d = int32_t(den);
        return double(int32_t(num)) / double(d == 0 ? 1 : d);
      }
      return double(num) / double(den == 0 ? 1 : den);
    }
    case ttFLOAT:
    case ttDOUBLE: {
      std::vector<uint8_t> bytes;
      const int typeSize = TIFFTypeSize(entry->DataType);
      // Only the bytes up to and including the wanted element are fetched; a single FLOAT fits
      // inline and comes from DataPos.
      if (!EntryBytes(*entry, bytes, uint64_t(typeSize) * (uint64_t(index) + 1))) return def;
      if (bytes.size() < size_t(typeSize) * (index + 1)) return def;
      const uint8_t* p = bytes.data() + size_t(typeSize) * index;
      if (typeSize == 4) {
        const uint32_t bits = Get32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? double(f) : def;
      }
      // Get32 orders the bytes within each half, and the halves are ordered too: in an Intel file
      // the high word is the second one.
      const uint64_t bits = Intel ? (uint64_t(Get32(p + 4)) << 32) | Get32(p) : (uint64_t(Get32(p)) << 32) | Get32(p + 4);
      double d;
      std::memcpy(&d, &bits, 8);
      return std::isfinite(d) ? d : def;
    }
    default: {
      // ReadArrayElement returns an int, so a LONG is read back as unsigned to keep values of 2^31
      // and above positive.
      const int v = ReadArrayElement(tag, index, 0);
      if (entry->DataType == ttSSHORT) return double(int16_t(v));
      if (entry->DataType == ttSLONG) return double(v);
      if (entry->DataType == ttLONG) return double(uint32_t(v));
      return double(v);
    }
  }
}

int TTIFFEnv::ReadArrayElement(uint16_t tag, uint32_t index, int def) const {
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr || index >= entry->DataNum) return def;
  switch (entry->DataType) {
    case ttLONG:
    case ttSLONG:
    case ttIFD: {
      // A single LONG is stored inline in DataPos.
      if (entry->DataNum == 1) return int(entry->DataPos);
      uint8_t raw[4];
      if (!ReadAt(uint64_t(entry->DataPos) + 4ull * index, raw, 4)) return def;
      return int(Get32(raw));
    }
    case ttSHORT:
    case ttSSHORT: {
      uint16_t v;
      if (entry->DataNum == 1) {
        v = Intel ? uint16_t(entry->DataPos) : uint16_t(entry->DataPos >> 16);
      } else if (entry->DataNum == 2) {
        const bool first = index == 0;
        // Two SHORTs share DataPos. In an Intel file the first is the low half and in a Motorola
        // file the high half, so `first == Intel` picks the low half exactly when both are true or
        // both are false.
        v = (first == Intel) ? uint16_t(entry->DataPos) : uint16_t(entry->DataPos >> 16);
      } else {
        uint8_t raw[2];
        if (!ReadAt(uint64_t(entry->DataPos) + 2ull * index, raw, 2)) return def;
        v = Get16(raw);
      }
      return entry->DataType == ttSSHORT ? int(int16_t(v)) : int(v);
    }
    case ttBYTE:
    case ttUNDEFINED:
    case ttSBYTE: {
      std::vector<uint8_t> bytes;
      // Only the bytes up to `index` are fetched.
      if (!EntryBytes(*entry, bytes, uint64_t(index) + 1) || bytes.size() <= index) return def;
      return entry->DataType == ttSBYTE ? int(int8_t(bytes[index])) : int(bytes[index]);
    }
    default: return def;
  }
}

// Widens every 1-, 2- or 4-byte integer type to uint32 without sign extension; any other type
// gives an empty array.
std::vector<uint32_t> TTIFFEnv::ReadArray(uint16_t tag) const {
  std::vector<uint32_t> values;
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr || Stream == nullptr) return values;
  const int typeSize = TIFFTypeSize(entry->DataType);
  if (typeSize != 1 && typeSize != 2 && typeSize != 4) return values;
  const int64_t size = Stream->Size();
  if (size < 0 || entry->DataNum > uint64_t(size)) return values;
  std::vector<uint8_t> bytes;
  if (!EntryBytes(*entry, bytes, uint64_t(entry->DataNum) * typeSize)) return values;
  values.resize(entry->DataNum);
  for (uint32_t i = 0; i < entry->DataNum; ++i) {
    const uint8_t* p = bytes.data() + size_t(i) * typeSize;
    values[i] = typeSize == 1 ? p[0] : typeSize == 2 ? Get16(p) : Get32(p);
  }
  return values;
}

// At most kTIFFMaxString bytes are read, and the text is cut at the first NUL.
std::string TTIFFEnv::ReadString(uint16_t tag) const {
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr) return {};
  std::vector<uint8_t> bytes;
  if (!EntryBytes(*entry, bytes, kTIFFMaxString)) return {};
  std::string text(bytes.begin(), bytes.end());
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

namespace {

// Encodes a code point in one to four UTF-8 bytes by range; for example 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Stops at the first zero unit. A high surrogate followed by a low one is combined, so D83D DE00
// gives 0x1F600. A high surrogate without a low partner (including one in the last unit) and a
// lone low surrogate both become U+FFFD.
std::string TIFFUtf16ToUtf8(const uint8_t* data, size_t units, bool littleEndian) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    const uint8_t* p = data + 2 * i;
    uint32_t unit = littleEndian ? uint32_t(p[0] | (p[1] << 8)) : uint32_t((p[0] << 8) | p[1]);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const uint8_t* q = p + 2;
      const uint32_t low = littleEndian ? uint32_t(q[0] | (q[1] << 8)) : uint32_t((q[0] << 8) | q[1]);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        unit = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// Each byte is its own code point, up to the first NUL.
std::string TIFFLatin1ToUtf8(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && data[i] != 0; ++i) AppendUtf8(out, data[i]);
  return out;
}

std::string TTIFFEnv::ReadWideString(uint16_t tag) const {
  const TTIFFTAG* entry = FindTag(tag);
  if (entry == nullptr || entry->DataNum < 2) return {};
  std::vector<uint8_t> bytes;
  if (!EntryBytes(*entry, bytes, kTIFFMaxString)) return {};
  // The XP tags hold UTF-16LE whatever the file's byte order; the count
  // includes the closing zero character.
  const size_t units = (std::min<size_t>(bytes.size(), entry->DataNum) - 2 + 1) / 2;
  // The unit count drops the two bytes of the closing zero and rounds up; for example, DataNum 6
  // gives (6 − 2 + 1) / 2 = 2 units. The second min keeps the count within the bytes actually
  // read.
  return TIFFUtf16ToUtf8(bytes.data(), std::min(units, bytes.size() / 2), true);
}

std::vector<uint8_t> TTIFFEnv::ReadRawBytes(uint16_t tag) const {
  std::vector<uint8_t> bytes;
  const TTIFFTAG* entry = FindTag(tag);
  // The value is read uncapped; a failed read leaves the result empty.
  if (entry != nullptr) EntryBytes(*entry, bytes, UINT64_MAX);
  return bytes;
}

// --- header and directories -------------------------------------------------------

bool ReadTIFFHeader(TStream& stream, bool& intel, uint32_t& firstIFD) {
  // Reads eight bytes from the stream's current position. Only the byte-order mark and the
  // first-directory offset are taken from them.
  uint8_t header[8];
  if (!stream.ReadExact(header, 8)) return false;
  if (header[0] == 'I' && header[1] == 'I') {
    intel = true;
  } else if (header[0] == 'M' && header[1] == 'M') {
    intel = false;
  } else {
    return false;
  }
  firstIFD = intel ? LoadLE32(header + 4) : LoadBE32(header + 4);
  return true;
}

namespace {

// Reads the entries of a directory whose count was just read; the stream
// stands at the first entry.
bool ReadEntries(TTIFFEnv& env, uint16_t count) {
  // Each entry is 12 bytes: tag, type, value count, and the value or its offset.
  std::vector<uint8_t> raw(size_t(count) * 12);
  if (!env.Stream->ReadExact(raw.data(), int64_t(raw.size()))) return false;
  env.IFD.resize(count);
  env.NumTags = count;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + size_t(i) * 12;
    uint16_t tag, type;
    uint32_t num, pos;
    std::memcpy(&tag, p, 2);
    std::memcpy(&type, p + 2, 2);
    std::memcpy(&num, p + 4, 4);
    std::memcpy(&pos, p + 8, 4);
    // Stored little-endian on this machine's reading; a big-endian file has
    // every field swapped as a whole value.
    env.IFD[i] = TTIFFTAG{env.Swap16(tag), env.Swap16(type), env.Swap32(num), env.Swap32(pos)};
  }
  return true;
}

bool ReadCount(TTIFFEnv& env, uint64_t position, uint16_t& count) {
  const int64_t size = env.Stream->Size();
  // `position` is absolute, so StreamBase is already included.
  if (position + 2 > uint64_t(size)) return false;
  env.Stream->SetPosition(int64_t(position));
  uint16_t raw;
  if (!env.Stream->ReadExact(&raw, 2)) return false;
  count = env.Swap16(raw);
  return true;
}

}  // namespace

// `offset` is counted from StreamBase. A directory with no entries counts as a failure, and
// clearing IFD first means any failure leaves no tags behind.
bool LoadTIFFDirectory(TTIFFEnv& env, uint32_t offset) {
  env.IFD.clear();
  env.NumTags = 0;
  if (env.Stream == nullptr) return false;
  const uint64_t position = uint64_t(env.StreamBase) + offset;
  uint16_t count = 0;
  if (!ReadCount(env, position, count) || count == 0) return false;
  // The whole entry table must lie inside the stream before any entry is read.
  if (position + 2 + uint64_t(count) * 12 > uint64_t(env.Stream->Size())) return false;
  if (!ReadEntries(env, count)) {
    env.IFD.clear();
    env.NumTags = 0;
    return false;
  }
  return true;
}

// Follows the next-directory links from firstIFD. It loads only directory number `wanted`
// (counting from 0) and returns how many directories were counted. For example, with wanted 1 in a
// chain of three, it returns 3 and sets `loaded`.
int WalkTIFFChain(TTIFFEnv& env, uint32_t firstIFD, int wanted, bool& loaded) {
  loaded = false;
  env.IFD.clear();
  env.NumTags = 0;
  if (env.Stream == nullptr) return 0;
  const int64_t size = env.Stream->Size();
  const uint64_t base = uint64_t(env.StreamBase);
  std::unordered_set<uint32_t> visited;
  uint32_t offset = firstIFD;
  int count = 0;
  while (offset != 0) {
    // An offset seen before ends the walk, so a looping chain cannot run forever.
    if (!visited.insert(offset).second) break;
    const uint64_t position = base + offset;
    uint16_t entries = 0;
    if (!ReadCount(env, position, entries) || entries == 0) break;
    const uint64_t entriesEnd = position + 2 + uint64_t(entries) * 12;
    if (count == wanted) {
      if (entriesEnd > uint64_t(size) || !ReadEntries(env, entries)) break;
      loaded = true;
    }
    // The next offset must lie inside the stream as well.
    if (entriesEnd + 4 > uint64_t(size)) {
      // A loaded directory is still counted even though its link cannot be read.
      if (count == wanted) {
        // The directory itself was whole; only its link is missing.
        ++count;
      }
      break;
    }
    env.Stream->SetPosition(int64_t(entriesEnd));
    uint32_t raw;
    if (!env.Stream->ReadExact(&raw, 4)) break;
    uint32_t next = env.Swap32(raw);
    // A link to the same directory, one inside the 8-byte header, or one past the end of the
    // stream ends the chain.
    if (next == offset || uint64_t(next) + base < base + 8 || base + next >= uint64_t(size)) next = 0;
    ++count;
    offset = next;
  }
  if (!loaded) {
    env.IFD.clear();
    env.NumTags = 0;
  }
  return count;
}

}  // namespace glassmere
