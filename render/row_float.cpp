/*
 * Picks the float block function for a path and hands it, with ProcessPixelFloat, to
 * rows::ProcessOnPath; ProcessRowFloat always asks for FastestRowPath.
 */
#include "render/row_float.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row_float_avx2.h"
#include "render/row_float_avx512.h"

namespace pelvor {
namespace rowfloat {
namespace {

// Plain and Simd128 get null, so no block function runs for them; the AVX ones are chosen by path
// alone, which is why rowfloat::Process needs an available path.
rows::BlocksFn<float> BlocksOf(RowPath path) {
  switch (path) {
    case RowPath::Plain: return nullptr;
    case RowPath::Avx2: return &ProcessBlocksFloatAvx2;
    case RowPath::Simd128: return nullptr; // the pixel function's own lanes
    case RowPath::Avx512: return &ProcessBlocksFloatAvx512;
  }
  return nullptr;
}

} // namespace

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const float *in,
             float *out, size_t count) {
  rows::ProcessOnPath<PixelFloat, float, &ProcessPixelFloat>(path, BlocksOf(path), d, order, in,
                                                             out, count);
}

} // namespace rowfloat

void ProcessRowFloat(const PreRenderData &d, ChannelOrder order, const float *in, float *out,
                     size_t count) {
  // FastestRowPath is fixed on its first call, so every row takes one path.
  rowfloat::Process(FastestRowPath(), d, order, in, out, count);
}

} // namespace pelvor
