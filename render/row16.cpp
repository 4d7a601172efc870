/*
 * Chooses, for each row path, the block kernel that does the leading pixels of a 16-bit row, and
 * passes the row to the shared row driver with ProcessPixel16 for the pixels left over. The
 * full-range entry first runs the path's full-range kernel, if it has one. It then moves the rest
 * a piece at a time to the effect's scale, processes each piece in place with the ordinary entry,
 * and converts it back.
 */
#include "render/row16.h"

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_plain.h"
#include "render/row16_avx2.h"
#include "render/row16_avx512.h"
#include "render/row16_simd128.h"
#include "render/sample16.h"

namespace pelvor {
namespace row16 {
namespace {

rows::BlocksFn<uint16_t> BlocksOf(RowPath path) {
  switch (path) {
    case RowPath::Plain: return nullptr;
    case RowPath::Avx2: return &ProcessBlocks16Avx2;
    case RowPath::Simd128: return &ProcessBlocks16Simd128;
    case RowPath::Avx512: return &ProcessBlocks16Avx512;
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

rows::BlocksFn<uint16_t> FullRangeBlocksOf(RowPath path) {
  switch (path) {
    case RowPath::Plain: return nullptr;
    case RowPath::Avx2: return &ProcessBlocks16FullRangeAvx2;
    case RowPath::Simd128: return nullptr; // the pieces below
    case RowPath::Avx512: return &ProcessBlocks16FullRangeAvx512;
  }
  return nullptr;
}

} // namespace

void Process(RowPath path, const PreRenderData &d, ChannelOrder order, const uint16_t *in,
             uint16_t *out, size_t count) {
  rows::ProcessOnPath<Pixel16, uint16_t, &ProcessPixel16>(path, BlocksOf(path), d, order, in, out,
                                                         count);
}

void ProcessFullRange(RowPath path, const PreRenderData &d, ChannelOrder order,
                      const uint16_t *in, uint16_t *out, size_t count) {
  // done counts the leading pixels the full-range kernel finished, so the loop below picks up
  // after them.
  size_t done = rows::RunBlocks(path, FullRangeBlocksOf(path), d, order, in, out, count);
  // The rest a piece at a time through a buffer on the stack (8 KiB, which
  // stays in the first-level cache), so that in and out may be the same row
  // and nothing is allocated.
  constexpr size_t Piece = 1024;
  uint16_t host[4 * Piece];
  while (done < count) {
    // The smaller of what is left and one piece: with 2500 pixels left, the pieces are 1024, 1024
    // and 452.
    const size_t n = count - done < Piece ? count - done : Piece;
    const uint16_t *src = in + 4 * done;
    for (size_t i = 0; i < 4 * n; ++i)
      host[i] = FileToHost16(src[i]);
    // In place on the buffer, which Process allows; this path's ordinary kernel does what it can
    // of each piece.
    Process(path, d, order, host, host, n);
    uint16_t *dst = out + 4 * done;
    for (size_t i = 0; i < 4 * n; ++i)
      dst[i] = HostToFile16(host[i]);
    done += n;
  }
}

} // namespace row16

void ProcessRow16(const PreRenderData &d, ChannelOrder order, const uint16_t *in, uint16_t *out,
                  size_t count) {
  row16::Process(FastestRowPath(), d, order, in, out, count);
}

void ProcessRow16FullRange(const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                           uint16_t *out, size_t count) {
  row16::ProcessFullRange(FastestRowPath(), d, order, in, out, count);
}

} // namespace pelvor
