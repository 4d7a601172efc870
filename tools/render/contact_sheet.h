// A before/after contact sheet: images in a grid of cells, each shown at half
// size (2 x 2 box average) over a grey checkerboard so that transparency
// shows, on a dark background with 8-pixel gaps. Display values: 8-bit / 255,
// 16-bit / 65535, float clamped to 0..1; alpha composites straight
// (colour * alpha + board * (1 - alpha)). The sheet is 8-bit RGB.
#pragma once

#include "tools/render/image.h"

#include <vector>

namespace pelvor::rendertool {

// grid[row][column]; every cell takes the size of the largest image.
Image MakeContactSheet(const std::vector<std::vector<const Image *>> &grid);

}  // namespace pelvor::rendertool
