// Frames for pelvor-ofx without image files: a generated test pattern, the
// same on every system, and the geometry text of --window.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ofx/ofx_host.h"

namespace pelvor::ofxhost {

// A WIDTHxHEIGHT frame of pseudo-random samples from seed: every 8-bit and
// 16-bit value can occur, alpha included; float samples lie in -0.25..1.25
// with a few exact 0, 1 and out-of-range values.
Frame MakePattern(std::int32_t width, std::int32_t height, Depth depth, std::uint32_t seed);

// "WxH" (both at least 1). Returns false for anything else.
bool ParseSize(const std::string &text, std::int32_t &width, std::int32_t &height);

// "WxH+X+Y", a rectangle from the top left. Returns false for anything else.
bool ParseRect(const std::string &text, Rect &rect);

}  // namespace pelvor::ofxhost
