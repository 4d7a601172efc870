// The expected output of one pixel: the depth's pixel function applied
// directly, with a PreRenderData record as its reference constant.
#pragma once

#include <type_traits>

#include "render/pixel_ops.h"

namespace pelvor::test {

template <typename P>
P Direct(const PreRenderData &r, const P &in) {
  P out{};
  auto *ref = const_cast<PreRenderData *>(&r);  // read only by the pixel functions
  if constexpr (std::is_same_v<P, Pixel8>) ProcessPixel8(ref, 0, 0, &in, &out);
  if constexpr (std::is_same_v<P, Pixel16>) ProcessPixel16(ref, 0, 0, &in, &out);
  if constexpr (std::is_same_v<P, PixelFloat>) ProcessPixelFloat(ref, 0, 0, &in, &out);
  return out;
}

}  // namespace pelvor::test
