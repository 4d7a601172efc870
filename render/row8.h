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
#include "render/row_common.h"

namespace pelvor {

// Memory order of the four bytes of a pixel in a row.
using ByteOrder8 = ChannelOrder;

// Processes count pixels of 4 bytes each from in to out. out may be in
// itself; otherwise the two must not overlap. Neither needs any alignment.
void ProcessRow8(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                 size_t count);

namespace row8 {

// The implementations behind ProcessRow8, for tests and benchmarks.
using Path = RowPath;

inline bool Available(Path path) { return RowPathAvailable(path); }

// ProcessRow8 on the given path, which must be available.
void Process(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
             uint8_t *out, size_t count);

} // namespace row8
} // namespace pelvor
