// Whole frames through EntryPointFunc: pre-render then render, compared with
// the pixel functions applied directly.
#include <algorithm>
#include <cstring>
#include <random>

#include "render/pixel_ops.h"
#include "tests/plugin/direct_pixel.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;

// Deterministic pixels of every kind the depth allows, written over the
// declared width and height.
void FillPattern(World &world, uint32_t seed) {
  // A fixed seed makes the pattern repeatable: worlds filled with the same seed get identical
  // pixels, which is how `before` below becomes a copy of `out`'s starting pixels.
  std::mt19937 rng(seed);
  const EffectWorld &v = world.view();
  // Only the pixels the buffer holds: a test world's rows may be short.
  const int32_t px = hostmodel::pixelSize(world.depth());
  // Columns are limited to what one row's bytes can hold. If a row has 396 bytes and a pixel takes
  // 4, only 99 of 100 declared columns are written, so a deliberately short test row is never
  // overrun.
  const int32_t width = std::min(v.width, v.rowBytes / px);
  for (int32_t y = 0; y < v.height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      switch (world.depth()) {
        case PixelDepth::Eight: {
          // One 32-bit draw is split into its four bytes, one per channel, so every 8-bit value
          // can appear in every channel.
          const auto r = static_cast<uint32_t>(rng());
          world.write(x, y, Pixel8{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)});
          break;
        }
        case PixelDepth::Sixteen: {
          // Channel values run from 0 to 32768 inclusive. The four calls inside the braced
          // initialiser are evaluated left to right, so the channel order, and with it the
          // pattern, is the same on every compiler.
          auto c = [&] { return static_cast<uint16_t>(rng() % 32769u); };
          world.write(x, y, Pixel16{c(), c(), c(), c()});
          break;
        }
        case PixelDepth::Float: {
          // The range reaches past 0 and 1 on both sides, so float pixels include out-of-range
          // values. The braced initialiser again fixes the order of the four draws.
          std::uniform_real_distribution<float> d(-0.25f, 1.25f);
          world.write(x, y, PixelFloat{d(rng), d(rng), d(rng), d(rng)});
          break;
        }
      }
    }
  }
}

PreRenderData Levels(int32_t mode) {
  PreRenderData r{};
  r.downsampleX = 1.0;
  r.mode = mode;
  r.cyanBlack = 10, r.cyanWhite = 240;
  r.magentaBlack = 64, r.magentaWhite = 192;
  r.yellowBlack = 0, r.yellowWhite = 255;
  r.keyBlack = 30, r.keyWhite = 128;
  return r;
}

void SetParams(Host &host, const PreRenderData &r) {
  // The values are listed in parameter-table order: index 1 is the mode, 2 and 3 are cyan black
  // and white, and so on up to key white at 9.
  const int32_t values[] = {r.mode, r.cyanBlack, r.cyanWhite, r.magentaBlack, r.magentaWhite,
                            r.yellowBlack, r.yellowWhite, r.keyBlack, r.keyWhite};
  for (int32_t i = 0; i < 9; ++i) host.params().setValue(i + 1, values[i]);
}

// The expected output pixel at (x, y): the pixel function applied directly.

template <typename P>
void ExpectFrameMatches(const World &in, const World &out, const World &untouched,
                        const PreRenderData &r) {
  // The output view supplies both the loop bounds and the area the render is expected to cover.
  const EffectWorld &v = out.view();
  const LRect area = v.extentHint;
  for (int32_t y = 0; y < v.height; ++y) {
    for (int32_t x = 0; x < v.width; ++x) {
      // Half-open test: right and bottom are exclusive, so LRect{3, 2, 35, 21} covers columns 3 to
      // 34 and rows 2 to 20.
      const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      const P got = out.read<P>(x, y);
      // Inside the area the expected pixel is computed from the input pixel at the same
      // coordinates; outside it, the output must still hold its starting pixel.
      const P want = inside ? Direct(r, in.read<P>(x, y)) : untouched.read<P>(x, y);
      // The pixels are compared as raw bytes, so float results must match bit for bit and not just
      // compare equal. ASSERT_EQ returns from this function at the first differing pixel.
      ASSERT_EQ(std::memcmp(&got, &want, sizeof(P)), 0) << "pixel " << x << "," << y;
    }
  }
}

// One whole-frame run. The label names the instance through ByLabel, and threads is handed to the
// host before the instance is set up.
struct FrameCase {
  const char *label;
  PixelDepth depth;
  int32_t mode;
  int threads;
};

class WholeFrame : public ::testing::TestWithParam<FrameCase> {};

// Every pixel of the output's extent hint equals the pixel function applied
// directly; everything outside it stays as it was.
TEST_P(WholeFrame, BitIdenticalToThePixelFunctions) {
  // Each case builds its own host, so the thread count and parameters of one case never carry into
  // another.
  const FrameCase &c = GetParam();
  Host host(ModuleEntry());
  host.setThreads(c.threads);
  SetUpInstance(host);
  const PreRenderData r = Levels(c.mode);
  SetParams(host, r);
  const int32_t px = hostmodel::pixelSize(c.depth);
  // The input row has three pixels of padding past its width while the output row has none, so a
  // render that steps rows by width instead of rowBytes reads the wrong input pixels.
  World in(c.depth, 37, 23, 37 * px + 3 * px), out(c.depth, 37, 23);
  World before(c.depth, 37, 23);
  FillPattern(in, 1);
  FillPattern(out, 2);
  // Same seed as `out`, so `before` holds the output's pixels as they were before the frame.
  FillPattern(before, 2);
  // The hint leaves a border of 3 columns on the left, 2 on the right, 2 rows at the top and 2 at
  // the bottom that must not be written.
  out.view().extentHint = LRect{3, 2, 35, 21};
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  switch (c.depth) {
    case PixelDepth::Eight: ExpectFrameMatches<Pixel8>(in, out, before, r); break;
    case PixelDepth::Sixteen: ExpectFrameMatches<Pixel16>(in, out, before, r); break;
    case PixelDepth::Float: ExpectFrameMatches<PixelFloat>(in, out, before, r); break;
  }
  // A single iteration covers the frame whether the host was given one, two or three threads.
  const auto iterations = host.iterations();
  ASSERT_EQ(iterations.size(), 1u);
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// Each depth is run in mode 1 and mode 2, with thread counts varied among the cases.
INSTANTIATE_TEST_SUITE_P(
    Depths, WholeFrame,
    ::testing::Values(FrameCase{"Levels8", PixelDepth::Eight, 1, 1},
                      FrameCase{"Threshold8", PixelDepth::Eight, 2, 2},
                      FrameCase{"Levels16", PixelDepth::Sixteen, 1, 2},
                      FrameCase{"Threshold16", PixelDepth::Sixteen, 2, 1},
                      FrameCase{"LevelsFloat", PixelDepth::Float, 1, 3},
                      FrameCase{"ThresholdFloat", PixelDepth::Float, 2, 1}),
    ByLabel());

// Which iteration suite renders, with which arguments.
TEST(SmartRender, IteratesWithTheDepthsSuiteAndArguments) {
  // The expected suite names keep the host's spelling, with a lower-case i for the 16-bit and
  // float suites.
  const struct {
    PixelDepth depth;
    const char *suite;
  } cases[] = {{PixelDepth::Eight, "PF Iterate8 Suite"},
               {PixelDepth::Sixteen, "PF iterate16 Suite"},
               {PixelDepth::Float, "PF iterateFloat Suite"}};
  for (const auto &c : cases) {
    Host host(ModuleEntry());
    SetUpInstance(host);
    World in(c.depth, 100, 7), out(c.depth, 100, 7);
    out.view().extentHint = LRect{0, 0, 100, 7};
    ASSERT_EQ(host.renderFrame(in, out), ErrNone);
    // Exactly one ledger entry matches "iterate" per frame; its arguments must name the depth's
    // suite.
    const auto iterate = host.ledger().matching("iterate");
    ASSERT_EQ(iterate.size(), 1u);
    EXPECT_NE(iterate[0].args.find(c.suite), std::string::npos) << iterate[0].args;
    const auto records = host.iterations();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].progressBase, 0);
    // Progress runs from 0 to the area's height, here 7 rows.
    EXPECT_EQ(records[0].progressFinal, 7);
    EXPECT_EQ(std::memcmp(&records[0].area, &out.view().extentHint, sizeof(LRect)), 0);
    EXPECT_EQ(records[0].src, in.get());
    EXPECT_EQ(records[0].dst, out.get());
    // The render pass still finds a pre-render record of the full size, whichever depth is
    // rendered.
    EXPECT_EQ(host.lastFrame().preRenderBytes.size(), sizeof(PreRenderData));
    host.sequenceSetdown();
    host.shutdown();
    ExpectBalanced(host);
  }
}

// One world-size case. Widths are in pixels, and row lengths and heights are in bytes and rows.
struct GeometryCase {
  const char *label;
  PixelDepth depth;
  int32_t inWidth, inRowBytes, inHeight;
  int32_t outWidth, outRowBytes, outHeight;
  PfErr expected;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// Row lengths are tested against the input's width, heights against each
// other; a refused frame writes no pixel.
TEST_P(Geometry, RowLengthsAndHeights) {
  const GeometryCase &c = GetParam();
  Host host(ModuleEntry());
  SetUpInstance(host);
  SetParams(host, Levels(1));
  World in(c.depth, c.inWidth, c.inHeight, c.inRowBytes);
  World out(c.depth, c.outWidth, c.outHeight, c.outRowBytes);
  FillPattern(in, 5);
  // A byte copy of the output taken before the frame, so a refused frame can be shown to have left
  // every byte alone.
  std::vector<unsigned char> before(out.bytes(), out.bytes() + out.byteSize());
  EXPECT_EQ(host.renderFrame(in, out), c.expected);
  if (c.expected != ErrNone) {
    EXPECT_EQ(host.ledger().count("iterate"), 0u);
    EXPECT_EQ(std::memcmp(out.bytes(), before.data(), before.size()), 0);
  }
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// With rows needing width times pixel size, the cases show 100 8-bit pixels need 400 bytes, 50
// 16-bit pixels 400 and 25 float pixels 400. A row one pixel short or less is refused, a wider
// output with room is accepted, and unequal heights are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(
        GeometryCase{"Exact8", PixelDepth::Eight, 100, 400, 4, 100, 400, 4, ErrNone},
        GeometryCase{"InputRowShort8", PixelDepth::Eight, 100, 396, 4, 100, 400, 4, ErrWorldGeometry},
        GeometryCase{"OutputRowShort8", PixelDepth::Eight, 100, 400, 4, 100, 396, 4, ErrWorldGeometry},
        GeometryCase{"HeightsDiffer", PixelDepth::Eight, 100, 400, 4, 100, 400, 5, ErrWorldGeometry},
        GeometryCase{"OutputWider", PixelDepth::Eight, 100, 400, 4, 120, 480, 4, ErrNone},
        GeometryCase{"Exact16", PixelDepth::Sixteen, 50, 400, 3, 50, 400, 3, ErrNone},
        GeometryCase{"Short16", PixelDepth::Sixteen, 50, 399, 3, 50, 400, 3, ErrWorldGeometry},
        GeometryCase{"ExactFloat", PixelDepth::Float, 25, 400, 3, 25, 400, 3, ErrNone},
        GeometryCase{"ShortFloat", PixelDepth::Float, 25, 400, 3, 25, 384, 3, ErrWorldGeometry}),
    ByLabel());

// A host without any one of the three iteration suites fails every depth with
// 516; the world suite and the input layer are still given back.
TEST(SmartRender, MissingIterationSuiteFailsEveryDepth) {
  const std::pair<const char *, int32_t> suites[] = {
      {SuiteNameIterate8, SuiteVersionIterate8},
      {SuiteNameIterate16, SuiteVersionIterate16},
      {SuiteNameIterateFloat, SuiteVersionIterateFloat}};
  // Each suite is removed in turn and every depth is tried, so the pass needs all three suites
  // whichever depth it renders.
  for (const auto &[name, version] : suites) {
    for (PixelDepth depth : {PixelDepth::Eight, PixelDepth::Sixteen, PixelDepth::Float}) {
      Host host(ModuleEntry());
      SetUpInstance(host);
      host.suites().remove(name, version);
      World in(depth, 4, 4), out(depth, 4, 4);
      EXPECT_EQ(host.renderFrame(in, out), ErrBadCallbackParam) << name;
      EXPECT_EQ(host.ledger().count("iterate"), 0u);
      host.sequenceSetdown();
      host.shutdown();
      ExpectBalanced(host);
    }
  }
}

// One injected render-pass failure. The fault is applied to the given host function, and args
// narrows it to calls whose arguments contain that text.
struct RenderFaultCase {
  const char *label;
  const char *function;
  Fault fault;
  PfErr expected;
  const char *message;  // expected return message, or nullptr for none
  const char *args = "";  // only calls whose arguments contain this
};

class RenderFault : public ::testing::TestWithParam<RenderFaultCase> {};

// Failures of the render pass's host calls, each with its defined result and
// nothing left behind.
TEST_P(RenderFault, DefinedResultAndBalancedLedger) {
  const RenderFaultCase &c = GetParam();
  Host host(ModuleEntry());
  SetUpInstance(host);
  World in(PixelDepth::Eight, 8, 4), out(PixelDepth::Eight, 8, 4);
  // Counted from the render pass: the pre-render pass runs clean.
  const uint64_t nth = std::string(c.function) == "lockHandle" ? 2 : 1;
  host.faults().add(FaultRule::atCallOf(c.function, nth, c.fault).whereArgs(c.args));
  EXPECT_EQ(host.renderFrame(in, out), c.expected);
  // The return message is checked only where the case names one.
  if (c.message != nullptr) {
    EXPECT_STREQ(host.outData().returnMsg, c.message);
    EXPECT_NE(host.outData().outFlags & OutFlagDisplayErrorMessage, 0);
  }
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// Host errors mostly become 516. The getPixelFormat case whose error comes with a delivered result
// returns that error's own code, 36, and an iterate error returns its own code, 37. Only the world
// suite refusal carries a message for the user.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFault,
    ::testing::Values(
        RenderFaultCase{"LockNull", "lockHandle", Fault::nullResult(), ErrBadCallbackParam, nullptr},
        RenderFaultCase{"LayerPixelsError", "checkoutLayerPixels", Fault::error(33),
                        ErrBadCallbackParam, nullptr},
        RenderFaultCase{"LayerPixelsNullWorld", "checkoutLayerPixels", Fault::nullResult(),
                        ErrBadCallbackParam, nullptr},
        RenderFaultCase{"OutputError", "checkoutOutput", Fault::error(34), ErrBadCallbackParam,
                        nullptr},
        RenderFaultCase{"WorldSuiteMissing", "acquireSuite", Fault::nullResult(),
                        ErrBadCallbackParam, "Couldn't load suite.", "PF World Suite"},
        RenderFaultCase{"Iterate8Missing", "acquireSuite", Fault::error(2), ErrBadCallbackParam,
                        nullptr, "PF Iterate8 Suite"},
        RenderFaultCase{"FormatBad", "getPixelFormat", Fault::badFormat(PixelFormatBad),
                        ErrBadCallbackParam, nullptr},
        RenderFaultCase{"FormatOther", "getPixelFormat", Fault::badFormat(0x12345678),
                        ErrBadCallbackParam, nullptr},
        RenderFaultCase{"FormatErrorWithoutCode", "getPixelFormat", Fault::error(35),
                        ErrBadCallbackParam, nullptr},
        RenderFaultCase{"FormatErrorWithCode", "getPixelFormat", Fault::errorDelivering(36), 36,
                        nullptr},
        RenderFaultCase{"IterateError", "iterate", Fault::error(37), 37, nullptr}),
    ByLabel());

// The world suite that cannot be had is reported to the user.
TEST(SmartRender, WorldSuiteRefusalIsReported) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  // The host no longer offers the world suite, so acquiring it fails the frame before any pixel is
  // touched.
  host.suites().remove(SuiteNameWorld, SuiteVersionWorld);
  World in(PixelDepth::Eight, 8, 4), out(PixelDepth::Eight, 8, 4);
  EXPECT_EQ(host.renderFrame(in, out), ErrBadCallbackParam);
  EXPECT_STREQ(host.outData().returnMsg, "Couldn't load suite.");
  EXPECT_NE(host.outData().outFlags & OutFlagDisplayErrorMessage, 0);
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// Parameters changed between frames reach the pixels of the next frame.
TEST(SmartRender, ParameterChangesReachTheNextFrame) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  // A single pixel is enough to show a change of parameters in the output.
  World in(PixelDepth::Eight, 1, 1), out(PixelDepth::Eight, 1, 1);
  in.write(0, 0, Pixel8{255, 200, 100, 50});
  const Pixel8 source = in.read<Pixel8>(0, 0);
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  Pixel8 got = out.read<Pixel8>(0, 0);
  EXPECT_EQ(std::memcmp(&source, &got, 4), 0) << "default levels keep 8-bit pixels";
  host.params().setValue(4, 64);   // magenta black
  host.params().setValue(5, 192);  // magenta white
  host.params().setValue(9, 128);  // key white
  // The parameter-change command is sent here. The third frame shows that a change with no such
  // command still reaches the pixels.
  ASSERT_EQ(host.userChangedParam(), ErrNone);
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  got = out.read<Pixel8>(0, 0);
  // Expected bytes for the source pixel under the new magenta and key levels; the first byte stays
  // 255.
  const Pixel8 want{255, 146, 74, 36};
  EXPECT_EQ(std::memcmp(&got, &want, 4), 0);
  host.params().setValue(1, 2);    // Threshold, key window 0..128 keeps key 55
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  got = out.read<Pixel8>(0, 0);
  EXPECT_EQ(std::memcmp(&source, &got, 4), 0);
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

}  // namespace
}  // namespace pelvor::test
