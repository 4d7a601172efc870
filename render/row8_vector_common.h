// What the vector forms of the 8-bit row kernel (row8_avx2.cpp,
// row8_simd128.cpp) share: where the channels of a pixel sit in its 32-bit
// word, and the eight levels per ink.
#pragma once

#include <cstdint>

#include "render/pre_render_data.h"
#include "render/row8.h"

namespace pelvor::row8 {

// Bit positions of the channels in a pixel's 32-bit little-endian word.
struct Layout {
  int alpha, red, green, blue;
};
constexpr Layout LayoutOf(ByteOrder8 order) {
  return order == ByteOrder8::Argb ? Layout{0, 8, 16, 24} : Layout{24, 0, 8, 16};
}

// The eight levels, in the order cyan, magenta, yellow, key.
struct Levels {
  int32_t black[4], white[4];
};

inline Levels LevelsOf(const PreRenderData &d) {
  return Levels{{d.cyanBlack, d.magentaBlack, d.yellowBlack, d.keyBlack},
                {d.cyanWhite, d.magentaWhite, d.yellowWhite, d.keyWhite}};
}

// Whether every level lies in 0..255, the range the vector forms take.
inline bool InByteRange(const Levels &l) {
  int32_t any = 0;
  for (int i = 0; i < 4; ++i)
    any |= l.black[i] | l.white[i];
  return (any & ~0xFF) == 0;
}

} // namespace pelvor::row8
