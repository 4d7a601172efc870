// Worlds a host should not hand over: pixel formats the effect does not
// render, and row bytes, widths, heights and extent hints at the limits of
// their 32-bit fields. The worlds are made tiny and their views edited, so no
// test allocates what the fields claim. A refused frame writes no pixel.
#include <climits>
#include <cstring>
#include <vector>

#include "host_kept.h"
#include "plugin_test_support.h"

namespace pelvor::robust {
namespace {

using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;
using test::ByLabel;
using test::ModuleEntry;
using test::SetUpInstance;

// Fills every byte the buffer holds with a pattern.
void Pattern(World &world, unsigned char seed) {
  for (std::size_t i = 0; i < world.byteSize(); ++i) {
    world.bytes()[i] = static_cast<unsigned char>(seed + i * 29u);
  }
}

// Renders one frame; expects the result, no pixel written on a refusal and
// nothing left behind.
void ExpectFrame(Host &host, World &in, World &out, PfErr expected) {
  Pattern(in, 3);
  Pattern(out, 101);
  const std::vector<unsigned char> before(out.bytes(), out.bytes() + out.byteSize());
  EXPECT_EQ(host.renderFrame(in, out), expected);
  if (expected != ErrNone) {
    EXPECT_EQ(std::memcmp(out.bytes(), before.data(), before.size()), 0) << "pixels written";
  }
  host.sequenceSetdown();
  host.shutdown();
  EXPECT_EQ(CompareLeftovers(host.leaks(), HostKept{}), "");
}

// ------------------------------------------------------------------ formats

struct FormatCase {
  const char *label;
  PixelFormat input;   // the input world's format
  PixelFormat output;  // the output world's format (never asked)
  PfErr expected;
  friend void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.label; }
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Only the input world's format picks the depth; any code but the three ends
// the frame with 516 and no iteration.
TEST_P(Formats, OnlyTheThreeInputFormatsRender) {
  const FormatCase &c = GetParam();
  Host host(ModuleEntry());
  SetUpInstance(host);
  World in(PixelDepth::Eight, 3, 2), out(PixelDepth::Eight, 3, 2);
  in.view().format = c.input;
  out.view().format = c.output;
  ExpectFrame(host, in, out, c.expected);
  EXPECT_EQ(host.ledger().count("iterate"), c.expected == ErrNone ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Formats,
    ::testing::Values(
        FormatCase{"Badf", PixelFormatBad, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"Zero", 0, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"AllOnes", -1, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"IntMin", INT_MIN, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"ArgbBytesReversed", 0x61726762, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"Ae16BytesReversed", 0x61653136, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"ArgbPlusOne", PixelFormatArgb + 1, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"Ae32MinusOne", PixelFormatAe32 - 1, PixelFormatArgb, ErrBadCallbackParam},
        FormatCase{"OutputFormatUnknown", PixelFormatArgb, 0x12345678, ErrNone},
        FormatCase{"OutputFormatBadf", PixelFormatArgb, PixelFormatBad, ErrNone}),
    ByLabel());

// ------------------------------------------------------------------ geometry

struct Fields {
  int32_t width, height, rowBytes;
};

struct GeometryCase {
  const char *label;
  PixelDepth depth;
  Fields in, out;  // the views' fields
  LRect extent;    // the output's extent hint
  PfErr expected;
  friend void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.label; }
};

// A world of 2 x 2 pixels whose buffer rows are the declared row bytes when
// those are small and positive, with the view then set to the fields.
World Made(PixelDepth depth, const Fields &f) {
  const bool backed = f.rowBytes > 0 && f.rowBytes <= 64;
  World w(depth, 2, 2, backed ? f.rowBytes : -1);
  w.view().width = f.width;
  w.view().height = f.height;
  w.view().rowBytes = f.rowBytes;
  return w;
}

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// The effect refuses empty or negative sizes, rows too short for the input's
// width and unequal heights with 255; geometry it lets through reaches the host's iteration,
// which refuses (516) what its buffers do not hold and clips the rest.
TEST_P(Geometry, LimitsOfTheWorldFields) {
  const GeometryCase &c = GetParam();
  Host host(ModuleEntry());
  SetUpInstance(host);
  World in = Made(c.depth, c.in);
  World out = Made(c.depth, c.out);
  out.view().extentHint = c.extent;
  ExpectFrame(host, in, out, c.expected);
  if (c.expected == ErrWorldGeometry) {
    EXPECT_EQ(host.ledger().count("iterate"), 0u);
  }
}

constexpr PixelDepth k8 = PixelDepth::Eight;
constexpr Fields kTwo8{2, 2, 8};
constexpr LRect kAll{0, 0, 2, 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(
        GeometryCase{"ZeroEverything", k8, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}, ErrWorldGeometry},
        GeometryCase{"OnePixel", k8, {1, 1, 4}, {1, 1, 4}, {0, 0, 1, 1}, ErrNone},
        GeometryCase{"InputWidthNegative", k8, {-1, 2, 8}, kTwo8, kAll, ErrWorldGeometry},
        GeometryCase{"InputWidthIntMin", k8, {INT_MIN, 2, 8}, kTwo8, kAll, ErrWorldGeometry},
        GeometryCase{"InputWidthZero", k8, {0, 2, 8}, kTwo8, kAll, ErrWorldGeometry},
        GeometryCase{"OutputWidthZero", k8, kTwo8, {0, 2, 8}, kAll, ErrWorldGeometry},
        GeometryCase{"OutputWidthIntMin", k8, kTwo8, {INT_MIN, 2, 8}, kAll, ErrWorldGeometry},
        GeometryCase{"OutputNarrowerThanInput", k8, kTwo8, {1, 2, 8}, kAll, ErrNone},
        GeometryCase{"InputWidthIntMax", k8, {INT_MAX, 2, 8}, kTwo8, kAll, ErrWorldGeometry},
        GeometryCase{"HeightsNegative", k8, {2, -1, 8}, {2, -1, 8}, kAll, ErrWorldGeometry},
        GeometryCase{"HeightsZero", k8, {2, 0, 8}, {2, 0, 8}, kAll, ErrWorldGeometry},
        GeometryCase{"HeightsDiffer", k8, kTwo8, {2, 1, 8}, kAll, ErrWorldGeometry},
        GeometryCase{
            "HeightsIntMinAndIntMax", k8, {2, INT_MIN, 8}, {2, INT_MAX, 8}, kAll, ErrWorldGeometry},
        GeometryCase{"HeightsIntMax",
                     k8,
                     {2, INT_MAX, 8},
                     {2, INT_MAX, 8},
                     {0, 0, 2, INT_MAX},
                     ErrBadCallbackParam},
        GeometryCase{"RowBytesZero", k8, {2, 2, 0}, kTwo8, kAll, ErrWorldGeometry},
        GeometryCase{"RowBytesOnePixelShort", k8, kTwo8, {2, 2, 4}, kAll, ErrWorldGeometry},
        // Row bytes are read as unsigned: a negative value is a long row,
        // which the host's iteration then refuses.
        GeometryCase{"InputRowBytesNegative", k8, {2, 2, -8}, kTwo8, kAll, ErrBadCallbackParam},
        GeometryCase{"InputRowBytesIntMin", k8, {2, 2, INT_MIN}, kTwo8, kAll, ErrBadCallbackParam},
        GeometryCase{"InputRowBytesIntMax", k8, {2, 2, INT_MAX}, kTwo8, kAll, ErrBadCallbackParam},
        GeometryCase{"OutputRowBytesIntMin", k8, kTwo8, {2, 2, INT_MIN}, kAll, ErrBadCallbackParam},
        GeometryCase{"RowBytesTimesHeightPast32Bits",
                     k8,
                     {2, 65536, 65536},
                     {2, 65536, 65536},
                     {0, 0, 2, 65536},
                     ErrBadCallbackParam},
        GeometryCase{"EverythingIntMax",
                     k8,
                     {INT_MAX, INT_MAX, INT_MAX},
                     {INT_MAX, INT_MAX, INT_MAX},
                     {0, 0, INT_MAX, INT_MAX},
                     ErrWorldGeometry},
        GeometryCase{"ExtentBeyondTheWorld", k8, kTwo8, kTwo8, {-5, -5, 100, 100}, ErrNone},
        GeometryCase{"ExtentInverted", k8, kTwo8, kTwo8, {2, 2, 0, 0}, ErrNone},
        GeometryCase{
            "ExtentAtIntLimits", k8, kTwo8, kTwo8, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, ErrNone},
        GeometryCase{"UnalignedRows", k8, {2, 2, 9}, {2, 2, 11}, kAll, ErrNone},
        GeometryCase{"Exact16", PixelDepth::Sixteen, {2, 2, 16}, {2, 2, 16}, kAll, ErrNone},
        GeometryCase{
            "Short16", PixelDepth::Sixteen, {2, 2, 15}, {2, 2, 16}, kAll, ErrWorldGeometry},
        GeometryCase{"ExactFloat", PixelDepth::Float, {2, 2, 32}, {2, 2, 32}, kAll, ErrNone},
        GeometryCase{
            "ShortFloat", PixelDepth::Float, {2, 2, 32}, {2, 2, 31}, kAll, ErrWorldGeometry}),
    ByLabel());

}  // namespace
}  // namespace pelvor::robust
