// Builds small PSD documents byte by byte for the reader tests, and reads
// big-endian fields of written documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/px_bitmap.h"
#include "support/oracle.h"
#include "io/image_io.h"

namespace glassmere::psd_test {

struct Bytes {
  std::vector<uint8_t> d;
  Bytes& U8(int v) { d.push_back(uint8_t(v)); return *this; }
  Bytes& U16(int v) { U8(v >> 8); return U8(v); }
  Bytes& U32(int64_t v) { U16(int(v >> 16) & 0xFFFF); return U16(int(v) & 0xFFFF); }
  Bytes& Str(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
  Bytes& Add(const std::vector<uint8_t>& v) { d.insert(d.end(), v.begin(), v.end()); return *this; }
  Bytes& Block(const std::vector<uint8_t>& v) { U32(int64_t(v.size())); return Add(v); }  // length, then bytes
};

// One layer channel stored raw: id and its plane of bytes.
struct RawChannel {
  int id;
  std::vector<uint8_t> plane;
};

struct RawLayer {
  int top, left, bottom, right;
  std::vector<RawChannel> channels;
  std::string name;
  int opacity = 255;
};

// The layer and mask section (without its own length) for raw layers.
inline std::vector<uint8_t> LayerInfo(const std::vector<RawLayer>& layers) {
  Bytes info;
  info.U16(int(layers.size()));
  for (const RawLayer& l : layers) {
    info.U32(l.top).U32(l.left).U32(l.bottom).U32(l.right).U16(int(l.channels.size()));
    for (const RawChannel& c : l.channels) info.U16(c.id & 0xFFFF).U32(int64_t(c.plane.size()) + 2);
    info.Str("8BIMnorm").U8(l.opacity).U8(0).U8(0).U8(0);
    Bytes extra;
    extra.U32(0).U32(0).U8(int(l.name.size())).Str(l.name);
    while (extra.d.size() % 4) extra.U8(0);
    info.Block(extra.d);
  }
  for (const RawLayer& l : layers) {
    for (const RawChannel& c : l.channels) info.U16(0).Add(c.plane);
  }
  Bytes section;
  section.Block(info.d).U32(0);
  return section.d;
}

// A whole document with raw merged planes (channel after channel).
inline std::vector<uint8_t> Document(int width, int height, int channels, int depth, int mode,
                                     const std::vector<uint8_t>& colourData, const std::vector<uint8_t>& resources,
                                     const std::vector<uint8_t>& layerSection, const std::vector<uint8_t>& planes,
                                     int compression = 0) {
  Bytes b;
  b.Str("8BPS").U16(1).U32(0).U16(0).U16(channels).U32(height).U32(width).U16(depth).U16(mode);
  b.Block(colourData).Block(resources).Block(layerSection).U16(compression).Add(planes);
  return b.d;
}

inline std::vector<uint8_t> Resource(int id, const std::vector<uint8_t>& data) {
  Bytes b;
  b.Str("8BIM").U16(id).U16(0).Block(data);
  if (data.size() % 2) b.U8(0);
  return b.d;
}

inline uint32_t BE32(const std::vector<uint8_t>& d, size_t pos) {
  return (uint32_t(d.at(pos)) << 24) | (uint32_t(d.at(pos + 1)) << 16) | (uint32_t(d.at(pos + 2)) << 8) | d.at(pos + 3);
}
inline uint16_t BE16(const std::vector<uint8_t>& d, size_t pos) { return uint16_t((d.at(pos) << 8) | d.at(pos + 1)); }

// Loads a document from memory through the I/O component.
inline bool LoadPSD(const std::vector<uint8_t>& file, TPxBitmap& image, bool native = false,
                    TIOStatus* status = nullptr) {
  TImageIO io(&image);
  io.Params().IsNativePixelFormat = native;
  TMemoryStream stream(file.data(), file.size());
  io.LoadFromStreamPSD(stream);
  if (status != nullptr) *status = io.Failure().Status;
  return !io.fAborting;
}

}  // namespace glassmere::psd_test
