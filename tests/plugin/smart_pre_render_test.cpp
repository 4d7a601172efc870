// The pre-render pass: the parameter values into a PreRenderData record, the
// input layer requested with the keep-colour flag, the output area reported.
#include <cstddef>
#include <cstring>

#include "render/pre_render_data.h"
#include "render/union_rect.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;

PreRenderData RecordOf(const hostmodel::FrameRecord &frame) {
  PreRenderData record;
  EXPECT_EQ(frame.preRenderBytes.size(), sizeof record);
  std::memcpy(&record, frame.preRenderBytes.data(), sizeof record);
  return record;
}

class SmartPreRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpInstance(host_); }
  void TearDown() override {
    host_.sequenceSetdown();
    host_.shutdown();
    ExpectBalanced(host_);
  }
  Host host_{ModuleEntry()};
  World in_{PixelDepth::Eight, 16, 8};
  World out_{PixelDepth::Eight, 16, 8};
};

// Values at the frame's time reach the record in table order; the slot holds
// the handle, not the locked pointer.
TEST_F(SmartPreRenderTest, RecordHoldsTheValuesAtTheFrameTime) {
  for (int32_t index = 1; index <= 9; ++index) host_.params().setValue(index, index * 10);
  host_.params().setValueAt(1, 48, 2);
  host_.params().setValueAt(7, 48, 201);
  host_.setTime(48, 2, 24);
  ASSERT_EQ(host_.renderFrame(in_, out_), ErrNone);
  const PreRenderData record = RecordOf(host_.lastFrame());
  EXPECT_EQ(record.mode, 2);
  EXPECT_EQ(record.cyanBlack, 20);
  EXPECT_EQ(record.cyanWhite, 30);
  EXPECT_EQ(record.magentaBlack, 40);
  EXPECT_EQ(record.magentaWhite, 50);
  EXPECT_EQ(record.yellowBlack, 60);
  EXPECT_EQ(record.yellowWhite, 201);
  EXPECT_EQ(record.keyBlack, 80);
  EXPECT_EQ(record.keyWhite, 90);
  for (const auto &e : host_.ledger().matching("checkoutParam")) {
    EXPECT_NE(e.args.find("48"), std::string::npos) << e.args;
  }
  // Each checkout is checked back in.
  EXPECT_EQ(host_.ledger().count("checkoutParam"), 9u);
  EXPECT_EQ(host_.ledger().count("checkinParam"), 9u);
  // The whole block is cleared before the fields are written, padding included.
  const auto &bytes = host_.lastFrame().preRenderBytes;
  ASSERT_EQ(bytes.size(), sizeof(PreRenderData));
  for (std::size_t i = offsetof(PreRenderData, keyWhite) + sizeof record.keyWhite; i < bytes.size();
       ++i) {
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

// Each record is cleared before its checkout: a checkout that succeeds
// without filling it gives 0, not what the record held before.
// (The host, having recorded no checkout, refuses that record's check-in.)
TEST(SmartPreRender, UnfilledCheckoutGivesZero) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  World in(PixelDepth::Eight, 4, 2), out(PixelDepth::Eight, 4, 2);
  for (int32_t index = 1; index <= 9; ++index) host.params().setValue(index, 40 + index);
  host.faults().add(FaultRule::atCallOf("checkoutParam", 3, Fault::nullResult()));
  ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  const PreRenderData record = RecordOf(host.lastFrame());
  EXPECT_EQ(record.cyanBlack, 42);
  EXPECT_EQ(record.cyanWhite, 0);
  EXPECT_EQ(record.magentaBlack, 44);
  EXPECT_EQ(host.ledger().violations(),
            std::vector<std::string>{"checkinParam: record was not checked out"});
}

TEST_F(SmartPreRenderTest, DownsampleRatio) {
  const struct {
    int32_t num;
    uint32_t den;
    double expected;
  } cases[] = {{1, 2, 0.5}, {-1, 2, -0.5}, {1, 0x80000000u, 1.0 / 2147483648.0}, {3, 1, 3.0}};
  for (const auto &c : cases) {
    host_.setDownsample(c.num, c.den);
    ASSERT_EQ(host_.renderFrame(in_, out_), ErrNone);
    EXPECT_EQ(RecordOf(host_.lastFrame()).downsampleX, c.expected) << c.num << "/" << c.den;
  }
}

// The request for the input differs from the host's only in the keep-colour
// flag, which is 1 whatever the host had set.
TEST_F(SmartPreRenderTest, LayerRequestSetsOnlyTheKeepColourFlag) {
  for (uint8_t hostFlag : {uint8_t{0}, uint8_t{1}, uint8_t{7}}) {
    hostmodel::FrameOptions options;
    options.useRequest = true;
    options.request.rect = LRect{1, 2, 13, 7};
    options.request.field = 3;
    options.request.channelMask = 0xF;
    options.request.preserveRgbOfZeroAlpha = hostFlag;
    options.request.reserved2[1] = 1234;
    ASSERT_EQ(host_.renderFrame(in_, out_, options), ErrNone);
    const auto &checkouts = host_.lastFrame().layerCheckouts;
    ASSERT_EQ(checkouts.size(), 1u);
    EXPECT_EQ(checkouts[0].index, 0);
    EXPECT_EQ(checkouts[0].checkoutId, 0);
    RenderRequest expected = options.request;
    expected.preserveRgbOfZeroAlpha = 1;
    EXPECT_EQ(std::memcmp(&checkouts[0].request, &expected, sizeof expected), 0);
  }
}

// A failing checkout of index 4 is returned as it is; 5 to 9 and the layer
// are not checked out and the output rectangles keep the host's values.
TEST_F(SmartPreRenderTest, CheckoutFailureAtIndexFour) {
  hostmodel::FrameOptions options;
  options.initialResult = LRect{1, 1, 5, 5};
  options.initialMaxResult = LRect{0, 0, 9, 9};
  host_.faults().add(FaultRule::atCallOf("checkoutParam", 4, Fault::error(1234)));
  EXPECT_EQ(host_.renderFrame(in_, out_, options), 1234);
  EXPECT_EQ(host_.ledger().count("checkoutParam"), 4u);
  EXPECT_EQ(host_.ledger().count("checkinParam"), 3u);
  EXPECT_EQ(host_.ledger().count("checkoutLayer"), 0u);
  const PreRenderOutput &out = host_.lastFrame().preRenderOutput;
  EXPECT_EQ(std::memcmp(&out.resultRect, &options.initialResult, sizeof(LRect)), 0);
  EXPECT_EQ(std::memcmp(&out.maxResultRect, &options.initialMaxResult, sizeof(LRect)), 0);
  EXPECT_FALSE(host_.lastFrame().renderRan);
}

// A handle that could not be locked never reaches the host and is disposed.
TEST_F(SmartPreRenderTest, HandleFailuresGiveOutOfMemory) {
  for (const char *function : {"newHandle", "lockHandle"}) {
    host_.faults().clear();
    host_.faults().add(FaultRule::atCallOf(function, 1, Fault::nullResult()));
    EXPECT_EQ(host_.renderFrame(in_, out_), ErrOutOfMemory) << function;
    EXPECT_EQ(host_.lastFrame().preRenderOutput.preRenderData, nullptr);
  }
  host_.faults().clear();
}

TEST(UnionRect, Rules) {
  const struct {
    LRect src, dst, expected;
  } cases[] = {
      {{0, 0, 100, 50}, {0, 0, 0, 0}, {0, 0, 100, 50}},
      {{0, 5, 15, 30}, {10, 10, 20, 20}, {0, 5, 20, 30}},
      {{3, 3, 3, 8}, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {{5, 5, 5, 9}, {0, 0, 0, 0}, {5, 5, 5, 9}},
      {{-10, -20, 1, 2}, {0, 0, 5, 5}, {-10, -20, 5, 5}},
  };
  for (const auto &c : cases) {
    LRect dst = c.dst;
    UnionRect(c.src, dst);
    EXPECT_EQ(std::memcmp(&dst, &c.expected, sizeof dst), 0)
        << dst.left << "," << dst.top << "," << dst.right << "," << dst.bottom;
  }
}

// A layer checkout that succeeds without filling its result leaves the
// cleared result: empty rectangles of zeros, which an empty output takes.
TEST_F(SmartPreRenderTest, UnfilledCheckoutResultIsAllZero) {
  host_.faults().add(FaultRule::atCallOf("checkoutLayer", 1, Fault::nullResult()));
  ASSERT_EQ(host_.renderFrame(in_, out_), ErrNone);
  const PreRenderOutput &out = host_.lastFrame().preRenderOutput;
  for (const LRect &r : {out.resultRect, out.maxResultRect}) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 0);
  }
}

// The reported output area is the union of what the host reports for the
// layer with what it placed in the output beforehand.
TEST_F(SmartPreRenderTest, OutputRectanglesAreUnioned) {
  in_.view().extentHint = LRect{0, 0, 16, 8};
  hostmodel::FrameOptions options;
  options.initialResult = LRect{10, 10, 20, 20};
  options.initialMaxResult = LRect{0, 0, 0, 0};
  ASSERT_EQ(host_.renderFrame(in_, out_, options), ErrNone);
  const PreRenderOutput &out = host_.lastFrame().preRenderOutput;
  EXPECT_LE(out.resultRect.left, 0);
  EXPECT_EQ(out.resultRect.right, 20);
  EXPECT_EQ(out.resultRect.bottom, 20);
  EXPECT_FALSE(IsEmptyRect(out.maxResultRect));
}

}  // namespace
}  // namespace pelvor::test
