/*
 * Builds a synthetic RGBA chart pixel by pixel and computes a digest of an image's size and
 * samples. ChartPixel chooses each pixel's colour in doubles from its position, in horizontal
 * strips: ramps, a hue wheel, patches, alpha ramps and values outside 0..1. MakeTestChart converts
 * those values to the requested sample depth. PixelDigest mixes width, height, channels and every
 * sample into one number, so images with identical samples get equal digests.
 */
#include "tools/render/job/test_chart.h"

#include <cmath>
#include <cstring>

namespace pelvor::rendertool {

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// HSV to RGB with hue 0..1 around the six sectors.
Rgba FromHsv(double h, double s, double v) {
  // Hue wraps into 0..1 first. For example, h = 0.25 gives h6 = 1.5, sector 1 and f = 0.5, so with
  // s = v = 1 the result is (0.5, 1, 0).
  const double h6 = (h - std::floor(h)) * 6.0;
  const int sector = static_cast<int>(h6) % 6;
  const double f = h6 - static_cast<double>(static_cast<int>(h6));
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  switch (sector) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
  }
}

// Angle of (dx, dy) as a fraction of a turn, 0..1, measured on the diamond
// |dx| + |dy| = 1 instead of the circle: monotonic, and needs no trigonometry.
double DiamondTurn(double dx, double dy) {
  double a = 0;
  if (dy >= 0) {
    // Each quadrant adds one unit, so a runs from 0 to 4 before the division. For example, (1, 1)
    // gives 0.5, which is 0.125 of a turn; (-1, 0) gives 2, which is half a turn.
    a = dx >= 0 ? dy / (dx + dy) : 1 - dx / (-dx + dy);
  } else {
    a = dx < 0 ? 2 - dy / (-dx - dy) : 3 + dx / (dx - dy);
  }
  return a / 4.0;
}

Rgba ChartPixel(int x, int y) {
  const double w = ChartWidth - 1;
  // Rows 0 to 95 hold four 24-row ramps across the width: red, green, blue and grey.
  if (y < 96) {
    const double v = x / w;
    switch (y / 24) {
      case 0: return {v, 0, 0, 1};
      case 1: return {0, v, 0, 1};
      case 2: return {0, 0, v, 1};
      default: return {v, v, v, 1};
    }
  }
  if (y < 288) {
    if (x < 192) {
      const double dx = x + 0.5 - 96.0;
      const double dy = y + 0.5 - 192.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Pixels outside radius 88 are mid grey. The centre test also keeps DiamondTurn from being
      // called at (0, 0), where its denominators are zero.
      if (r > 88.0 || r == 0.0) return {0.5, 0.5, 0.5, 1};
      return FromHsv(DiamondTurn(dx, dy), r / 88.0, 1.0);
    }
    // Right of the wheel are 40-pixel columns: an eight-step grey scale above row 192 and eight
    // colour patches below it.
    const int column = (x - 192) / 40;
    if (y < 192) {
      const double v = column / 7.0;
      return {v, v, v, 1};
    }
    static const Rgba colours[8] = {{1, 0, 0, 1}, {0, 1, 0, 1},   {0, 0, 1, 1},
                                    {0, 1, 1, 1}, {1, 0, 1, 1},   {1, 1, 0, 1},
                                    {1, 0.5, 0, 1}, {0.4, 0.25, 0.1, 1}};
    return colours[column];
  }
  if (y < 336) {
    // Rows 288 to 311 ramp alpha smoothly. Rows 312 to 335 step alpha in 64-pixel blocks, because
    // x / 64 is integer division.
    if (y < 312) return {1, 0.5, 0, x / w};
    return {0.2, 0.4, 1, (x / 64) / 7.0};
  }
  if (y < 360) {
    // This ramp runs from -0.5 to 2.0, outside 0..1 at both ends. The 8- and 16-bit conversions
    // clamp it, while float keeps it as is.
    const double v = -0.5 + 2.5 * (x / w);
    return {v, v, v, 1};
  }
  static const Rgba hot[4] = {{1.5, 0.2, 0.1, 1}, {-0.25, 0.8, 1.2, 1}, {4, 4, 4, 1},
                              {0.5, -0.5, 0.5, 1}};
  // The last strip holds 128-pixel blocks of colours outside 0..1.
  return hot[x / 128];
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Feeds the low bytes of value, least significant first, each one xored into h and then
// multiplied.
void PutBytes(std::uint64_t &h, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    h ^= (value >> (8 * i)) & 0xffu;
    h *= 0x100000001b3ull;
  }
}

}  // namespace

Image MakeTestChart(SampleDepth depth) {
  Image image = MakeRgbaImage(ChartWidth, ChartHeight, depth);
  std::size_t i = 0;
  for (int y = 0; y < ChartHeight; ++y) {
    for (int x = 0; x < ChartWidth; ++x) {
      const Rgba p = ChartPixel(x, y);
      for (double v : {p.r, p.g, p.b, p.a}) {
        switch (depth) {
          case SampleDepth::Eight:
            // This rounds to nearest: 0.5 gives floor(128.0) = 128.
            image.samples8[i] = static_cast<std::uint8_t>(std::floor(Clamp01(v) * 255.0 + 0.5));
            break;
          case SampleDepth::Sixteen:
            image.samples16[i] =
                static_cast<std::uint16_t>(std::floor(Clamp01(v) * 65535.0 + 0.5));
            break;
          case SampleDepth::Float: image.samplesFloat[i] = static_cast<float>(v); break;
        }
        ++i;
      }
    }
  }
  return image;
}

std::uint64_t PixelDigest(const Image &image) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  PutBytes(h, static_cast<std::uint32_t>(image.width), 4);
  PutBytes(h, static_cast<std::uint32_t>(image.height), 4);
  PutBytes(h, static_cast<std::uint32_t>(image.channels), 4);
  // All three sample vectors are hashed in turn. Floats go in by bit pattern, so 0.0 and -0.0 give
  // different digests.
  for (std::uint8_t v : image.samples8) PutBytes(h, v, 1);
  for (std::uint16_t v : image.samples16) PutBytes(h, v, 2);
  for (float v : image.samplesFloat) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutBytes(h, bits, 4);
  }
  return h;
}

}  // namespace pelvor::rendertool
