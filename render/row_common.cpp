#include "render/row_common.h"

#include <cstdlib>
#include <cstring>

namespace pelvor {

bool ProcessorHasAvx2() {
#ifdef PELVOR_ROWS_AVX2
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

// The compiler's processor check also asks the system whether it saves the
// AVX-512 registers.
bool ProcessorHasAvx512() {
#ifdef PELVOR_ROWS_AVX512
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl");
  return has;
#else
  return false;
#endif
}

namespace {

// Slowest first.
constexpr RowPath Ranked[] = {RowPath::Plain, RowPath::Simd128, RowPath::Avx2, RowPath::Avx512};

} // namespace

const char *RowPathName(RowPath path) {
  switch (path) {
    case RowPath::Plain: return "plain";
    case RowPath::Avx2: return "avx2";
    case RowPath::Simd128: return "simd128";
    case RowPath::Avx512: return "avx512";
  }
  return "unknown";
}

RowPath RowPathUpTo(const char *name) {
  RowPath chosen = RowPath::Plain;
  for (const RowPath path : Ranked) {
    if (RowPathAvailable(path))
      chosen = path;
    if (name != nullptr && std::strcmp(name, RowPathName(path)) == 0)
      break;
  }
  return chosen;
}

// A WebAssembly module has no environment of its own (reading one would
// ask its host for system calls the page does not give).
RowPath FastestRowPath() {
#ifdef __wasm__
  static const RowPath path = RowPathUpTo(nullptr);
#else
  static const RowPath path = RowPathUpTo(std::getenv(RowPathVariable));
#endif
  return path;
}

} // namespace pelvor
