// The frames the end-to-end run renders: every depth, both modes, several
// level sets, padded rows, a partial output extent and a time-keyed
// parameter set. Inputs are made from a fixed integer generator, so the same
// case gives the same input bytes on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hostmodel/worlds.h"

namespace pelvor::e2e {

struct FrameCase {
  std::string name;
  hostmodel::PixelDepth depth;
  std::int32_t width;
  std::int32_t height;
  std::int32_t rowPadding;     // bytes after each row of pixels
  bool partialExtent;          // the output's extent hint leaves a border unrendered
  std::int32_t mode;           // 1 Levels, 2 Threshold
  std::array<std::int32_t, 8> levels;  // cyan black, cyan white, ... key white
  std::int32_t time;           // render time; non-zero: values keyed at that time only
};

std::vector<FrameCase> FrameCases();

// The case's input: edge values first (every combination of a few extreme
// channel values), then generated pixels.
void FillInput(hostmodel::World &world, const FrameCase &c);

// Every pixel of the declared rows, row padding left out.
std::uint64_t PixelDigest(const hostmodel::World &world);

}  // namespace pelvor::e2e
