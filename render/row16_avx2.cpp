// Eight 16-bit pixels at a time with AVX2: each channel of the eight pixels in
// the eight 32-bit lanes of one register. Only the functions marked for AVX2
// below are compiled for it, and the 16-bit row kernels call them only after
// asking the processor. The full-range form maps the samples it loads and
// those it stores in the same registers (Load and Store below).
//
// Colour channels above 32768 count as 32768, as in the pixel function; in
// Levels the alpha sample is copied as it is, and in Threshold the whole
// input pixel is kept bit for bit or cleared.
//
// The arithmetic gives the pixel function's results exactly; the arguments:
//
// Forward, ink = floor(N / m') for N = (m - c) * 32768 with m = max(r, g, b),
// m' = max(m, 1) (N is 0 when m is 0). An estimate q0 = trunc(fl(fl(m - c) *
// fl(32768 / m'))) in single precision has a relative error below 2^-22.9 on
// a quotient of at most 2^15, so an absolute error below 2^-7: q0 is floor(q)
// - 1, floor(q) or floor(q) + 1. The remainder N - q0 * m' (exact in 32 bits:
// both terms are below 2^31) is then below 0, in 0..m' - 1, or at least m'
// in those three cases, and one step each way gives floor(q).
//
// Level map: it depends on an ink only through the reduced ink t = (ink * 255
// + 16384) >> 15 in 0..255 (the pixel function reduces first, on every path),
// so a table of its 256 results per ink, made per call by the same functions
// the pixel function runs on the same levels (both branches: levels in
// 0..255 and any others), gives its result by construction. The table holds
// 32768 minus the mapped ink, which is what the backward conversion takes.
//
// Backward, channel = (32768 - ink) * (32768 - key) >> 15: the product is at
// most 2^30.
//
// Threshold tests floor(N / m') against the bounds B and W of each window
// (the pixel function's floor((L * 32768 + 128) / 255) of each level L
// clamped to -1..256) without dividing: the ink is at least B exactly when
// N >= B * m', at most W exactly when N < (W + 1) * m'. Both products lie
// within +-32898 * 32768 < 2^31. The key, 32768 - m, is compared as it is.
#include "render/row16_avx2.h"

#ifdef PELVOR_ROWS_AVX2

#include <immintrin.h>

#include "render/colour_model.h"
#include "render/row16_tables.h"

#define PELVOR_AVX2 __attribute__((target("avx2")))
#define PELVOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace pelvor::row16 {
namespace {

// Eight samples as loaded, mapped to the effect's scale where the row holds
// full-range samples: FileToHost16(v) = (v + 1) >> 1 is the rounded average
// of v and 0, formed in 17 bits.
template <bool FullRange> PELVOR_AVX2_INLINE __m256i Load(const uint16_t *p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  if constexpr (FullRange)
    return _mm256_avg_epu16(v, _mm256_setzero_si256());
  else
    return v;
}

// HostToFile16 where the row holds full-range samples: c = min(h, 32768),
// then 2c less 1 above 16384, in 16-bit lanes. The result lies in
// 0..65535, so the sum that wraps for c = 32768 (2c = 65536) still gives it
// exactly once the 1 is taken off.
template <bool FullRange> PELVOR_AVX2_INLINE void Store(uint16_t *p, __m256i h) {
  if constexpr (FullRange) {
    const __m256i c = _mm256_min_epu16(h, _mm256_set1_epi16(static_cast<int16_t>(-32768)));
    const __m256i c1 = _mm256_max_epu16(c, _mm256_set1_epi16(16385));
    const __m256i minusOne = _mm256_cmpeq_epi16(c1, c); // c > 16384
    h = _mm256_add_epi16(_mm256_add_epi16(c, c), minusOne);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), h);
}

// The two words of eight pixels from two loads of four: pixels in the lane
// order 0, 1, 4, 5 | 2, 3, 6, 7, the same for every channel, and undone by
// Merge.
PELVOR_AVX2_INLINE void Split(__m256i first, __m256i second, __m256i (&words)[2]) {
  const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
  words[0] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  words[1] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

PELVOR_AVX2_INLINE void Merge(const __m256i (&words)[2], __m256i &first, __m256i &second) {
  first = _mm256_unpacklo_epi32(words[0], words[1]);
  second = _mm256_unpackhi_epi32(words[0], words[1]);
}

template <int Word, int Shift> PELVOR_AVX2_INLINE __m256i Channel(const __m256i (&words)[2]) {
  if constexpr (Shift == 0)
    return _mm256_and_si256(words[Word], _mm256_set1_epi32(0xFFFF));
  else
    return _mm256_srli_epi32(words[Word], 16);
}

// min(c, 32768) for lanes in 0..65535.
PELVOR_AVX2_INLINE __m256i Clamp(__m256i c) {
  return _mm256_min_epu32(c, _mm256_set1_epi32(FullScale16));
}

// The red, green and blue of eight pixels, each clamped to 32768.
template <ChannelOrder Order>
PELVOR_AVX2_INLINE void ColourChannels(const __m256i (&words)[2], __m256i (&rgb)[3]) {
  constexpr Layout at = LayoutOf(Order);
  rgb[0] = Clamp(Channel<at.red.word, at.red.shift>(words));
  rgb[1] = Clamp(Channel<at.green.word, at.green.shift>(words));
  rgb[2] = Clamp(Channel<at.blue.word, at.blue.shift>(words));
}

// floor(n * 32768 / m') for n in 0..m', given r = fl(32768 / m').
PELVOR_AVX2_INLINE __m256i ColourInk(__m256i n, __m256i divisor, __m256 r) {
  const __m256i q0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), r));
  const __m256i rem = _mm256_sub_epi32(_mm256_slli_epi32(n, 15), _mm256_mullo_epi32(q0, divisor));
  const __m256i below = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem); // -1: one less
  const __m256i above =
      _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(divisor, _mm256_set1_epi32(1))); // -1: one more
  return _mm256_sub_epi32(_mm256_add_epi32(q0, below), above);
}

// t = (ink * 255 + 16384) >> 15 for inks in 0..32768.
PELVOR_AVX2_INLINE __m256i Reduce(__m256i ink) {
  const __m256i times255 = _mm256_sub_epi32(_mm256_slli_epi32(ink, 8), ink);
  return _mm256_srli_epi32(_mm256_add_epi32(times255, _mm256_set1_epi32(16384)), 15);
}

// 32768 minus the mapped ink, from the ink's row of the table.
PELVOR_AVX2_INLINE __m256i Keep(const int32_t *table, __m256i ink) {
  return _mm256_i32gather_epi32(table, Reduce(ink), 4);
}

// keep * keepKey >> 15 for lanes in 0..32768.
PELVOR_AVX2_INLINE __m256i Backward(__m256i keep, __m256i keepKey) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(keep, keepKey), 15);
}

// The sample v (0..32768) at its place in its word.
template <int Shift> PELVOR_AVX2_INLINE __m256i Placed(__m256i v) {
  if constexpr (Shift == 0)
    return v;
  else
    return _mm256_slli_epi32(v, 16);
}

template <ChannelOrder Order, bool FullRange>
PELVOR_AVX2 void LevelsBlocks(const KeepTable &table, const uint16_t *in, uint16_t *out,
                              size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  const __m256i full = _mm256_set1_epi32(FullScale16);
  const __m256i alphaBits = _mm256_set1_epi32(at.alpha.shift == 0 ? 0xFFFF : -65536);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 32 * block;
    __m256i words[2];
    Split(Load<FullRange>(src), Load<FullRange>(src + 16), words);
    __m256i rgb[3];
    ColourChannels<Order>(words, rgb);
    const __m256i m = _mm256_max_epi32(rgb[0], _mm256_max_epi32(rgb[1], rgb[2]));
    const __m256i divisor = _mm256_max_epi32(m, _mm256_set1_epi32(1));
    const __m256 reciprocal =
        _mm256_div_ps(_mm256_set1_ps(32768.0f), _mm256_cvtepi32_ps(divisor));
    const __m256i keepKey = Keep(table.keep[0], _mm256_sub_epi32(full, m));
    const __m256i red = Backward(
        Keep(table.keep[1], ColourInk(_mm256_sub_epi32(m, rgb[0]), divisor, reciprocal)), keepKey);
    const __m256i green = Backward(
        Keep(table.keep[2], ColourInk(_mm256_sub_epi32(m, rgb[1]), divisor, reciprocal)), keepKey);
    const __m256i blue = Backward(
        Keep(table.keep[3], ColourInk(_mm256_sub_epi32(m, rgb[2]), divisor, reciprocal)), keepKey);
    __m256i result[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    result[at.alpha.word] = _mm256_and_si256(words[at.alpha.word], alphaBits);
    result[at.red.word] = _mm256_or_si256(result[at.red.word], Placed<at.red.shift>(red));
    result[at.green.word] = _mm256_or_si256(result[at.green.word], Placed<at.green.shift>(green));
    result[at.blue.word] = _mm256_or_si256(result[at.blue.word], Placed<at.blue.shift>(blue));
    __m256i first, second;
    Merge(result, first, second);
    uint16_t *dst = out + 32 * block;
    Store<FullRange>(dst, first);
    Store<FullRange>(dst + 16, second);
  }
}

template <ChannelOrder Order, bool FullRange>
PELVOR_AVX2 void ThresholdBlocks(const Windows &w, const uint16_t *in, uint16_t *out,
                                 size_t blocks) {
  __m256i low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    low[i] = _mm256_set1_epi32(w.low[i]);
    high[i] = _mm256_set1_epi32(w.high[i]);
  }
  const __m256i full = _mm256_set1_epi32(FullScale16);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 32 * block;
    const __m256i first = Load<FullRange>(src);
    const __m256i second = Load<FullRange>(src + 16);
    __m256i words[2];
    Split(first, second, words);
    __m256i channels[3];
    ColourChannels<Order>(words, channels);
    const __m256i m =
        _mm256_max_epi32(channels[0], _mm256_max_epi32(channels[1], channels[2]));
    const __m256i divisor = _mm256_max_epi32(m, _mm256_set1_epi32(1));
    const __m256i key = _mm256_sub_epi32(full, m);
    // Lanes set where an ink is below its window, and where all are below
    // the tops of theirs.
    __m256i below = _mm256_cmpgt_epi32(low[3], key);
    __m256i underTop = _mm256_cmpgt_epi32(high[3], key);
    for (int i = 0; i < 3; ++i) {
      const __m256i n = _mm256_slli_epi32(_mm256_sub_epi32(m, channels[i]), 15);
      below = _mm256_or_si256(below,
                              _mm256_cmpgt_epi32(_mm256_mullo_epi32(low[i], divisor), n));
      underTop = _mm256_and_si256(underTop,
                                  _mm256_cmpgt_epi32(_mm256_mullo_epi32(high[i], divisor), n));
    }
    const __m256i kept = _mm256_andnot_si256(below, underTop);
    uint16_t *dst = out + 32 * block;
    // Each pixel's lane over both of its words, as Merge places them.
    Store<FullRange>(dst, _mm256_and_si256(first, _mm256_unpacklo_epi32(kept, kept)));
    Store<FullRange>(dst + 16, _mm256_and_si256(second, _mm256_unpackhi_epi32(kept, kept)));
  }
}

template <bool FullRange>
size_t Blocks(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
              size_t count) {
  const size_t blocks = count / 8;
  if (blocks == 0)
    return 0;
  const bool argb = order == ChannelOrder::Argb;
  if (d.mode == LevelsModeLevels) {
    KeepTable table;
    MakeKeepTable(d, table);
    argb ? LevelsBlocks<ChannelOrder::Argb, FullRange>(table, in, out, blocks)
         : LevelsBlocks<ChannelOrder::Rgba, FullRange>(table, in, out, blocks);
  } else {
    const Windows w = WindowsOf(d);
    argb ? ThresholdBlocks<ChannelOrder::Argb, FullRange>(w, in, out, blocks)
         : ThresholdBlocks<ChannelOrder::Rgba, FullRange>(w, in, out, blocks);
  }
  return blocks * 8;
}

} // namespace

size_t ProcessBlocks16Avx2(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count) {
  return Blocks<false>(d, order, in, out, count);
}

size_t ProcessBlocks16FullRangeAvx2(const PreRenderData &d, ChannelOrder order,
                                    const uint16_t *in, uint16_t *out, size_t count) {
  return Blocks<true>(d, order, in, out, count);
}

} // namespace pelvor::row16

#endif
