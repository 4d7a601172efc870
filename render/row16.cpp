#include "render/row16.h"

#include <algorithm>

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row16_avx2.h"
#include "render/sample16.h"

namespace pelvor {
namespace {

inline Pixel16 ToPixel16(const uint16_t *p, ChannelOrder order) {
  return order == ChannelOrder::Argb ? Pixel16{p[0], p[1], p[2], p[3]}
                                     : Pixel16{p[3], p[0], p[1], p[2]};
}

inline void FromPixel16(const Pixel16 &px, ChannelOrder order, uint16_t *p) {
  const uint16_t argb[4] = {px.alpha, px.red, px.green, px.blue};
  const int first = order == ChannelOrder::Argb ? 0 : 1;
  for (int i = 0; i < 4; ++i)
    p[i] = argb[(first + i) & 3];
}

void ProcessPlain(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
                  size_t count) {
  PreRenderData record = d; // the pixel function's reference constant, read only
  for (size_t i = 0; i < count; ++i) {
    const Pixel16 src = ToPixel16(in + 4 * i, order);
    Pixel16 dst;
    ProcessPixel16(&record, 0, 0, &src, &dst);
    FromPixel16(dst, order, out + 4 * i);
  }
}

} // namespace

namespace row16 {

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const uint16_t *in,
             uint16_t *out, size_t count) {
  size_t done = 0;
#ifdef PELVOR_ROWS_AVX2
  if (path == RowPath::Avx2 && ProcessorHasAvx2())
    done = ProcessBlocks16Avx2(d, order, in, out, count);
#else
  (void)path;
#endif
  ProcessPlain(d, order, in + 4 * done, out + 4 * done, count - done);
}

} // namespace row16

void ProcessRow16(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
                  size_t count) {
  row16::Process(ProcessorHasAvx2() ? RowPath::Avx2 : RowPath::Plain, d, order, in, out, count);
}

void ProcessRow16FullRange(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count) {
  // A piece at a time through a buffer on the stack (8 KiB, which stays in
  // the first-level cache), so that in and out may be the same row and
  // nothing is allocated.
  constexpr size_t Piece = 1024;
  uint16_t host[4 * Piece];
  const bool avx2 = ProcessorHasAvx2();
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
    row16::Process(avx2 ? RowPath::Avx2 : RowPath::Plain, d, order, host, host, n);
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
