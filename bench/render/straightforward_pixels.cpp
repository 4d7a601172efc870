/*
 * Each function gives a reference:: pixel routine the host's iteration signature: the refcon is
 * taken as the PreRenderData, x and y are ignored, and the result is always ErrNone.
 */
#include "straightforward_pixels.h"

#include "reference_pixels.h"

namespace pelvor::bench {

// The refcon must point at a live PreRenderData, as RunPixels passes &data; any other pointer is
// read as one.
PfErr PELVOR_CALL StraightforwardPixel8(void *refcon, int32_t, int32_t, const Pixel8 *in,
                                        Pixel8 *out) {
  *out = reference::ProcessPixel8(*static_cast<const PreRenderData *>(refcon), *in);
  return ErrNone;
}

PfErr PELVOR_CALL StraightforwardPixel16(void *refcon, int32_t, int32_t, const Pixel16 *in,
                                         Pixel16 *out) {
  *out = reference::ProcessPixel16(*static_cast<const PreRenderData *>(refcon), *in);
  return ErrNone;
}

PfErr PELVOR_CALL StraightforwardPixelFloat(void *refcon, int32_t, int32_t, const PixelFloat *in,
                                            PixelFloat *out) {
  *out = reference::ProcessPixelFloat(*static_cast<const PreRenderData *>(refcon), *in);
  return ErrNone;
}

} // namespace pelvor::bench
