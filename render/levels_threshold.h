// Threshold windows: a record passes when each of its four inks lies inside
// its black..white window, bounds included. Any 32-bit levels are safe.
#pragma once

#include <cstdint>

#include "render/colour_model.h"
#include "render/pixel_lanes.h"
#include "render/pre_render_data.h"

namespace pelvor {
namespace lanes {

// 8-bit: the inks (0..255) against the levels themselves, as signed 32-bit
// integers.
inline bool InsideWindows8(I4 inks, const LevelLanes &l) {
  return All((inks >= l.black) & (inks <= l.white));
}

// 16-bit bound numerator of a level: N = level * 32768 + 128, the bound being
// N / 255 truncated. Only its comparisons with inks 0..32768 matter, and every
// level above 256 (bound above 32768) or below -1 (bound below 0) compares
// like 256 or -1, so the level is clamped first and N stays in 32 bits.
inline I4 BoundNumerators16(I4 levels) {
  const I4 clamped = Select(levels > 256, Splat(256), Select(levels < -1, Splat(-1), levels));
  return clamped * FullScale16 + 128;
}

// 16-bit: the inks (0..32768) against floor(N / 255) for both bounds (N of -1
// is -32640, an exact multiple, so truncation and floor agree), without
// dividing: ink < floor(Nb / 255) exactly when (ink + 1) * 255 <= Nb, and
// ink > floor(Nw / 255) exactly when 255 * ink > Nw.
inline bool InsideWindows16(I4 inks, const LevelLanes &l) {
  const I4 scaled = inks * FullScale8;
  return All((scaled + FullScale8 > BoundNumerators16(l.black)) &
             (scaled <= BoundNumerators16(l.white)));
}

// Float: the ink against level / 255.0 in double. A single-precision ink is
// never within a double rounding of level / 255 (that quotient's binary
// digits after its integer part repeat one byte that is neither all zeros nor
// all ones, unless it is an integer), so the comparison equals the exact one,
// which ink * 255.0 (exact in double) against the level makes without
// dividing. A not-a-number ink fails both comparisons and so passes.
inline bool InsideWindowsFloat(F4 inks, const LevelLanes &l) {
  const D2 scale{255.0, 255.0};
  // Both halves are always tested: no branch on pixel data.
  const bool lowOutside = AnyOutside(Low(inks) * scale, Low(l.black), Low(l.white));
  const bool highOutside = AnyOutside(High(inks) * scale, High(l.black), High(l.white));
  return !(lowOutside || highOutside);
}

} // namespace lanes

// The record forms of the three tests.
inline bool InsideWindows8(const Cmyk8 &c, const PreRenderData &d) {
  return lanes::InsideWindows8(lanes::InkLanes(c), lanes::LevelLanes(d));
}
inline bool InsideWindows16(const Cmyk16 &c, const PreRenderData &d) {
  return lanes::InsideWindows16(lanes::InkLanes(c), lanes::LevelLanes(d));
}
inline bool InsideWindowsFloat(const CmykFloat &c, const PreRenderData &d) {
  return lanes::InsideWindowsFloat(lanes::InkLanes(c), lanes::LevelLanes(d));
}

} // namespace pelvor
