// Whole rows of 8-bit pixels through the effect: for every pixel the same
// result as the 8-bit pixel function (ProcessPixel8) with the same
// PreRenderData, many pixels per instruction where the processor allows.
//
// Plain value functions on bytes: no host services, no allocation, no
// failure, no state of their own; safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"

namespace pelvor {

// Memory order of the four bytes of a pixel in a row.
enum class ByteOrder8 : int32_t {
  Argb, // alpha, red, green, blue: the host's Pixel8
  Rgba, // red, green, blue, alpha
};

// Processes count pixels of 4 bytes each from in to out. out may be in
// itself; otherwise the two must not overlap. Neither needs any alignment.
void ProcessRow8(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                 size_t count);

namespace row8 {

// The implementations behind ProcessRow8, for tests and benchmarks.
// ProcessRow8 takes Avx2 where it is available and Plain elsewhere.
enum class Path : int32_t {
  Plain, // one pixel at a time through the pixel function
  Avx2,  // eight pixels at a time (x86-64 with AVX2)
};

// Whether the path is compiled in and the processor runs it.
bool Available(Path path);

// ProcessRow8 on the given path, which must be available.
void Process(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
             uint8_t *out, size_t count);

} // namespace row8
} // namespace pelvor
