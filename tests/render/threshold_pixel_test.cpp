// Threshold decided from the pixel: the pixel functions in mode Threshold
// against the reference's conversion (real divisions) and bound arithmetic,
// one window at a time, over every ink value an 8-bit pixel can give, every
// 16-bit and float ink next to each bound, float channels at and beyond the
// edges of 0..1, and levels far outside the slider range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pixel_test_support.h"
#include "reference_pixels.h"
#include "render/pixel_ops.h"

namespace pelvor {
namespace {

using testing::Random;
using testing::Same;

// The levels tried: around and inside the slider range, and far outside it.
std::vector<int32_t> TriedLevels() {
  std::vector<int32_t> levels;
  for (int32_t l = -3; l <= 259; ++l)
    levels.push_back(l);
  for (int32_t l : {std::numeric_limits<int32_t>::min(), -65537, -32769, -32768, -512, 511, 32767,
                    32768, 65535, 65536, std::numeric_limits<int32_t>::max()})
    levels.push_back(l);
  return levels;
}

// Ink i (0 cyan, 1 magenta, 2 yellow, 3 key) gets black..white; the others
// keep windows that every ink passes.
PreRenderData Window(int ink, int32_t black, int32_t white) {
  PreRenderData d{1.0, LevelsModeThreshold, 0, 255, 0, 255, 0, 255, 0, 255};
  int32_t *levels[][2] = {{&d.cyanBlack, &d.cyanWhite},
                          {&d.magentaBlack, &d.magentaWhite},
                          {&d.yellowBlack, &d.yellowWhite},
                          {&d.keyBlack, &d.keyWhite}};
  *levels[ink][0] = black;
  *levels[ink][1] = white;
  return d;
}

// A pixel whose ink i is made from channel value c under the largest channel
// m (c <= m); for the key, c is unused and the pixel is grey.
template <class Pixel, class T> Pixel Make(T alpha, int ink, T c, T m) {
  switch (ink) {
  case 0:
    return Pixel{alpha, c, m, T(m / 2)};
  case 1:
    return Pixel{alpha, T(m / 3), c, m};
  case 2:
    return Pixel{alpha, m, T(m / 5), c};
  default:
    return Pixel{alpha, m, m, m};
  }
}

template <class Pixel> Pixel Process(const PreRenderData &d, Pixel in) {
  Pixel out{};
  if constexpr (std::is_same_v<Pixel, Pixel8>)
    ProcessPixel8(const_cast<PreRenderData *>(&d), 0, 0, &in, &out);
  else
    ProcessPixel16(const_cast<PreRenderData *>(&d), 0, 0, &in, &out);
  return out;
}

template <class Pixel> Pixel Reference(const PreRenderData &d, Pixel in) {
  if constexpr (std::is_same_v<Pixel, Pixel8>)
    return reference::ProcessPixel8(d, in);
  else
    return reference::ProcessPixel16(d, in);
}

// Every (channel, largest channel) pair of 8-bit, so every value an ink
// takes, for cyan and the key; magenta and yellow, which share cyan's
// arithmetic lane by lane, under every fifth largest channel. Against every
// tried level as black and as white.
TEST(ThresholdPixel8, EveryInkAgainstEveryLevel) {
  uint64_t wrong = 0, kept = 0, checked = 0;
  for (int32_t level : TriedLevels()) {
    for (int ink = 0; ink < 4; ++ink) {
      const int32_t step = ink == 1 || ink == 2 ? 5 : 1;
      for (const PreRenderData &d : {Window(ink, level, 255), Window(ink, 0, level)}) {
        for (int32_t m = 0; m < 256; m += step) {
          for (int32_t c = 0; c <= (ink == 3 ? 0 : m); ++c) {
            const auto in = Make<Pixel8, uint8_t>(200, ink, uint8_t(c), uint8_t(m));
            const Pixel8 out = Process(d, in);
            wrong += !Same(out, Reference(d, in));
            kept += Same(out, in);
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(kept, checked / 4); // both outcomes are well represented
  EXPECT_LT(kept, checked * 3 / 4);
}

// 16-bit: for each tried level, the inks just below, at and just above its
// bound, made under many largest channels (small, large, powers of two and
// their neighbours, random); the same for the key, and keys across the range.
TEST(ThresholdPixel16, InksNextToEveryBound) {
  std::vector<int32_t> largest;
  for (int32_t m = 1; m <= 40; ++m)
    largest.push_back(m);
  for (int32_t m = 32728; m <= 32768; ++m)
    largest.push_back(m);
  for (int32_t p = 64; p <= 16384; p *= 2)
    for (int32_t m : {p - 1, p, p + 1, 255 * (p / 64), 255 * (p / 64) + 1})
      largest.push_back(m);
  Random rnd(1616);
  for (int i = 0; i < 300; ++i)
    largest.push_back(static_cast<int32_t>(rnd.Between(1, 32768)));

  uint64_t wrong = 0;
  for (int32_t level : TriedLevels()) {
    const int64_t bound = reference::Bound16(level);
    for (int ink = 0; ink < 3; ++ink) {
      for (const PreRenderData &d : {Window(ink, level, 255), Window(ink, 0, level)}) {
        for (int32_t m : largest) {
          // ink = floor((m - c) * 32768 / m): the c whose ink is nearest the bound.
          const int64_t c0 = m - (bound * m) / 32768;
          for (int64_t c = c0 - 3; c <= c0 + 3; ++c) {
            if (c < 0 || c > m)
              continue;
            const auto in = Make<Pixel16, uint16_t>(32768, ink, uint16_t(c), uint16_t(m));
            wrong += !Same(Process(d, in), Reference(d, in));
          }
        }
      }
    }
    // The key is 32768 - m: every key next to the bound, and keys across the range.
    std::vector<int64_t> keys;
    for (int64_t k = bound - 3; k <= bound + 3; ++k)
      keys.push_back(k);
    for (int64_t k = 0; k <= 32768; k += 61)
      keys.push_back(k);
    for (const PreRenderData &d : {Window(3, level, 255), Window(3, 0, level)}) {
      for (int64_t k : keys) {
        if (k < 0 || k > 32768)
          continue;
        const auto in = Make<Pixel16, uint16_t>(7, 3, 0, uint16_t(32768 - k));
        wrong += !Same(Process(d, in), Reference(d, in));
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Channels above 32768 count as 32768, whichever channel is the largest.
TEST(ThresholdPixel16, ChannelsAboveFullScale) {
  const Pixel16 pixels[] = {{1, 65535, 0, 0},     {1, 0, 40000, 20000}, {1, 32769, 32768, 1},
                            {1, 16384, 0, 65535}, {1, 65535, 65535, 65535}};
  for (const Pixel16 &in : pixels) {
    for (int ink = 0; ink < 4; ++ink) {
      for (int32_t level : {0, 1, 128, 254, 255, 256}) {
        for (const PreRenderData &d : {Window(ink, level, 255), Window(ink, 0, level)})
          EXPECT_TRUE(Same(Process(d, in), Reference(d, in))) << in << " ink " << ink;
      }
    }
  }
}

PixelFloat ProcessFloat(const PreRenderData &d, PixelFloat in) {
  PixelFloat out{9, 9, 9, 9};
  ProcessPixelFloat(const_cast<PreRenderData *>(&d), 0, 0, &in, &out);
  return out;
}

// Float channels whose inks land nearest each slider level's bound: under
// largest channels above and below 0.5 (the key's denominator is then the
// largest channel itself, or one minus a rounded complement), tiny and full,
// the channel that makes ink = level / 255 and its 12 float neighbours each
// side, for every ink and the level as black and as white.
TEST(ThresholdPixelFloat, InksNextToEveryBound) {
  std::vector<float> largest = {1.0f, 0.5f, 0.75f, 0.999f, 0.3f, 0.1f, 0x1p-20f, 0x1p-26f,
                                0.49999997f, 0.50000006f};
  Random rnd(4242);
  for (int i = 0; i < 24; ++i)
    largest.push_back(static_cast<float>(rnd.Next() >> 40) * 0x1p-24f);
  uint64_t wrong = 0;
  for (int32_t level = 0; level <= 255; ++level) {
    for (int ink = 0; ink < 4; ++ink) {
      for (const PreRenderData &d : {Window(ink, level, 255), Window(ink, 0, level)}) {
        for (float m : largest) {
          if (ink == 3) { // key = 1 - m: grey pixels with key near the bound
            float g = static_cast<float>(1.0 - level / 255.0);
            for (int k = 0; k < 12; ++k)
              g = std::nextafter(g, -1.0f);
            for (int k = 0; k < 25; ++k, g = std::nextafter(g, 2.0f)) {
              const PixelFloat in{1, g, g, g};
              wrong += !Same(ProcessFloat(d, in), reference::ProcessPixelFloat(d, in));
            }
            break;
          }
          float c = static_cast<float>(m * (1.0 - level / 255.0));
          for (int k = 0; k < 12; ++k)
            c = std::nextafter(c, -1.0f);
          for (int k = 0; k < 25; ++k, c = std::nextafter(c, 2.0f)) {
            if (c < 0.0f || c > m)
              continue;
            const auto in = Make<PixelFloat, float>(0.5f, ink, c, m);
            wrong += !Same(ProcessFloat(d, in), reference::ProcessPixelFloat(d, in));
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Pixels made from 8-bit values (j / 255), whose inks often sit exactly on a
// level's value: every (channel, largest) pair against every slider level.
TEST(ThresholdPixelFloat, EightBitValuesAgainstEveryLevel) {
  uint64_t wrong = 0;
  for (int32_t level = 0; level <= 255; ++level) {
    for (const PreRenderData &d : {Window(0, level, 255), Window(0, 0, level)}) {
      for (int32_t m = 0; m < 256; ++m) {
        for (int32_t c = 0; c <= m; ++c) {
          const auto u = [](int32_t v) { return static_cast<float>(v) / 255.0f; };
          const PixelFloat in{1, u(c), u(m), u(m / 2)};
          wrong += !Same(ProcessFloat(d, in), reference::ProcessPixelFloat(d, in));
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Channels at the edges of the ordinary range and beyond it, in every
// position, against a spread of windows.
TEST(ThresholdPixelFloat, ChannelsAtRangeEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float edges[] = {0.0f,   -0.0f,  0x1p-29f, std::nextafter(0x1p-29f, 0.0f), 0x1p-30f,
                         0x1p-149f, 0x1p-126f, 1.0f, std::nextafter(1.0f, 2.0f), 0.5f,
                         -0x1p-24f, 2.0f,  -1.0f,  inf, -inf, nan, 0.25f, 0.999999f};
  const PreRenderData windows[] = {Window(0, 0, 255), Window(1, 1, 254), Window(2, 128, 128),
                                   Window(3, 0, 0),   Window(3, 255, 255), Window(0, 200, 100),
                                   Window(1, 0, 127), Window(2, 128, 255), Window(0, -5, 300)};
  uint64_t wrong = 0;
  for (float r : edges)
    for (float g : edges)
      for (float b : edges)
        for (const PreRenderData &d : windows) {
          const PixelFloat in{1, r, g, b};
          wrong += !Same(ProcessFloat(d, in), reference::ProcessPixelFloat(d, in));
        }
  EXPECT_EQ(wrong, 0u);
}

// Random pixels (ordinary channels mostly, any bit pattern now and then) and
// random windows, slider levels and any 32-bit levels.
TEST(ThresholdPixelFloat, RandomPixelsAndWindows) {
  Random rnd(9001);
  uint64_t wrong = 0;
  for (int i = 0; i < 20'000; ++i) {
    const PreRenderData d = rnd.Levels(LevelsModeThreshold, i % 4 == 0);
    for (int j = 0; j < 100; ++j) {
      const PixelFloat in{rnd.Channel(), rnd.Channel(), rnd.Channel(), rnd.Channel()};
      wrong += !Same(ProcessFloat(d, in), reference::ProcessPixelFloat(d, in));
    }
  }
  EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace pelvor
