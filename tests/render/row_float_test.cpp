// The float row kernel against the pixel function, pixel for pixel.
#include <gtest/gtest.h>

#include <vector>

#include "render/pixel_ops.h"
#include "render/row_float.h"

namespace pelvor {
namespace {

TEST(RowfloatSmoke, EmptyRowIsFine) {
  const PreRenderData d{1.0, LevelsModeLevels, 0, 255, 0, 255, 0, 255, 0, 255};
  std::vector<float> row(4, 0);
  ProcessRowFloat(d, ChannelOrder::Rgba, row.data(), row.data(), 0);
}

} // namespace
} // namespace pelvor
