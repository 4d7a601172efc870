// The float row kernel against the float pixel function, bit for bit
// (not-a-number payloads and the signs of zeros included): for a table of
// level sets in both modes, over every combination of edge values across
// the four channels, random values inside 0..1 and far outside it,
// and inks right at and around every level / 255, on every path the
// processor runs, in both channel orders, out of place and in place, in
// pieces of 1 to 41 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row_float.h"
#include "pixel_test_support.h"
#include "row_test_support.h"

namespace pelvor {
namespace {

using namespace rowtest;

constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();

const std::vector<LevelSet> Sets = LevelSets({
    {"extreme", Min32, Max32, Max32, Min32, -1, 256, 1000, 1000},
    // Window widths that single precision does not hold.
    {"beyond_single", -16777000, 217, 0, 16777217, -33554431, 2, -16777217, 16777217},
});

float Bits(uint32_t b) { return std::bit_cast<float>(b); }

// Runs the path over the row in pieces of 1, 2, ..., 41 pixels, so that
// blocks and the pixels after them meet at every offset.
void ProcessInPieces(RowPath path, const PreRenderData &d, ChannelOrder order, const float *in,
                     float *out, size_t count) {
  rowtest::ProcessInPieces(&rowfloat::Process, path, d, order, in, out, count);
}

// Compares every path in both orders, out of place and in place, in pieces,
// with ProcessPixelFloat on the given pixels; returns the number of
// mismatching pixels and reports the first few. Pixels past the row's end
// must stay untouched. Rows start one and three floats into their buffers,
// so that no row is aligned to more than its floats.
class Checker {
public:
  size_t Check(const PreRenderData &d, const std::vector<PixelFloat> &pixels,
               const std::string &what) {
    const size_t n = pixels.size();
    std::vector<PixelFloat> expected(n);
    PreRenderData record = d;
    for (size_t i = 0; i < n; ++i)
      ProcessPixelFloat(&record, 0, 0, &pixels[i], &expected[i]);
    size_t bad = 0;
    for (const ChannelOrder order : {ChannelOrder::Argb, ChannelOrder::Rgba}) {
      inBuffer_.resize(4 * n + InOffset);
      float *const in = inBuffer_.data() + InOffset;
      want_.resize(4 * (n + Guard));
      for (size_t i = 0; i < n; ++i) {
        Put(pixels[i], order, &in[4 * i]);
        Put(expected[i], order, &want_[4 * i]);
      }
      std::fill(want_.begin() + static_cast<std::ptrdiff_t>(4 * n), want_.end(), GuardValue());
      for (const RowPath path : Paths()) {
        for (const bool inPlace : {false, true}) {
          outBuffer_.assign(4 * (n + Guard) + OutOffset, GuardValue());
          float *const out = outBuffer_.data() + OutOffset;
          if (inPlace)
            std::copy(in, in + 4 * n, out);
          ProcessInPieces(path, d, order, inPlace ? out : in, out, n);
          bad += Compare(in, out, n,
                         what + " " + Name(path) + " " + Name(order) +
                             (inPlace ? " in place" : " out of place"));
        }
      }
    }
    return bad;
  }

private:
  static constexpr size_t Guard = 9; // pixels after the row
  static constexpr size_t InOffset = 1, OutOffset = 3;
  static float GuardValue() { return Bits(0x7FA5A5A5u); }

  size_t Compare(const float *in, const float *out, size_t n, const std::string &what) {
    if (std::memcmp(out, want_.data(), sizeof(float) * want_.size()) == 0)
      return 0;
    size_t bad = 0;
    for (size_t i = 0; i < n + Guard; ++i) {
      if (std::memcmp(&out[4 * i], &want_[4 * i], 4 * sizeof(float)) == 0)
        continue;
      if (++bad <= 3) {
        ADD_FAILURE() << what << ": pixel " << i << (i >= n ? " (past the row)" : "") << " in "
                      << (i < n ? Hex(&in[4 * i]) : std::string("-")) << " want "
                      << Hex(&want_[4 * i]) << " got " << Hex(&out[4 * i]);
      }
    }
    return bad;
  }

  static std::string Hex(const float *p) {
    char s[48];
    std::snprintf(s, sizeof s, "%08x %08x %08x %08x", std::bit_cast<uint32_t>(p[0]),
                  std::bit_cast<uint32_t>(p[1]), std::bit_cast<uint32_t>(p[2]),
                  std::bit_cast<uint32_t>(p[3]));
    return s;
  }

  std::vector<float> inBuffer_, want_, outBuffer_;
};

// Values at the edges of the arithmetic: zeros of both signs, the smallest
// and largest subnormals, the smallest normal, 2^-29 and its neighbour below
// (where the pixel function's Threshold test changes its method), values
// just below and above 0 and 1, infinities, quiet and signalling
// not-a-numbers with payloads and both signs, the largest finite values.
const std::vector<float> &EdgeValues() {
  static const std::vector<float> values = {
      0.0f,
      -0.0f,
      Bits(0x00000001u), // smallest subnormal
      Bits(0x007FFFFFu), // largest subnormal
      -Bits(0x00000001u),
      FLT_MIN,
      0x1p-29f,
      std::nextafter(0x1p-29f, 0.0f),
      0.5f,
      std::nextafter(1.0f, 0.0f),
      1.0f,
      std::nextafter(1.0f, 2.0f),
      2.0f,
      -1.0f,
      FLT_MAX,
      -FLT_MAX,
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      Bits(0x7FC00000u), // quiet not-a-number
      Bits(0x7FC12345u), // quiet, with a payload
      Bits(0xFFD5AAAAu), // quiet, negative, with a payload
      Bits(0x7F800001u), // signalling
      Bits(0xFFA5A5A5u), // signalling, negative, with a payload
  };
  return values;
}

// Every combination of edge values over the four channels.
std::vector<PixelFloat> EdgeCombinations() {
  const std::vector<float> &s = EdgeValues();
  std::vector<PixelFloat> pixels;
  for (const float a : s)
    for (const float r : s)
      for (const float g : s)
        for (const float b : s)
          pixels.push_back(PixelFloat{a, r, g, b});
  return pixels;
}

enum class Spread {
  Unit,     // uniform in 0..1 at 2^-24 steps, as from 24-bit sources
  UnitWide, // anywhere in 0..1, any exponent down to the subnormals
  Outside,  // uniform in -2..3
  Anything, // any bit pattern
  Mixed,    // each channel from any of the above or the edge values
};

float RandomChannel(testing::Random &r, Spread spread) {
  switch (spread) {
  case Spread::Unit:
    return static_cast<float>(r.Next() >> 40) * 0x1p-24f;
  case Spread::UnitWide: {
    const float v = Bits(static_cast<uint32_t>(r.Next()) & 0x3FFFFFFFu); // 0 .. 2
    return v > 1.0f ? v - 1.0f : v;
  }
  case Spread::Outside:
    return static_cast<float>(r.Next() >> 40) * 0x1p-24f * 5.0f - 2.0f;
  case Spread::Anything:
    return r.AnyFloat();
  case Spread::Mixed:
    break;
  }
  switch (r.Below(5)) {
  case 0:
    return EdgeValues()[r.Below(static_cast<uint32_t>(EdgeValues().size()))];
  case 1:
    return RandomChannel(r, Spread::Unit);
  case 2:
    return RandomChannel(r, Spread::UnitWide);
  case 3:
    return RandomChannel(r, Spread::Outside);
  default:
    return RandomChannel(r, Spread::Anything);
  }
}

std::vector<PixelFloat> RandomPixels(Spread spread, uint64_t seed, size_t count) {
  testing::Random r(seed);
  std::vector<PixelFloat> pixels(count);
  for (auto &p : pixels) {
    const float alpha = r.Below(2) == 0 ? 1.0f : r.AnyFloat();
    p = PixelFloat{alpha, RandomChannel(r, spread), RandomChannel(r, spread),
                   RandomChannel(r, spread)};
  }
  return pixels;
}

// Inks at and around every level / 255, where the Threshold bounds lie: grey
// pixels (key 1 - v, no colour ink), and one colour channel against the two
// others at m (key 1 - m, that channel's ink (m - v) / m), for v at the
// value that puts the ink nearest level / 255 and at a spread of steps of one
// unit in the last place either side, out past the pixel function's margins.
std::vector<PixelFloat> NearLevels() {
  static const int Steps[] = {0, 1, -1, 2, -2, 3, -3, 8, -8, 15, -15, 16, -16, 17, -17, 64, -64};
  const float mValues[] = {1.0f,  0.99f,    0.9f, 0.75f, 200.0f / 255.0f, 0.6f,
                           0.45f, 1.0f / 3, 0.3f, 0.1f,  37.0f / 255.0f,  0x1p-20f};
  const auto around = [](float v, int steps) {
    for (int i = 0; i < std::abs(steps); ++i)
      v = std::nextafter(v, steps > 0 ? 2.0f : -2.0f);
    return v;
  };
  std::vector<PixelFloat> pixels;
  for (int level = 0; level <= 255; ++level) {
    const double ink = level / 255.0;
    const float grey = static_cast<float>(1.0 - ink);
    for (const int s : Steps) {
      const float v = around(grey, s);
      pixels.push_back(PixelFloat{static_cast<float>(level) / 255.0f, v, v, v});
    }
    for (const float m : mValues) {
      const float v0 = static_cast<float>(static_cast<double>(m) * (1.0 - ink));
      for (const int s : Steps) {
        const float v = around(v0, s);
        pixels.push_back(PixelFloat{1.0f, v, m, m});
        pixels.push_back(PixelFloat{0.5f, m, v, m});
        pixels.push_back(PixelFloat{0.0f, m, m, v});
      }
    }
  }
  return pixels;
}

struct PixelFamily {
  const char *name;
  std::vector<PixelFloat> pixels;
};

const std::vector<PixelFamily> &Families() {
  static const std::vector<PixelFamily> families = {
      {"edge values", EdgeCombinations()},
      {"near levels", NearLevels()},
      {"unit", RandomPixels(Spread::Unit, 1, 20000)},
      {"unit wide", RandomPixels(Spread::UnitWide, 2, 20000)},
      {"outside", RandomPixels(Spread::Outside, 3, 20000)},
      {"anything", RandomPixels(Spread::Anything, 4, 20000)},
      {"mixed", RandomPixels(Spread::Mixed, 5, 50000)},
  };
  return families;
}

class RowFloat : public ::testing::TestWithParam<LevelSet> {};

TEST_P(RowFloat, MatchesThePixelFunctionBitForBit) {
  Checker checker;
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(GetParam(), mode);
    for (const PixelFamily &family : Families()) {
      const std::string what = std::string(mode == Levels ? "levels " : "threshold ") + family.name;
      EXPECT_EQ(checker.Check(d, family.pixels, what), 0u) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LevelSets, RowFloat, ::testing::ValuesIn(Sets),
                         [](const auto &param) { return std::string(param.param.name); });

// Any mode but Levels is Threshold; the dispatching entry gives the pixels
// of the paths; an empty row is fine.
TEST(ProcessRowFloat, OtherModesDispatchAndEmptyRows) {
  Checker checker;
  const std::vector<PixelFloat> pixels = RandomPixels(Spread::Mixed, 6, 4099);
  for (const LevelSet &set : Sets) {
    for (const int32_t mode : {0, 7, -1}) {
      EXPECT_EQ(checker.Check(Record(set, mode), pixels,
                              std::string(set.name) + " mode " + std::to_string(mode)),
                0u);
    }
  }
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(Sets[3], mode);
    std::vector<float> in(4 * pixels.size()), out(in.size()), want(in.size());
    for (size_t i = 0; i < pixels.size(); ++i)
      Put(pixels[i], ChannelOrder::Rgba, &in[4 * i]);
    ProcessRowFloat(d, ChannelOrder::Rgba, in.data(), out.data(), pixels.size());
    rowfloat::Process(RowPath::Plain, d, ChannelOrder::Rgba, in.data(), want.data(), pixels.size());
    EXPECT_EQ(std::memcmp(out.data(), want.data(), sizeof(float) * out.size()), 0)
        << "mode " << mode;
    float untouched[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    ProcessRowFloat(d, ChannelOrder::Argb, in.data(), untouched, 0);
    EXPECT_EQ(untouched[0], 1.0f);
    EXPECT_EQ(untouched[3], 4.0f);
  }
  EXPECT_TRUE(RowPathAvailable(RowPath::Plain));
}

} // namespace
} // namespace pelvor
