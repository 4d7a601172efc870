#include "render/row16_avx2.h"

#ifdef PELVOR_ROWS_AVX2

namespace pelvor::row16 {

size_t ProcessBlocks16Avx2(const PreRenderData &, ChannelOrder, const uint16_t *, uint16_t *,
                           size_t) {
  return 0;
}

} // namespace pelvor::row16

#endif
