// Eight 8-bit pixels at a time with AVX2: each channel of the eight pixels in
// the eight 32-bit lanes of one register. Only the functions of this file
// are compiled for AVX2, and ProcessRow8 calls them only after asking the
// processor.
//
// The arithmetic gives the pixel function's results exactly; the arguments:
//
// Forward, ink = floor((m - c) * 255 / m) for m = max(r, g, b) > 0, else 0.
// With R = fl(255 / max(m, 1)) and s = fl(fl((m - c) * R) + 2^-10), trunc(s)
// is that ink: the product is (m - c) * 255 / m with a relative error below
// 2^-23, so an absolute error below 2^-15 for quotients up to 255, and the
// sum adds at most 2^-17; s lies within 2^-14 of q + 2^-10 for the true
// quotient q. An integer q = k gives s in (k, k + 1). A q that is not an
// integer lies at least 1/m >= 1/255 below the next integer, far more than
// 2^-10 + 2^-14, so s stays in (q, floor(q) + 1).
//
// Level map, trunc(clamp((v - b) * 255 / (w - b), 0, 255)), w = b giving 255
// above the level and 0 at or below it. With F = fl(255 / (w - b)) (255 for
// w = b) and s = fl(fl((v - b) * F) + 2^-10), trunc(clamp(s, 0, 255)) is the
// result by the same argument for quotients in -1..256 (a quotient that is
// not an integer lies at least 1/|w - b| >= 1/255 from one), while larger
// quotients keep their sign and clamp alike. For w = b the product is
// (v - b) * 255, exact: at least 255 above the level, 0 at it, negative below.
//
// Backward, channel = (255 - ink) * (255 - key) / 255 truncated: the product
// x is at most 65025, and x / 255 is (x + 1 + (x >> 8)) >> 8 for x < 65535.
//
// Threshold tests floor(X / m') against the window b..w with X = (m - c) * 255
// and m' = max(m, 1) (X is 0 when m is 0) without dividing: the ink is at
// least b exactly when X >= b * m', at most w exactly when X < (w + 1) * m'.
// The key, 255 - m, is compared as it is.
#include "render/row8_avx2.h"

#ifdef PELVOR_ROWS_AVX2

#include <immintrin.h>

#include "render/row8_vector_common.h"

#define PELVOR_AVX2 __attribute__((target("avx2")))
#define PELVOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace pelvor::row8 {
namespace {

constexpr float Nudge = 0x1p-10f;

template <int Shift> PELVOR_AVX2_INLINE __m256i Channel(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi32(v, Shift), _mm256_set1_epi32(0xFF));
}

// trunc(fl(fl(n * factor) + 2^-10)), clamped to 0..255 first when asked.
template <bool Clamp> PELVOR_AVX2_INLINE __m256i Quotient(__m256i n, __m256 factor) {
  __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), factor), _mm256_set1_ps(Nudge));
  if constexpr (Clamp)
    s = _mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(s);
}

// a * b for lanes in 0..32767.
PELVOR_AVX2_INLINE __m256i Multiply(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }

// x / 255 truncated for lanes x in 0..65534.
PELVOR_AVX2_INLINE __m256i DivideBy255(__m256i x) {
  const __m256i t = _mm256_add_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1)),
                                     _mm256_srli_epi32(x, 8));
  return _mm256_srli_epi32(t, 8);
}

struct LevelsConstants {
  __m256i black[4];
  __m256 factor[4];
};

template <ByteOrder8 Order>
PELVOR_AVX2 void LevelsBlocks(const Levels &l, const uint8_t *in, uint8_t *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  LevelsConstants k;
  for (int i = 0; i < 4; ++i) {
    const int32_t width = l.white[i] - l.black[i];
    k.black[i] = _mm256_set1_epi32(l.black[i]);
    k.factor[i] = _mm256_set1_ps(width == 0 ? 255.0f : 255.0f / static_cast<float>(width));
  }
  const __m256i full = _mm256_set1_epi32(255);
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int32_t>(0xFFu << at.alpha));
  for (size_t block = 0; block < blocks; ++block) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * block));
    const __m256i r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const __m256i m = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
    const __m256 reciprocal =
        _mm256_div_ps(_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(_mm256_max_epi32(m, _mm256_set1_epi32(1))));
    const __m256i inks[4] = {
        Quotient<false>(_mm256_sub_epi32(m, r), reciprocal),
        Quotient<false>(_mm256_sub_epi32(m, g), reciprocal),
        Quotient<false>(_mm256_sub_epi32(m, b), reciprocal),
        _mm256_sub_epi32(full, m),
    };
    __m256i keep[4]; // 255 minus each mapped ink
    for (int i = 0; i < 4; ++i)
      keep[i] = _mm256_sub_epi32(
          full, Quotient<true>(_mm256_sub_epi32(inks[i], k.black[i]), k.factor[i]));
    const __m256i red = DivideBy255(Multiply(keep[0], keep[3]));
    const __m256i green = DivideBy255(Multiply(keep[1], keep[3]));
    const __m256i blue = DivideBy255(Multiply(keep[2], keep[3]));
    __m256i result = _mm256_and_si256(v, alphaBits);
    result = _mm256_or_si256(result, _mm256_slli_epi32(red, at.red));
    result = _mm256_or_si256(result, _mm256_slli_epi32(green, at.green));
    result = _mm256_or_si256(result, _mm256_slli_epi32(blue, at.blue));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * block), result);
  }
}

struct ThresholdConstants {
  __m256i black[3], whitePlusOne[3]; // colour inks: multiplied by m'
  __m256i keyBlack, keyWhite;
};

template <ByteOrder8 Order>
PELVOR_AVX2 void ThresholdBlocks(const Levels &l, const uint8_t *in, uint8_t *out,
                                 size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  ThresholdConstants k;
  for (int i = 0; i < 3; ++i) {
    k.black[i] = _mm256_set1_epi32(l.black[i]);
    k.whitePlusOne[i] = _mm256_set1_epi32(l.white[i] + 1);
  }
  k.keyBlack = _mm256_set1_epi32(l.black[3]);
  k.keyWhite = _mm256_set1_epi32(l.white[3]);
  const __m256i full = _mm256_set1_epi32(255);
  for (size_t block = 0; block < blocks; ++block) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * block));
    const __m256i r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const __m256i m = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
    const __m256i divisor = _mm256_max_epi32(m, _mm256_set1_epi32(1));
    const __m256i key = _mm256_sub_epi32(full, m);
    // Lanes set where a bound is crossed.
    __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(k.keyBlack, key),
                                      _mm256_cmpgt_epi32(key, k.keyWhite));
    const __m256i channels[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      const __m256i x = Multiply(_mm256_sub_epi32(m, channels[i]), full);
      const __m256i low = Multiply(k.black[i], divisor);
      const __m256i high = Multiply(k.whitePlusOne[i], divisor);
      outside = _mm256_or_si256(outside, _mm256_cmpgt_epi32(low, x));
      outside = _mm256_or_si256(outside, _mm256_cmpgt_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1)), high));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * block),
                        _mm256_andnot_si256(outside, v));
  }
}

} // namespace

size_t ProcessBlocksAvx2(const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                         uint8_t *out, size_t count) {
  const Levels l = LevelsOf(d);
  if (!InByteRange(l))
    return 0;
  const size_t blocks = count / 8;
  const bool argb = order == ByteOrder8::Argb;
  if (d.mode == LevelsModeLevels) {
    argb ? LevelsBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : LevelsBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  } else {
    argb ? ThresholdBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : ThresholdBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  }
  return blocks * 8;
}

} // namespace pelvor::row8

#endif
