// The AVX-512 form of the 8-bit row kernel (row8.h), compiled for x86-64 only
// and called only when the processor has AVX-512 (F, BW, DQ, VL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row8.h"


namespace pelvor::row8 {

#ifdef PELVOR_ROWS_AVX512
// Processes the leading pixels of the row in blocks of sixteen and returns how
// many it did: count rounded down to a multiple of 16, or 0 when a level lies
// outside 0..255 (those take the pixel function).
size_t ProcessBlocksAvx512(const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                         uint8_t *out, size_t count);
#else
// Nothing to do in blocks where AVX-512 is not compiled in.
inline size_t ProcessBlocksAvx512(const PreRenderData &, ByteOrder8, const uint8_t *, uint8_t *,
                                 size_t) {
  return 0;
}
#endif

} // namespace pelvor::row8
