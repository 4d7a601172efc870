// The project's test chart, drawn in code (512 x 384, straight RGBA):
//   rows   0- 95  ramps 0..1 in red, green, blue and grey, 24 rows each
//   rows  96-287  a hue wheel (hue around, saturation outward, on mid grey)
//                 beside eight greys 0..1 over eight colours: the six
//                 primaries and secondaries, orange and brown
//   rows 288-335  transparency: orange with alpha 0..1 across, then blue
//                 in eight alpha steps, the first fully transparent
//   rows 336-383  out-of-range values: a grey ramp -0.5..2.0, then four
//                 patches with channels below 0 or above 1
// The drawing uses only +, -, *, / and square roots in double precision, so
// every platform gets the same samples. 8-bit and 16-bit charts clamp to 0..1
// and round to nearest (v * 255 or v * 65535, plus one half, floored).
#pragma once

#include "tools/render/common/image.h"

#include <cstdint>

namespace pelvor::rendertool {

inline constexpr std::int32_t ChartWidth = 512;
inline constexpr std::int32_t ChartHeight = 384;

Image MakeTestChart(SampleDepth depth);

// FNV-1a (64-bit) over width, height, channel count and every sample as
// little-endian bytes (float by its bit pattern): a platform-independent
// fingerprint of an image's pixels.
std::uint64_t PixelDigest(const Image &image);

}  // namespace pelvor::rendertool
