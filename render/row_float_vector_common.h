// What the vector forms of the float row kernel (row_float_avx2.cpp,
// row_float_avx512.cpp) share: which float of a pixel holds each channel,
// and the eight levels in the pixel function's ink order.
#pragma once

#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor::rowfloat {

// Which of a pixel's four floats in memory holds each channel.
struct Layout {
  int alpha, red, green, blue;
};
constexpr Layout LayoutOf(ChannelOrder order) {
  return order == ChannelOrder::Argb ? Layout{0, 1, 2, 3} : Layout{3, 0, 1, 2};
}

// The levels in ink order: key, cyan, magenta, yellow (the pixel function's
// lane order; cyan is made from red, magenta from green, yellow from blue).
struct Levels {
  int32_t black[4], white[4];
};

inline Levels LevelsOf(const PreRenderData &d) {
  return Levels{{d.keyBlack, d.cyanBlack, d.magentaBlack, d.yellowBlack},
                {d.keyWhite, d.cyanWhite, d.magentaWhite, d.yellowWhite}};
}

// Every level in 0..255: the pixel function's LevelLanes::InByteRange.
inline bool InByteRange(const Levels &l) {
  int32_t any = 0;
  for (int i = 0; i < 4; ++i)
    any |= l.black[i] | l.white[i];
  return (any & ~0xFF) == 0;
}

} // namespace pelvor::rowfloat
