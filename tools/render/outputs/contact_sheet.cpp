/*
 * Builds an 8-bit RGB contact sheet from a grid of images. The cell size is fixed first: the
 * largest half-size image across all cells, plus a caption band as tall as the longest caption
 * needs. The sheet is then filled with background grey, and each image is drawn at the top left of
 * its cell as 2 x 2 averages composited over a checkerboard. Captions are painted last through the
 * caller's painter, so text lies over the pixels.
 */
#include "tools/render/outputs/contact_sheet.h"

#include <algorithm>
#include <cmath>

namespace pelvor::rendertool {

namespace {

constexpr int Gap = 8;
constexpr double Background = 0.15;
constexpr int CheckerSize = 8;  // in sheet pixels

// 8-bit and 16-bit samples are already in range. Floats are clamped, and the !(v > 0) test sends
// NaN to 0 along with negatives.
double Display(const Image &image, std::size_t index) {
  switch (image.depth) {
    case SampleDepth::Eight: return image.samples8[index] / 255.0;
    case SampleDepth::Sixteen: return image.samples16[index] / 65535.0;
    case SampleDepth::Float: {
      const double v = image.samplesFloat[index];
      if (!(v > 0)) return 0;  // negative or not a number
      return v > 1 ? 1 : v;
    }
  }
  return 0;
}

// The image's pixel (x, y) over the board colour, RGB 0..1.
void Composite(const Image &image, int x, int y, double board, double rgb[3]) {
  // Samples are interleaved: in a 512-wide RGBA image, pixel (2, 1) starts at (512 + 2) * 4 =
  // 2056.
  const std::size_t base =
      (static_cast<std::size_t>(y) * image.width + x) * static_cast<std::size_t>(image.channels);
  const double a = image.alpha >= 0 ? Display(image, base + image.alpha) : 1.0;
  const int channel[3] = {image.red, image.green, image.blue};
  // Straight alpha over the board: red 1.0 with alpha 0.25 over 0.6 gives 0.25 + 0.45 = 0.7.
  // Without an alpha channel a is 1 and the board never shows.
  for (int c = 0; c < 3; ++c) rgb[c] = Display(image, base + channel[c]) * a + board * (1 - a);
}

}  // namespace

Image MakeContactSheet(const std::vector<std::vector<const Image *>> &grid,
                       const std::vector<std::vector<std::vector<std::string>>> &captions,
                       const CaptionPainter &paint) {
  std::size_t lines = 0;
  if (paint) {
    for (const auto &row : captions) {
      for (const auto &caption : row) lines = std::max(lines, caption.size());
    }
  }
  // Without a painter, lines stays 0 and no band is reserved even when captions are given. Two
  // lines give 4 + 2 * 14 = 32 pixels.
  const int band = lines == 0 ? 0 : CaptionPadding + static_cast<int>(lines) * CaptionLineHeight;
  int cellW = 1;
  int cellH = 1;
  std::size_t columns = 1;
  for (const auto &row : grid) {
    columns = std::max(columns, row.size());
    for (const Image *image : row) {
      if (image == nullptr) continue;
      // Half sizes round up, so a 513-wide image takes 257 columns.
      cellW = std::max(cellW, (image->width + 1) / 2);
      cellH = std::max(cellH, (image->height + 1) / 2);
    }
  }
  // An empty grid still gives one 1 x 1 cell, a 17 x 17 sheet when there is no band; two columns
  // of 512-wide images give 8 + 2 * (256 + 8) = 536 pixels across.
  const int rows = static_cast<int>(std::max<std::size_t>(grid.size(), 1));
  const int cols = static_cast<int>(columns);
  Image sheet = MakeRgbaImage(Gap + cols * (cellW + Gap), Gap + rows * (cellH + band + Gap),
                              SampleDepth::Eight);
  // RGB only.
  sheet.channels = 3;
  sheet.alpha = -1;
  sheet.channelNames = {"R", "G", "B"};
  // Allocated only after the layout is set to three channels, matching the stride of 3 that put
  // uses.
  sheet.allocate();
  const auto put = [&](int x, int y, const double rgb[3]) {
    const std::size_t base = (static_cast<std::size_t>(y) * sheet.width + x) * 3;
    for (int c = 0; c < 3; ++c) {
      const double v = std::clamp(rgb[c], 0.0, 1.0);
      sheet.samples8[base + c] = static_cast<std::uint8_t>(std::floor(v * 255.0 + 0.5));
    }
  };
  const double bg[3] = {Background, Background, Background};
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) put(x, y, bg);
  }
  for (int r = 0; r < rows && r < static_cast<int>(grid.size()); ++r) {
    for (int c = 0; c < static_cast<int>(grid[r].size()); ++c) {
      const Image *image = grid[r][c];
      if (image == nullptr) continue;
      const int left = Gap + c * (cellW + Gap);
      const int top = Gap + r * (cellH + band + Gap);
      const int w = (image->width + 1) / 2;
      const int h = (image->height + 1) / 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The checker phase restarts at each image's corner. All four source pixels of one sheet
          // pixel share the same board value.
          const double board = ((x / CheckerSize + y / CheckerSize) % 2 == 0) ? 0.6 : 0.4;
          double sum[3] = {0, 0, 0};
          int n = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const int sx = 2 * x + dx;
              const int sy = 2 * y + dy;
              // On an odd edge the missing source pixels are skipped, so n is 1 or 2 there. It is
              // never 0, because x < (width + 1) / 2 keeps 2x inside the image.
              if (sx >= image->width || sy >= image->height) continue;
              double rgb[3];
              Composite(*image, sx, sy, board, rgb);
              for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
              ++n;
            }
          }
          const double avg[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
          put(left + x, top + y, avg);
        }
      }
    }
  }
  if (band > 0) {
    for (std::size_t r = 0; r < captions.size() && r < grid.size(); ++r) {
      for (std::size_t c = 0; c < captions[r].size() && c < grid[r].size(); ++c) {
        const int left = Gap + static_cast<int>(c) * (cellW + Gap);
        // Bands start below cellH rather than below the image's own height, so the captions in a
        // row line up.
        const int top = Gap + static_cast<int>(r) * (cellH + band + Gap) + cellH + CaptionPadding;
        for (std::size_t k = 0; k < captions[r][c].size(); ++k) {
          // Baselines sit a little above each line's bottom.
          paint(sheet, left, top + static_cast<int>(k + 1) * CaptionLineHeight - 3, captions[r][c][k]);
        }
      }
    }
  }
  return sheet;
}

}  // namespace pelvor::rendertool
