// The plain path of every row kernel, one pixel at a time through the
// depth's pixel function, and the dispatch that runs a kernel's vector
// blocks first where they are asked for and the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pelvor_host.h"
#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor::rows {

// Pixel is the host's Pixel8, Pixel16 or PixelFloat, whose channels are
// Samples; Fn is that depth's pixel function.
template <class Pixel, class Sample,
          PfErr(PELVOR_CALL *Fn)(void *, int32_t, int32_t, const Pixel *, Pixel *)>
void ProcessPlain(const PreRenderData &d, ChannelOrder order, const Sample *in, Sample *out,
                  size_t count) {
  PreRenderData record = d; // the pixel function's reference constant, read only
  const bool argb = order == ChannelOrder::Argb;
  for (size_t i = 0; i < count; ++i) {
    const Sample *p = in + 4 * i;
    const Pixel src = argb ? Pixel{p[0], p[1], p[2], p[3]} : Pixel{p[3], p[0], p[1], p[2]};
    Pixel dst;
    Fn(&record, 0, 0, &src, &dst);
    const Sample channels[4] = {dst.alpha, dst.red, dst.green, dst.blue};
    Sample *q = out + 4 * i;
    for (int c = 0; c < 4; ++c)
      q[c] = channels[(c + (argb ? 0 : 1)) & 3];
  }
}

// A kernel's vector form: does the leading pixels of a row and returns how
// many; the plain path does the rest.
template <class Sample>
using BlocksFn = size_t (*)(const PreRenderData &, ChannelOrder, const Sample *, Sample *, size_t);

// The leading pixels blocks does, the vector form of the path: none where
// blocks is null (the path has no form for this kernel) or the processor
// does not run the path.
template <class Sample>
size_t RunBlocks(RowPath path, BlocksFn<Sample> blocks, const PreRenderData &d,
                 ChannelOrder order, const Sample *in, Sample *out, size_t count) {
  if (blocks == nullptr || path == RowPath::Plain || !RowPathAvailable(path))
    return 0;
  return blocks(d, order, in, out, count);
}

// RunBlocks, then the plain path for the rest.
template <class Pixel, class Sample,
          PfErr(PELVOR_CALL *Fn)(void *, int32_t, int32_t, const Pixel *, Pixel *)>
void ProcessOnPath(RowPath path, BlocksFn<Sample> blocks, const PreRenderData &d,
                   ChannelOrder order, const Sample *in, Sample *out, size_t count) {
  const size_t done = RunBlocks(path, blocks, d, order, in, out, count);
  ProcessPlain<Pixel, Sample, Fn>(d, order, in + 4 * done, out + 4 * done, count - done);
}

} // namespace pelvor::rows
