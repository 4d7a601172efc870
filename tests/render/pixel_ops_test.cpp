// The pixel functions as the host calls them: worked examples per depth and
// mode, Threshold's bit-for-bit copy, the zero-width window, and random
// pixels and levels against the straightforward reference.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "pixel_test_support.h"
#include "reference_pixels.h"
#include "render/pixel_ops.h"

namespace pelvor {
namespace {

using testing::AllInks;
using testing::Random;
using testing::Same;

// Short names for the two mode values, so that the case tables below stay readable; any other mode
// value is also exercised below as threshold.
constexpr int32_t Levels = LevelsModeLevels;
constexpr int32_t Threshold = LevelsModeThreshold;

// Default windows 0..255 on every ink, then one ink's levels changed.
PreRenderData With(int32_t mode, int32_t PreRenderData::*black, int32_t PreRenderData::*white,
                   int32_t b, int32_t w) {
  // Start from windows 0..255 on every ink, then overwrite one ink's pair through the member
  // pointers; e.g. Key(Threshold, 0, 100) gives keyBlack 0 and keyWhite 100, with every other ink
  // still 0..255.
  PreRenderData d = AllInks(mode, 0, 255);
  d.*black = b;
  d.*white = w;
  return d;
}
PreRenderData Key(int32_t mode, int32_t b, int32_t w) {
  return With(mode, &PreRenderData::keyBlack, &PreRenderData::keyWhite, b, w);
}

// One worked example: a label printed on failure, the levels, the input pixel and the exact pixel
// expected.
template <class Pixel> struct Case {
  const char *what;
  PreRenderData d;
  Pixel in, expected;
};

// The output starts as {1, 2, 3, 4} so that a channel the function fails to write shows up as a
// mismatch; 17 and -3 are arbitrary values for the two integer arguments, which the expected
// results never take into account.
Pixel8 Process(PreRenderData d, Pixel8 in) {
  Pixel8 out{1, 2, 3, 4};
  EXPECT_EQ(ProcessPixel8(&d, 17, -3, &in, &out), ErrNone);
  return out;
}
Pixel16 Process(PreRenderData d, Pixel16 in) {
  Pixel16 out{1, 2, 3, 4};
  EXPECT_EQ(ProcessPixel16(&d, 17, -3, &in, &out), ErrNone);
  return out;
}
PixelFloat Process(PreRenderData d, PixelFloat in) {
  PixelFloat out{1, 2, 3, 4};
  EXPECT_EQ(ProcessPixelFloat(&d, 17, -3, &in, &out), ErrNone);
  return out;
}

// Taking the array by reference keeps N, so each table is walked whole, and the overload of
// Process is picked from the pixel type.
template <class Pixel, size_t N> void ExpectCases(const Case<Pixel> (&cases)[N]) {
  for (const auto &c : cases) {
    const Pixel out = Process(c.d, c.in);
    EXPECT_TRUE(Same(out, c.expected)) << c.what << ": " << c.in << " gave " << out;
  }
}

TEST(ProcessPixel8, WorkedExamples) {
  PreRenderData mixed = AllInks(Levels, 0, 255);
  mixed.magentaBlack = 64;
  mixed.magentaWhite = 192;
  mixed.keyWhite = 128;
  // Threshold arithmetic: {200, 100, 50} has largest channel 200, so key 255 - 200 = 55, inside
  // 0..100 and kept unchanged; grey 155 gives key 100, exactly at white, still kept; grey 154
  // gives 101, one above, so the whole pixel, alpha included, becomes zero.
  const Case<Pixel8> cases[] = {
      {"levels M 64..192 K 0..128", mixed, {255, 200, 100, 50}, {255, 146, 74, 36}},
      {"levels all 10..250", AllInks(Levels, 10, 250), {128, 200, 100, 50}, {128, 208, 106, 51}},
      {"levels C 255..0",
       With(Levels, &PreRenderData::cyanBlack, &PreRenderData::cyanWhite, 255, 0),
       {255, 200, 100, 50},
       {255, 0, 100, 50}},
      {"threshold K 0..100, key 55",
       Key(Threshold, 0, 100),
       {255, 200, 100, 50},
       {255, 200, 100, 50}},
      {"threshold K 0..100, key 100",
       Key(Threshold, 0, 100),
       {255, 155, 155, 155},
       {255, 155, 155, 155}},
      {"threshold K 0..100, key 101", Key(Threshold, 0, 100), {255, 154, 154, 154}, {0, 0, 0, 0}},
      {"threshold K 0..100, key 225", Key(Threshold, 0, 100), {255, 10, 20, 30}, {0, 0, 0, 0}},
      {"mode 0 is threshold", Key(0, 0, 100), {255, 10, 20, 30}, {0, 0, 0, 0}},
      {"mode 7 is threshold", Key(7, 0, 100), {9, 200, 100, 50}, {9, 200, 100, 50}},
  };
  ExpectCases(cases);
}

TEST(ProcessPixel16, WorkedExamples) {
  // At 16 bits, level 128 bounds the key at 16448, so grey 16320 (key 16448) passes and 16319 (key
  // 16449) fails; the first pixel has largest channel 23456 and key 9312, which lies above level
  // 72's bound of about 9252 but below level 73's of about 9380.
  const Case<Pixel16> cases[] = {
      {"levels default",
       AllInks(Levels, 0, 255),
       {32768, 12345, 23456, 345},
       {32768, 12357, 23516, 369}},
      {"levels K 0..128",
       Key(Levels, 0, 128),
       {32768, 12345, 23456, 345},
       {32768, 7533, 14336, 225}},
      {"threshold K 0..128, key 16448",
       Key(Threshold, 0, 128),
       {32768, 16320, 16320, 16320},
       {32768, 16320, 16320, 16320}},
      {"threshold K 0..128, key 16449",
       Key(Threshold, 0, 128),
       {32768, 16319, 16319, 16319},
       {0, 0, 0, 0}},
      {"threshold K 0..72", Key(Threshold, 0, 72), {32768, 12345, 23456, 345}, {0, 0, 0, 0}},
      {"threshold K 0..73",
       Key(Threshold, 0, 73),
       {32768, 12345, 23456, 345},
       {32768, 12345, 23456, 345}},
      {"threshold keeps channels above 32768",
       AllInks(Threshold, 0, 255),
       {65535, 40000, 50000, 65535},
       {65535, 40000, 50000, 65535}},
      {"levels count channels above 32768 as 32768",
       AllInks(Levels, 0, 255),
       {65535, 40000, 65535, 32769},
       {65535, 32768, 32768, 32768}},
  };
  ExpectCases(cases);
}

TEST(ProcessPixelFloat, WorkedExamplesBitExact) {
  // The first pixel has largest channel 0.8 and key about 0.2, so a key black of 51 (0.2) rejects
  // it while 50 (about 0.196) keeps it; grey 0.5 has key 0.5, above 127/255 but below 128/255.
  const Case<PixelFloat> cases[] = {
      {"levels default, super-white", AllInks(Levels, 0, 255), {1, 2, 2, 2}, {1, 1, 1, 1}},
      {"levels default, tiny negative cyan",
       AllInks(Levels, 0, 255),
       {1, 0.27f, 0.04f, 0.11f},
       {1, 0.26999998f, 0.040000007f, 0.11000001f}},
      {"levels M 64..192",
       With(Levels, &PreRenderData::magentaBlack, &PreRenderData::magentaWhite, 64, 192),
       {1, 0.8f, 0.4f, 0.2f},
       {1, 0.8f, 0.40312502f, 0.2f}},
      {"threshold K 51..255", Key(Threshold, 51, 255), {1, 0.8f, 0.4f, 0.2f}, {0, 0, 0, 0}},
      {"threshold K 50..255",
       Key(Threshold, 50, 255),
       {1, 0.8f, 0.4f, 0.2f},
       {1, 0.8f, 0.4f, 0.2f}},
      {"threshold K 0..127", Key(Threshold, 0, 127), {1, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0}},
      {"threshold K 0..128", Key(Threshold, 0, 128), {1, 0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f, 0.5f}},
  };
  ExpectCases(cases);
}

// Cyan 200..100: no ink passes, so every pixel is rejected.
TEST(ProcessPixel8, InvertedWindowRejectsEveryColour) {
  PreRenderData d = With(Threshold, &PreRenderData::cyanBlack, &PreRenderData::cyanWhite, 200, 100);
  uint64_t kept = 0;
  // Stepping by 7 samples about one colour in seven across the whole 24-bit range, keeping the
  // loop short.
  for (uint32_t rgb = 0; rgb < (1u << 24); rgb += 7) {
    Pixel8 in{255, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
              static_cast<uint8_t>(rgb)},
        out;
    ProcessPixel8(&d, 0, 0, &in, &out);
    // The output is never initialised here, so matching all zeros means the function wrote every
    // channel.
    kept += !Same(out, Pixel8{0, 0, 0, 0});
  }
  EXPECT_EQ(kept, 0u);
}

// The default levels give every 8-bit colour back unchanged, whatever alpha.
TEST(ProcessPixel8, DefaultLevelsKeepEveryColour) {
  PreRenderData d = AllInks(Levels, 0, 255);
  uint64_t changed = 0;
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    // rgb * 13 varies alpha across the colours, so alpha is checked for passing through untouched
    // as well.
    const Pixel8 in{static_cast<uint8_t>(rgb * 13u), static_cast<uint8_t>(rgb >> 16),
                    static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
    Pixel8 out;
    ProcessPixel8(&d, 0, 0, &in, &out);
    changed += !Same(in, out);
  }
  EXPECT_EQ(changed, 0u);
}

// A kept pixel is the input's bytes: not-a-number payloads, negative zero
// and out-of-range values survive untouched.
TEST(ProcessPixelFloat, ThresholdKeepsInputBitForBit) {
  PreRenderData d = AllInks(Threshold, 0, 255);
  const uint32_t words[][4] = {
      {0x7FA00001u, 0x80000000u, 0x3F000000u, 0x3E800000u}, // payload alpha, -0 red
      {0xFFC12345u, 0x7FC00042u, 0x3F000000u, 0x3F000000u}, // payload red passes as NaN cyan
      {0x00000001u, 0x3F800000u, 0x3F800000u, 0x3F800000u}, // subnormal alpha, white
  };
  for (const auto &w : words) {
    PixelFloat in, out;
    // The words are copied in as raw bits, so no float conversion can touch the payloads before
    // the call.
    std::memcpy(&in, w, sizeof in);
    ProcessPixelFloat(&d, 0, 0, &in, &out);
    // Compared by bytes: == would fail on not-a-number and would treat -0 as equal to +0.
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << std::hex << w[0] << ' ' << w[1];
  }
}

// The host may iterate in place, with the same pixel as input and output.
TEST(ProcessPixelAllDepths, InPlace) {
  PreRenderData levels = Key(Levels, 0, 128), threshold = Key(Threshold, 0, 72);
  Pixel8 p8{255, 200, 100, 50};
  // Input and output alias the same pixel, so the result is checked against the reference run on a
  // fresh copy of the original values.
  ProcessPixel8(&levels, 0, 0, &p8, &p8);
  EXPECT_TRUE(Same(p8, reference::ProcessPixel8(levels, Pixel8{255, 200, 100, 50})));
  Pixel16 p16{32768, 12345, 23456, 345};
  ProcessPixel16(&threshold, 0, 0, &p16, &p16);
  // Key 9312 lies above level 72's bound, so in place the pixel is still rejected to all zeros.
  EXPECT_TRUE(Same(p16, Pixel16{0, 0, 0, 0}));
  PixelFloat pf{1, 0.8f, 0.4f, 0.2f};
  ProcessPixelFloat(&levels, 0, 0, &pf, &pf);
  EXPECT_TRUE(Same(pf, reference::ProcessPixelFloat(levels, PixelFloat{1, 0.8f, 0.4f, 0.2f})));
}

// Every ink exactly at a zero-width window: the new inks are 0, and no
// not-a-number reaches the float output.
TEST(ProcessPixelAllDepths, InkAtZeroWidthLevelGivesNoNotANumber) {
  for (int32_t level : {0, 255}) {
    // Black equal to white on every ink, at both ends of the slider range.
    PreRenderData d = AllInks(Levels, level, level);
    // White has key 0 and no ink; black has key full and no colour ink.
    for (float v : {0.0f, 1.0f}) {
      const PixelFloat out = Process(d, PixelFloat{0.5f, v, v, v});
      EXPECT_FALSE(std::isnan(out.red) || std::isnan(out.green) || std::isnan(out.blue)) << level;
      EXPECT_TRUE(Same(out, reference::ProcessPixelFloat(d, PixelFloat{0.5f, v, v, v})));
    }
  }
  // With windows 0..0, white pixels at each depth come back unchanged, alpha included.
  EXPECT_TRUE(
      Same(Process(AllInks(Levels, 0, 0), Pixel8{7, 255, 255, 255}), Pixel8{7, 255, 255, 255}));
  EXPECT_TRUE(Same(Process(AllInks(Levels, 0, 0), Pixel16{7, 32768, 32768, 32768}),
                   Pixel16{7, 32768, 32768, 32768}));
  EXPECT_TRUE(Same(Process(AllInks(Levels, 0, 0), PixelFloat{7, 1, 1, 1}), PixelFloat{7, 1, 1, 1}));
}

// Random levels (slider range, and any 32-bit values) and random pixels, in
// both modes, against the reference at every depth.
template <class Pixel, class MakePixel>
uint64_t CountDifferences(uint64_t seed, bool wide, MakePixel makePixel) {
  Random rnd(seed);
  uint64_t wrong = 0;
  // 4000 level sets with 250 pixels each, so one million comparisons per depth; each set picks its
  // mode at random, and wide asks for levels anywhere in 32 bits.
  for (int i = 0; i < 4000; ++i) {
    PreRenderData d = rnd.Levels(rnd.Below(2) ? Levels : Threshold, wide);
    for (int j = 0; j < 250; ++j) {
      const Pixel in = makePixel(rnd);
      // The lambda is called at once; if constexpr keeps only the reference overload for this
      // pixel type, so the other branches are never compiled against it.
      wrong += !Same(Process(d, in), [&] {
        if constexpr (std::is_same_v<Pixel, Pixel8>)
          return reference::ProcessPixel8(d, in);
        else if constexpr (std::is_same_v<Pixel, Pixel16>)
          return reference::ProcessPixel16(d, in);
        else
          return reference::ProcessPixelFloat(d, in);
      }());
    }
  }
  return wrong;
}

Pixel8 Random8(Random &r) {
  // One 32-bit draw split into four bytes, the lowest byte becoming alpha.
  const auto v = static_cast<uint32_t>(r.Next());
  return Pixel8{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}
Pixel16 Random16(Random &r) {
  // Mostly in range, now and then above 32768.
  const auto channel = [&r] {
    // When Below(16) gives non-zero the channel is drawn below 32769, otherwise from a full
    // Next(), which can exceed 32768 and tests the clamping to full scale.
    return static_cast<uint16_t>(r.Below(16) ? r.Below(32769) : r.Next());
  };
  return Pixel16{static_cast<uint16_t>(r.Next()), channel(), channel(), channel()};
}
PixelFloat RandomFloat(Random &r) {
  // Channel() may give any bit pattern, so non-finite and out-of-range values reach both the
  // function and the reference.
  return PixelFloat{r.Channel(), r.Channel(), r.Channel(), r.Channel()};
}

TEST(ProcessPixelAllDepths, RandomPixelsAndSliderLevelsMatchReference) {
  // A separate seed for each depth, and different seeds again in the wide test below, so the two
  // tests draw different pixels.
  EXPECT_EQ(CountDifferences<Pixel8>(81, false, Random8), 0u);
  EXPECT_EQ(CountDifferences<Pixel16>(161, false, Random16), 0u);
  EXPECT_EQ(CountDifferences<PixelFloat>(321, false, RandomFloat), 0u);
}

TEST(ProcessPixelAllDepths, RandomPixelsAndAnyLevelsMatchReference) {
  EXPECT_EQ(CountDifferences<Pixel8>(82, true, Random8), 0u);
  EXPECT_EQ(CountDifferences<Pixel16>(162, true, Random16), 0u);
  EXPECT_EQ(CountDifferences<PixelFloat>(322, true, RandomFloat), 0u);
}

} // namespace
} // namespace pelvor
