// PreRenderData: the per-frame record that smart pre-render fills and the
// pixel functions read through the iteration's reference constant.
#pragma once

#include <cstdint>

namespace pelvor {

// Popup value of the Mode parameter.
enum LevelsMode : int32_t { LevelsModeLevels = 1, LevelsModeThreshold = 2 };

// Fields in this order, end to end; lives in a host handle of its own size.
struct PreRenderData {
  double downsampleX;     // horizontal downsample numerator / denominator; not read by the pixels
  int32_t mode;           // LevelsMode; anything but 1 means Threshold
  int32_t cyanBlack;      // the eight levels, in 8-bit units as the sliders give them
  int32_t cyanWhite;
  int32_t magentaBlack;
  int32_t magentaWhite;
  int32_t yellowBlack;
  int32_t yellowWhite;
  int32_t keyBlack;
  int32_t keyWhite;
};

}  // namespace pelvor
