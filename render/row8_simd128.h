// The WebAssembly SIMD form of the 8-bit row kernel (row8.h), compiled where
// the target has 128-bit SIMD (wasm32 built with -msimd128).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row8.h"

namespace pelvor::row8 {

#ifdef PELVOR_ROWS_SIMD128
// Processes the leading pixels of the row in blocks of four and returns how
// many it did: count rounded down to a multiple of 4, or 0 when a level lies
// outside 0..255 (those take the pixel function).
size_t ProcessBlocksSimd128(const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                            uint8_t *out, size_t count);
#else
inline size_t ProcessBlocksSimd128(const PreRenderData &, ByteOrder8, const uint8_t *, uint8_t *,
                                   size_t) {
  return 0;
}
#endif

} // namespace pelvor::row8
