// Threshold windows: the 16-bit bounds, and each depth's comparison against
// the reference's bound arithmetic for every ink and level where that is
// small, at the inks nearest each float bound, and for any 32-bit levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "pixel_test_support.h"
#include "reference_pixels.h"
#include "render/levels_threshold.h"

namespace pelvor {
namespace {

using testing::Random;

// One window on cyan; the other inks are 0 inside 0..255.
PreRenderData CyanWindow(int32_t black, int32_t white) {
  return PreRenderData{1.0, LevelsModeThreshold, black, white, 0, 255, 0, 255, 0, 255};
}

TEST(Threshold16, BoundsOfSliderLevels) {
  const int32_t bounds[][2] = {{0, 0},       {1, 129},     {64, 8224},   {100, 12850},
                               {128, 16448}, {200, 25700}, {254, 32640}, {255, 32768}};
  for (const auto &[level, bound] : bounds) {
    const auto ink = [](int32_t v) { return Cmyk16{0, static_cast<uint16_t>(v), 0, 0, 0}; };
    // As a black level: the bound passes, one below fails.
    EXPECT_TRUE(InsideWindows16(ink(bound), CyanWindow(level, 255))) << level;
    if (bound > 0) {
      EXPECT_FALSE(InsideWindows16(ink(bound - 1), CyanWindow(level, 255))) << level;
    }
    // As a white level: the bound passes, one above fails.
    EXPECT_TRUE(InsideWindows16(ink(bound), CyanWindow(0, level))) << level;
    EXPECT_FALSE(InsideWindows16(ink(bound + 1), CyanWindow(0, level))) << level;
  }
}

// Every ink against every level near and inside the slider range, as black
// and as white, for the 8-bit and 16-bit comparisons.
TEST(ThresholdInteger, EveryInkAndLevelMatchesReference) {
  uint64_t wrong = 0;
  for (int32_t level = -3; level <= 259; ++level) {
    const PreRenderData asBlack = CyanWindow(level, 255), asWhite = CyanWindow(0, level);
    for (int32_t v = 0; v <= 32768; ++v) {
      const Cmyk16 c{0, static_cast<uint16_t>(v), 0, 0, 0};
      wrong += InsideWindows16(c, asBlack) == reference::Rejected16(c, asBlack);
      wrong += InsideWindows16(c, asWhite) == reference::Rejected16(c, asWhite);
    }
    for (int32_t v = 0; v < 256; ++v) {
      const Cmyk8 c{0, static_cast<uint8_t>(v), 0, 0, 0};
      wrong += InsideWindows8(c, asBlack) == reference::Rejected8(c, asBlack);
      wrong += InsideWindows8(c, asWhite) == reference::Rejected8(c, asWhite);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The floats nearest level / 255 and their neighbours, for every slider
// level: where a rounding of the bound could tip the comparison.
TEST(ThresholdFloat, InksNearestEveryBoundMatchReference) {
  uint64_t wrong = 0;
  for (int32_t level = 0; level < 256; ++level) {
    const float nearest = static_cast<float>(level / 255.0);
    float v = nearest;
    for (int i = 0; i < 3; ++i)
      v = std::nextafter(v, -1.0f);
    for (int i = 0; i < 7; ++i, v = std::nextafter(v, 2.0f)) {
      for (const PreRenderData &d : {CyanWindow(level, 255), CyanWindow(0, level)}) {
        const CmykFloat c{0, v, 0, 0, 0};
        wrong += InsideWindowsFloat(c, d) == reference::RejectedFloat(c, d);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Random records, random windows including any 32-bit levels, at all depths.
TEST(ThresholdAllDepths, RandomWindowsMatchReference) {
  Random rnd(11);
  uint64_t wrong = 0;
  for (int i = 0; i < 200'000; ++i) {
    const PreRenderData d = rnd.Levels(LevelsModeThreshold, true);
    for (int j = 0; j < 8; ++j) {
      const auto u8 = [&rnd] { return static_cast<uint8_t>(rnd.Next()); };
      const Cmyk8 c8{0, u8(), u8(), u8(), u8()};
      wrong += InsideWindows8(c8, d) == reference::Rejected8(c8, d);
      const auto u16 = [&rnd] { return static_cast<uint16_t>(rnd.Below(32769)); };
      const Cmyk16 c16{0, u16(), u16(), u16(), u16()};
      wrong += InsideWindows16(c16, d) == reference::Rejected16(c16, d);
      const CmykFloat cf{0, rnd.Channel(), rnd.Channel(), rnd.Channel(), rnd.Channel()};
      wrong += InsideWindowsFloat(cf, d) == reference::RejectedFloat(cf, d);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// A not-a-number ink is neither below nor above a bound, so it passes every
// window, even one whose white is below its black.
TEST(ThresholdFloat, NotANumberInkPassesEveryWindow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(InsideWindowsFloat(CmykFloat{0, nan, nan, nan, nan}, CyanWindow(100, 200)));
  EXPECT_TRUE(InsideWindowsFloat(CmykFloat{0, nan, 0, 0, 0}, CyanWindow(200, 100)));
  EXPECT_FALSE(InsideWindowsFloat(CmykFloat{0, 0.5f, 0, 0, 0}, CyanWindow(200, 100)));
}

} // namespace
} // namespace pelvor
