// Eight float pixels at a time with AVX2: the four channels of eight pixels
// are transposed into four registers (one channel of eight pixels each), run
// through the pixel function's steps lane by lane, and transposed back. Only
// the functions of this file are compiled for AVX2, and ProcessRowFloat calls
// them only after asking the processor.
//
// Why the results are the pixel function's, bit for bit: every step is the
// same IEEE operation as the pixel function's (colour_model.h, levels_map.h,
// levels_threshold.h), on the same operands, in the same order and at the
// same precision: single-precision steps on eight lanes, double-precision
// steps on two halves of four lanes, widening and narrowing with the same
// conversions (cvtps2pd, cvtpd2ps, which treat not-a-numbers alike). An IEEE
// operation's result depends only on its operands and the rounding mode, so
// the lanes give what the pixel function gives. What else decides bits:
// - min and max return their second operand where either is not-a-number or
//   both are zeros; each is called with the pixel function's operand order.
// - An arithmetic operation with two not-a-number operands returns the first
//   (quieted). Subtraction and division keep their order; the one product
//   that can meet two (the backward conversion's) is pinned below, since the
//   compiler may swap the operands of a multiplication.
// - Moving, blending and masking copy bits, payloads and signs included.
// No fused multiply-add: every product is rounded before it is used.
#include "render/row_float_avx2.h"

#ifdef PELVOR_ROWS_AVX2

#include <immintrin.h>

#include "render/row_float_vector_common.h"

#define PELVOR_AVX2 __attribute__((target("avx2")))
#define PELVOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace pelvor::rowfloat {
namespace {

// Eight pixels (four registers of two pixels each) to the four memory slots
// of each pixel as a register of eight lanes, and back: the same shuffles do
// both. Lanes hold pixels 0, 2, 4, 6, 1, 3, 5, 7; every step works lane by
// lane, so the order only has to be the same in all four.
PELVOR_AVX2_INLINE void Transpose(__m256 (&v)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Written out register by register: as loops, the compiler may turn the
// copies into a memcpy through the stack.
PELVOR_AVX2_INLINE void LoadBlock(const float *p, __m256 (&v)[4]) {
  v[0] = _mm256_loadu_ps(p);
  v[1] = _mm256_loadu_ps(p + 8);
  v[2] = _mm256_loadu_ps(p + 16);
  v[3] = _mm256_loadu_ps(p + 24);
  Transpose(v);
}

// All of the block is read before any of it is written: out may be in.
PELVOR_AVX2_INLINE void StoreBlock(__m256 (&v)[4], float *p) {
  Transpose(v);
  _mm256_storeu_ps(p, v[0]);
  _mm256_storeu_ps(p + 8, v[1]);
  _mm256_storeu_ps(p + 16, v[2]);
  _mm256_storeu_ps(p + 24, v[3]);
}

// Lanes 0..3 (Half 0) or 4..7 (Half 1) widened to double (exact), and two
// halves narrowed to single (rounded to nearest): the pixel function's Low,
// High and Narrow.
template <int Half> PELVOR_AVX2_INLINE __m256d Widen(__m256 v) {
  return _mm256_cvtps_pd(Half == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1));
}
PELVOR_AVX2_INLINE __m256 Narrow(__m256d low, __m256d high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high),
                              1);
}

// a * b with a as the first operand of the instruction, which is the result
// where both are not-a-number, as in the pixel function's (1 - ink) * light.
PELVOR_AVX2_INLINE __m256d MultiplyFirstWins(__m256d a, __m256d b) {
  __m256d product;
  __asm__("vmulpd %2, %1, %0" : "=x"(product) : "x"(a), "x"(b));
  return product;
}

// The key of RgbToCmykFloat: the complements 1 - channel in single precision,
// Smaller(red's, Smaller(green's, blue's)), min with the pixel function's
// operand order (not-a-number in red or green passed over, in blue kept).
PELVOR_AVX2_INLINE __m256 KeyOf(__m256 red, __m256 green, __m256 blue) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_min_ps(_mm256_sub_ps(one, red),
                       _mm256_min_ps(_mm256_sub_ps(one, green), _mm256_sub_ps(one, blue)));
}

// The inks (key, cyan, magenta, yellow) of RgbToCmykFloat, each as its lanes
// 0..3 and 4..7, ready to be widened again.
struct Inks {
  __m128 low[4], high[4];
};

template <int Half> PELVOR_AVX2_INLINE __m128 HalfOf(__m256 v) {
  return Half == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1);
}

// Colour ink = ((1 - channel) - k) / den in double with k the key widened
// and den = (k == 1 ? 1 : 1 - k), for one half, before rounding to single.
template <int Half>
PELVOR_AVX2_INLINE void ColourInks(__m128 key, __m256 red, __m256 green, __m256 blue,
                                   __m128 (&ink)[4]) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d k = _mm256_cvtps_pd(key);
  // An ordered comparison, false for a not-a-number key, as k == 1.0.
  const __m256d den =
      _mm256_blendv_pd(_mm256_sub_pd(one, k), one, _mm256_cmp_pd(k, one, _CMP_EQ_OQ));
  ink[0] = key;
  ink[1] =
      _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(one, Widen<Half>(red)), k), den));
  ink[2] =
      _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(one, Widen<Half>(green)), k), den));
  ink[3] =
      _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(one, Widen<Half>(blue)), k), den));
}

PELVOR_AVX2_INLINE Inks Forward(__m256 red, __m256 green, __m256 blue) {
  const __m256 key = KeyOf(red, green, blue);
  Inks inks;
  ColourInks<0>(HalfOf<0>(key), red, green, blue, inks.low);
  ColourInks<1>(HalfOf<1>(key), red, green, blue, inks.high);
  return inks;
}

// One ink's Levels map. t = ink * 255.0 - black in double, rounded to single.
// In the byte range (MapLevelsFloat): q = t / (w - b) in single precision;
// any other levels (MapNumeratorFloatWide): q = t / (w - b) in double with
// the exact difference, rounded to single. Then Larger(0, Smaller(1, q)),
// which is ClampUnit too (a not-a-number and -0 stay as they are). A window
// of zero width gives the step: 1 where t > 0, t where t is not-a-number,
// +0 elsewhere.
struct InkMap {
  __m256d black;
  __m256 width;      // single precision, levels in 0..255
  __m256d wideWidth; // double precision, any levels
  bool zeroWidth;
};

PELVOR_AVX2_INLINE InkMap InkMapOf(int32_t black, int32_t white) {
  const int64_t width = int64_t{white} - black;
  const int64_t divisor = width == 0 ? 1 : width; // the quotient is then not used
  return InkMap{_mm256_set1_pd(static_cast<double>(black)),
                _mm256_set1_ps(static_cast<float>(divisor)),
                _mm256_set1_pd(static_cast<double>(divisor)), width == 0};
}

template <bool Wide> PELVOR_AVX2_INLINE __m256 MapInk(__m128 low, __m128 high, const InkMap &m) {
  const __m256d scale = _mm256_set1_pd(255.0);
  const __m256 t = Narrow(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(low), scale), m.black),
                          _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(high), scale), m.black));
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  if (m.zeroWidth) { // the same for the whole row
    const __m256 above = _mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GT_OQ), one);
    return _mm256_or_ps(above, _mm256_and_ps(_mm256_cmp_ps(t, t, _CMP_UNORD_Q), t));
  }
  __m256 q;
  if constexpr (Wide)
    q = Narrow(_mm256_div_pd(Widen<0>(t), m.wideWidth), _mm256_div_pd(Widen<1>(t), m.wideWidth));
  else
    q = _mm256_div_ps(t, m.width);
  return _mm256_max_ps(zero, _mm256_min_ps(one, q));
}

// CmykToRgbFloat for one half: channel = (1 - ink) * (1 - key) in double,
// before rounding to single.
template <int Half>
PELVOR_AVX2_INLINE void Channels(const __m256 (&inks)[4], __m256d (&channel)[3]) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d light = _mm256_sub_pd(one, Widen<Half>(inks[0]));
  channel[0] = MultiplyFirstWins(_mm256_sub_pd(one, Widen<Half>(inks[1])), light);
  channel[1] = MultiplyFirstWins(_mm256_sub_pd(one, Widen<Half>(inks[2])), light);
  channel[2] = MultiplyFirstWins(_mm256_sub_pd(one, Widen<Half>(inks[3])), light);
}

template <ChannelOrder Order, bool Wide>
PELVOR_AVX2 void LevelsBlocks(const Levels &l, const float *in, float *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  const InkMap maps[4] = {InkMapOf(l.black[0], l.white[0]), InkMapOf(l.black[1], l.white[1]),
                          InkMapOf(l.black[2], l.white[2]), InkMapOf(l.black[3], l.white[3])};
  for (size_t block = 0; block < blocks; ++block) {
    __m256 v[4];
    LoadBlock(in + 32 * block, v);
    const Inks inks = Forward(v[at.red], v[at.green], v[at.blue]);
    const __m256 mapped[4] = {MapInk<Wide>(inks.low[0], inks.high[0], maps[0]),
                              MapInk<Wide>(inks.low[1], inks.high[1], maps[1]),
                              MapInk<Wide>(inks.low[2], inks.high[2], maps[2]),
                              MapInk<Wide>(inks.low[3], inks.high[3], maps[3])};
    __m256d low[3], high[3];
    Channels<0>(mapped, low);
    Channels<1>(mapped, high);
    v[at.red] = Narrow(low[0], high[0]); // alpha stays the input's
    v[at.green] = Narrow(low[1], high[1]);
    v[at.blue] = Narrow(low[2], high[2]);
    StoreBlock(v, out + 32 * block);
  }
}

// Threshold keeps a pixel when every ink of RgbToCmykFloat, times 255.0 in
// double (exact), is neither below its black level nor above its white
// (InsideWindowsFloat; a not-a-number ink passes both). Kept pixels are the
// input's bits, the others all zeros.
//
// For levels in 0..255 the pixel function first tries a test that needs no
// division (KeptByWindowsFloat) and takes the conversion only for pixels it
// cannot decide; the same test is made here with the same single-precision
// steps, so that every pixel is decided the way the pixel function decides
// it, and a block converts only when one of its pixels needs it.
struct ThresholdConstants {
  __m256d black[4], white[4];  // in double, for the conversion's test
  __m256 blackF[4], whiteF[4]; // in single, for the quick test
};

// Lanes set where ink * 255.0 lies outside black..white, for one half.
PELVOR_AVX2_INLINE __m256d Outside(__m128 ink, __m256d black, __m256d white) {
  const __m256d x = _mm256_mul_pd(_mm256_cvtps_pd(ink), _mm256_set1_pd(255.0));
  return _mm256_or_pd(_mm256_cmp_pd(x, black, _CMP_LT_OQ), _mm256_cmp_pd(x, white, _CMP_GT_OQ));
}

PELVOR_AVX2_INLINE __m256d AnyOutside(const __m128 (&inks)[4], const ThresholdConstants &k) {
  return _mm256_or_pd(_mm256_or_pd(Outside(inks[0], k.black[0], k.white[0]),
                                   Outside(inks[1], k.black[1], k.white[1])),
                      _mm256_or_pd(Outside(inks[2], k.black[2], k.white[2]),
                                   Outside(inks[3], k.black[3], k.white[3])));
}

// The conversion's test: lanes set for pixels inside all four windows.
PELVOR_AVX2_INLINE __m256 InsideByConversion(const Inks &inks, const ThresholdConstants &k) {
  // 64-bit lane masks to 32-bit ones: the even halves of each, then the two
  // halves side by side.
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_castpd_ps(AnyOutside(inks.low, k)), even);
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_castpd_ps(AnyOutside(inks.high, k)), even);
  const __m256 any = _mm256_blend_ps(low, high, 0xF0);
  return _mm256_xor_ps(any, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
}

// KeptByWindowsFloat's quick test on one ink num / den against its levels:
// ANDs into sure whether the ink's side of both levels is certain, and into
// inside whether it is inside them.
PELVOR_AVX2_INLINE void QuickInk(__m256 num, __m256 den, __m256 black, __m256 white, __m256 &sure,
                                 __m256 &inside) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 scaled = _mm256_mul_ps(num, _mm256_set1_ps(255.0f));
  const __m256 toBlack = _mm256_sub_ps(scaled, _mm256_mul_ps(black, den));
  const __m256 toWhite = _mm256_sub_ps(scaled, _mm256_mul_ps(white, den));
  const __m256 margin = _mm256_mul_ps(den, _mm256_set1_ps(0x1p-12f)); // exact
  const __m256 clear =
      _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(toBlack, magnitude), margin, _CMP_GT_OQ),
                    _mm256_cmp_ps(_mm256_and_ps(toWhite, magnitude), margin, _CMP_GT_OQ));
  const __m256 exact =
      _mm256_or_ps(_mm256_cmp_ps(num, zero, _CMP_EQ_OQ), _mm256_cmp_ps(num, den, _CMP_EQ_OQ));
  sure = _mm256_and_ps(sure, _mm256_or_ps(clear, exact));
  inside = _mm256_and_ps(inside, _mm256_and_ps(_mm256_cmp_ps(toBlack, zero, _CMP_GE_OQ),
                                               _mm256_cmp_ps(toWhite, zero, _CMP_LE_OQ)));
}

// A colour channel the quick test takes: 0 or in 2^-29..1.
PELVOR_AVX2_INLINE __m256 Ordinary(__m256 c) {
  return _mm256_or_ps(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_EQ_OQ),
                      _mm256_and_ps(_mm256_cmp_ps(c, _mm256_set1_ps(0x1p-29f), _CMP_GE_OQ),
                                    _mm256_cmp_ps(c, _mm256_set1_ps(1.0f), _CMP_LE_OQ)));
}

// KeptByWindowsFloat's quick test: sets decided for the pixels it decides
// (every ink sure, every colour channel ordinary) and returns lanes set for
// those of them inside all four windows. The key's ink is num = key over
// den = 1 (level * 1 and 1 * 2^-12 are exact, as the pixel function's
// products are); a colour ink is num = width - channel over den = width
// (1 for a key of 1), with width = 1 - key.
PELVOR_AVX2_INLINE __m256 InsideQuick(__m256 red, __m256 green, __m256 blue,
                                      const ThresholdConstants &k, __m256 &decided) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 key = KeyOf(red, green, blue);
  const __m256 width = _mm256_sub_ps(one, key);
  const __m256 den = _mm256_blendv_ps(width, one, _mm256_cmp_ps(key, one, _CMP_EQ_OQ));
  __m256 sure = _mm256_and_ps(Ordinary(red), _mm256_and_ps(Ordinary(green), Ordinary(blue)));
  __m256 inside = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  QuickInk(key, one, k.blackF[0], k.whiteF[0], sure, inside);
  QuickInk(_mm256_sub_ps(width, red), den, k.blackF[1], k.whiteF[1], sure, inside);
  QuickInk(_mm256_sub_ps(width, green), den, k.blackF[2], k.whiteF[2], sure, inside);
  QuickInk(_mm256_sub_ps(width, blue), den, k.blackF[3], k.whiteF[3], sure, inside);
  decided = sure;
  return inside;
}

template <ChannelOrder Order, bool Quick>
PELVOR_AVX2 void ThresholdBlocks(const Levels &l, const float *in, float *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  ThresholdConstants k;
  for (int i = 0; i < 4; ++i) {
    k.black[i] = _mm256_set1_pd(static_cast<double>(l.black[i]));
    k.white[i] = _mm256_set1_pd(static_cast<double>(l.white[i]));
    k.blackF[i] = _mm256_set1_ps(static_cast<float>(l.black[i])); // exact in 0..255
    k.whiteF[i] = _mm256_set1_ps(static_cast<float>(l.white[i]));
  }
  for (size_t block = 0; block < blocks; ++block) {
    const float *p = in + 32 * block;
    __m256 v[4];
    LoadBlock(p, v);
    __m256 inside;
    if constexpr (Quick) {
      __m256 decided;
      inside = InsideQuick(v[at.red], v[at.green], v[at.blue], k, decided);
      if (_mm256_movemask_ps(decided) != 0xFF) {
        const __m256 converted = InsideByConversion(Forward(v[at.red], v[at.green], v[at.blue]), k);
        inside = _mm256_blendv_ps(converted, inside, decided);
      }
    } else {
      inside = InsideByConversion(Forward(v[at.red], v[at.green], v[at.blue]), k);
    }
    // Lane j of each half of the mask (pixels 2j and 2j + 1) over the
    // register holding those two pixels, as loaded.
    const __m256 keep[4] = {_mm256_permute_ps(inside, _MM_SHUFFLE(0, 0, 0, 0)),
                            _mm256_permute_ps(inside, _MM_SHUFFLE(1, 1, 1, 1)),
                            _mm256_permute_ps(inside, _MM_SHUFFLE(2, 2, 2, 2)),
                            _mm256_permute_ps(inside, _MM_SHUFFLE(3, 3, 3, 3))};
    const __m256 pixels[4] = {_mm256_and_ps(_mm256_loadu_ps(p), keep[0]),
                              _mm256_and_ps(_mm256_loadu_ps(p + 8), keep[1]),
                              _mm256_and_ps(_mm256_loadu_ps(p + 16), keep[2]),
                              _mm256_and_ps(_mm256_loadu_ps(p + 24), keep[3])};
    float *q = out + 32 * block;
    _mm256_storeu_ps(q, pixels[0]);
    _mm256_storeu_ps(q + 8, pixels[1]);
    _mm256_storeu_ps(q + 16, pixels[2]);
    _mm256_storeu_ps(q + 24, pixels[3]);
  }
}

template <ChannelOrder Order>
void ProcessBlocks(const PreRenderData &d, const float *in, float *out, size_t blocks) {
  const Levels l = LevelsOf(d);
  const bool inByteRange = InByteRange(l);
  if (d.mode == LevelsModeLevels) {
    inByteRange ? LevelsBlocks<Order, false>(l, in, out, blocks)
                : LevelsBlocks<Order, true>(l, in, out, blocks);
  } else {
    inByteRange ? ThresholdBlocks<Order, true>(l, in, out, blocks)
                : ThresholdBlocks<Order, false>(l, in, out, blocks);
  }
}

} // namespace

size_t ProcessBlocksFloatAvx2(const PreRenderData &d, ChannelOrder order, const float *in,
                              float *out, size_t count) {
  const size_t blocks = count / 8;
  if (order == ChannelOrder::Argb)
    ProcessBlocks<ChannelOrder::Argb>(d, in, out, blocks);
  else
    ProcessBlocks<ChannelOrder::Rgba>(d, in, out, blocks);
  return blocks * 8;
}

} // namespace pelvor::rowfloat

#endif
