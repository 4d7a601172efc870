// Whole rows of 16-bit pixels through the effect: for every pixel the same
// result as the 16-bit pixel function (ProcessPixel16) with the same
// PreRenderData, many pixels per instruction where the processor allows.
//
// Plain value functions on 16-bit samples: no host services, no allocation,
// no failure, no state of their own; safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor {

// Processes count pixels of four 16-bit samples each, the effect's own
// scale (full 32768), from in to out. out may be in itself; otherwise the
// two must not overlap. Samples need their natural (2-byte) alignment.
void ProcessRow16(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
                  size_t count);

// The same on samples of full scale 65535, as files and most hosts hold
// them: each sample goes through FileToHost16 (sample16.h) on the way in and
// HostToFile16 on the way out, exactly as pelvor-render maps a 16-bit file,
// so the results equal pelvor-render's. out may be in itself.
void ProcessRow16FullRange(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count);

namespace row16 {

// ProcessRow16 on the given path, which must be available.
void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const uint16_t *in,
             uint16_t *out, size_t count);

// ProcessRow16FullRange on the given path, which must be available: in one
// pass over the row where the path maps samples in its own registers (AVX2,
// AVX-512), in pieces through a buffer elsewhere.
void ProcessFullRange(RowPath path, const PreRenderData &d, ChannelOrder order,
                      const uint16_t *in, uint16_t *out, size_t count);

} // namespace row16
} // namespace pelvor
