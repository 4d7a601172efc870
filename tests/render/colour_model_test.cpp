// Colour model conversions: worked examples per depth, every 8-bit colour,
// and broad comparisons with the straightforward reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "pixel_test_support.h"
#include "reference_pixels.h"
#include "render/colour_model.h"

namespace pelvor {
namespace {

using testing::Random;
using testing::Same;

struct Example8 {
  Pixel8 pixel;
  Cmyk8 record;
};

TEST(ColourModel8, WorkedExamplesConvertAndComeBack) {
  const Example8 examples[] = {
      {{200, 200, 100, 50}, {200, 0, 127, 191, 55}}, {{255, 0, 0, 0}, {255, 0, 0, 0, 255}},
      {{255, 255, 255, 255}, {255, 0, 0, 0, 0}},     {{0, 1, 2, 3}, {0, 170, 85, 0, 252}},
      {{255, 254, 1, 100}, {255, 0, 253, 154, 1}},
  };
  for (const auto &e : examples) {
    EXPECT_TRUE(Same(RgbToCmyk8(e.pixel), e.record)) << e.pixel << " gave " << RgbToCmyk8(e.pixel);
    EXPECT_TRUE(Same(CmykToRgb8(e.record), e.pixel))
        << e.record << " gave " << CmykToRgb8(e.record);
  }
}

// Every colour, with alpha varying too: the forward conversion equals the
// reference and the backward conversion gives the pixel back.
TEST(ColourModel8, EveryColourMatchesReferenceAndRoundTrips) {
  uint64_t wrongRecords = 0, wrongRoundTrips = 0;
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    const Pixel8 p{static_cast<uint8_t>(rgb * 7u), static_cast<uint8_t>(rgb >> 16),
                   static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
    const Cmyk8 c = RgbToCmyk8(p);
    wrongRecords += !Same(c, reference::RgbToCmyk8(p));
    wrongRoundTrips += !Same(CmykToRgb8(c), p);
  }
  EXPECT_EQ(wrongRecords, 0u);
  EXPECT_EQ(wrongRoundTrips, 0u);
}

// Each output channel depends on one ink and the key only: all pairs.
TEST(ColourModel8, BackwardMatchesReferenceForEveryInkAndKey) {
  uint64_t wrong = 0;
  for (int32_t ink = 0; ink < 256; ++ink) {
    for (int32_t key = 0; key < 256; ++key) {
      const Cmyk8 c{9, static_cast<uint8_t>(ink), static_cast<uint8_t>(255 - ink),
                    static_cast<uint8_t>(ink / 2), static_cast<uint8_t>(key)};
      wrong += !Same(CmykToRgb8(c), reference::CmykToRgb8(c));
    }
  }
  EXPECT_EQ(wrong, 0u);
}

struct Example16 {
  Pixel16 pixel;
  Cmyk16 record;
};

TEST(ColourModel16, WorkedExamples) {
  const Example16 examples[] = {
      {{32768, 12345, 23456, 345}, {32768, 15522, 0, 32286, 9312}},
      {{100, 32767, 1, 16384}, {100, 0, 32766, 16383, 1}},
      {{32768, 1000, 500, 0}, {32768, 0, 16384, 32768, 31768}},
      {{32768, 0, 0, 0}, {32768, 0, 0, 0, 32768}},
  };
  for (const auto &e : examples) {
    EXPECT_TRUE(Same(RgbToCmyk16(e.pixel), e.record))
        << e.pixel << " gave " << RgbToCmyk16(e.pixel);
    EXPECT_TRUE(Same(CmykToRgb16(RgbToCmyk16(e.pixel)), e.pixel)) << e.pixel;
  }
}

// Channels above 32768 count as full scale: no overflow, inks stay in range.
TEST(ColourModel16, ChannelsAboveFullScaleCountAsFullScale) {
  const Pixel16 cases[][2] = {
      {{32768, 65535, 65535, 65535}, {32768, 32768, 32768, 32768}},
      {{1, 40000, 0, 100}, {1, 32768, 0, 100}},
      {{65535, 32769, 12345, 65535}, {65535, 32768, 12345, 32768}},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(Same(RgbToCmyk16(c[0]), RgbToCmyk16(c[1]))) << c[0];
  }
  const Cmyk16 oversized{7, 65535, 40000, 0, 65535};
  EXPECT_TRUE(Same(CmykToRgb16(oversized), Pixel16{7, 0, 0, 0}));
  const Cmyk16 oversizedInks{7, 65535, 40000, 0, 0};
  EXPECT_TRUE(Same(CmykToRgb16(oversizedInks), Pixel16{7, 0, 0, 32768}));
}

// The colour inks divide by the largest channel m; where (m - channel) * 32768
// is a multiple of m the quotient is an integer, where a quotient rounded
// even slightly low would truncate to one less. Every m with all such
// channels, and their neighbours.
TEST(ColourModel16, ExactQuotientsForEveryLargestChannel) {
  uint64_t wrong = 0, wrongRoundTrips = 0;
  for (int32_t m = 1; m <= 32768; ++m) {
    int32_t step = m;
    while (step % 2 == 0 && step > 1)
      step /= 2; // m's odd part
    for (int32_t ch = m; ch >= 0; ch -= step) {
      for (int32_t near : {ch, ch - 1, ch + 1}) {
        if (near < 0 || near > m)
          continue;
        const Pixel16 p{3, static_cast<uint16_t>(m), static_cast<uint16_t>(near), 0};
        const Cmyk16 c = RgbToCmyk16(p);
        wrong += !Same(c, reference::RgbToCmyk16(p));
        wrongRoundTrips += !Same(CmykToRgb16(c), p);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wrongRoundTrips, 0u);
}

TEST(ColourModel16, RandomPixelsMatchReferenceAndRoundTrip) {
  Random rnd(16);
  uint64_t wrong = 0, wrongRoundTrips = 0, wrongBackward = 0;
  for (int i = 0; i < 4'000'000; ++i) {
    const auto channel = [&rnd] { return static_cast<uint16_t>(rnd.Below(32769)); };
    const Pixel16 p{static_cast<uint16_t>(rnd.Next()), channel(), channel(), channel()};
    const Cmyk16 c = RgbToCmyk16(p);
    wrong += !Same(c, reference::RgbToCmyk16(p));
    wrongRoundTrips += !Same(CmykToRgb16(c), p);
    const Cmyk16 any{p.alpha, static_cast<uint16_t>(rnd.Next()), channel(), channel(), channel()};
    wrongBackward += !Same(CmykToRgb16(any), reference::CmykToRgb16(any));
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wrongRoundTrips, 0u);
  EXPECT_EQ(wrongBackward, 0u);
}

// The single-division form against the reference where its rounding is most
// at risk: for every largest channel m, the numerators nearest to each of 24
// integer quotients k (m - channel = ceil or floor of k * m / 32768, and one
// beyond), whose exact quotients lie just above or below k; then at random.
TEST(ColourModel16, SingleDivisionInksEqualTheReferenceNextToEveryInteger) {
  Random rnd(161);
  uint64_t wrong = 0;
  const auto check = [&](uint16_t alpha, uint16_t r, uint16_t g, uint16_t b) {
    const lanes::I4 v = lanes::RgbToCmyk16Single(lanes::I4{alpha, r, g, b});
    const Cmyk16 c{alpha, static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                   static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[0])};
    wrong += !Same(c, reference::RgbToCmyk16(Pixel16{alpha, r, g, b}));
  };
  for (int32_t m = 1; m <= 32768; ++m) {
    for (int i = 0; i < 24; ++i) {
      const int64_t k = rnd.Below(32769);
      const int64_t low = k * m / 32768;
      for (int64_t num = low - 1; num <= low + 2; ++num) {
        if (num < 0 || num > m) continue;
        const auto other = static_cast<uint16_t>(rnd.Below(static_cast<uint32_t>(m) + 1));
        check(7, static_cast<uint16_t>(m), static_cast<uint16_t>(m - num), other);
        check(7, other, static_cast<uint16_t>(m - num), static_cast<uint16_t>(m));
      }
    }
  }
  for (int i = 0; i < 1'000'000; ++i) {
    const auto channel = [&rnd] { return static_cast<uint16_t>(rnd.Below(32769)); };
    check(static_cast<uint16_t>(rnd.Next()), channel(), channel(), channel());
  }
  EXPECT_EQ(wrong, 0u);
}

struct ExampleFloat {
  PixelFloat pixel;
  CmykFloat record;
  PixelFloat back;
};

TEST(ColourModelFloat, WorkedExamplesBitExact) {
  const ExampleFloat examples[] = {
      {{1, 0.8f, 0.4f, 0.2f}, {1, 0, 0.5f, 0.75f, 0.19999999f}, {1, 0.8f, 0.4f, 0.2f}},
      {{1, 0.27f, 0.04f, 0.11f},
       {1, -1.1037898e-07f, 0.8518518f, 0.59259254f, 0.73f},
       {1, 0.27f, 0.040000007f, 0.11000001f}},
      {{1, -0.5f, 0, 0}, {1, 0.5f, 0, 0, 1}, {1, 0, 0, 0}},
      {{0.5f, 2, 2, 2}, {0.5f, 0, 0, 0, -1}, {0.5f, 2, 2, 2}},
      {{1, 1e-09f, 1e-09f, 1e-09f}, {1, -1e-09f, -1e-09f, -1e-09f, 1}, {1, 0, 0, 0}},
  };
  for (const auto &e : examples) {
    const CmykFloat c = RgbToCmykFloat(e.pixel);
    EXPECT_TRUE(Same(c, e.record)) << e.pixel << " gave " << c;
    EXPECT_TRUE(Same(CmykToRgbFloat(c), e.back)) << c << " gave " << CmykToRgbFloat(c);
  }
}

TEST(ColourModelFloat, DoublePrecisionStepsDecideTheLastBit) {
  // Single-precision steps would give 0.18000007.
  EXPECT_TRUE(testing::SameFloat(RgbToCmykFloat({1, 0.41f, 0.19f, 0.5f}).cyan, 0.18f));
  struct Case {
    CmykFloat record;
    PixelFloat pixel;
  };
  const Case cases[] = {
      // Single-precision steps would give 0.228 and 0.159.
      {{1, 0.24f, 0.47f, 0.12f, 0.7f}, {1, 0.22800002f, 0.15900001f, 0.264f}},
      // Out-of-range inks are used as they are.
      {{1, -0.5f, 0.5f, 1.5f, 0.5f}, {1, 0.75f, 0.25f, -0.25f}},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(Same(CmykToRgbFloat(c.record), c.pixel))
        << c.record << " gave " << CmykToRgbFloat(c.record);
  }
}

// Key selection order: a not-a-number in red or green is passed over, one in
// blue becomes the key and makes every ink not-a-number.
TEST(ColourModelFloat, NotANumberFollowsTheComparisonOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CmykFloat redNan = RgbToCmykFloat({1, nan, 0.5f, 0.25f});
  EXPECT_TRUE(std::isnan(redNan.cyan));
  EXPECT_EQ(redNan.key, 0.5f);
  EXPECT_EQ(redNan.magenta, 0.0f);
  const CmykFloat greenNan = RgbToCmykFloat({1, 0.5f, nan, 0.25f});
  EXPECT_TRUE(std::isnan(greenNan.magenta));
  EXPECT_EQ(greenNan.key, 0.5f);
  const CmykFloat blueNan = RgbToCmykFloat({1, 0.5f, 0.75f, nan});
  EXPECT_TRUE(std::isnan(blueNan.key) && std::isnan(blueNan.cyan) && std::isnan(blueNan.magenta) &&
              std::isnan(blueNan.yellow));
}

// Any bit patterns (infinities, not-a-numbers, subnormals, huge values) and
// ordinary values: the key chosen among single-precision complements and the
// paired divisions give the same bits as the stated steps.
TEST(ColourModelFloat, RandomPixelsMatchReference) {
  Random rnd(32);
  uint64_t wrong = 0, wrongBackward = 0;
  for (int i = 0; i < 4'000'000; ++i) {
    const PixelFloat p{rnd.Channel(), rnd.Channel(), rnd.Channel(), rnd.Channel()};
    wrong += !Same(RgbToCmykFloat(p), reference::RgbToCmykFloat(p));
    const CmykFloat c{p.alpha, rnd.Channel(), rnd.Channel(), rnd.Channel(), rnd.Channel()};
    wrongBackward += !Same(CmykToRgbFloat(c), reference::CmykToRgbFloat(c));
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wrongBackward, 0u);
}

} // namespace
} // namespace pelvor
