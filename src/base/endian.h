// Little- and big-endian loads and stores of 16- and 32-bit values, for
// every codec. Loads take bytes already known to be there (bounds are the
// caller's, or TByteReader's); the Append forms grow a byte vector.
#pragma once

#include <cstdint>
#include <vector>

namespace glassmere {

inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) { return uint32_t(LoadLE16(p)) | (uint32_t(LoadLE16(p + 2)) << 16); }
inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) { return (uint32_t(LoadBE16(p)) << 16) | LoadBE16(p + 2); }

inline void StoreLE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, v);
  StoreLE16(p + 2, v >> 16);
}
inline void StoreBE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  StoreBE16(p, v >> 16);
  StoreBE16(p + 2, v);
}

inline void AppendLE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void AppendLE32(std::vector<uint8_t>& out, uint32_t v) {
  AppendLE16(out, v);
  AppendLE16(out, v >> 16);
}
inline void AppendBE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
  AppendBE16(out, v >> 16);
  AppendBE16(out, v);
}

}  // namespace glassmere
