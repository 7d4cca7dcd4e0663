// What the netpbm reader and writer share: PAM tuple types and their
// channel layout.
#pragma once

#include <string>

namespace glassmere::pxm {

enum TTupleType : unsigned char {
  ttUnknown,
  ttBlackAndWhite,
  ttGrayscale,
  ttRGB,
  ttBlackAndWhiteAlpha,
  ttGrayscaleAlpha,
  ttRGBAlpha,
};

struct TTupleInfo {
  TTupleType type;
  const char* name;   // the TUPLTYPE text
  unsigned channels;  // DEPTH
};

inline constexpr TTupleInfo kTuples[] = {
    {ttBlackAndWhite, "BLACKANDWHITE", 1},
    {ttGrayscale, "GRAYSCALE", 1},
    {ttRGB, "RGB", 3},
    {ttBlackAndWhiteAlpha, "BLACKANDWHITE_ALPHA", 2},
    {ttGrayscaleAlpha, "GRAYSCALE_ALPHA", 2},
    {ttRGBAlpha, "RGB_ALPHA", 4},
};

inline const TTupleInfo* TupleInfo(TTupleType type) {
  for (const TTupleInfo& t : kTuples)
    if (t.type == type) return &t;
  return nullptr;
}

inline bool HasAlpha(TTupleType t) { return t == ttBlackAndWhiteAlpha || t == ttGrayscaleAlpha || t == ttRGBAlpha; }
inline bool IsBilevel(TTupleType t) { return t == ttBlackAndWhite || t == ttBlackAndWhiteAlpha; }
inline unsigned ColourChannels(TTupleType t) { return t == ttRGB || t == ttRGBAlpha ? 3 : 1; }

// The tuple type of a PAM header. A named type must have `depth` channels
// (ttUnknown when not); a type this reader does not know, or none, is
// taken from the depth: gray, gray and alpha, RGB, RGB and alpha.
inline TTupleType TupleTypeOf(const std::string& name, unsigned depth) {
  for (const TTupleInfo& t : kTuples)
    if (name == t.name) return t.channels == depth ? t.type : ttUnknown;
  switch (depth) {
    case 1: return ttGrayscale;
    case 2: return ttGrayscaleAlpha;
    case 3: return ttRGB;
    case 4: return ttRGBAlpha;
    default: return ttUnknown;
  }
}

}  // namespace glassmere::pxm
