// A before/after contact sheet: images in a grid of cells, each shown at half
// size (2 x 2 box average) over a grey checkerboard so that transparency
// shows, on a dark background with 8-pixel gaps. Display values: 8-bit / 255,
// 16-bit / 65535, float clamped to 0..1; alpha composites straight
// (colour * alpha + board * (1 - alpha)). The sheet is 8-bit RGB.
//
// Captions: lines of text under each image, in a band of CaptionLineHeight
// pixels per line (as many lines as the longest caption has), drawn by the
// painter given (the sheet has no text rendering of its own).
#pragma once

#include "tools/render/common/image.h"

#include <functional>
#include <string>
#include <vector>

namespace pelvor::rendertool {

inline constexpr int CaptionLineHeight = 14;
inline constexpr int CaptionTextSize = 11;
inline constexpr int CaptionPadding = 4;  // above the first line

// Draws line with its baseline starting at (x, y) of the sheet.
using CaptionPainter = std::function<void(Image &sheet, int x, int y, const std::string &line)>;

// grid[row][column]; every cell takes the size of the largest image.
// captions[row][column] (when given) are the lines under that image.
Image MakeContactSheet(const std::vector<std::vector<const Image *>> &grid,
                       const std::vector<std::vector<std::vector<std::string>>> &captions = {},
                       const CaptionPainter &paint = {});

}  // namespace pelvor::rendertool
