// Alpha+CMYK records and the conversions between them and the host's RGB
// pixels at 8-bit, 16-bit and float depth. Plain value functions: no state,
// no host calls, no allocation, no failure.
//
// Each conversion works on the four lanes of a pixel at once (pixel_lanes.h);
// the record functions below wrap the lane forms, which the pixel functions
// use directly. Every quotient is one correctly rounded division whose
// rounding provably cannot change the stated result (see each function).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "host/pelvor_host.h"
#include "render/pixel_lanes.h"

namespace pelvor {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the float arithmetic relies on IEEE single and double precision");

// Full scale 255; inks in 0..255.
struct Cmyk8 {
  uint8_t alpha, cyan, magenta, yellow, key;
};

// Full scale 32768 (not 65535); inks in 0..32768.
struct Cmyk16 {
  uint16_t alpha, cyan, magenta, yellow, key;
};

// Full scale 1.0; not clamped.
struct CmykFloat {
  float alpha, cyan, magenta, yellow, key;
};

inline constexpr int32_t FullScale8 = 255;
inline constexpr int32_t FullScale16 = 32768;

namespace lanes {

// 8-bit forward, pixel lanes (a, r, g, b) to inks (key, c, m, y):
// key = 255 - m with m = max(r, g, b); colour ink = floor((m - channel) * 255 / m),
// 0 when m is 0. In single precision: the numerator (at most 255 * 255) and m
// are exact, the quotient is at most 255, and one that is not an integer lies
// at least 1/m >= 1/255 from one, far beyond its rounding error (below
// 2^-16), so truncation gives the floor.
inline I4 RgbToCmyk8(I4 p) {
  const F4 channels = ToFloat(p);
  const F4 m = MaxOfColourLanes(channels);
  const F4 den = Larger(m, SplatF(1.0f));     // m of 0: the numerators are 0 too
  const F4 q = (m - channels) * 255.0f / den; // lane 0 unused
  return FirstFrom(ToInt(255.0f - m), ToInt(q));
}

// 8-bit backward, inks (key, c, m, y) in 0..255 to channels (-, r, g, b):
// channel = (255 - ink) * (255 - key) / 255, truncated (a full key gives 0).
// The product (at most 65025) is exact in single precision, and x / 255 is
// (x + 1 + (x >> 8)) >> 8 for every x in 0..65534.
inline I4 CmykToRgb8(I4 inks) {
  const F4 keep = ToFloat(Splat(FullScale8) - inks);
  const I4 x = ToInt(keep * SplatFirst(keep));
  return (x + 1 + (x >> 8)) >> 8;
}

// Channels above 32768 count as 32768; lanes in 0..65535. With SSE2,
// min(v, 32768) = v - max(v - 32768, 0) on the 16-bit halves, the upper
// halves being 0.
inline I4 Clamp16(I4 v) {
#ifdef PELVOR_LANES_SSE2
  const __m128i x = reinterpret_cast<__m128i>(v);
  return reinterpret_cast<I4>(_mm_sub_epi16(x, _mm_subs_epu16(x, _mm_set1_epi32(FullScale16))));
#else
  return Select(v > FullScale16, Splat(FullScale16), v);
#endif
}

// 16-bit forward, pixel lanes (channels in 0..32768) to inks:
// key = 32768 - m; colour ink = floor((m - channel) * 32768 / m), 0 when m is
// 0. The numerator (m - channel) * 2^15 is exact in single precision; the
// double-precision quotient truncates to the floor: it is at most 32768 with
// a rounding error below 2^-37, and one that is not an integer lies at least
// 1/m >= 2^-15 from one.
inline I4 RgbToCmyk16(I4 p) {
  const F4 channels = ToFloat(p);
  const F4 m = MaxOfColourLanes(channels);
  const D2 den = Low(Larger(m, SplatF(1.0f)));
  const F4 num = (m - channels) * 32768.0f; // lane 0 unused: |(m - alpha) * 2^15| <= 2^30
  return FirstFrom(ToInt(32768.0f - m), NarrowToInt(Low(num) / den, High(num) / den));
}

// The same inks with one single-precision division, for lanes already in
// 0..32768. The numerator (m - channel) * 2^15 and m are exact, and q, the
// quotient rounded once, lies in the same unit interval [k, k + 1] as the
// exact one (rounding is monotone and integers up to 32768 are floats), so
// truncating a q that is not an integer gives the floor. An integral q may
// have been rounded up onto k + 1: unless it is exact by construction
// (numerator 0, or channel 0 making it 32768), the double form decides.
inline I4 RgbToCmyk16Single(I4 c) {
  const F4 channels = ToFloat(c);
  const F4 m = MaxOfColourLanes(channels);
  const F4 num = m - channels;
  const F4 q = num * 32768.0f / Larger(m, SplatF(1.0f)); // lane 0 unused
  const I4 inks = ToInt(q);
  const I4 unsure = (ToFloat(inks) == q) & (num != 0.0f) & (num != m) & ~FirstLane();
  if (!All(unsure == 0)) [[unlikely]]
    return RgbToCmyk16(c);
  return FirstFrom(ToInt(32768.0f - m), inks);
}

// 16-bit backward, inks in 0..32768: channel = (32768 - ink) * (32768 - key) >> 15,
// the product at most 2^30.
inline I4 CmykToRgb16(I4 inks) {
  const I4 keep = Splat(FullScale16) - inks;
  return MulShift15(keep, SplatFirst(keep));
}

// Float forward. Complements 1 - channel in double; the key is blue's
// complement, then green's if strictly smaller, then red's if strictly
// smaller (not-a-number in red or green is passed over, in blue it becomes
// the key), rounded to single precision. Colour ink = (complement - key) /
// (1 - key) in double, rounded once to single; with a key of exactly 1 the
// ink is complement - key, which is the same as dividing by 1.
// The key is chosen among single-precision complements: 1 - channel rounded
// to double and then to single is 1 - channel rounded to single (double holds
// more than twice the bits), rounding keeps the complements' order, and
// complements that round alike give the same key.
inline F4 RgbToCmykFloat(F4 p) {
  const F4 c = SplatF(1.0f) - p;
  const F4 chosen =
      Smaller(__builtin_shufflevector(c, c, 2, 2, 2, 2), __builtin_shufflevector(c, c, 3, 3, 3, 3));
  const F4 key = Smaller(__builtin_shufflevector(c, c, 1, 1, 1, 1), chosen);
  const D2 k = Low(key);
  const D2 den = Select(k == 1.0, SplatD(1.0), SplatD(1.0) - k);
  const D2 low = SplatD(1.0) - Low(p), high = SplatD(1.0) - High(p); // (-, red), (green, blue)
  return FirstFrom(key, Narrow((low - k) / den, (high - k) / den));
}

// Float backward: channel = (1 - ink) * (1 - key) in double, rounded once to
// single. No full-key case, no clamp.
inline F4 CmykToRgbFloat(F4 inks) {
  const D2 light = SplatD(1.0) - Low(SplatFirst(inks));
  return Narrow((SplatD(1.0) - Low(inks)) * light, (SplatD(1.0) - High(inks)) * light);
}

// Records and lanes.
inline I4 InkLanes(const Cmyk8 &c) { return I4{c.key, c.cyan, c.magenta, c.yellow}; }
inline I4 InkLanes(const Cmyk16 &c) { return I4{c.key, c.cyan, c.magenta, c.yellow}; }
inline F4 InkLanes(const CmykFloat &c) { return F4{c.key, c.cyan, c.magenta, c.yellow}; }

} // namespace lanes

inline Cmyk8 RgbToCmyk8(Pixel8 p) {
  const lanes::I4 v = lanes::RgbToCmyk8(lanes::Load(p));
  return Cmyk8{p.alpha, static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
               static_cast<uint8_t>(v[3]), static_cast<uint8_t>(v[0])};
}

inline Pixel8 CmykToRgb8(Cmyk8 c) {
  const lanes::I4 v = lanes::CmykToRgb8(lanes::InkLanes(c));
  return Pixel8{c.alpha, static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                static_cast<uint8_t>(v[3])};
}

inline Cmyk16 RgbToCmyk16(Pixel16 p) {
  const lanes::I4 v = lanes::RgbToCmyk16(lanes::Clamp16(lanes::Load(p)));
  return Cmyk16{p.alpha, static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[0])};
}

// Inks above 32768 count as 32768.
inline Pixel16 CmykToRgb16(Cmyk16 c) {
  const lanes::I4 v = lanes::CmykToRgb16(lanes::Clamp16(lanes::InkLanes(c)));
  return Pixel16{c.alpha, static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                 static_cast<uint16_t>(v[3])};
}

inline CmykFloat RgbToCmykFloat(PixelFloat p) {
  const lanes::F4 v = lanes::RgbToCmykFloat(lanes::Load(p));
  return CmykFloat{p.alpha, v[1], v[2], v[3], v[0]};
}

inline PixelFloat CmykToRgbFloat(CmykFloat c) {
  const lanes::F4 v = lanes::CmykToRgbFloat(lanes::InkLanes(c));
  return PixelFloat{c.alpha, v[1], v[2], v[3]};
}

} // namespace pelvor
