// Values outside the declared ranges, through whole frames: 16-bit channels
// above 32768, not-a-number and infinite floats, levels and modes that no
// slider or popup gives, and host times and downsample ratios at their
// limits. Every frame renders; each pixel equals the depth's pixel function,
// Levels keeps alpha (and 16-bit colour within 0..32768), and Threshold
// writes the input pixel or transparent black.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host_kept.h"
#include "params/param_ids.h"
#include "plugin_test_support.h"
#include "render/pixel_ops.h"
#include "tests/plugin/direct_pixel.h"

namespace pelvor::robust {
namespace {

using test::Direct;

using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;
using test::ModuleEntry;
using test::SetUpInstance;

// Infinity and a quiet NaN for the float pixels; later checks compare pixels byte for byte because
// NaN never equals itself.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Input pixels of each depth, the extremes among them.
std::vector<Pixel8> Pixels8() {
  return {{0, 0, 0, 0},      {255, 255, 255, 255}, {255, 0, 0, 0},
          {128, 255, 0, 37}, {0, 1, 254, 128},     {77, 200, 100, 50}};
}
std::vector<Pixel16> Pixels16() {
  // Channels above 32768 and up to 65535 lie outside the 16-bit range, so they test whether Levels
  // still keeps colour at or below 32768.
  return {{65535, 65535, 65535, 65535}, {32769, 32769, 32769, 32769}, {32768, 0, 32768, 65535},
          {0, 65535, 0, 32769},         {40000, 12345, 50000, 1},     {0, 0, 0, 0}};
}
std::vector<PixelFloat> PixelsFloat() {
  // The smallest positive subnormal float is used beside NaN, the infinities, negative zero and
  // magnitudes like 1e30.
  const float denormal = std::numeric_limits<float>::denorm_min();
  return {
      {kNan, kNan, kNan, kNan},    {1.0f, kNan, 0.5f, 0.25f},    {1.0f, 0.5f, kNan, 0.0f},
      {1.0f, 0.2f, 0.3f, kNan},    {kInf, kInf, kInf, kInf},     {-kInf, -kInf, -kInf, -kInf},
      {1.0f, kInf, 0.0f, -kInf},   {-0.0f, -0.0f, -0.0f, -0.0f}, {denormal, denormal, 1.0f, 0.0f},
      {1.0f, 1e30f, -1e30f, 0.5f}, {0.5f, 1.5f, -0.5f, 0.75f},   {1.0f, 1.0f, 1.0f, 1.0f}};
}

// The world's pixels from a list, row after row, repeated.
template <typename P>
void Fill(World &w, const std::vector<P> &pixels) {
  // The index runs across rows and wraps with the modulo, so the 12 pixels of a 4 x 3 world take
  // the six 8-bit or 16-bit entries twice and the twelve float entries once.
  std::size_t i = 0;
  for (int32_t y = 0; y < w.view().height; ++y) {
    for (int32_t x = 0; x < w.view().width; ++x) w.write(x, y, pixels[i++ % pixels.size()]);
  }
}


// Byte equality rather than ==, so a NaN matches a NaN with the same bits and -0.0 stays distinct
// from 0.0.
template <typename P>
bool SameBits(const P &a, const P &b) {
  return std::memcmp(&a, &b, sizeof(P)) == 0;
}

template <typename P>
void ExpectPixels(const World &in, const World &out, const PreRenderData &r) {
  // A value-initialised pixel with every channel zero, which is the transparent black Threshold
  // may write.
  const P zero{};
  for (int32_t y = 0; y < in.view().height; ++y) {
    for (int32_t x = 0; x < in.view().width; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const P src = in.read<P>(x, y);
      const P got = out.read<P>(x, y);
      // Every pixel must match, bit for bit, what Direct gives for the same record and source
      // pixel.
      EXPECT_TRUE(SameBits(got, Direct(r, src)));
      // Only the Levels mode value takes this branch; every other mode, including 0, INT_MIN and
      // INT_MAX, is held to the Threshold rule below.
      if (r.mode == LevelsModeLevels) {
        // Alpha is compared by bytes so that a NaN alpha counts as kept.
        EXPECT_EQ(std::memcmp(&got.alpha, &src.alpha, sizeof src.alpha), 0);
        if constexpr (std::is_same_v<P, Pixel16>) {
          EXPECT_LE(got.red, 32768);
          EXPECT_LE(got.green, 32768);
          EXPECT_LE(got.blue, 32768);
        }
      } else {
        EXPECT_TRUE(SameBits(got, src) || SameBits(got, zero));
      }
    }
  }
}

// ------------------------------------------------------------------ levels and modes

struct LevelPair {
  const char *label;
  int32_t black, white;
};

// The pairs lie just outside 0..255, at the int limits, reversed, or equal, so no slider could
// give them.
const LevelPair kPairs[] = {
    {"Defaults", 0, 255},
    {"IntMinToIntMax", INT_MIN, INT_MAX},
    {"IntMaxToIntMin", INT_MAX, INT_MIN},
    {"MinusOneTo256", -1, 256},
    {"TwoFiftySixToMinusOne", 256, -1},
    {"MinusOneToIntMax", -1, INT_MAX},
    {"IntMinTo256", INT_MIN, 256},
    {"IntMinBoth", INT_MIN, INT_MIN},
    {"IntMaxBoth", INT_MAX, INT_MAX},
    {"MinusOneBoth", -1, -1},
    {"TwoFiftySixBoth", 256, 256},
};

struct ModeValue {
  const char *label;
  int32_t mode;
};

// Mode values 0, INT_MIN and INT_MAX are ones no popup gives.
const ModeValue kModes[] = {{"Levels", 1},
                            {"Threshold", 2},
                            {"ModeZero", 0},
                            {"ModeIntMin", INT_MIN},
                            {"ModeIntMax", INT_MAX}};

// Combine crosses 11 pairs, 5 modes and these 3 depths into 165 cases.
const PixelDepth kDepths[] = {PixelDepth::Eight, PixelDepth::Sixteen, PixelDepth::Float};

using ValuesCase = std::tuple<LevelPair, ModeValue, PixelDepth>;

// Each ink gets the pair its own way: cyan as given, magenta swapped, yellow
// both black, key both white.
PreRenderData Record(const LevelPair &p, int32_t mode) {
  // downsampleX is set to 1.0 because the byte comparison after the frame expects the stored
  // record to carry that ratio. For IntMinToIntMax, cyan runs INT_MIN..INT_MAX, magenta
  // INT_MAX..INT_MIN, yellow is INT_MIN twice and key INT_MAX twice.
  PreRenderData r{};
  r.downsampleX = 1.0;
  r.mode = mode;
  r.cyanBlack = p.black, r.cyanWhite = p.white;
  r.magentaBlack = p.white, r.magentaWhite = p.black;
  r.yellowBlack = p.black, r.yellowWhite = p.black;
  r.keyBlack = p.white, r.keyWhite = p.white;
  return r;
}

class OutOfRangeValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(OutOfRangeValues, FrameEqualsThePixelFunctionWithoutClampingTheLevels) {
  const auto &[pair, mode, depth] = GetParam();
  const PreRenderData r = Record(pair, mode.mode);
  Host host(ModuleEntry());
  SetUpInstance(host);
  // This order must follow the parameter ids counting up from ParamMode, since the loop sets id
  // ParamMode + i to values[i].
  const int32_t values[] = {r.mode,         r.cyanBlack,    r.cyanWhite,
                            r.magentaBlack, r.magentaWhite, r.yellowBlack,
                            r.yellowWhite,  r.keyBlack,     r.keyWhite};
  // ASSERT stops at the first value the host refuses, before any frame is rendered.
  for (int32_t i = 0; i < 9; ++i) ASSERT_TRUE(host.params().setValue(ParamMode + i, values[i]));
  World in(depth, 4, 3), out(depth, 4, 3);
  switch (depth) {
    case PixelDepth::Eight: Fill(in, Pixels8()); break;
    case PixelDepth::Sixteen: Fill(in, Pixels16()); break;
    case PixelDepth::Float: Fill(in, PixelsFloat()); break;
  }
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  // The record holds the values as the host gave them.
  const auto &bytes = host.lastFrame().preRenderBytes;
  // The size is checked before the memcpy, so it never reads past the stored bytes.
  ASSERT_EQ(bytes.size(), sizeof(PreRenderData));
  PreRenderData stored{};
  std::memcpy(&stored, bytes.data(), sizeof stored);
  // The record must equal the one built here byte for byte, which shows no level was clamped or
  // reordered before rendering.
  EXPECT_EQ(std::memcmp(&stored, &r, sizeof r), 0);
  switch (depth) {
    case PixelDepth::Eight: ExpectPixels<Pixel8>(in, out, r); break;
    case PixelDepth::Sixteen: ExpectPixels<Pixel16>(in, out, r); break;
    case PixelDepth::Float: ExpectPixels<PixelFloat>(in, out, r); break;
  }
  // Setdown comes before shutdown, and only then are the leftovers compared with what the host
  // keeps itself.
  host.sequenceSetdown();
  host.shutdown();
  EXPECT_EQ(CompareLeftovers(host.leaks(), HostKept{}), "");
}

// Names join the pair label, the mode label and a depth suffix taken from the depth's enum value,
// for example "MinusOneTo256ThresholdFloat".
std::string ValuesName(const ::testing::TestParamInfo<ValuesCase> &info) {
  const char *depth[] = {"8", "16", "Float"};
  return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).label +
         depth[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Table, OutOfRangeValues,
                         ::testing::Combine(::testing::ValuesIn(kPairs),
                                            ::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kDepths)),
                         ValuesName);

// ------------------------------------------------------------------ host times and ratios

struct HostValuesCase {
  const char *label;
  int32_t time, timeStep;
  uint32_t timeScale;
  int32_t numerator;
  uint32_t denominator;
  friend void PrintTo(const HostValuesCase &c, std::ostream *os) { *os << c.label; }
};

class HostValues : public ::testing::TestWithParam<HostValuesCase> {};

// Times are passed through; the ratio is numerator / denominator in double,
// infinite or not a number for a zero denominator, and the frame renders.
TEST_P(HostValues, PassedThroughAndTheFrameRenders) {
  const HostValuesCase &c = GetParam();
  Host host(ModuleEntry());
  SetUpInstance(host);
  // Times and the downsample ratio are set before the frame so the pre-render record and the
  // parameter checkouts see them.
  host.setTime(c.time, c.timeStep, c.timeScale);
  host.setDownsample(c.numerator, c.denominator);
  World in(PixelDepth::Eight, 2, 2), out(PixelDepth::Eight, 2, 2);
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  PreRenderData stored{};
  ASSERT_EQ(host.lastFrame().preRenderBytes.size(), sizeof stored);
  std::memcpy(&stored, host.lastFrame().preRenderBytes.data(), sizeof stored);
  // The expected ratio is worked out in double. 1/0 gives +infinity, -1/0 gives -infinity, 0/0
  // gives NaN, and INT_MIN/UINT_MAX is about -0.5.
  const double want = static_cast<double>(c.numerator) / static_cast<double>(c.denominator);
  // NaN is checked with isnan because EXPECT_EQ would never accept it.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(stored.downsampleX));
  } else {
    EXPECT_EQ(stored.downsampleX, want);
  }
  // In every checkoutParam entry, the arguments after the first comma must be the time, time step
  // and time scale in decimal, for example "0,1,30".
  for (const auto &e : host.ledger().matching("checkoutParam")) {
    EXPECT_EQ(e.args.substr(e.args.find(',') + 1), std::to_string(c.time) + "," +
                                                       std::to_string(c.timeStep) + "," +
                                                       std::to_string(c.timeScale));
  }
  host.sequenceSetdown();
  host.shutdown();
  EXPECT_EQ(CompareLeftovers(host.leaks(), HostKept{}), "");
}

// The denominator cases give infinite or NaN ratios, and the last two cases put every time field
// at its int or unsigned limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostValues,
    ::testing::Values(HostValuesCase{"ZeroDenominator", 0, 1, 30, 1, 0},
                      HostValuesCase{"ZeroOverZero", 0, 1, 30, 0, 0},
                      HostValuesCase{"NegativeOverZero", 0, 1, 30, -1, 0},
                      HostValuesCase{"IntMinOverMaxDenominator", 0, 1, 30, INT_MIN, UINT_MAX},
                      HostValuesCase{"TimesAtIntMin", INT_MIN, INT_MIN, 0, 1, 1},
                      HostValuesCase{"TimesAtIntMax", INT_MAX, INT_MAX, UINT_MAX, 1, 1}),
    test::ByLabel());

}  // namespace
}  // namespace pelvor::robust
