// Four 8-bit pixels at a time with WebAssembly SIMD: each channel of the
// four pixels in the four 32-bit lanes of one vector. The arithmetic is the
// AVX2 form's (row8_avx2.cpp), lane for lane, and its argument that the
// results equal the pixel function's holds unchanged: the same single
// precision products, sums, clamps and truncations, the same integer
// products and shifts.
#include "render/row8_simd128.h"

#ifdef PELVOR_ROWS_SIMD128

#include <wasm_simd128.h>

#include "render/row8_vector_common.h"

namespace pelvor::row8 {
namespace {

constexpr float Nudge = 0x1p-10f;

template <int Shift> inline v128_t Channel(v128_t v) {
  return wasm_v128_and(wasm_u32x4_shr(v, Shift), wasm_i32x4_splat(0xFF));
}

// trunc(s) for lanes s in 0..2^23: floor(s) is an integer there, exact in
// single precision, and adding 2^23 puts it in the low bits of the sum. Each
// step is one instruction, where WebAssembly's saturating conversion takes
// several on x86.
inline v128_t TruncateSmall(v128_t s) {
  const v128_t shifted = wasm_f32x4_add(wasm_f32x4_floor(s), wasm_f32x4_splat(0x1p23f));
  return wasm_i32x4_sub(shifted, wasm_f32x4_splat(0x1p23f));
}

// trunc(fl(fl(n * factor) + 2^-10)), clamped to 0..255 first when asked.
// The sum is positive either way: n and factor are not negative unless the
// clamp follows. pmin and pmax are x86's min and max, the same as the
// pixel function's on the finite lanes here.
template <bool Clamp> inline v128_t Quotient(v128_t n, v128_t factor) {
  v128_t s = wasm_f32x4_add(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(n), factor),
                            wasm_f32x4_splat(Nudge));
  if constexpr (Clamp)
    s = wasm_f32x4_pmin(wasm_f32x4_pmax(s, wasm_f32x4_splat(0.0f)), wasm_f32x4_splat(255.0f));
  return TruncateSmall(s);
}

// x / 255 truncated for lanes x in 0..65534.
inline v128_t DivideBy255(v128_t x) {
  const v128_t t = wasm_i32x4_add(wasm_i32x4_add(x, wasm_i32x4_splat(1)), wasm_u32x4_shr(x, 8));
  return wasm_u32x4_shr(t, 8);
}

template <ByteOrder8 Order>
void LevelsBlocks(const Levels &l, const uint8_t *in, uint8_t *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  v128_t black[4], factor[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t width = l.white[i] - l.black[i];
    black[i] = wasm_i32x4_splat(l.black[i]);
    factor[i] = wasm_f32x4_splat(width == 0 ? 255.0f : 255.0f / static_cast<float>(width));
  }
  const v128_t full = wasm_i32x4_splat(255);
  const v128_t alphaBits = wasm_i32x4_splat(static_cast<int32_t>(0xFFu << at.alpha));
  for (size_t block = 0; block < blocks; ++block) {
    const v128_t v = wasm_v128_load(in + 16 * block);
    const v128_t r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const v128_t m = wasm_i32x4_max(r, wasm_i32x4_max(g, b));
    const v128_t reciprocal = wasm_f32x4_div(
        wasm_f32x4_splat(255.0f), wasm_f32x4_convert_i32x4(wasm_i32x4_max(m, wasm_i32x4_splat(1))));
    const v128_t inks[4] = {
        Quotient<false>(wasm_i32x4_sub(m, r), reciprocal),
        Quotient<false>(wasm_i32x4_sub(m, g), reciprocal),
        Quotient<false>(wasm_i32x4_sub(m, b), reciprocal),
        wasm_i32x4_sub(full, m),
    };
    v128_t keep[4]; // 255 minus each mapped ink
    for (int i = 0; i < 4; ++i)
      keep[i] = wasm_i32x4_sub(full, Quotient<true>(wasm_i32x4_sub(inks[i], black[i]), factor[i]));
    const v128_t red = DivideBy255(wasm_i32x4_mul(keep[0], keep[3]));
    const v128_t green = DivideBy255(wasm_i32x4_mul(keep[1], keep[3]));
    const v128_t blue = DivideBy255(wasm_i32x4_mul(keep[2], keep[3]));
    v128_t result = wasm_v128_and(v, alphaBits);
    result = wasm_v128_or(result, wasm_i32x4_shl(red, at.red));
    result = wasm_v128_or(result, wasm_i32x4_shl(green, at.green));
    result = wasm_v128_or(result, wasm_i32x4_shl(blue, at.blue));
    wasm_v128_store(out + 16 * block, result);
  }
}

template <ByteOrder8 Order>
void ThresholdBlocks(const Levels &l, const uint8_t *in, uint8_t *out, size_t blocks) {
  constexpr Layout at = LayoutOf(Order);
  v128_t black[3], whitePlusOne[3]; // colour inks: multiplied by m'
  for (int i = 0; i < 3; ++i) {
    black[i] = wasm_i32x4_splat(l.black[i]);
    whitePlusOne[i] = wasm_i32x4_splat(l.white[i] + 1);
  }
  const v128_t keyBlack = wasm_i32x4_splat(l.black[3]);
  const v128_t keyWhite = wasm_i32x4_splat(l.white[3]);
  const v128_t full = wasm_i32x4_splat(255);
  for (size_t block = 0; block < blocks; ++block) {
    const v128_t v = wasm_v128_load(in + 16 * block);
    const v128_t r = Channel<at.red>(v), g = Channel<at.green>(v), b = Channel<at.blue>(v);
    const v128_t m = wasm_i32x4_max(r, wasm_i32x4_max(g, b));
    const v128_t divisor = wasm_i32x4_max(m, wasm_i32x4_splat(1));
    const v128_t key = wasm_i32x4_sub(full, m);
    // Lanes set where a bound is crossed.
    v128_t outside = wasm_v128_or(wasm_i32x4_gt(keyBlack, key), wasm_i32x4_gt(key, keyWhite));
    const v128_t channels[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      const v128_t x = wasm_i32x4_mul(wasm_i32x4_sub(m, channels[i]), full);
      const v128_t low = wasm_i32x4_mul(black[i], divisor);
      const v128_t high = wasm_i32x4_mul(whitePlusOne[i], divisor);
      outside = wasm_v128_or(outside, wasm_i32x4_gt(low, x));
      outside = wasm_v128_or(outside, wasm_i32x4_gt(wasm_i32x4_add(x, wasm_i32x4_splat(1)), high));
    }
    wasm_v128_store(out + 16 * block, wasm_v128_andnot(v, outside));
  }
}

} // namespace

size_t ProcessBlocksSimd128(const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                            uint8_t *out, size_t count) {
  const Levels l = LevelsOf(d);
  if (!InByteRange(l))
    return 0;
  const size_t blocks = count / 4;
  const bool argb = order == ByteOrder8::Argb;
  if (d.mode == LevelsModeLevels) {
    argb ? LevelsBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : LevelsBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  } else {
    argb ? ThresholdBlocks<ByteOrder8::Argb>(l, in, out, blocks)
         : ThresholdBlocks<ByteOrder8::Rgba>(l, in, out, blocks);
  }
  return blocks * 4;
}

} // namespace pelvor::row8

#endif
