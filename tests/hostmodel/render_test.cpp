// Two-pass frames: the records renderFrame builds, the layer checkouts it
// tracks, and the PreRenderData handle it owns once stored and disposes.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

using fake::acquire;

// Pixel function run by iterate. refcon points at the int32 the pre-render wrote, 255, and only
// red is replaced by level minus red, so an input red of 5 becomes 250.
PfErr PELVOR_CALL Invert8(void *refcon, std::int32_t, std::int32_t, const Pixel8 *in,
                          Pixel8 *out) {
  const auto level = *static_cast<const std::int32_t *>(refcon);
  out->alpha = in->alpha;
  out->red = static_cast<std::uint8_t>(level - in->red);
  out->green = in->green;
  out->blue = in->blue;
  return ErrNone;
}

// How the fake plug-in behaves, so a table can vary one thing at a time.
struct Behaviour {
  bool storeHandle = true;      // pre-render stores its record into the output
  PfErr preRenderResult = 0;    // returned after the layer checkout
  bool checkInPixels = true;    // render gives the input world back
  bool releaseWorldSuite = true;
};

// Allocates a locked 4-byte handle holding 255 and hands it on only when the case says so. It
// checks out layer 0 with a copy of the host's request and reports that checkout's rectangles
// back. A checkout error takes precedence over the case's own result.
PfErr preRender(const Behaviour &b, InData *in, PreRenderExtra *extra) {
  const auto *h = acquire<HandleSuite1>(in, SuiteNameHandle, 1);
  HostHandle record = h->newHandle(sizeof(std::int32_t));
  auto *level = static_cast<std::int32_t *>(h->lockHandle(record));
  *level = 255;
  // If the handle is not stored, nothing disposes it, and it shows up as the leaked "h1 (4 bytes,
  // newHandle, locked 1)".
  if (b.storeHandle) extra->output->preRenderData = record;
  // A copy, so the flag is set only on what checkoutLayer receives; the host's record of that
  // checkout must show it.
  RenderRequest request = extra->input->request;
  request.preserveRgbOfZeroAlpha = 1;
  CheckoutResult result{};
  const PfErr e = extra->cb->checkoutLayer(in->effectRef, 0, 0, &request, in->currentTime,
                                           in->timeStep, in->timeScale, &result);
  extra->output->resultRect = result.resultRect;
  extra->output->maxResultRect = result.maxResultRect;
  in->basicSuite->releaseSuite(SuiteNameHandle, 1);
  return e != ErrNone ? e : b.preRenderResult;
}

PfErr render(const Behaviour &b, InData *in, SmartRenderExtra *extra) {
  // Without a stored record there is no level to use; this refusal is the ErrBadCallbackParam of
  // RecordNotStoredLeaks, where render still ran.
  if (extra->input->preRenderData == nullptr) return ErrBadCallbackParam;
  const auto *h = acquire<HandleSuite1>(in, SuiteNameHandle, 1);
  void *record = h->lockHandle(extra->input->preRenderData);
  EffectWorld *input = nullptr;
  EffectWorld *output = nullptr;
  // Each later step runs only while e is still ErrNone, so render returns the first failure.
  PfErr e = extra->cb->checkoutLayerPixels(in->effectRef, 0, &input);
  if (e == ErrNone) e = extra->cb->checkoutOutput(in->effectRef, &output);
  const auto *world = acquire<WorldSuite2>(in, SuiteNameWorld, 2);
  PixelFormat format = PixelFormatBad;
  if (e == ErrNone) e = world->getPixelFormat(input, &format);
  const auto *it8 = acquire<Iterate8Suite1>(in, SuiteNameIterate8, 1);
  // Only 8-bit ARGB input is inverted; any other format leaves the output as it was.
  if (e == ErrNone && format == PixelFormatArgb) {
    // Passing the output's extent hint as the area keeps writes inside it, which the test checks
    // at (1,1).
    e = it8->iterate(in, 0, input->height, input, &output->extentHint, record, &Invert8, output);
  }
  // The layer is checked in only if the checkout gave a world; skipping this leaves "checkout id 0
  // open 1".
  if (input != nullptr && b.checkInPixels) extra->cb->checkinLayerPixels(in->effectRef, 0);
  // Skipping this release leaves "PF World Suite,2 open 1" outstanding.
  if (b.releaseWorldSuite) in->basicSuite->releaseSuite(SuiteNameWorld, 2);
  in->basicSuite->releaseSuite(SuiteNameIterate8, 1);
  in->basicSuite->releaseSuite(SuiteNameHandle, 1);
  return e;
}

struct FrameCase {
  const char *name;
  Behaviour behaviour;
  PfErr result;
  bool renderRan;
  std::vector<std::string> handlesLeaked;
  std::vector<std::string> pixelCheckouts;
  std::vector<std::string> suitesNotReleased;
};

class RenderFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RenderFrames, RunBothPassesAndDisposeTheRecord) {
  const FrameCase &c = GetParam();
  // Routes the two smart-render commands to the helpers above with this case's behaviour; every
  // other command succeeds without doing anything.
  fake::ScriptGuard guard([&](PfCmd cmd, InData *in, OutData *, void *extra) -> PfErr {
    if (cmd == CmdSmartPreRender) return preRender(c.behaviour, in, static_cast<PreRenderExtra *>(extra));
    if (cmd == CmdSmartRender) return render(c.behaviour, in, static_cast<SmartRenderExtra *>(extra));
    return ErrNone;
  });
  Host host(&fake::ScriptedEntry);
  host.setThreads(2);
  World in(PixelDepth::Eight, 20, 10);
  World out(PixelDepth::Eight, 20, 10);
  // Red is 5 under full alpha, so Invert8 with level 255 writes 250.
  in.fill(Pixel8{255, 5, 6, 7});
  // The hint becomes the request's rect (left 2) and the result rect (right 18), while
  // maxResultRect reaches the input's width of 20.
  out.view().extentHint = LRect{2, 1, 18, 9};
  EXPECT_EQ(host.renderFrame(in, out), c.result);

  const FrameRecord &frame = host.lastFrame();
  EXPECT_EQ(frame.renderRan, c.renderRan);
  // Every case makes exactly one layer checkout, a failing pre-render included, because the
  // checkout runs before the result is returned.
  ASSERT_EQ(frame.layerCheckouts.size(), 1u);
  EXPECT_EQ(frame.layerCheckouts[0].request.preserveRgbOfZeroAlpha, 1);
  EXPECT_EQ(frame.layerCheckouts[0].request.rect.left, 2);  // the output's extent hint
  EXPECT_EQ(frame.preRenderOutput.resultRect.right, 18);
  EXPECT_EQ(frame.preRenderOutput.maxResultRect.right, 20);  // the input's bounds
  if (c.behaviour.storeHandle) {
    ASSERT_EQ(frame.preRenderBytes.size(), sizeof(std::int32_t));
    std::int32_t level = 0;
    std::memcpy(&level, frame.preRenderBytes.data(), sizeof level);
    EXPECT_EQ(level, 255);
  }
  // Nothing stays pending once the frame is over, and the empty leak lists show a stored record
  // was given up without leaking.
  EXPECT_TRUE(host.pendingPreRenderData().empty());
  if (c.renderRan && c.result == ErrNone) {
    // (2,1) and (17,8) are the first and last pixels inside the hint; a final progress of 10
    // matches the input's 10 rows.
    EXPECT_EQ(out.read<Pixel8>(2, 1).red, 250);
    EXPECT_EQ(out.read<Pixel8>(17, 8).red, 250);
    EXPECT_EQ(out.read<Pixel8>(1, 1).alpha, 0);  // outside the extent hint
    EXPECT_EQ(host.iterations().at(0).progressFinal, 10);
  }
  const LedgerBalance b = host.leaks();
  EXPECT_EQ(b.handlesLeaked, c.handlesLeaked);
  EXPECT_EQ(b.layerPixelCheckouts, c.pixelCheckouts);
  EXPECT_EQ(b.suitesNotReleased, c.suitesNotReleased);
  EXPECT_TRUE(b.violations.empty()) << b.describe();
}

// In PreRenderFailsRenderSkipped the record was stored, so 33 comes back with no leak even though
// render never ran.
const FrameCase kFrameCases[] = {
    {"Clean", {}, ErrNone, true, {}, {}, {}},
    {"PreRenderFailsRenderSkipped", {true, 33, true, true}, 33, false, {}, {}, {}},
    {"RecordNotStoredLeaks", {false, 0, true, true}, ErrBadCallbackParam, true,
     {"h1 (4 bytes, newHandle, locked 1)"}, {}, {}},
    {"PixelsNotCheckedIn", {true, 0, false, true}, ErrNone, true, {}, {"checkout id 0 open 1"}, {}},
    {"WorldSuiteKept", {true, 0, true, false}, ErrNone, true, {}, {}, {"PF World Suite,2 open 1"}},
};

INSTANTIATE_TEST_SUITE_P(Table, RenderFrames, ::testing::ValuesIn(kFrameCases),
                         fake::ByName());

// A layer's pixels can be checked out only after preCheckoutLayer of that id, and checked in once.
// The three violations are the early checkout, the wrong id and the second check-in.
TEST(RenderCallbacks, PixelsNeedAPreRenderCheckoutOfTheSameId) {
  Host host(&fake::ScriptedEntry);
  World in(PixelDepth::Float, 4, 4), out(PixelDepth::Float, 4, 4);
  host.setLayers(&in, &out);
  EffectWorld *w = nullptr;
  const SmartRenderCallbacks *cb = smartRenderCallbacksTable();
  EXPECT_EQ(cb->checkoutLayerPixels(host.effectRef(), 0, &w), ErrBadCallbackParam);
  host.preCheckoutLayer(0);
  EXPECT_EQ(cb->checkoutLayerPixels(host.effectRef(), 1, &w), ErrBadCallbackParam);
  EXPECT_EQ(cb->checkoutLayerPixels(host.effectRef(), 0, &w), ErrNone);
  EXPECT_EQ(w, in.get());
  EXPECT_EQ(cb->checkinLayerPixels(host.effectRef(), 0), ErrNone);
  EXPECT_EQ(cb->checkinLayerPixels(host.effectRef(), 0), ErrBadCallbackParam);
  EXPECT_EQ(cb->checkoutOutput(host.effectRef(), &w), ErrNone);
  EXPECT_EQ(w, out.get());
  EXPECT_EQ(host.ledger().violations().size(), 3u);
  EXPECT_TRUE(host.leaks().layerPixelCheckouts.empty());
}

// Only layer index 0 is accepted. With no input world set, the result rect is the one requested,
// and only the accepted call is recorded.
TEST(RenderCallbacks, CheckoutLayerAcceptsTheInputLayerOnly) {
  Host host(&fake::ScriptedEntry);
  RenderRequest request{};
  request.rect = LRect{0, 0, 8, 8};
  CheckoutResult result{};
  const PreRenderCallbacks *cb = preRenderCallbacksTable();
  EXPECT_EQ(cb->checkoutLayer(host.effectRef(), 1, 0, &request, 0, 1, 30, &result),
            ErrBadCallbackParam);
  // Without an input world the host supplies what was asked.
  EXPECT_EQ(cb->checkoutLayer(host.effectRef(), 0, 0, &request, 0, 1, 30, &result), ErrNone);
  EXPECT_EQ(result.resultRect.right, 8);
  EXPECT_EQ(host.layerCheckouts().size(), 1u);
  EXPECT_EQ(host.ledger().violations().size(), 1u);
}

TEST(RenderCallbacks, PreRenderDataHeldUntilReleased) {
  Host host(&fake::ScriptedEntry);
  HostHandle record = host.handles().create(8, "test");
  fake::ScriptGuard guard([&](PfCmd, InData *, OutData *, void *extra) {
    static_cast<PreRenderExtra *>(extra)->output->preRenderData = record;
    return ErrNone;
  });
  PreRenderRecords pre;
  host.call(CmdSmartPreRender, pre.extra());
  EXPECT_EQ(host.pendingPreRenderData(), std::vector<HostHandle>{record});
  EXPECT_TRUE(host.leaks().handlesLeaked.empty());  // held, not leaked
  SmartRenderRecords smart(pre);
  EXPECT_EQ(smart.input.preRenderData, record);
  host.releasePreRenderData();
  EXPECT_EQ(host.handles().status(record), HandleStatus::Disposed);
}

}  // namespace
}  // namespace pelvor::hostmodel
