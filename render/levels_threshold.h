// Threshold windows: a record passes when each of its four inks lies inside
// its black..white window, bounds included. Any 32-bit levels are safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Deciding from the pixel itself. An ink is floor(N / den) for a numerator N
// and the key's denominator den >= 1, and for integers ink >= b exactly when
// N >= b * den, and ink <= w exactly when N < (w + 1) * den: two products and
// no division. The key takes den = 1 (8-bit) or a den it shares with its
// numerator (16-bit). Levels are clamped first to the range where they still
// change the outcome, which keeps every product small.

// The eight levels in record order (cb, cw, mb, mw, yb, yw, kb, kw) as
// windows on the integer scale: black clamped to 0..256, white to -1..255
// and then plus one (0..256).
inline void LevelWindows8(const PreRenderData &d, int32_t (&lw)[8]) {
  const int32_t levels[8] = {d.cyanBlack,   d.cyanWhite, d.magentaBlack, d.magentaWhite,
                             d.yellowBlack, d.yellowWhite, d.keyBlack,   d.keyWhite};
  for (int i = 0; i < 8; i += 2) {
    lw[i] = std::clamp(levels[i], 0, 256);
    lw[i + 1] = std::clamp(levels[i + 1], -1, 255) + 1;
  }
}

// 16-bit bound of a level clamped to -1..256: floor((L * 32768 + 128) / 255)
// = 128 * L + floor(128 * (L + 1) / 255), as 32768 = 255 * 128 + 128; the
// last quotient is (x + 1 + (x >> 8)) >> 8 for x = 128 * (L + 1) in 0..32896.
inline int32_t Bound16OfClamped(int32_t l) {
  const int32_t x = (l + 1) << 7;
  return l * 128 + ((x + 1 + (x >> 8)) >> 8);
}

#ifdef PELVOR_LANES_SSE2
// 16-bit lanes (n_c, n_c, n_m, n_m, n_y, n_y, n_k, n_k) from lanes
// (-, n_c, n_m, n_y) of colour and the key's value in every lane of key: each
// numerator twice, in record order, once for its black and once for its white.
inline __m128i TwiceInRecordOrder(__m128i colour, __m128i key) {
  const __m128i pairs = _mm_unpacklo_epi16(colour, colour);
  const __m128i keyed =
      _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(pairs), _mm_castsi128_ps(key)));
  return _mm_shuffle_epi32(keyed, _MM_SHUFFLE(0, 3, 2, 1));
}

// The levels in record order as 16-bit lanes, saturated (which keeps their
// clamps below unchanged), each clamped to lo..hi lane by lane.
inline __m128i PackedLevels(const PreRenderData &d, __m128i lo, __m128i hi) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&d.cyanBlack));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&d.yellowBlack));
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(first, second), lo), hi);
}

// Unsigned 16-bit lanes: the largest of lanes 1..3 in every lane.
inline __m128i SplatMaxOfColourLanes16(__m128i v) {
  // max(a, b) = b + (a - b saturated at 0), for any unsigned 16-bit values.
  const auto larger = [](__m128i a, __m128i b) { return _mm_add_epi16(b, _mm_subs_epu16(a, b)); };
  const __m128i t = larger(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 3, 2, 0)));
  const __m128i m = larger(t, _mm_shufflelo_epi16(t, _MM_SHUFFLE(1, 3, 2, 0)));
  return _mm_shuffle_epi32(_mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 1, 1, 1)), 0);
}
#endif

// 8-bit: key = 255 - m, colour ink = floor((m - channel) * 255 / max(m, 1))
// with m = max(r, g, b). Every product is at most 256 * 255 < 2^16.
inline bool KeptByWindows8(const Pixel8 &px, const PreRenderData &d) {
#ifdef PELVOR_LANES_SSE2
  int32_t word;
  std::memcpy(&word, &px, sizeof word);
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
  const __m128i m = SplatMaxOfColourLanes16(v);
  const __m128i n = _mm_mullo_epi16(_mm_sub_epi16(m, v), _mm_set1_epi16(255));
  const __m128i num = TwiceInRecordOrder(n, _mm_sub_epi16(_mm_set1_epi16(255), m));
  const __m128i den = TwiceInRecordOrder(_mm_max_epi16(m, _mm_set1_epi16(1)), _mm_set1_epi16(1));
  const __m128i lw = _mm_add_epi16(
      PackedLevels(d, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0),
                   _mm_set_epi16(255, 256, 255, 256, 255, 256, 255, 256)),
      _mm_set_epi16(1, 0, 1, 0, 1, 0, 1, 0));
  // Products and numerators are below 2^16: compared as unsigned by flipping
  // their top bits. Inside: product > numerator for every white, for no black.
  const __m128i flip = _mm_set1_epi16(-32768);
  const __m128i above = _mm_cmpgt_epi16(_mm_xor_si128(_mm_mullo_epi16(lw, den), flip),
                                        _mm_xor_si128(num, flip));
  return _mm_movemask_epi8(above) == 0xCCCC;
#else
  const int32_t ch[3] = {px.red, px.green, px.blue};
  const int32_t m = std::max({ch[0], ch[1], ch[2]});
  const int32_t num[4] = {(m - ch[0]) * 255, (m - ch[1]) * 255, (m - ch[2]) * 255, 255 - m};
  const int32_t den[4] = {std::max(m, 1), std::max(m, 1), std::max(m, 1), 1};
  int32_t lw[8];
  LevelWindows8(d, lw);
  bool inside = true;
  for (int i = 0; i < 4; ++i)
    inside &= num[i] >= lw[2 * i] * den[i] && num[i] < lw[2 * i + 1] * den[i];
  return inside;
#endif
}

// 16-bit, channels above 32768 counted as 32768: key = 32768 - m, colour ink
// = floor((m - channel) * 32768 / max(m, 1)). The key is compared as
// key * 32768 against bound * 32768. Every product is below 2^31.
inline bool KeptByWindows16(const Pixel16 &px, const PreRenderData &d) {
#ifdef PELVOR_LANES_SSE2
  const __m128i full = _mm_set1_epi16(-32768); // 32768
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&px));
  v = _mm_sub_epi16(v, _mm_subs_epu16(v, full)); // min(v, 32768)
  const __m128i m = SplatMaxOfColourLanes16(v);
  const __m128i num = TwiceInRecordOrder(_mm_sub_epi16(m, v), _mm_sub_epi16(full, m));
  const __m128i den =
      TwiceInRecordOrder(_mm_sub_epi16(m, _mm_cmpeq_epi16(m, _mm_setzero_si128())), full);
  // Bounds: black clamped to 0..256, white to -1..255, plus one, and 0 for -1.
  const __m128i l = PackedLevels(d, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0),
                                 _mm_set_epi16(255, 256, 255, 256, 255, 256, 255, 256));
  // x = 128 * (L + 1) in 0..32896; floor(x / 255) = ((x + 1) * 257) >> 16
  // there (checked for every such x), and 128 * L = x - 128.
  const __m128i x = _mm_slli_epi16(_mm_add_epi16(l, _mm_set1_epi16(1)), 7);
  const __m128i q = _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_set1_epi16(257));
  const __m128i bounds = _mm_add_epi16(_mm_add_epi16(x, q),
                                       _mm_set_epi16(-127, -128, -127, -128, -127, -128, -127, -128));
  const __m128i lw = _mm_andnot_si128(_mm_cmpeq_epi16(l, _mm_set1_epi16(-1)), bounds);
  // Unsigned 16 x 16 -> 32-bit products, numerators * 32768.
  const __m128i low = _mm_mullo_epi16(lw, den), high = _mm_mulhi_epu16(lw, den);
  const __m128i zero = _mm_setzero_si128();
  const __m128i aboveLow = _mm_cmpgt_epi32(_mm_unpacklo_epi16(low, high),
                                           _mm_slli_epi32(_mm_unpacklo_epi16(num, zero), 15));
  const __m128i aboveHigh = _mm_cmpgt_epi32(_mm_unpackhi_epi16(low, high),
                                            _mm_slli_epi32(_mm_unpackhi_epi16(num, zero), 15));
  return _mm_movemask_epi8(_mm_packs_epi32(aboveLow, aboveHigh)) == 0xCCCC;
#else
  const int32_t ch[3] = {std::min<int32_t>(px.red, FullScale16),
                         std::min<int32_t>(px.green, FullScale16),
                         std::min<int32_t>(px.blue, FullScale16)};
  const int32_t m = std::max({ch[0], ch[1], ch[2]});
  const int32_t num[4] = {m - ch[0], m - ch[1], m - ch[2], FullScale16 - m};
  const int32_t den[4] = {std::max(m, 1), std::max(m, 1), std::max(m, 1), FullScale16};
  int32_t lw[8];
  LevelWindows8(d, lw);
  bool inside = true;
  for (int i = 0; i < 4; ++i) {
    const int32_t black = Bound16OfClamped(lw[2 * i]);
    const int32_t white = lw[2 * i + 1] == 0 ? 0 : Bound16OfClamped(lw[2 * i + 1] - 1) + 1;
    inside &= num[i] * FullScale16 >= black * den[i] && num[i] * FullScale16 < white * den[i];
  }
  return inside;
#endif
}

// Float, from the pixel. With every colour channel 0 or in 2^-29..1 the
// forward conversion's steps are exact up to its last one: the key is a
// multiple of 2^-24 in 0..1, so den = 1 - key is a float (1 for a key of 1),
// and the double numerator (1 - channel) - key is exactly width - channel.
// The ink is that quotient rounded (double, then single), so 255 * ink lies
// within 2^-16 of 255 * quotient; the key's ink is the key itself (den 1).
// For levels in 0..255, s = 255 * num - level * den in single precision is
// within 2^-13.5 * den of its exact value, so |s| > 2^-12 * den gives the
// side of the ink against the level; an ink of exactly 0 or 1 (num 0 or num
// = den) is exact as it stands. Anything else, and every other pixel, takes
// the conversion and the comparison in double.
[[gnu::noinline, gnu::cold]] inline bool KeptByConversionFloat(F4 p, const PreRenderData &d) {
  return InsideWindowsFloat(RgbToCmykFloat(p), LevelLanes(d));
}

[[gnu::always_inline]] inline bool KeptByWindowsFloat(const PixelFloat &px,
                                                      const PreRenderData &d) {
  const F4 p = Load(px);
  const LevelLanes l(d);
  const F4 one = SplatF(1.0f);
  const F4 c = one - p; // the key exactly as RgbToCmykFloat chooses it, in every lane
  const F4 key = Smaller(__builtin_shufflevector(c, c, 1, 1, 1, 1),
                         Smaller(__builtin_shufflevector(c, c, 2, 2, 2, 2),
                                 __builtin_shufflevector(c, c, 3, 3, 3, 3)));
  const F4 width = one - key; // exact: a multiple of 2^-24 in 0..1
  const F4 den = FirstFrom(one, Select(key == one, one, width)); // the conversion's divisor
  // width - channel rounded once (relative error 2^-24); 0 only when exact,
  // and equal to width only when the ink rounds to 1 as well.
  const F4 num = FirstFrom(key, width - p);
  const F4 scaled = num * 255.0f;                             // error <= 2^-15 * den
  const F4 toBlack = scaled - ToFloat(l.black) * den;         // level * den: <= 2^-16 * den,
  const F4 toWhite = scaled - ToFloat(l.white) * den;         // the difference: <= 2^-15 * den
  const F4 margin = den * 0x1p-12f;                           // exact: a power of two
  // The smaller magnitude against the margin: both differences are numbers
  // whenever the pixel is ordinary (below), the only case where sure counts.
  const I4 sure = (Smaller(Magnitude(toBlack), Magnitude(toWhite)) > margin) |
                  (num == 0.0f) | (num == den);
  const I4 ordinary = FirstLane() | (p == 0.0f) | ((p >= 0x1p-29f) & (p <= one));
  const I4 levelsInByteRange = ((l.black | l.white) & ~0xFF) == 0;
  if (!All(sure & ordinary & levelsInByteRange)) [[unlikely]]
    return KeptByConversionFloat(p, d);
  return All((toBlack >= 0.0f) & (toWhite <= 0.0f));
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
