// The WebAssembly SIMD form of the 16-bit row kernel (row16.h), compiled
// where the target has 128-bit SIMD (wasm32 built with -msimd128).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row16.h"

namespace pelvor::row16 {

#ifdef PELVOR_ROWS_SIMD128
// Processes the leading pixels of the row in blocks of four and returns how
// many it did: count rounded down to a multiple of 4, in every mode and for
// any levels.
size_t ProcessBlocks16Simd128(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                              uint16_t *out, size_t count);
#else
inline size_t ProcessBlocks16Simd128(const PreRenderData &, ChannelOrder, const uint16_t *,
                                     uint16_t *, size_t) {
  return 0;
}
#endif

} // namespace pelvor::row16
