// Four 16-bit pixels at a time with WebAssembly SIMD: each channel of the
// four pixels in the four 32-bit lanes of one vector. The arithmetic is the
// AVX2 form's (row16_avx2.cpp), lane for lane, and so is its argument that
// the results equal the pixel function's. WebAssembly has no gather: the
// table lookups take the four lanes one at a time.
#include "render/row16_simd128.h"

#ifdef PELVOR_ROWS_SIMD128

#include <wasm_simd128.h>

#include "render/row16_tables.h"

namespace pelvor::row16 {
namespace {

// The two words of four pixels from two loads of two, each in pixel order.
inline void Split(v128_t first, v128_t second, v128_t (&words)[2]) {
  words[0] = wasm_i32x4_shuffle(first, second, 0, 2, 4, 6);
  words[1] = wasm_i32x4_shuffle(first, second, 1, 3, 5, 7);
}

inline void Merge(const v128_t (&words)[2], v128_t &first, v128_t &second) {
  first = wasm_i32x4_shuffle(words[0], words[1], 0, 4, 1, 5);
  second = wasm_i32x4_shuffle(words[0], words[1], 2, 6, 3, 7);
}

template <int Word, int Shift> inline v128_t Channel(const v128_t (&words)[2]) {
  if constexpr (Shift == 0)
    return wasm_v128_and(words[Word], wasm_i32x4_splat(0xFFFF));
  else
    return wasm_u32x4_shr(words[Word], 16);
}

// The red, green and blue of four pixels, each clamped to 32768.
template <ChannelOrder Order> inline void ColourChannels(const v128_t (&words)[2], v128_t (&rgb)[3]) {
  constexpr Layout at = LayoutOf(Order);
  const v128_t full = wasm_i32x4_splat(FullScale16);
  rgb[0] = wasm_u32x4_min(Channel<at.red.word, at.red.shift>(words), full);
  rgb[1] = wasm_u32x4_min(Channel<at.green.word, at.green.shift>(words), full);
  rgb[2] = wasm_u32x4_min(Channel<at.blue.word, at.blue.shift>(words), full);
}

// trunc(s) for lanes s in 0..2^23, as in row8_simd128.cpp.
inline v128_t TruncateSmall(v128_t s) {
  const v128_t shifted = wasm_f32x4_add(wasm_f32x4_floor(s), wasm_f32x4_splat(0x1p23f));
  return wasm_i32x4_sub(shifted, wasm_f32x4_splat(0x1p23f));
}

// floor(n * 32768 / m') for n in 0..m', given r = fl(32768 / m'); the
// estimate lies in 0..32769.
inline v128_t ColourInk(v128_t n, v128_t divisor, v128_t r) {
  const v128_t q0 = TruncateSmall(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(n), r));
  const v128_t rem = wasm_i32x4_sub(wasm_i32x4_shl(n, 15), wasm_i32x4_mul(q0, divisor));
  const v128_t below = wasm_i32x4_gt(wasm_i32x4_splat(0), rem); // -1: one less
  const v128_t above = wasm_i32x4_gt(rem, wasm_i32x4_sub(divisor, wasm_i32x4_splat(1))); // -1: one more
  return wasm_i32x4_sub(wasm_i32x4_add(q0, below), above);
}

// t = (ink * 255 + 16384) >> 15 for inks in 0..32768.
inline v128_t Reduce(v128_t ink) {
  const v128_t times255 = wasm_i32x4_sub(wasm_i32x4_shl(ink, 8), ink);
  return wasm_u32x4_shr(wasm_i32x4_add(times255, wasm_i32x4_splat(16384)), 15);
}

// 32768 minus the mapped ink, from the ink's row of the table.
inline v128_t Keep(const int32_t *table, v128_t ink) {
  const v128_t t = Reduce(ink);
  return wasm_i32x4_make(table[wasm_i32x4_extract_lane(t, 0)], table[wasm_i32x4_extract_lane(t, 1)],
                         table[wasm_i32x4_extract_lane(t, 2)], table[wasm_i32x4_extract_lane(t, 3)]);
}

// keep * keepKey >> 15 for lanes in 0..32768.
inline v128_t Backward(v128_t keep, v128_t keepKey) {
  return wasm_u32x4_shr(wasm_i32x4_mul(keep, keepKey), 15);
}

template <int Shift> inline v128_t Placed(v128_t v) {
  if constexpr (Shift == 0)
    return v;
  else
    return wasm_i32x4_shl(v, 16);
}

template <ChannelOrder Order>
void LevelsBlocks(const KeepTable &table, const uint16_t *in, uint16_t *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  const v128_t full = wasm_i32x4_splat(FullScale16);
  const v128_t alphaBits = wasm_i32x4_splat(at.alpha.shift == 0 ? 0xFFFF : -65536);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 16 * block;
    v128_t words[2];
    Split(wasm_v128_load(src), wasm_v128_load(src + 8), words);
    v128_t rgb[3];
    ColourChannels<Order>(words, rgb);
    const v128_t m = wasm_i32x4_max(rgb[0], wasm_i32x4_max(rgb[1], rgb[2]));
    const v128_t divisor = wasm_i32x4_max(m, wasm_i32x4_splat(1));
    const v128_t reciprocal =
        wasm_f32x4_div(wasm_f32x4_splat(32768.0f), wasm_f32x4_convert_i32x4(divisor));
    const v128_t keepKey = Keep(table.keep[0], wasm_i32x4_sub(full, m));
    const v128_t red = Backward(
        Keep(table.keep[1], ColourInk(wasm_i32x4_sub(m, rgb[0]), divisor, reciprocal)), keepKey);
    const v128_t green = Backward(
        Keep(table.keep[2], ColourInk(wasm_i32x4_sub(m, rgb[1]), divisor, reciprocal)), keepKey);
    const v128_t blue = Backward(
        Keep(table.keep[3], ColourInk(wasm_i32x4_sub(m, rgb[2]), divisor, reciprocal)), keepKey);
    v128_t result[2] = {wasm_i32x4_splat(0), wasm_i32x4_splat(0)};
    result[at.alpha.word] = wasm_v128_and(words[at.alpha.word], alphaBits);
    result[at.red.word] = wasm_v128_or(result[at.red.word], Placed<at.red.shift>(red));
    result[at.green.word] = wasm_v128_or(result[at.green.word], Placed<at.green.shift>(green));
    result[at.blue.word] = wasm_v128_or(result[at.blue.word], Placed<at.blue.shift>(blue));
    v128_t first, second;
    Merge(result, first, second);
    uint16_t *dst = out + 16 * block;
    wasm_v128_store(dst, first);
    wasm_v128_store(dst + 8, second);
  }
}

template <ChannelOrder Order>
void ThresholdBlocks(const Windows &w, const uint16_t *in, uint16_t *out, size_t blocks) {
  v128_t low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    low[i] = wasm_i32x4_splat(w.low[i]);
    high[i] = wasm_i32x4_splat(w.high[i]);
  }
  const v128_t full = wasm_i32x4_splat(FullScale16);
  for (size_t block = 0; block < blocks; ++block) {
    const uint16_t *src = in + 16 * block;
    const v128_t first = wasm_v128_load(src);
    const v128_t second = wasm_v128_load(src + 8);
    v128_t words[2];
    Split(first, second, words);
    v128_t channels[3];
    ColourChannels<Order>(words, channels);
    const v128_t m = wasm_i32x4_max(channels[0], wasm_i32x4_max(channels[1], channels[2]));
    const v128_t divisor = wasm_i32x4_max(m, wasm_i32x4_splat(1));
    const v128_t key = wasm_i32x4_sub(full, m);
    // Lanes set where an ink is below its window, and where all are below
    // the tops of theirs.
    v128_t below = wasm_i32x4_gt(low[3], key);
    v128_t underTop = wasm_i32x4_gt(high[3], key);
    for (int i = 0; i < 3; ++i) {
      const v128_t n = wasm_i32x4_shl(wasm_i32x4_sub(m, channels[i]), 15);
      below = wasm_v128_or(below, wasm_i32x4_gt(wasm_i32x4_mul(low[i], divisor), n));
      underTop = wasm_v128_and(underTop, wasm_i32x4_gt(wasm_i32x4_mul(high[i], divisor), n));
    }
    const v128_t kept = wasm_v128_andnot(underTop, below);
    uint16_t *dst = out + 16 * block;
    // Each pixel's lane over both of its words.
    wasm_v128_store(dst, wasm_v128_and(first, wasm_i32x4_shuffle(kept, kept, 0, 0, 1, 1)));
    wasm_v128_store(dst + 8, wasm_v128_and(second, wasm_i32x4_shuffle(kept, kept, 2, 2, 3, 3)));
  }
}

} // namespace

size_t ProcessBlocks16Simd128(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                              uint16_t *out, size_t count) {
  const size_t blocks = count / 4;
  if (blocks == 0)
    return 0;
  const bool argb = order == ChannelOrder::Argb;
  if (d.mode == LevelsModeLevels) {
    KeepTable table;
    MakeKeepTable(d, table);
    argb ? LevelsBlocks<ChannelOrder::Argb>(table, in, out, blocks)
         : LevelsBlocks<ChannelOrder::Rgba>(table, in, out, blocks);
  } else {
    const Windows w = WindowsOf(d);
    argb ? ThresholdBlocks<ChannelOrder::Argb>(w, in, out, blocks)
         : ThresholdBlocks<ChannelOrder::Rgba>(w, in, out, blocks);
  }
  return blocks * 4;
}

} // namespace pelvor::row16

#endif
