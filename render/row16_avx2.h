// The AVX2 form of the 16-bit row kernel (row16.h), compiled for x86-64 only
// and called only when the processor has AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row16.h"

namespace pelvor::row16 {

#ifdef PELVOR_ROWS_AVX2
// Process the leading pixels of the row in blocks of eight and return how
// many they did: count rounded down to a multiple of 8, in every mode and
// for any levels. The full-range form maps each sample in through
// FileToHost16 and out through HostToFile16 (sample16.h) in the same pass.
size_t ProcessBlocks16Avx2(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count);
size_t ProcessBlocks16FullRangeAvx2(const PreRenderData &d, ChannelOrder order,
                                    const uint16_t *in, uint16_t *out, size_t count);
#else
// Nothing to do in blocks where AVX2 is not compiled in.
inline size_t ProcessBlocks16Avx2(const PreRenderData &, ChannelOrder, const uint16_t *, uint16_t *,
                                 size_t) {
  return 0;
}
inline size_t ProcessBlocks16FullRangeAvx2(const PreRenderData &, ChannelOrder, const uint16_t *,
                                           uint16_t *, size_t) {
  return 0;
}
#endif

} // namespace pelvor::row16
