// Sixteen float pixels at a time with AVX-512: the four channels of sixteen
// pixels transposed into four registers (one channel each), run through the
// pixel function's steps lane by lane, and transposed back. The steps, their
// operands and their order are the AVX2 form's (row_float_avx2.cpp, where the
// arguments for the bits stand); comparisons give mask registers, which
// select as the AVX2 form's blends do. Only the functions of this file are
// compiled for AVX-512, and ProcessRowFloat calls them only after asking the
// processor.
#include "render/row_float_avx512.h"

#ifdef PELVOR_ROWS_AVX512

#include "render/avx512.h"
#include "render/row_float_vector_common.h"

namespace pelvor::rowfloat {
namespace {

// How far ahead of a block its loads ask for the input: sixteen blocks (4 KiB).
constexpr size_t PrefetchAhead = 16 * 256;

// Sixteen pixels (four registers of four pixels each) to the four memory
// slots of each pixel as a register of sixteen lanes, and back: the same
// shuffles, within each 128-bit quarter, do both. Quarter q of slot
// register c holds slot c of pixels q, 4 + q, 8 + q, 12 + q.
PELVOR_AVX512_INLINE void Transpose(__m512 (&v)[4]) {
  const __m512 t0 = _mm512_unpacklo_ps(v[0], v[1]), t1 = _mm512_unpackhi_ps(v[0], v[1]);
  const __m512 t2 = _mm512_unpacklo_ps(v[2], v[3]), t3 = _mm512_unpackhi_ps(v[2], v[3]);
  v[0] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  v[1] = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  v[2] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  v[3] = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

PELVOR_AVX512_INLINE void LoadBlock(const float *p, __m512 (&v)[4]) {
  v[0] = _mm512_loadu_ps(p);
  v[1] = _mm512_loadu_ps(p + 16);
  v[2] = _mm512_loadu_ps(p + 32);
  v[3] = _mm512_loadu_ps(p + 48);
  Transpose(v);
}

// All of the block is read before any of it is written: out may be in.
PELVOR_AVX512_INLINE void StoreBlock(__m512 (&v)[4], float *p) {
  Transpose(v);
  _mm512_storeu_ps(p, v[0]);
  _mm512_storeu_ps(p + 16, v[1]);
  _mm512_storeu_ps(p + 32, v[2]);
  _mm512_storeu_ps(p + 48, v[3]);
}

// Lanes 0..7 (Half 0) or 8..15 (Half 1) widened to double (exact), and two
// halves narrowed to single (rounded to nearest).
template <int Half> PELVOR_AVX512_INLINE __m256 HalfOf(__m512 v) {
  return Half == 0 ? _mm512_castps512_ps256(v) : _mm512_extractf32x8_ps(v, 1);
}
template <int Half> PELVOR_AVX512_INLINE __m512d Widen(__m512 v) {
  return _mm512_cvtps_pd(HalfOf<Half>(v));
}
PELVOR_AVX512_INLINE __m512 Narrow(__m512d low, __m512d high) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)), _mm512_cvtpd_ps(high),
                            1);
}

// a * b with a as the first operand of the instruction, which is the result
// where both are not-a-number, as in the pixel function's (1 - ink) * light.
PELVOR_AVX512_INLINE __m512d MultiplyFirstWins(__m512d a, __m512d b) {
  __m512d product;
  __asm__("vmulpd %2, %1, %0" : "=v"(product) : "v"(a), "v"(b));
  return product;
}

// The key of RgbToCmykFloat: the complements 1 - channel in single
// precision, min with the pixel function's operand order.
PELVOR_AVX512_INLINE __m512 KeyOf(__m512 red, __m512 green, __m512 blue) {
  const __m512 one = _mm512_set1_ps(1.0f);
  return _mm512_min_ps(_mm512_sub_ps(one, red),
                       _mm512_min_ps(_mm512_sub_ps(one, green), _mm512_sub_ps(one, blue)));
}

// The inks (key, cyan, magenta, yellow) of RgbToCmykFloat, each as its lanes
// 0..7 and 8..15.
struct Inks {
  __m256 low[4], high[4];
};

// Colour ink = ((1 - channel) - k) / den in double with k the key widened
// and den = (k == 1 ? 1 : 1 - k), for one half, before rounding to single.
template <int Half>
PELVOR_AVX512_INLINE void ColourInks(__m256 key, __m512 red, __m512 green, __m512 blue,
                                     __m256 (&ink)[4]) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d k = _mm512_cvtps_pd(key);
  // An ordered comparison, false for a not-a-number key, as k == 1.0.
  const __m512d den =
      _mm512_mask_blend_pd(_mm512_cmp_pd_mask(k, one, _CMP_EQ_OQ), _mm512_sub_pd(one, k), one);
  ink[0] = key;
  ink[1] =
      _mm512_cvtpd_ps(_mm512_div_pd(_mm512_sub_pd(_mm512_sub_pd(one, Widen<Half>(red)), k), den));
  ink[2] = _mm512_cvtpd_ps(
      _mm512_div_pd(_mm512_sub_pd(_mm512_sub_pd(one, Widen<Half>(green)), k), den));
  ink[3] =
      _mm512_cvtpd_ps(_mm512_div_pd(_mm512_sub_pd(_mm512_sub_pd(one, Widen<Half>(blue)), k), den));
}

PELVOR_AVX512_INLINE Inks Forward(__m512 red, __m512 green, __m512 blue) {
  const __m512 key = KeyOf(red, green, blue);
  Inks inks;
  ColourInks<0>(HalfOf<0>(key), red, green, blue, inks.low);
  ColourInks<1>(HalfOf<1>(key), red, green, blue, inks.high);
  return inks;
}

// One ink's Levels map, as the AVX2 form's MapInk.
struct InkMap {
  __m512d black;
  __m512 width;      // single precision, levels in 0..255
  __m512d wideWidth; // double precision, any levels
  bool zeroWidth;
};

PELVOR_AVX512_INLINE InkMap InkMapOf(int32_t black, int32_t white) {
  const int64_t width = int64_t{white} - black;
  const int64_t divisor = width == 0 ? 1 : width; // the quotient is then not used
  return InkMap{_mm512_set1_pd(static_cast<double>(black)),
                _mm512_set1_ps(static_cast<float>(divisor)),
                _mm512_set1_pd(static_cast<double>(divisor)), width == 0};
}

template <bool Wide>
PELVOR_AVX512_INLINE __m512 MapInk(__m256 low, __m256 high, const InkMap &m) {
  const __m512d scale = _mm512_set1_pd(255.0);
  const __m512 t = Narrow(_mm512_sub_pd(_mm512_mul_pd(_mm512_cvtps_pd(low), scale), m.black),
                          _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtps_pd(high), scale), m.black));
  const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
  if (m.zeroWidth) { // the same for the whole row
    const __m512 above = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(t, zero, _CMP_GT_OQ), one);
    return _mm512_or_ps(above, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(t, t, _CMP_UNORD_Q), t));
  }
  __m512 q;
  if constexpr (Wide)
    q = Narrow(_mm512_div_pd(Widen<0>(t), m.wideWidth), _mm512_div_pd(Widen<1>(t), m.wideWidth));
  else
    q = _mm512_div_ps(t, m.width);
  return _mm512_max_ps(zero, _mm512_min_ps(one, q));
}

// CmykToRgbFloat for one half: channel = (1 - ink) * (1 - key) in double,
// before rounding to single.
template <int Half>
PELVOR_AVX512_INLINE void Channels(const __m512 (&inks)[4], __m512d (&channel)[3]) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d light = _mm512_sub_pd(one, Widen<Half>(inks[0]));
  channel[0] = MultiplyFirstWins(_mm512_sub_pd(one, Widen<Half>(inks[1])), light);
  channel[1] = MultiplyFirstWins(_mm512_sub_pd(one, Widen<Half>(inks[2])), light);
  channel[2] = MultiplyFirstWins(_mm512_sub_pd(one, Widen<Half>(inks[3])), light);
}

template <ChannelOrder Order, bool Wide>
PELVOR_AVX512 void LevelsBlocks(const Levels &l, const float *in, float *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  const InkMap maps[4] = {InkMapOf(l.black[0], l.white[0]), InkMapOf(l.black[1], l.white[1]),
                          InkMapOf(l.black[2], l.white[2]), InkMapOf(l.black[3], l.white[3])};
  for (size_t block = 0; block < blocks; ++block) {
    __m512 v[4];
    avx512::Prefetch<256>(in + 64 * block, PrefetchAhead);
    LoadBlock(in + 64 * block, v);
    const Inks inks = Forward(v[at.red], v[at.green], v[at.blue]);
    const __m512 mapped[4] = {MapInk<Wide>(inks.low[0], inks.high[0], maps[0]),
                              MapInk<Wide>(inks.low[1], inks.high[1], maps[1]),
                              MapInk<Wide>(inks.low[2], inks.high[2], maps[2]),
                              MapInk<Wide>(inks.low[3], inks.high[3], maps[3])};
    __m512d low[3], high[3];
    Channels<0>(mapped, low);
    Channels<1>(mapped, high);
    v[at.red] = Narrow(low[0], high[0]); // alpha stays the input's
    v[at.green] = Narrow(low[1], high[1]);
    v[at.blue] = Narrow(low[2], high[2]);
    StoreBlock(v, out + 64 * block);
  }
}

// Threshold, as the AVX2 form's: the quick test where the levels allow, the
// conversion's test for the pixels it leaves undecided.
struct ThresholdConstants {
  __m512d black[4], white[4];  // in double, for the conversion's test
  __m512 blackF[4], whiteF[4]; // in single, for the quick test
};

// Narrows inside, for one half, to the lanes where ink * 255.0 is neither
// below black nor above white (unordered comparisons: a not-a-number passes).
PELVOR_AVX512_INLINE __mmask8 Inside(__mmask8 inside, __m256 ink, __m512d black, __m512d white) {
  const __m512d x = _mm512_mul_pd(_mm512_cvtps_pd(ink), _mm512_set1_pd(255.0));
  inside = _mm512_mask_cmp_pd_mask(inside, x, black, _CMP_NLT_UQ);
  return _mm512_mask_cmp_pd_mask(inside, x, white, _CMP_NGT_UQ);
}

PELVOR_AVX512_INLINE __mmask8 InsideAll(const __m256 (&inks)[4], const ThresholdConstants &k) {
  __mmask8 inside = 0xFF;
  for (int i = 0; i < 4; ++i)
    inside = Inside(inside, inks[i], k.black[i], k.white[i]);
  return inside;
}

// The conversion's test: lanes set for pixels inside all four windows.
PELVOR_AVX512_INLINE __mmask16 InsideByConversion(const Inks &inks, const ThresholdConstants &k) {
  return static_cast<__mmask16>(unsigned{InsideAll(inks.low, k)} |
                                (unsigned{InsideAll(inks.high, k)} << 8));
}

// KeptByWindowsFloat's quick test on one ink num / den against its levels:
// clears in sure the lanes where the ink's side of a level is not certain,
// and in inside those where it lies outside them.
PELVOR_AVX512_INLINE void QuickInk(__m512 num, __m512 den, __m512 black, __m512 white,
                                   __mmask16 &sure, __mmask16 &inside) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 scaled = _mm512_mul_ps(num, _mm512_set1_ps(255.0f));
  const __m512 toBlack = _mm512_sub_ps(scaled, _mm512_mul_ps(black, den));
  const __m512 toWhite = _mm512_sub_ps(scaled, _mm512_mul_ps(white, den));
  const __m512 margin = _mm512_mul_ps(den, _mm512_set1_ps(0x1p-12f)); // exact
  const __mmask16 clear = _mm512_mask_cmp_ps_mask(
      _mm512_cmp_ps_mask(_mm512_abs_ps(toBlack), margin, _CMP_GT_OQ), _mm512_abs_ps(toWhite),
      margin, _CMP_GT_OQ);
  const __mmask16 exact = avx512::Or(_mm512_cmp_ps_mask(num, zero, _CMP_EQ_OQ),
                                     _mm512_cmp_ps_mask(num, den, _CMP_EQ_OQ));
  sure = avx512::And(sure, avx512::Or(clear, exact));
  inside = _mm512_mask_cmp_ps_mask(inside, toBlack, zero, _CMP_GE_OQ);
  inside = _mm512_mask_cmp_ps_mask(inside, toWhite, zero, _CMP_LE_OQ);
}

// A colour channel the quick test takes: 0 or in 2^-29..1.
PELVOR_AVX512_INLINE __mmask16 Ordinary(__m512 c) {
  return avx512::Or(_mm512_cmp_ps_mask(c, _mm512_setzero_ps(), _CMP_EQ_OQ),
                    _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(c, _mm512_set1_ps(0x1p-29f), _CMP_GE_OQ),
                                            c, _mm512_set1_ps(1.0f), _CMP_LE_OQ));
}

// KeptByWindowsFloat's quick test: sets decided for the pixels it decides
// and returns lanes set for those of them inside all four windows.
PELVOR_AVX512_INLINE __mmask16 InsideQuick(__m512 red, __m512 green, __m512 blue,
                                           const ThresholdConstants &k, __mmask16 &decided) {
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 key = KeyOf(red, green, blue);
  const __m512 width = _mm512_sub_ps(one, key);
  const __m512 den = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(key, one, _CMP_EQ_OQ), width, one);
  __mmask16 sure = avx512::And(Ordinary(red), avx512::And(Ordinary(green), Ordinary(blue)));
  __mmask16 inside = 0xFFFF;
  QuickInk(key, one, k.blackF[0], k.whiteF[0], sure, inside);
  QuickInk(_mm512_sub_ps(width, red), den, k.blackF[1], k.whiteF[1], sure, inside);
  QuickInk(_mm512_sub_ps(width, green), den, k.blackF[2], k.whiteF[2], sure, inside);
  QuickInk(_mm512_sub_ps(width, blue), den, k.blackF[3], k.whiteF[3], sure, inside);
  decided = sure;
  return inside;
}

template <ChannelOrder Order, bool Quick>
PELVOR_AVX512 void ThresholdBlocks(const Levels &l, const float *in, float *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  ThresholdConstants k;
  for (int i = 0; i < 4; ++i) {
    k.black[i] = _mm512_set1_pd(static_cast<double>(l.black[i]));
    k.white[i] = _mm512_set1_pd(static_cast<double>(l.white[i]));
    k.blackF[i] = _mm512_set1_ps(static_cast<float>(l.black[i])); // exact in 0..255
    k.whiteF[i] = _mm512_set1_ps(static_cast<float>(l.white[i]));
  }
  for (size_t block = 0; block < blocks; ++block) {
    const float *p = in + 64 * block;
    avx512::Prefetch<256>(p, PrefetchAhead);
    __m512 v[4];
    LoadBlock(p, v);
    __mmask16 inside;
    if constexpr (Quick) {
      __mmask16 decided;
      inside = InsideQuick(v[at.red], v[at.green], v[at.blue], k, decided);
      if (decided != 0xFFFF) {
        const __mmask16 converted =
            InsideByConversion(Forward(v[at.red], v[at.green], v[at.blue]), k);
        inside = avx512::Or(avx512::And(inside, decided),
                            avx512::And(converted, avx512::Not(decided)));
      }
    } else {
      inside = InsideByConversion(Forward(v[at.red], v[at.green], v[at.blue]), k);
    }
    // Lane j of each quarter of the mask (pixels 4j..4j + 3) over the
    // register holding those four pixels, as loaded.
    const __m512 lanes = _mm512_castsi512_ps(_mm512_movm_epi32(inside));
    const __m512 keep[4] = {_mm512_permute_ps(lanes, _MM_SHUFFLE(0, 0, 0, 0)),
                            _mm512_permute_ps(lanes, _MM_SHUFFLE(1, 1, 1, 1)),
                            _mm512_permute_ps(lanes, _MM_SHUFFLE(2, 2, 2, 2)),
                            _mm512_permute_ps(lanes, _MM_SHUFFLE(3, 3, 3, 3))};
    float *q = out + 64 * block;
    _mm512_storeu_ps(q, _mm512_and_ps(_mm512_loadu_ps(p), keep[0]));
    _mm512_storeu_ps(q + 16, _mm512_and_ps(_mm512_loadu_ps(p + 16), keep[1]));
    _mm512_storeu_ps(q + 32, _mm512_and_ps(_mm512_loadu_ps(p + 32), keep[2]));
    _mm512_storeu_ps(q + 48, _mm512_and_ps(_mm512_loadu_ps(p + 48), keep[3]));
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

size_t ProcessBlocksFloatAvx512(const PreRenderData &d, ChannelOrder order, const float *in,
                                float *out, size_t count) {
  const size_t blocks = count / 16;
  if (order == ChannelOrder::Argb)
    ProcessBlocks<ChannelOrder::Argb>(d, in, out, blocks);
  else
    ProcessBlocks<ChannelOrder::Rgba>(d, in, out, blocks);
  return blocks * 16;
}

} // namespace pelvor::rowfloat

#endif
