// What the row kernels of every depth share: the order of a pixel's four
// channels in memory, the implementations a row can take, and whether the
// processor runs the vector one.
#pragma once

#include <cstdint>

namespace pelvor {

// Memory order of the four channels of a pixel in a row.
enum class ChannelOrder : int32_t {
  Argb, // alpha, red, green, blue: the host's Pixel8, Pixel16 and PixelFloat
  Rgba, // red, green, blue, alpha
};

// The implementations behind each row kernel, for tests and benchmarks; the
// kernels take Avx2 where it is available, Simd128 where it is compiled in
// (for the rows that have it) and Plain elsewhere.
enum class RowPath : int32_t {
  Plain, // one pixel at a time through the depth's pixel function
  Avx2,  // eight pixels at a time (x86-64 with AVX2)
  Simd128, // four pixels at a time (WebAssembly SIMD; 8-bit and 16-bit rows)
};

// Whether the AVX2 forms are compiled in (x86-64, GCC or Clang, not Windows)
// and the processor runs them. Asked once; safe from any thread.
bool ProcessorHasAvx2();

// Whether the path is compiled in and the processor runs it.
inline bool RowPathAvailable(RowPath path) {
  switch (path) {
    case RowPath::Plain: return true;
    case RowPath::Avx2: return ProcessorHasAvx2();
    case RowPath::Simd128:
#ifdef __wasm_simd128__
      return true;
#else
      return false;
#endif
  }
  return false;
}

// The fastest path this processor runs for 8-bit and 16-bit rows.
inline RowPath FastestRowPath() {
  return ProcessorHasAvx2()                        ? RowPath::Avx2
         : RowPathAvailable(RowPath::Simd128) ? RowPath::Simd128
                                              : RowPath::Plain;
}

} // namespace pelvor

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define PELVOR_ROWS_AVX2 1
#endif
#if defined(__wasm_simd128__)
#define PELVOR_ROWS_SIMD128 1
#endif
