// Level maps: stretch an ink so that its black level becomes no ink and its
// white level full ink, clamped. Levels are in 8-bit units at every depth.
//
// Level differences are formed exactly (64 bits), so any 32-bit levels are
// safe; for levels in 0..255 this is the 32-bit arithmetic as stated. An ink
// exactly at its level when white equals black (0 / 0) becomes 0.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/colour_model.h"
#include "render/pixel_lanes.h"
#include "render/pre_render_data.h"

namespace pelvor {
namespace levels {

// Both levels in 0..255, the range the sliders give.
inline bool InByteRange(int32_t black, int32_t white) {
  return static_cast<uint32_t>(black | white) <= 255u;
}

// The stretch both integer maps share, for any levels: x = n * full / d in
// double with the exact differences n = ink - b and d = w - b, clamped to
// 0..full, truncated; with d of 0 an ink above the level is full, else 0.
inline int32_t StretchWide(int32_t ink, int32_t black, int32_t white, int32_t full) {
  const int64_t n = int64_t{ink} - black;
  const int64_t d = int64_t{white} - black;
  if (d == 0)
    return n > 0 ? full : 0;
  const double x = static_cast<double>(n) * static_cast<double>(full) / static_cast<double>(d);
  return x < 0.0 ? 0 : (x > static_cast<double>(full) ? full : static_cast<int32_t>(x));
}

// 8-bit map for any levels.
inline int32_t MapLevel8Wide(int32_t v, int32_t black, int32_t white) {
  return StretchWide(v, black, white, FullScale8);
}

// Reduce a 16-bit ink (above 32768 counts as 32768) to 0..255, rounding to
// nearest with halves up: t = (v * 255 + 16384) >> 15.
inline int32_t ReduceTo8(uint16_t v) {
  return (std::min<int32_t>(v, FullScale16) * FullScale8 + 16384) >> 15;
}

// 16-bit map on the reduced ink t, any levels.
inline int32_t MapReduced16Wide(int32_t t, int32_t black, int32_t white) {
  return StretchWide(t, black, white, FullScale16);
}

// t = v * 255.0 - b in double, rounded to single precision.
inline float StretchNumerator(float v, int32_t black) {
  return static_cast<float>(static_cast<double>(v) * 255.0 - static_cast<double>(black));
}

// q < 0 gives 0, q > 1 gives 1, anything else (not-a-number included) is q.
inline float ClampUnit(float q) { return q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q); }

// Float map on t, any levels: t / (w - b) in double with the exact
// difference, rounded to single, clamped.
inline float MapNumeratorFloatWide(float t, int32_t black, int32_t white) {
  const int64_t d = int64_t{white} - black;
  if (d == 0)
    return t > 0.0f ? 1.0f : (t <= 0.0f ? 0.0f : t);
  return ClampUnit(static_cast<float>(static_cast<double>(t) / static_cast<double>(d)));
}

} // namespace levels

namespace lanes {

// w - b with 0 made 1, for levels in 0..255: a window of zero width then
// leaves the numerator itself, which clamps to full scale above the level
// and to 0 at or below it.
inline F4 NonZeroWidth(const LevelLanes &l) {
  const I4 width = l.white - l.black;
  return ToFloat(width - (width == 0));
}

// 8-bit map, levels in 0..255: trunc(clamp((v - b) * 255 / (w - b), 0, 255)).
// The single-precision quotient is exact enough: numerator and divisor are
// exact, and a quotient below 255 that is not an integer lies at least 1/255
// from one while its rounding error is below 2^-16.
inline I4 MapLevels8(I4 inks, const LevelLanes &l) {
  const F4 q = ToFloat((inks - l.black) * FullScale8) / NonZeroWidth(l);
  return ToInt(Smaller(Larger(q, SplatF(0.0f)), SplatF(255.0f))); // q is a number
}

// 16-bit map, levels in 0..255, on inks in 0..32768: t = (v * 255 + 16384) >> 15,
// then trunc(clamp((t - b) * 32768 / (w - b), 0, 32768)). A quotient below
// 32768 has a single-precision rounding error below 2^-9, and one that is not
// an integer lies at least 1/255 from one.
inline I4 MapLevels16(I4 inks, const LevelLanes &l) {
  const I4 t = (inks * FullScale8 + 16384) >> 15;
  const F4 q = ToFloat((t - l.black) * FullScale16) / NonZeroWidth(l);
  return ToInt(Smaller(Larger(q, SplatF(0.0f)), SplatF(32768.0f))); // q is a number
}

// Float map, levels in 0..255: t = v * 255.0 - b in double rounded to single;
// q = t / (w - b) in single precision, which equals the double quotient
// rounded to single, as t and the divisor are floats and double precision
// holds more than twice the bits of single. q < 0 gives 0, q > 1 gives 1,
// anything else (not-a-number and -0 included) is q. A window of zero width
// gives 1 above the level, +0 at it or below, and keeps a not-a-number; it
// divides by 1 instead of 0, and the quotient is not used.
inline F4 MapLevelsFloat(F4 inks, const LevelLanes &l) {
  const D2 scale = SplatD(255.0);
  const F4 t = Narrow(Low(inks) * scale - Low(l.black), High(inks) * scale - High(l.black));
  const I4 width = l.white - l.black;
  const I4 zeroWidth = width == 0;
  // 1 < q ? 1 : q, then 0 > that ? 0 : that.
  const F4 stretched = Larger(SplatF(0.0f), Smaller(SplatF(1.0f), t / ToFloat(width - zeroWidth)));
  const F4 step = Select(t > 0.0f, SplatF(1.0f), Select(t == t, SplatF(0.0f), t));
  return Select(zeroWidth, step, stretched);
}

} // namespace lanes

namespace levels {

// The 8-bit level map on one ink, a step of the 8-bit pixel function (which
// runs it on all four inks at once).
inline int32_t MapLevel8(int32_t ink, int32_t black, int32_t white) {
  if (!InByteRange(black, white))
    return MapLevel8Wide(ink, black, white);
  const lanes::LevelLanes l(
      PreRenderData{0, 0, black, white, black, white, black, white, black, white});
  return lanes::MapLevels8(lanes::Splat(ink), l)[0];
}

} // namespace levels

// The 16-bit level map: the ink reduced to 0..255, then stretched to
// 0..32768 and truncated. At most 256 different results per pair of levels.
inline uint16_t MapLevel16(uint16_t ink, int32_t black, int32_t white) {
  const int32_t t = levels::ReduceTo8(ink);
  if (!levels::InByteRange(black, white)) {
    return static_cast<uint16_t>(levels::MapReduced16Wide(t, black, white));
  }
  const lanes::LevelLanes l(
      PreRenderData{0, 0, black, white, black, white, black, white, black, white});
  return static_cast<uint16_t>(
      lanes::MapLevels16(lanes::Splat(std::min<int32_t>(ink, FullScale16)), l)[0]);
}

// The float level map: (v * 255 - b) / (w - b) with single-precision
// roundings, clamped to 0..1; a not-a-number stays not-a-number.
inline float MapLevelFloat(float ink, int32_t black, int32_t white) {
  if (!levels::InByteRange(black, white)) {
    return levels::MapNumeratorFloatWide(levels::StretchNumerator(ink, black), black, white);
  }
  const lanes::LevelLanes l(
      PreRenderData{0, 0, black, white, black, white, black, white, black, white});
  return lanes::MapLevelsFloat(lanes::SplatF(ink), l)[0];
}

} // namespace pelvor
