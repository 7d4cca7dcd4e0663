// The colour tests behind picking a colour: the colour box of SetTransparentColors,
// the tolerance around a picked colour, the count of pixels a pick would take,
// and the "colour to alpha" un-blending of clean edges.
//
// Distance between two colours is the largest of the three channel
// differences, so "within tolerance N of c" is the box [c - N, c + N] clipped
// to 0..255 on each channel.
#pragma once

#include <cstdint>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

// The largest tolerance; at 255 every colour is within reach of every other.
constexpr int kMaxTolerance = 255;

// Largest channel difference between a and b (0..255).
int ColourDistance(TRGB a, TRGB b);

// The colour box of the pixels within `tolerance` (clamped to 0..255) of
// `colour`: low and high bounds, both inclusive.
void NearColourBox(TRGB colour, int tolerance, TRGB& low, TRGB& high);

// One px24RGB row: sets alpha[i] to `value` for every pixel whose channels
// each lie in [low, low + span]; other entries are left as they are.
void MarkColourBoxRow24(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
                        uint8_t value);

// One px24RGB row: the number of pixels inside the box [low, low + span];
// when `marks` is given, marks[i] becomes 1 for those pixels and 0 for the
// others.
uint64_t CountColourBoxRow24(const uint8_t* pixels, uint8_t* marks, int count, TRGB low, TRGB span);

// One px1g row, columns x1 .. x2 - 1: sets alpha[x] to `value` where the bit
// is set (white true) or clear (white false).
void MarkColourBoxRow1g(const uint8_t* bits, uint8_t* alpha, int x1, int x2, bool white, uint8_t value);

// The pixels a click with this colour and tolerance would take: their count,
// and (when `mask` is given) a width x height map, row after row, with 1 for
// such a pixel and 0 elsewhere. Any pixel format; px24RGB takes the fast
// path. Large images are split across the processor's cores. 0 for an empty
// image (and an empty mask).
uint64_t CountNearColour(const TPxBitmap& image, TRGB colour, int tolerance,
                         std::vector<uint8_t>* mask = nullptr);

// Colour to alpha over one px24RGB row with its alpha row. A pixel at
// distance d <= tolerance from `colour` is taken as `colour` blended with a
// colour of its own: it gets the opacity d / tolerance (raised where needed so
// that the un-blended colour stays in range; 0 at d = 0), its colour becomes
// the un-blended one, and its alpha is multiplied by that opacity. Laid over
// `colour` again, the pixel shows what it showed before. Pixels farther than
// the tolerance are left alone.
void ColourToAlphaRow(uint8_t* pixels, uint8_t* alpha, int count, TRGB colour, int tolerance);

}  // namespace glassmere
