// The effect's pixel functions, one per depth, with the signature of the
// host's iteration suites, and the level maps they use.
//
// Each call converts the input pixel to alpha+CMYK, then for mode Levels maps
// the four inks and converts back, and for any other mode (Threshold) copies
// the input pixel when all four inks lie inside their windows and writes
// transparent black otherwise. The reference constant is the frame's
// PreRenderData, read only; x and y are not used. Always returns ErrNone.
// Safe to call from several threads at once.
#pragma once

#include <cstdint>

#include "host/pelvor_host.h"
#include "render/colour_model.h"
#include "render/levels_map.h"
#include "render/levels_threshold.h"
#include "render/pre_render_data.h"

namespace pelvor {

PfErr PELVOR_CALL ProcessPixel8(void *refcon, int32_t x, int32_t y, const Pixel8 *in, Pixel8 *out);
PfErr PELVOR_CALL ProcessPixel16(void *refcon, int32_t x, int32_t y, const Pixel16 *in,
                                 Pixel16 *out);
PfErr PELVOR_CALL ProcessPixelFloat(void *refcon, int32_t x, int32_t y, const PixelFloat *in,
                                    PixelFloat *out);

} // namespace pelvor
