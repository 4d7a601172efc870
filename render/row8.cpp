/*
 * Sends 8-bit rows down a processing path. BlocksOf picks the vector block function for the path,
 * or none for the plain path, and rows::ProcessOnPath receives it along with ProcessPixel8.
 * ProcessRow8 uses whichever path FastestRowPath returns.
 */
#include "render/row8.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row8_avx2.h"
#include "render/row8_avx512.h"
#include "render/row8_simd128.h"

namespace pelvor {
namespace row8 {
namespace {

rows::BlocksFn<uint8_t> BlocksOf(Path path) {
  switch (path) {
    case Path::Plain: return nullptr;
    case Path::Avx2: return &ProcessBlocksAvx2;
    case Path::Simd128: return &ProcessBlocksSimd128;
    case Path::Avx512: return &ProcessBlocksAvx512;
  }
  // Reached only for a value outside the enumerators, which gets nullptr just as Plain does.
  return nullptr;
}

} // namespace

void Process(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
             uint8_t *out, size_t count) {
  rows::ProcessOnPath<Pixel8, uint8_t, &ProcessPixel8>(path, BlocksOf(path), d, order, in, out,
                                                      count);
}

} // namespace row8

void ProcessRow8(const PreRenderData &d, ByteOrder8 order, const uint8_t *in, uint8_t *out,
                 size_t count) {
  row8::Process(FastestRowPath(), d, order, in, out, count);
}

} // namespace pelvor
