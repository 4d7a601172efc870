#include "render/row_float.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row_float_avx2.h"

namespace pelvor {
namespace rowfloat {

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const float *in,
             float *out, size_t count) {
  rows::ProcessOnPath<PixelFloat, float, &ProcessPixelFloat>(path, &ProcessBlocksFloatAvx2, d,
                                                             order, in, out, count);
}

} // namespace rowfloat

void ProcessRowFloat(const PreRenderData &d, ChannelOrder order, const float *in, float *out,
                     size_t count) {
  rowfloat::Process(ProcessorHasAvx2() ? RowPath::Avx2 : RowPath::Plain, d, order, in, out, count);
}

} // namespace pelvor
