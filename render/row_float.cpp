#include "render/row_float.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_float_avx2.h"

namespace pelvor {
namespace {

inline PixelFloat ToPixelFloat(const float *p, ChannelOrder order) {
  return order == ChannelOrder::Argb ? PixelFloat{p[0], p[1], p[2], p[3]}
                                     : PixelFloat{p[3], p[0], p[1], p[2]};
}

inline void FromPixelFloat(const PixelFloat &px, ChannelOrder order, float *p) {
  const float argb[4] = {px.alpha, px.red, px.green, px.blue};
  const int first = order == ChannelOrder::Argb ? 0 : 1;
  for (int i = 0; i < 4; ++i)
    p[i] = argb[(first + i) & 3];
}

void ProcessPlain(const PreRenderData &d, ChannelOrder order, const float *in, float *out,
                  size_t count) {
  PreRenderData record = d; // the pixel function's reference constant, read only
  for (size_t i = 0; i < count; ++i) {
    const PixelFloat src = ToPixelFloat(in + 4 * i, order);
    PixelFloat dst;
    ProcessPixelFloat(&record, 0, 0, &src, &dst);
    FromPixelFloat(dst, order, out + 4 * i);
  }
}

} // namespace

namespace rowfloat {

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const float *in,
             float *out, size_t count) {
  size_t done = 0;
#ifdef PELVOR_ROWS_AVX2
  if (path == RowPath::Avx2 && ProcessorHasAvx2())
    done = ProcessBlocksFloatAvx2(d, order, in, out, count);
#else
  (void)path;
#endif
  ProcessPlain(d, order, in + 4 * done, out + 4 * done, count - done);
}

} // namespace rowfloat

void ProcessRowFloat(const PreRenderData &d, ChannelOrder order, const float *in, float *out,
                     size_t count) {
  rowfloat::Process(ProcessorHasAvx2() ? RowPath::Avx2 : RowPath::Plain, d, order, in, out, count);
}

} // namespace pelvor
