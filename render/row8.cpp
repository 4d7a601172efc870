#include "render/row8.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row8_avx2.h"

namespace pelvor {
namespace {

// One pixel of the row as the host's Pixel8 and back.
inline Pixel8 ToPixel8(const uint8_t *p, ByteOrder8 order) {
  return order == ByteOrder8::Argb ? Pixel8{p[0], p[1], p[2], p[3]}
                                   : Pixel8{p[3], p[0], p[1], p[2]};
}

inline void FromPixel8(const Pixel8 &px, ByteOrder8 order, uint8_t *p) {
  const uint8_t argb[4] = {px.alpha, px.red, px.green, px.blue};
  const int first = order == ByteOrder8::Argb ? 0 : 1;
  for (int i = 0; i < 4; ++i)
    p[i] = argb[(first + i) & 3];
}

void ProcessPlain(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                  size_t count) {
  PreRenderData record = d; // the pixel function's reference constant, read only
  for (size_t i = 0; i < count; ++i) {
    const Pixel8 src = ToPixel8(in + 4 * i, order);
    Pixel8 dst;
    ProcessPixel8(&record, 0, 0, &src, &dst);
    FromPixel8(dst, order, out + 4 * i);
  }
}

} // namespace

namespace row8 {

void Process(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
             uint8_t *out, size_t count) {
  size_t done = 0;
#ifdef PELVOR_ROWS_AVX2
  if (path == Path::Avx2 && ProcessorHasAvx2())
    done = ProcessBlocksAvx2(d, order, in, out, count);
#else
  (void)path;
#endif
  ProcessPlain(d, order, in + 4 * done, out + 4 * done, count - done);
}

} // namespace row8

void ProcessRow8(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                 size_t count) {
  row8::Process(ProcessorHasAvx2() ? row8::Path::Avx2 : row8::Path::Plain, d, order, in, out,
                count);
}

} // namespace pelvor
