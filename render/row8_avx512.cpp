// Sixteen 8-bit pixels at a time with AVX-512: each channel of the sixteen
// pixels in the sixteen 32-bit lanes of one register. Only the functions of
// this file are compiled for AVX-512, and ProcessRow8 calls them only after
// asking the processor.
//
// The arithmetic follows the AVX2 form's (row8_avx2.cpp, where the arguments
// for its exactness stand) with two changes, neither of which changes a
// result:
// - Each quotient's estimate s is n * factor + 2^-10 rounded once (a fused
//   multiply-add) rather than twice; its error is smaller still, so the
//   same argument holds.
// - The forward conversion's factor 255 / m' is not divided out but formed
//   from the processor's estimate of 1 / m' (relative error below 2^-14)
//   refined by one Newton step, e1 = e0 * (2 - m' * e0), whose relative
//   error is below 2^-28 plus its two roundings (2^-23), and times 255 (one
//   more rounding): below 2^-21 in all. The estimate of an ink q <= 255 is
//   then off by less than 255 * 2^-21 + 2^-24 * 256 < 2^-12, well inside the
//   2^-10 the argument allows; the ink, floor(q), is exact, whatever the last
//   bits of the factor.
#include "render/row8_avx512.h"

#ifdef PELVOR_ROWS_AVX512

#include "render/avx512.h"
#include "render/row8_vector_common.h"

namespace pelvor::row8 {
namespace {

constexpr float Nudge = 0x1p-10f;

// How far ahead of a block its load asks for the input: 32 blocks (2 KiB,
// which measured better here than 1 KiB).
constexpr size_t PrefetchAhead = 32 * 64;

template <int Shift> PELVOR_AVX512_INLINE __m512i Channel(__m512i v) {
  return _mm512_and_si512(_mm512_srli_epi32(v, Shift), _mm512_set1_epi32(0xFF));
}

// trunc(fl(n * factor + 2^-10)), clamped to 0..255 first when asked.
template <bool Clamp> PELVOR_AVX512_INLINE __m512i Quotient(__m512i n, __m512 factor) {
  __m512 s = _mm512_fmadd_ps(_mm512_cvtepi32_ps(n), factor, _mm512_set1_ps(Nudge));
  if constexpr (Clamp)
    s = _mm512_min_ps(_mm512_max_ps(s, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  return _mm512_cvttps_epi32(s);
}

// a * b for lanes in 0..32767.
PELVOR_AVX512_INLINE __m512i Multiply(__m512i a, __m512i b) { return _mm512_madd_epi16(a, b); }

// x / 255 truncated for lanes x in 0..65534.
PELVOR_AVX512_INLINE __m512i DivideBy255(__m512i x) {
  const __m512i t = _mm512_add_epi32(_mm512_add_epi32(x, _mm512_set1_epi32(1)),
                                     _mm512_srli_epi32(x, 8));
  return _mm512_srli_epi32(t, 8);
}

template <ByteOrder8 Order>
PELVOR_AVX512 void LevelsBlocks(const Levels &l, const uint8_t *in, uint8_t *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  __m512i black[4];
  __m512 factor[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t width = l.white[i] - l.black[i];
    black[i] = _mm512_set1_epi32(l.black[i]);
    factor[i] = _mm512_set1_ps(width == 0 ? 255.0f : 255.0f / static_cast<float>(width));
  }
  const __m512i full = _mm512_set1_epi32(255);
  const __m512i alphaBits = _mm512_set1_epi32(static_cast<int32_t>(0xFFu << at.alpha));
  for (size_t block = 0; block < blocks; ++block) {
    avx512::Prefetch<64>(in + 64 * block, PrefetchAhead);
    const __m512i v = _mm512_loadu_si512(in + 64 * block);
    const __m512i r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const __m512i m = _mm512_max_epi32(r, _mm512_max_epi32(g, b));
    const __m512 divisor = _mm512_cvtepi32_ps(_mm512_max_epi32(m, _mm512_set1_epi32(1)));
    const __m512 estimate = _mm512_rcp14_ps(divisor);
    const __m512 refined = _mm512_mul_ps(
        estimate, _mm512_fnmadd_ps(divisor, estimate, _mm512_set1_ps(2.0f)));
    const __m512 reciprocal = _mm512_mul_ps(refined, _mm512_set1_ps(255.0f));
    const __m512i inks[4] = {
        Quotient<false>(_mm512_sub_epi32(m, r), reciprocal),
        Quotient<false>(_mm512_sub_epi32(m, g), reciprocal),
        Quotient<false>(_mm512_sub_epi32(m, b), reciprocal),
        _mm512_sub_epi32(full, m),
    };
    __m512i keep[4]; // 255 minus each mapped ink
    for (int i = 0; i < 4; ++i)
      keep[i] = _mm512_sub_epi32(full,
                                 Quotient<true>(_mm512_sub_epi32(inks[i], black[i]), factor[i]));
    const __m512i red = DivideBy255(Multiply(keep[0], keep[3]));
    const __m512i green = DivideBy255(Multiply(keep[1], keep[3]));
    const __m512i blue = DivideBy255(Multiply(keep[2], keep[3]));
    __m512i result = _mm512_and_si512(v, alphaBits);
    result = _mm512_or_si512(result, _mm512_slli_epi32(red, at.red));
    result = _mm512_or_si512(result, _mm512_slli_epi32(green, at.green));
    result = _mm512_or_si512(result, _mm512_slli_epi32(blue, at.blue));
    _mm512_storeu_si512(out + 64 * block, result);
  }
}

template <ByteOrder8 Order>
PELVOR_AVX512 void ThresholdBlocks(const Levels &l, const uint8_t *in, uint8_t *out,
                                   size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  __m512i black[3], whitePlusOne[3]; // colour inks: multiplied by m'
  for (int i = 0; i < 3; ++i) {
    black[i] = _mm512_set1_epi32(l.black[i]);
    whitePlusOne[i] = _mm512_set1_epi32(l.white[i] + 1);
  }
  const __m512i keyBlack = _mm512_set1_epi32(l.black[3]);
  const __m512i keyWhite = _mm512_set1_epi32(l.white[3]);
  const __m512i full = _mm512_set1_epi32(255);
  for (size_t block = 0; block < blocks; ++block) {
    avx512::Prefetch<64>(in + 64 * block, PrefetchAhead);
    const __m512i v = _mm512_loadu_si512(in + 64 * block);
    const __m512i r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const __m512i m = _mm512_max_epi32(r, _mm512_max_epi32(g, b));
    const __m512i divisor = _mm512_max_epi32(m, _mm512_set1_epi32(1));
    const __m512i key = _mm512_sub_epi32(full, m);
    // Lanes set where every ink lies inside its window.
    __mmask16 kept =
        _mm512_mask_cmple_epi32_mask(_mm512_cmpge_epi32_mask(key, keyBlack), key, keyWhite);
    const __m512i channels[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      const __m512i x = Multiply(_mm512_sub_epi32(m, channels[i]), full);
      kept = _mm512_mask_cmpge_epi32_mask(kept, x, Multiply(black[i], divisor));
      kept = _mm512_mask_cmplt_epi32_mask(kept, x, Multiply(whitePlusOne[i], divisor));
    }
    _mm512_storeu_si512(out + 64 * block, _mm512_maskz_mov_epi32(kept, v));
  }
}

} // namespace

size_t ProcessBlocksAvx512(const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                           uint8_t *out, size_t count) {
  const Levels l = LevelsOf(d);
  if (!InByteRange(l))
    return 0;
  const size_t blocks = count / 16;
  const bool argb = order == ByteOrder8::Argb;
  if (d.mode == LevelsModeLevels) {
    argb ? LevelsBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : LevelsBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  } else {
    argb ? ThresholdBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : ThresholdBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  }
  return blocks * 16;
}

} // namespace pelvor::row8

#endif
