// What the AVX-512 forms of the row kernels share: the intrinsics, the
// attributes that compile a function (alone) for AVX-512 F, BW, DQ and VL,
// and lane masks combined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/row_common.h"

#ifdef PELVOR_ROWS_AVX512

// GCC 12 warns on the registers the intrinsics leave undefined on purpose
// (_mm512_undefined_*), wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#define PELVOR_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))
#define PELVOR_AVX512_INLINE                                                                       \
  __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline

namespace pelvor::avx512 {

// Asks for the Bytes bytes that start `ahead` bytes after p into the
// first-level cache, a block's worth some blocks before the loads reach
// them. The address is formed as an integer: it may lie past the row, where
// a prefetch does nothing.
template <size_t Bytes> PELVOR_AVX512_INLINE void Prefetch(const void *p, size_t ahead) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) + ahead;
  for (uintptr_t line = 0; line < Bytes; line += 64)
    _mm_prefetch(reinterpret_cast<const char *>(at + line), _MM_HINT_T0);
}

// Lane masks combined without the promotion to int that & and | make.
template <class Mask> constexpr Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
template <class Mask> constexpr Mask Or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
template <class Mask> constexpr Mask Not(Mask a) { return static_cast<Mask>(~a); }

} // namespace pelvor::avx512

#endif
