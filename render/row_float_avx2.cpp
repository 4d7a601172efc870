#include "render/row_float_avx2.h"

#ifdef PELVOR_ROWS_AVX2

namespace pelvor::rowfloat {

size_t ProcessBlocksFloatAvx2(const PreRenderData &, ChannelOrder, const float *, float *,
                           size_t) {
  return 0;
}

} // namespace pelvor::rowfloat

#endif
