// The AVX-512 form of the float row kernel (row_float.h), compiled for x86-64 only
// and called only when the processor has AVX-512 (F, BW, DQ, VL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row_float.h"

namespace pelvor::rowfloat {

#ifdef PELVOR_ROWS_AVX512
// Processes the leading pixels of the row in blocks of sixteen, in both modes
// and for any levels, and returns how many it did: count rounded down to a
// multiple of 16 (the rest take the pixel function).
size_t ProcessBlocksFloatAvx512(const PreRenderData &d, ChannelOrder order, const float *in,
                              float *out, size_t count);
#else
// Nothing to do in blocks where AVX-512 is not compiled in.
inline size_t ProcessBlocksFloatAvx512(const PreRenderData &, ChannelOrder, const float *, float *,
                                    size_t) {
  return 0;
}
#endif

} // namespace pelvor::rowfloat
