#include "render/row_common.h"

namespace pelvor {

bool ProcessorHasAvx2() {
#ifdef PELVOR_ROWS_AVX2
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

} // namespace pelvor
