// What the row kernels of every depth share: the order of a pixel's four
// channels in memory, the implementations a row can take, and which of them
// this process runs.
#pragma once

#include <cstdint>

namespace pelvor {

// Memory order of the four channels of a pixel in a row.
enum class ChannelOrder : int32_t {
  Argb, // alpha, red, green, blue: the host's Pixel8, Pixel16 and PixelFloat
  Rgba, // red, green, blue, alpha
};

// The implementations behind each row kernel. Every path gives the plain
// path's results bit for bit; the kernels take the path FastestRowPath()
// names.
enum class RowPath : int32_t {
  Plain,   // one pixel at a time through the depth's pixel function
  Avx2,    // eight pixels at a time (x86-64 with AVX2)
  Simd128, // four pixels at a time (WebAssembly SIMD; 8-bit and 16-bit rows)
  Avx512,  // sixteen pixels at a time (x86-64 with AVX-512 F, BW, DQ and VL)
};

// Whether the AVX2 and the AVX-512 forms are compiled in (x86-64, GCC or
// Clang, not Windows) and the processor and the system run them. Asked
// once; safe from any thread.
bool ProcessorHasAvx2();
bool ProcessorHasAvx512();

// Whether the path is compiled in and the processor runs it.
inline bool RowPathAvailable(RowPath path) {
  switch (path) {
    case RowPath::Plain: return true;
    case RowPath::Avx2: return ProcessorHasAvx2();
    case RowPath::Avx512: return ProcessorHasAvx512();
    case RowPath::Simd128:
#ifdef __wasm_simd128__
      return true;
#else
      return false;
#endif
  }
  return false;
}

// The environment variable that holds the row kernels of a native process
// to a lower path, for comparisons and tests: "plain", "simd128", "avx2" or
// "avx512". WebAssembly modules take the fastest path.
inline constexpr const char *RowPathVariable = "PELVOR_ROW_PATH";

// The fastest available path no faster than the one named, by the names
// above; null, or any other text, names no limit.
RowPath RowPathUpTo(const char *name);

// The path every row kernel takes in this process: RowPathUpTo the value of
// RowPathVariable, read once, on the first call (natively).
RowPath FastestRowPath();

// The path's name, as RowPathVariable takes it.
const char *RowPathName(RowPath path);

} // namespace pelvor

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define PELVOR_ROWS_AVX2 1
#define PELVOR_ROWS_AVX512 1
#endif
#if defined(__wasm_simd128__)
#define PELVOR_ROWS_SIMD128 1
#endif
