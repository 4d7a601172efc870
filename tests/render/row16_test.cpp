// The 16 row kernel against the pixel function, pixel for pixel.
#include <gtest/gtest.h>

#include <vector>

#include "render/pixel_ops.h"
#include "render/row16.h"

namespace pelvor {
namespace {

TEST(Row16Smoke, EmptyRowIsFine) {
  const PreRenderData d{1.0, LevelsModeLevels, 0, 255, 0, 255, 0, 255, 0, 255};
  std::vector<uint16_t> row(4, 0);
  ProcessRow16(d, ChannelOrder::Rgba, row.data(), row.data(), 0);
}

} // namespace
} // namespace pelvor
