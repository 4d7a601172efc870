// Sixteen 16-bit pixels at a time with AVX-512: each channel of the sixteen
// pixels in the sixteen 32-bit lanes of one register. The arithmetic is the
// AVX2 form's (row16_avx2.cpp, where the arguments for its exactness stand),
// lane for lane; only the functions of this file are compiled for AVX-512,
// and the 16-bit row kernels call them only after asking the processor.
//
// The full-range form maps the samples it loads through FileToHost16 and
// those it stores through HostToFile16 in the same registers, as the AVX2
// form's Load and Store do.
#include "render/row16_avx512.h"

#ifdef PELVOR_ROWS_AVX512

#include "render/avx512.h"
#include "render/colour_model.h"
#include "render/row16_tables.h"

namespace pelvor::row16 {
namespace {

// How far ahead of a block its loads ask for the input: sixteen blocks (2 KiB).
constexpr size_t PrefetchAhead = 16 * 128;

// Eight pixels as loaded, mapped to the effect's scale where the row holds
// full-range samples.
template <bool FullRange> PELVOR_AVX512_INLINE __m512i Load(const uint16_t *p) {
  const __m512i v = _mm512_loadu_si512(p);
  if constexpr (FullRange)
    return _mm512_avg_epu16(v, _mm512_setzero_si512());
  else
    return v;
}

template <bool FullRange> PELVOR_AVX512_INLINE void Store(uint16_t *p, __m512i h) {
  if constexpr (FullRange) {
    const __m512i c = _mm512_min_epu16(h, _mm512_set1_epi16(static_cast<int16_t>(-32768)));
    const __mmask32 aboveHalf = _mm512_cmpgt_epu16_mask(c, _mm512_set1_epi16(16384));
    const __m512i twice = _mm512_add_epi16(c, c);
    h = _mm512_mask_sub_epi16(twice, aboveHalf, twice, _mm512_set1_epi16(1));
  }
  _mm512_storeu_si512(p, h);
}

// The two words of sixteen pixels from two loads of eight, in the lane order
// the AVX2 form's Split gives within each 128-bit quarter, undone by Merge.
PELVOR_AVX512_INLINE void Split(__m512i first, __m512i second, __m512i (&words)[2]) {
  const __m512 a = _mm512_castsi512_ps(first), b = _mm512_castsi512_ps(second);
  words[0] = _mm512_castps_si512(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  words[1] = _mm512_castps_si512(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

PELVOR_AVX512_INLINE void Merge(const __m512i (&words)[2], __m512i &first, __m512i &second) {
  first = _mm512_unpacklo_epi32(words[0], words[1]);
  second = _mm512_unpackhi_epi32(words[0], words[1]);
}

template <int Word, int Shift> PELVOR_AVX512_INLINE __m512i Channel(const __m512i (&words)[2]) {
  if constexpr (Shift == 0)
    return _mm512_and_si512(words[Word], _mm512_set1_epi32(0xFFFF));
  else
    return _mm512_srli_epi32(words[Word], 16);
}

// The red, green and blue of sixteen pixels, each clamped to 32768.
template <ChannelOrder Order>
PELVOR_AVX512_INLINE void ColourChannels(const __m512i (&words)[2], __m512i (&rgb)[3]) {
  constexpr Layout at = LayoutOf(Order);
  const __m512i full = _mm512_set1_epi32(FullScale16);
  rgb[0] = _mm512_min_epu32(Channel<at.red.word, at.red.shift>(words), full);
  rgb[1] = _mm512_min_epu32(Channel<at.green.word, at.green.shift>(words), full);
  rgb[2] = _mm512_min_epu32(Channel<at.blue.word, at.blue.shift>(words), full);
}

// floor(n * 32768 / m') for n in 0..m', given r = fl(32768 / m').
PELVOR_AVX512_INLINE __m512i ColourInk(__m512i n, __m512i divisor, __m512 r) {
  const __m512i q0 = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(n), r));
  const __m512i rem = _mm512_sub_epi32(_mm512_slli_epi32(n, 15), _mm512_mullo_epi32(q0, divisor));
  const __mmask16 below = _mm512_cmplt_epi32_mask(rem, _mm512_setzero_si512());
  const __mmask16 above = _mm512_cmpge_epi32_mask(rem, divisor);
  const __m512i one = _mm512_set1_epi32(1);
  return _mm512_mask_add_epi32(_mm512_mask_sub_epi32(q0, below, q0, one), above, q0, one);
}

// t = (ink * 255 + 16384) >> 15 for inks in 0..32768.
PELVOR_AVX512_INLINE __m512i Reduce(__m512i ink) {
  const __m512i times255 = _mm512_sub_epi32(_mm512_slli_epi32(ink, 8), ink);
  return _mm512_srli_epi32(_mm512_add_epi32(times255, _mm512_set1_epi32(16384)), 15);
}

// 32768 minus the mapped ink, from the ink's row of the table.
PELVOR_AVX512_INLINE __m512i Keep(const int32_t *table, __m512i ink) {
  return _mm512_i32gather_epi32(Reduce(ink), table, 4);
}

// keep * keepKey >> 15 for lanes in 0..32768.
PELVOR_AVX512_INLINE __m512i Backward(__m512i keep, __m512i keepKey) {
  return _mm512_srli_epi32(_mm512_mullo_epi32(keep, keepKey), 15);
}

// The sample v (0..32768) at its place in its word.
template <int Shift> PELVOR_AVX512_INLINE __m512i Placed(__m512i v) {
  if constexpr (Shift == 0)
    return v;
  else
    return _mm512_slli_epi32(v, 16);
}

template <ChannelOrder Order, bool FullRange>
PELVOR_AVX512 void LevelsBlocks(const KeepTable &table, const uint16_t *in, uint16_t *out,
                                size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  const __m512i full = _mm512_set1_epi32(FullScale16);
  const __m512i alphaBits = _mm512_set1_epi32(at.alpha.shift == 0 ? 0xFFFF : -65536);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 64 * block;
    avx512::Prefetch<128>(src, PrefetchAhead);
    __m512i words[2];
    Split(Load<FullRange>(src), Load<FullRange>(src + 32), words);
    __m512i rgb[3];
    ColourChannels<Order>(words, rgb);
    const __m512i m = _mm512_max_epi32(rgb[0], _mm512_max_epi32(rgb[1], rgb[2]));
    const __m512i divisor = _mm512_max_epi32(m, _mm512_set1_epi32(1));
    const __m512 reciprocal = _mm512_div_ps(_mm512_set1_ps(32768.0f), _mm512_cvtepi32_ps(divisor));
    const __m512i keepKey = Keep(table.keep[0], _mm512_sub_epi32(full, m));
    const __m512i red = Backward(
        Keep(table.keep[1], ColourInk(_mm512_sub_epi32(m, rgb[0]), divisor, reciprocal)), keepKey);
    const __m512i green = Backward(
        Keep(table.keep[2], ColourInk(_mm512_sub_epi32(m, rgb[1]), divisor, reciprocal)), keepKey);
    const __m512i blue = Backward(
        Keep(table.keep[3], ColourInk(_mm512_sub_epi32(m, rgb[2]), divisor, reciprocal)), keepKey);
    __m512i result[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    result[at.alpha.word] = _mm512_and_si512(words[at.alpha.word], alphaBits);
    result[at.red.word] = _mm512_or_si512(result[at.red.word], Placed<at.red.shift>(red));
    result[at.green.word] = _mm512_or_si512(result[at.green.word], Placed<at.green.shift>(green));
    result[at.blue.word] = _mm512_or_si512(result[at.blue.word], Placed<at.blue.shift>(blue));
    __m512i first, second;
    Merge(result, first, second);
    uint16_t *dst = out + 64 * block;
    Store<FullRange>(dst, first);
    Store<FullRange>(dst + 32, second);
  }
}

template <ChannelOrder Order, bool FullRange>
PELVOR_AVX512 void ThresholdBlocks(const Windows &w, const uint16_t *in, uint16_t *out,
                                   size_t blocks) {
  __m512i low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    low[i] = _mm512_set1_epi32(w.low[i]);
    high[i] = _mm512_set1_epi32(w.high[i]);
  }
  const __m512i full = _mm512_set1_epi32(FullScale16);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 64 * block;
    avx512::Prefetch<128>(src, PrefetchAhead);
    const __m512i first = Load<FullRange>(src);
    const __m512i second = Load<FullRange>(src + 32);
    __m512i words[2];
    Split(first, second, words);
    __m512i channels[3];
    ColourChannels<Order>(words, channels);
    const __m512i m = _mm512_max_epi32(channels[0], _mm512_max_epi32(channels[1], channels[2]));
    const __m512i divisor = _mm512_max_epi32(m, _mm512_set1_epi32(1));
    const __m512i key = _mm512_sub_epi32(full, m);
    // Lanes set where every ink lies inside its window.
    __mmask16 kept = _mm512_mask_cmplt_epi32_mask(_mm512_cmpge_epi32_mask(key, low[3]), key, high[3]);
    for (int i = 0; i < 3; ++i) {
      const __m512i n = _mm512_slli_epi32(_mm512_sub_epi32(m, channels[i]), 15);
      kept = _mm512_mask_cmpge_epi32_mask(kept, n, _mm512_mullo_epi32(low[i], divisor));
      kept = _mm512_mask_cmplt_epi32_mask(kept, n, _mm512_mullo_epi32(high[i], divisor));
    }
    // Each pixel's lane over both of its words, as Merge places them: the
    // unpacking of 32-bit lanes takes lanes 0, 1 | 4, 5 | 8, 9 | 12, 13 of
    // the words into the first register, each pixel's two words side by
    // side, and lanes 2, 3 | 6, 7 | 10, 11 | 14, 15 into the second.
    const __m512i keptLanes = _mm512_movm_epi32(kept);
    const __mmask16 firstPixels =
        _mm512_movepi32_mask(_mm512_unpacklo_epi32(keptLanes, keptLanes));
    const __mmask16 secondPixels =
        _mm512_movepi32_mask(_mm512_unpackhi_epi32(keptLanes, keptLanes));
    uint16_t *dst = out + 64 * block;
    Store<FullRange>(dst, _mm512_maskz_mov_epi32(firstPixels, first));
    Store<FullRange>(dst + 32, _mm512_maskz_mov_epi32(secondPixels, second));
  }
}

template <bool FullRange>
size_t Blocks(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
              size_t count) {
  const size_t blocks = count / 16;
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
  return blocks * 16;
}

} // namespace

size_t ProcessBlocks16Avx512(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                             uint16_t *out, size_t count) {
  return Blocks<false>(d, order, in, out, count);
}

size_t ProcessBlocks16FullRangeAvx512(const PreRenderData &d, ChannelOrder order,
                                      const uint16_t *in, uint16_t *out, size_t count) {
  return Blocks<true>(d, order, in, out, count);
}

} // namespace pelvor::row16

#endif
