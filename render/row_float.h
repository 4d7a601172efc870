// Whole rows of 32-bit float pixels through the effect: for every pixel the
// same result, bit for bit, as the float pixel function (ProcessPixelFloat)
// with the same PreRenderData, several pixels per instruction where the
// processor allows. Values outside 0..1, infinities and not-a-numbers are
// processed as the pixel function processes them.
//
// Plain value functions: no host services, no allocation, no failure, no
// state of their own; safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor {

// Processes count pixels of four floats each from in to out. out may be in
// itself; otherwise the two must not overlap. Floats need their natural
// (4-byte) alignment.
void ProcessRowFloat(const PreRenderData &d, ChannelOrder order, const float *in, float *out,
                     size_t count);

namespace rowfloat {

// ProcessRowFloat on the given path, which must be available.
void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const float *in,
             float *out, size_t count);

} // namespace rowfloat
} // namespace pelvor
