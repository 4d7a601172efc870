#include "render/row16.h"

#include <algorithm>

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row16_avx2.h"
#include "render/row16_simd128.h"
#include "render/sample16.h"

namespace pelvor {
namespace row16 {

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const uint16_t *in,
             uint16_t *out, size_t count) {
  rows::ProcessOnPath<Pixel16, uint16_t, &ProcessPixel16>(
      path, path == RowPath::Simd128 ? &ProcessBlocks16Simd128 : &ProcessBlocks16Avx2, d, order, in,
      out, count);
}

} // namespace row16

void ProcessRow16(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
                  size_t count) {
  row16::Process(FastestRowPath(), d, order, in, out, count);
}

void ProcessRow16FullRange(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count) {
  // A piece at a time through a buffer on the stack (8 KiB, which stays in
  // the first-level cache), so that in and out may be the same row and
  // nothing is allocated.
  constexpr size_t Piece = 1024;
  uint16_t host[4 * Piece];
  const RowPath path = FastestRowPath();
  [[maybe_unused]] const bool avx2 = path == RowPath::Avx2;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(Piece, count - done);
    const uint16_t *src = in + 4 * done;
    size_t i = 0;
#ifdef PELVOR_ROWS_AVX2
    if (avx2)
      i = row16::FileToHostSamplesAvx2(src, host, 4 * n);
#endif
    for (; i < 4 * n; ++i)
      host[i] = FileToHost16(src[i]);
    row16::Process(path, d, order, host, host, n);
    uint16_t *dst = out + 4 * done;
    i = 0;
#ifdef PELVOR_ROWS_AVX2
    if (avx2)
      i = row16::HostToFileSamplesAvx2(host, dst, 4 * n);
#endif
    for (; i < 4 * n; ++i)
      dst[i] = HostToFile16(host[i]);
    done += n;
  }
}

} // namespace pelvor
