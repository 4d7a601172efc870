// Level maps: worked examples, the zero-width window, any 32-bit levels, and
// the fast single-precision quotients against the double-precision reference
// for every ink and pair of slider levels.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "pixel_test_support.h"
#include "reference_pixels.h"
#include "render/levels_map.h"

namespace pelvor {
namespace {

using testing::Random;
using testing::SameFloat;

struct Map8Case {
  int32_t ink, black, white, expected;
};

TEST(LevelMap8, WorkedExamples) {
  const Map8Case cases[] = {
      {101, 100, 100, 255}, {99, 100, 100, 0}, // white equal to black
      {127, 64, 192, 125},  {55, 0, 128, 109}, // from the 8-bit Levels example
      {0, 255, 0, 255},     {200, 255, 0, 55}, // white below black turns the stretch around
      {0, 10, 250, 0},      {255, 10, 250, 255},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(levels::MapLevel8(c.ink, c.black, c.white), c.expected)
        << c.ink << " with " << c.black << ".." << c.white;
  }
}

// Every ink with every pair of slider levels.
TEST(LevelMap8, EveryInkAndLevelPairMatchesReference) {
  uint64_t wrong = 0;
  for (int32_t b = 0; b < 256; ++b) {
    for (int32_t w = 0; w < 256; ++w) {
      for (int32_t v = 0; v < 256; ++v) {
        wrong += levels::MapLevel8(v, b, w) != reference::MapLevel8(v, b, w);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

struct Map16Case {
  uint16_t ink;
  int32_t black, white;
  uint16_t expected;
};

TEST(LevelMap16, WorkedExamples) {
  const Map16Case cases[] = {
      {0, 0, 255, 0},          {64, 0, 255, 0},          {65, 0, 255, 128},
      {100, 0, 255, 128},      {16384, 0, 255, 16448},   {32768, 0, 255, 32768},
      {12345, 40, 200, 11468}, {16600, 128, 128, 32768},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(MapLevel16(c.ink, c.black, c.white), c.expected)
        << c.ink << " with " << c.black << ".." << c.white;
  }
}

// The map sees the ink only through its 8-bit reduction: every ink's
// reduction, then one ink of each reduced value with every pair of levels.
TEST(LevelMap16, EveryReducedInkAndLevelPairMatchesReference) {
  std::vector<uint16_t> representative(256, 0);
  std::vector<bool> seen(256, false);
  uint64_t wrongReductions = 0;
  for (uint32_t v = 0; v <= 65535; ++v) {
    const int32_t t = levels::ReduceTo8(static_cast<uint16_t>(v));
    wrongReductions += t != (static_cast<int32_t>(std::min(v, 32768u)) * 255 + 16384) / 32768;
    if (t >= 0 && t < 256 && !seen[static_cast<size_t>(t)]) {
      seen[static_cast<size_t>(t)] = true;
      representative[static_cast<size_t>(t)] = static_cast<uint16_t>(v);
    }
  }
  EXPECT_EQ(wrongReductions, 0u);
  uint64_t wrong = 0;
  for (int32_t b = 0; b < 256; ++b) {
    for (int32_t w = 0; w < 256; ++w) {
      for (uint16_t v : representative) {
        wrong += MapLevel16(v, b, w) != reference::MapLevel16(v, b, w);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

struct MapFloatCase {
  float ink;
  int32_t black, white;
  float expected;
};

TEST(LevelMapFloat, WorkedExamplesBitExact) {
  const MapFloatCase cases[] = {
      {0.5f, 0, 255, 0.5f},         {-0.2f, 0, 255, 0.0f},           {1.5f, 0, 255, 1.0f},
      {0.3f, 51, 204, 0.16666669f}, {0.6f, 128, 128, 1.0f},          {0.4f, 128, 128, 0.0f},
      {0.5f, 64, 192, 0.49609375f}, {-1.1037898e-07f, 0, 255, 0.0f},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(SameFloat(MapLevelFloat(c.ink, c.black, c.white), c.expected))
        << c.ink << " with " << c.black << ".." << c.white << " gave "
        << MapLevelFloat(c.ink, c.black, c.white);
  }
}

// Not-a-number passes the clamp; infinities clamp.
TEST(LevelMapFloat, NonFiniteInks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(MapLevelFloat(nan, 0, 255)));
  EXPECT_TRUE(std::isnan(MapLevelFloat(nan, 7, 7)));
  EXPECT_EQ(MapLevelFloat(inf, 0, 255), 1.0f);
  EXPECT_EQ(MapLevelFloat(-inf, 0, 255), 0.0f);
  EXPECT_EQ(MapLevelFloat(inf, 9, 9), 1.0f);
  EXPECT_EQ(MapLevelFloat(std::numeric_limits<float>::max(), 0, 1), 1.0f);
}

// Every pair of slider levels with a spread of inks, and any bit patterns.
TEST(LevelMapFloat, SliderLevelsMatchReference) {
  Random rnd(3);
  uint64_t wrong = 0;
  for (int32_t b = 0; b < 256; ++b) {
    for (int32_t w = 0; w < 256; ++w) {
      for (int i = 0; i < 48; ++i) {
        const float v = i < 8 ? static_cast<float>(rnd.Between(-2, 257)) / 255.0f : rnd.Channel();
        wrong += !SameFloat(MapLevelFloat(v, b, w), reference::MapLevelFloat(v, b, w));
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// An ink exactly at its level when white equals black (0 / 0) becomes 0 at
// every depth: +0.0 in float, never not-a-number.
TEST(LevelMaps, InkAtZeroWidthLevelBecomesZero) {
  uint64_t nonZero = 0;
  for (int32_t level = 0; level < 256; ++level) {
    nonZero += levels::MapLevel8(level, level, level) != 0;
  }
  for (uint32_t v = 0; v <= 32768; ++v) {
    const int32_t t = levels::ReduceTo8(static_cast<uint16_t>(v));
    nonZero += MapLevel16(static_cast<uint16_t>(v), t, t) != 0;
  }
  EXPECT_EQ(nonZero, 0u);
  const MapFloatCase cases[] = {
      {0.0f, 0, 0, 0.0f}, {-0.0f, 0, 0, 0.0f}, {1.0f, 255, 255, 0.0f}, {2.0f, 510, 510, 0.0f}};
  for (const auto &c : cases) {
    EXPECT_TRUE(SameFloat(MapLevelFloat(c.ink, c.black, c.white), c.expected))
        << c.ink << " at " << c.black;
  }
}

// Levels anywhere in 32 bits: no overflow, results in range and equal to the
// stated arithmetic with the level differences formed exactly.
TEST(LevelMaps, AnyThirtyTwoBitLevels) {
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -65536, -256,          -1,       0, 1, 128,
                           255,       256,           65536,  INT32_MAX - 1, INT32_MAX};
  const float floatInks[] = {0.0f,  -0.0f, 0.5f,   1.0f,
                             -3.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity()};
  uint64_t wrong = 0;
  for (int32_t b : edges) {
    for (int32_t w : edges) {
      for (int32_t v : {0, 1, 127, 254, 255}) {
        wrong += levels::MapLevel8(v, b, w) != reference::MapLevel8(v, b, w);
      }
      for (const uint16_t v : std::initializer_list<uint16_t>{0, 1, 16384, 32767, 32768, 65535}) {
        const uint16_t mapped = MapLevel16(v, b, w);
        wrong += mapped != reference::MapLevel16(v, b, w) || mapped > 32768;
      }
      for (float v : floatInks) {
        const float mapped = MapLevelFloat(v, b, w);
        wrong += !SameFloat(mapped, reference::MapLevelFloat(v, b, w)) || !(mapped >= 0.0f) ||
                 mapped > 1.0f;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Stretched exactly: a window of 2^32 - 1 around the middle maps 0 to the middle.
  EXPECT_EQ(levels::MapLevel8(0, INT32_MIN, INT32_MAX), 127);
  EXPECT_EQ(levels::MapLevel8(255, INT32_MAX, INT32_MIN), 127);
}

} // namespace
} // namespace pelvor
