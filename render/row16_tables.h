// What the vector forms of the 16-bit row kernel (row16_avx2.cpp,
// row16_simd128.cpp) share: where the channels of a pixel sit in its two
// 32-bit words, and what they take from the pixel function before they
// start: the Levels map as a table by reduced ink, and the Threshold windows
// as bounds on the ink's numerator. The arguments for both are in
// row16_avx2.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/colour_model.h"
#include "render/levels_map.h"
#include "render/pixel_lanes.h"
#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor::row16 {

// Where a channel sits: in the first or second 32-bit word of its pixel
// (little-endian), low or high half.
struct Place {
  int word, shift;
};
struct Layout {
  Place alpha, red, green, blue;
};
constexpr Layout LayoutOf(ChannelOrder order) {
  return order == ChannelOrder::Argb ? Layout{{0, 0}, {0, 16}, {1, 0}, {1, 16}}
                                     : Layout{{1, 16}, {0, 0}, {0, 16}, {1, 0}};
}

// 32768 minus the mapped ink, by reduced ink t, for the inks key, cyan,
// magenta, yellow (the lane order of lanes::LevelLanes).
struct KeepTable {
  int32_t keep[4][256];
};

// An ink of each reduced value t: v = floor((t * 32768 + 127) / 255) lies in
// 0..32768 and reduces to t, as v * 255 + 16384 lies in t * 32768 +
// 16257..16511.
inline constexpr auto InkOfReduced = [] {
  std::array<int32_t, 256> v{};
  for (int32_t t = 0; t < 256; ++t)
    v[static_cast<size_t>(t)] = (t * FullScale16 + 127) / FullScale8;
  return v;
}();

// The pixel function's map (pixel_ops.cpp) on those inks, four at a time
// for one ink, with that ink's levels in every lane (as MapLevel16 does): the
// vector map for levels all in 0..255, the wide map one ink at a time
// otherwise, decided on the whole record as the pixel function decides.
inline void MakeKeepTable(const PreRenderData &d, KeepTable &table) {
  const lanes::LevelLanes l(d);
  const bool inByteRange = l.InByteRange();
  for (int i = 0; i < 4; ++i) {
    const int32_t black = l.black[i], white = l.white[i];
    const lanes::LevelLanes same(
        PreRenderData{0, 0, black, white, black, white, black, white, black, white});
    for (size_t t = 0; t < 256; t += 4) {
      lanes::I4 v;
      std::memcpy(&v, &InkOfReduced[t], sizeof v);
      lanes::I4 mapped;
      if (inByteRange) {
        mapped = lanes::MapLevels16(v, same);
      } else {
        for (int k = 0; k < 4; ++k)
          mapped[k] = levels::MapReduced16Wide(levels::ReduceTo8(static_cast<uint16_t>(v[k])),
                                               black, white);
      }
      const lanes::I4 keep = lanes::Splat(FullScale16) - mapped;
      std::memcpy(&table.keep[i][t], &keep, sizeof keep);
    }
  }
}

// The threshold bound of a level: floor((L * 32768 + 128) / 255) for L
// clamped to -1..256 (-128 for -1, an exact quotient).
inline int32_t Bound16(int32_t level) {
  const int32_t l = level < -1 ? -1 : (level > 256 ? 256 : level);
  return l < 0 ? -128 : (l * FullScale16 + 128) / FullScale8;
}

// Each window as B and W + 1, for the inks cyan, magenta, yellow, key.
struct Windows {
  int32_t low[4], high[4];
};

inline Windows WindowsOf(const PreRenderData &d) {
  const int32_t black[4] = {d.cyanBlack, d.magentaBlack, d.yellowBlack, d.keyBlack};
  const int32_t white[4] = {d.cyanWhite, d.magentaWhite, d.yellowWhite, d.keyWhite};
  Windows w;
  for (int i = 0; i < 4; ++i) {
    w.low[i] = Bound16(black[i]);
    w.high[i] = Bound16(white[i]) + 1;
  }
  return w;
}

} // namespace pelvor::row16
