#include "render/row8.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row8_avx2.h"
#include "render/row8_simd128.h"

namespace pelvor {
namespace row8 {

void Process(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
             uint8_t *out, size_t count) {
  rows::ProcessOnPath<Pixel8, uint8_t, &ProcessPixel8>(
      path, path == Path::Simd128 ? &ProcessBlocksSimd128 : &ProcessBlocksAvx2, d, order, in, out,
      count);
}

} // namespace row8

void ProcessRow8(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                 size_t count) {
  row8::Process(FastestRowPath(), d, order, in, out, count);
}

} // namespace pelvor
