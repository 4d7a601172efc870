// The pixel functions written the straightforward way (a division per ink),
// with the host's iteration signature: the baseline the kernels are measured
// against.
#pragma once

#include <cstdint>

#include "host/pelvor_host.h"

namespace pelvor::bench {

PfErr PELVOR_CALL StraightforwardPixel8(void *refcon, int32_t x, int32_t y, const Pixel8 *in,
                                        Pixel8 *out);
PfErr PELVOR_CALL StraightforwardPixel16(void *refcon, int32_t x, int32_t y, const Pixel16 *in,
                                         Pixel16 *out);
PfErr PELVOR_CALL StraightforwardPixelFloat(void *refcon, int32_t x, int32_t y,
                                            const PixelFloat *in, PixelFloat *out);

} // namespace pelvor::bench
