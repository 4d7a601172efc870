// Bad input from the host: selectors it should not send, records and
// callbacks it leaves out, handles of the wrong kind, worlds at the limits of
// their fields, pixel formats the effect does not render, and values outside
// the ranges the parameters and pixel types declare. Each case has one
// defined result, and nothing is written outside the buffers (the sanitizer
// build checks the bytes; the tests check the results and the ledger).
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_kept.h"
#include "hostmodel/tables.h"
#include "params/param_ids.h"
#include "plugin_test_support.h"
#include "render/pixel_ops.h"

namespace pelvor::robust {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::PreRenderRecords;
using hostmodel::SmartRenderRecords;
using hostmodel::World;
using test::ByLabel;
using test::ModuleEntry;
using test::SetUpInstance;

// ------------------------------------------------------------------ selectors

class UnhandledSelector : public ::testing::TestWithParam<uint32_t> {};

// Selectors outside the eleven handled ones return 0 and touch nothing, with
// or without records.
TEST_P(UnhandledSelector, ReturnsZeroAndTouchesNothing) {
  // Each selector is sent twice: first with every pointer null, then with real records and a
  // non-null extra. Neither call may return an error, write to a record, or reach the host.
  const PfCmd cmd = GetParam();
  Host host(ModuleEntry());
  EXPECT_EQ(ModuleEntry()(cmd, nullptr, nullptr, nullptr, nullptr, nullptr), ErrNone);
  InData in = host.prepareInData();
  OutData out{};
  // Filling OutData with 0x5C first means any write shows up in the byte comparison below, even a
  // write of zero.
  std::memset(&out, 0x5C, sizeof out);
  const InData inBefore = in;
  // outBefore is copied with memcpy, not by assignment, so padding bytes are copied too and the
  // byte-wise comparison covers the whole record.
  OutData outBefore;
  std::memcpy(&outBefore, &out, sizeof out);
  // A non-null, writable extra, so the handler gets something it could misread, not just a null it
  // might test for.
  char extra[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(ModuleEntry()(cmd, &in, &out, nullptr, nullptr, extra), ErrNone);
  EXPECT_EQ(std::memcmp(&in, &inBefore, sizeof in), 0);
  EXPECT_EQ(std::memcmp(&out, &outBefore, sizeof out), 0);
  // One empty ledger covers both invocations, since neither the null call nor the call with
  // records may reach the host.
  EXPECT_EQ(host.ledger().size(), 0u);
}

// These values are exactly 0..26 minus HandledSelector's eleven values, plus large selectors up to
// the 32-bit maximum, including the values with the top bit set.
INSTANTIATE_TEST_SUITE_P(Values, UnhandledSelector,
                         ::testing::Values(2u, 3u, 7u, 9u, 10u, 11u, 12u, 15u, 16u, 18u, 19u, 20u,
                                           21u, 22u, 25u, 26u, 1000u, 0x7FFFFFFFu, 0x80000000u,
                                           0xFFFFFFFFu));

// The eleven handled selectors, each tried with missing records.
class HandledSelector : public ::testing::TestWithParam<uint32_t> {};

// A handled selector without InData or without OutData returns 516 and makes
// no host call.
TEST_P(HandledSelector, NullRecordsGive516WithoutAHostCall) {
  const PfCmd cmd = GetParam();
  Host host(ModuleEntry());
  InData in = host.prepareInData();
  OutData out{};
  const OutData outBefore = out;
  // Every combination with a record missing is tried: no InData, no OutData, and neither. OutData
  // must stay byte-for-byte as it was when only InData is absent.
  EXPECT_EQ(ModuleEntry()(cmd, nullptr, &out, nullptr, nullptr, nullptr), ErrBadCallbackParam);
  EXPECT_EQ(std::memcmp(&out, &outBefore, sizeof out), 0);
  EXPECT_EQ(ModuleEntry()(cmd, &in, nullptr, nullptr, nullptr, nullptr), ErrBadCallbackParam);
  EXPECT_EQ(ModuleEntry()(cmd, nullptr, nullptr, nullptr, nullptr, nullptr), ErrBadCallbackParam);
  // An empty ledger shows the records are checked before any callback is used.
  EXPECT_EQ(host.ledger().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, HandledSelector,
                         ::testing::Values(0u, 1u, 4u, 5u, 6u, 8u, 13u, 14u, 17u, 23u, 24u));

// ------------------------------------------------------------------ host misuse

// Frames of these cases: two tiny 8-bit worlds.
struct Frame {
  // Both worlds have the same 4 by 3 size as the request rectangle built in the constructor, so a
  // render touches every pixel of them.
  World in{PixelDepth::Eight, 4, 3};
  World out{PixelDepth::Eight, 4, 3};
  PreRenderRecords pre;
  // The pre-render records are built once per frame. PreRender and the edit helpers send them or
  // copies of them.
  Frame() {
    RenderRequest request{};
    request.rect = LRect{0, 0, 4, 3};
    pre = PreRenderRecords(request);
  }
  // The host is pointed at this frame's worlds before the pre-render, so layer checkouts during
  // the command find them.
  PfErr PreRender(Host &host) {
    host.setLayers(&in, &out);
    return host.call(CmdSmartPreRender, pre.extra());
  }
};

// One host-misuse scenario. PrintTo lets gtest print a case by its label instead of its bytes.
struct MisuseCase {
  friend void PrintTo(const MisuseCase &c, std::ostream *os) { *os << c.label; }
  const char *label;
  std::function<PfErr(Host &, Frame &)> act;  // sets the host up and sends the bad command
  PfErr expected;
  // Compared against host.leaks() after shutdown. It holds only what the host itself leaves open;
  // anything more counts against the plug-in.
  HostKept kept{};          // what the host's own misuse leaves open
  // When true, the ledger must not grow past the mark set just before the bad command.
  bool noHostCall = false;  // the bad command makes no host call at all
};

// The bad command's host calls start after this many ledger entries.
struct Mark {
  static std::size_t &At() {
    static std::size_t at = 0;
    return at;
  }
  static void Here(Host &host) { At() = host.ledger().size(); }
};

// The extra defaults to null. This is how the NullExtra cases send their command with no extra at
// all.
PfErr SetUpThenCall(Host &host, PfCmd cmd, void *extra = nullptr) {
  SetUpInstance(host);
  Mark::Here(host);
  return host.call(cmd, extra);
}

// A copy of the host's utility callbacks with one entry removed.
template <typename Edit>
PfErr WithUtils(Host &host, PfCmd cmd, Edit edit, void *extra = nullptr) {
  // The table is copied so the edit changes only this case's callbacks, not the shared table.
  UtilCallbacks utils = *hostmodel::utilCallbacksTable();
  edit(utils);
  SetUpInstance(host);
  // The hook is installed after SetUpInstance, so setup runs with the full callbacks and only the
  // command under test sees the edited copy.
  host.setInDataHook([&utils](InData &in) { in.utils = &utils; });
  Mark::Here(host);
  return host.call(cmd, extra);
}

PfErr WithoutBasicSuite(Host &host, PfCmd cmd, void *extra = nullptr) {
  SetUpInstance(host);
  // As in WithUtils, only the command after the mark loses the suite; setup already ran with it.
  host.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
  Mark::Here(host);
  return host.call(cmd, extra);
}

// Pre-render with its records or callbacks edited.
template <typename Edit>
PfErr PreRenderEdited(Host &host, Frame &frame, Edit edit) {
  SetUpInstance(host);
  host.setLayers(&frame.in, &frame.out);
  // The extra and its callbacks are copied, and extra.cb is pointed at the copy, so edits leave
  // frame.pre untouched.
  PreRenderExtra extra = *frame.pre.extra();
  PreRenderCallbacks cb = *extra.cb;
  extra.cb = &cb;
  // The edit also gets the host, so it can install hooks or fault rules that take effect only for
  // this call.
  edit(extra, cb, host);
  Mark::Here(host);
  return host.call(CmdSmartPreRender, &extra);
}

// Render with its records or callbacks edited, after a clean pre-render.
template <typename Edit>
PfErr RenderEdited(Host &host, Frame &frame, Edit edit) {
  SetUpInstance(host);
  // A failed pre-render ends the case with its own error, and render is never sent.
  if (const PfErr e = frame.PreRender(host); e != ErrNone) return e;
  // The render records are built from the frame's pre-render records rather than from scratch.
  SmartRenderRecords smart(frame.pre);
  SmartRenderExtra extra = *smart.extra();
  SmartRenderCallbacks cb = *extra.cb;
  extra.cb = &cb;
  edit(extra, cb, host);
  Mark::Here(host);
  return host.call(CmdSmartRender, &extra);
}

// Parameter change with the global-data handle replaced.
PfErr ParamChangeWithGlobal(Host &host, HostHandle global) {
  SetUpInstance(host);
  // The real global handle is saved, and it is restored along with the hook after the call.
  // Shutdown then works on the handle the host created, not the substitute.
  const HostHandle real = host.globalData();
  host.setInDataHook([global](InData &in) { in.globalData = global; });
  Mark::Here(host);
  const PfErr e = host.call(CmdUserChangedParam);
  host.setInDataHook(nullptr);
  host.setGlobalData(real);
  return e;
}

// Parameter change with a stored record of the given size (contents 0xA5).
PfErr ParamChangeWithRecordOf(Host &host, uint32_t size) {
  SetUpInstance(host);
  // The existing record is disposed before it is replaced, so the only sequence record left is the
  // one the host created here.
  host.handles().dispose(host.sequenceData());
  host.setSequenceData(host.handles().create(size, "host"));
  Mark::Here(host);
  // Called after the mark, so any host calls the replacement makes are counted against the
  // command.
  const PfErr e = host.userChangedParam();
  // The record was replaced by a snapshot that the host now holds.
  const auto info = host.handles().info(host.sequenceData());
  // For each size tried (0, 15 and 17 bytes), the record afterwards must be exactly
  // sizeof(ParamState) bytes.
  EXPECT_TRUE(info.has_value() && info->size == sizeof(ParamState));
  return e;
}

// Global so its address stays valid for the whole case. Its address serves as a handle whose
// pointee is null.
void *gNullBlock = nullptr;  // a handle whose block is gone

// Fields follow MisuseCase's order: label, act, expected, kept, noHostCall. Cases that omit the
// trailing fields expect no leftovers and allow host calls.
std::vector<MisuseCase> MisuseCases() {
  return {
      // Out of order.
      {"RenderBeforeAnySetup",
       [](Host &host, Frame &frame) {
         // No SetUpInstance and no Mark::Here, so with noHostCall set the ledger must stay empty
         // for the whole case.
         host.setLayers(&frame.in, &frame.out);
         SmartRenderRecords smart;  // no pre-render: no PreRenderData handle
         return host.call(CmdSmartRender, smart.extra());
       },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderBeforePreRender",
       [](Host &host, Frame &frame) {
         SetUpInstance(host);
         host.setLayers(&frame.in, &frame.out);
         SmartRenderRecords smart;
         // A handle of the right size that no pre-render filled. It is disposed after the call, so
         // the expected leftover is only the host's complaint about checkout id 0.
         smart.input.preRenderData = host.handles().create(sizeof(PreRenderData), "host");
         const PfErr e = host.call(CmdSmartRender, smart.extra());
         host.handles().dispose(smart.input.preRenderData);
         return e;
       },
       ErrBadCallbackParam,
       {0, 0, 0, 0, {"checkoutLayerPixels: checkout id 0 was not checked out in pre-render"}}},
      {"PreRenderBeforeParamsSetup",
       [](Host &host, Frame &frame) {
         // Params setup is skipped. The expected leftover is the host's own report that parameter
         // index 1 does not exist when checked out.
         EXPECT_EQ(host.globalSetup(), ErrNone);
         EXPECT_EQ(host.sequenceSetup(), ErrNone);
         return frame.PreRender(host);
       },
       ErrBadCallbackParam,
       {0, 0, 0, 0, {"checkoutParam: no parameter at index 1"}}},
      {"ParamChangeBeforeGlobalSetup",
       [](Host &host, Frame &) { return host.userChangedParam(); },
       ErrInternalStructDamaged,
       {},
       true},
      {"ParamChangeWithoutSequenceRecord",
       [](Host &host, Frame &) {
         // Sequence setup is skipped, so no sequence record exists, yet the UI update still
         // returns ErrNone.
         EXPECT_EQ(host.globalSetup(), ErrNone);
         EXPECT_EQ(host.paramsSetup(), ErrNone);
         return host.updateParamsUi();
       },
       ErrNone},
      {"SequenceSetupBeforeGlobalSetup", [](Host &host, Frame &) { return host.sequenceSetup(); },
       ErrNone},
      {"ResetupWithoutRecord", [](Host &host, Frame &) { return host.sequenceResetup(); }, ErrNone},
      {"SetdownTwice",
       [](Host &host, Frame &) {
         SetUpInstance(host);
         // The mark is set after the first setdown, so only the second setdown must make no host
         // call.
         EXPECT_EQ(host.sequenceSetdown(), ErrNone);
         Mark::Here(host);
         return host.sequenceSetdown();
       },
       ErrNone,
       {},
       true},
      {"ParamsSetupTwice",
       [](Host &host, Frame &) {
         // A second params setup must also succeed. It may call the host, so noHostCall stays
         // false.
         EXPECT_EQ(host.paramsSetup(), ErrNone);
         return host.paramsSetup();
       },
       ErrNone},
      // Records and callbacks left out.
      {"PreRenderNullExtra",
       [](Host &host, Frame &) { return SetUpThenCall(host, CmdSmartPreRender); },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderNullInput",
       [](Host &host, Frame &frame) {
         // x.input is cleared on the copied extra, so only this render-free pre-render sees it.
         return PreRenderEdited(host, frame, [](PreRenderExtra &x, PreRenderCallbacks &, Host &) {
           x.input = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderNullOutput",
       [](Host &host, Frame &frame) {
         return PreRenderEdited(host, frame, [](PreRenderExtra &x, PreRenderCallbacks &, Host &) {
           x.output = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderNullCallbacks",
       [](Host &host, Frame &frame) {
         return PreRenderEdited(
             host, frame, [](PreRenderExtra &x, PreRenderCallbacks &, Host &) { x.cb = nullptr; });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderNullCheckoutLayer",
       [](Host &host, Frame &frame) {
         return PreRenderEdited(host, frame, [](PreRenderExtra &, PreRenderCallbacks &cb, Host &) {
           cb.checkoutLayer = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderNullCheckoutParam",
       [](Host &host, Frame &frame) {
         // This hook is installed before PreRenderEdited runs SetUpInstance, so setup also sees
         // the null entry. The edit itself changes nothing.
         host.setInDataHook([](InData &in) { in.interact.checkoutParam = nullptr; });
         return PreRenderEdited(host, frame, [](PreRenderExtra &, PreRenderCallbacks &, Host &) {});
       },
       ErrBadCallbackParam,
       {},
       true},
      // Without a check-in entry the host's nine checkouts stay open: its own doing.
      {"PreRenderNullCheckinParam",
       [](Host &host, Frame &frame) {
         // As above, the host's nine parameter checkouts remain open; the expected leftovers list
         // them under the host.
         host.setInDataHook([](InData &in) { in.interact.checkinParam = nullptr; });
         return PreRenderEdited(host, frame, [](PreRenderExtra &, PreRenderCallbacks &, Host &) {});
       },
       ErrNone,
       {0, 9, 0, 0, {}}},
      {"RenderNullExtra",
       [](Host &host, Frame &) { return SetUpThenCall(host, CmdSmartRender); },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderNullInput",
       [](Host &host, Frame &frame) {
         // Each render edit runs after the clean pre-render inside RenderEdited, so only the
         // render command sees it.
         return RenderEdited(host, frame, [](SmartRenderExtra &x, SmartRenderCallbacks &, Host &) {
           x.input = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderNullCallbacks",
       [](Host &host, Frame &frame) {
         return RenderEdited(host, frame, [](SmartRenderExtra &x, SmartRenderCallbacks &, Host &) {
           x.cb = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderNullCheckoutLayerPixels",
       [](Host &host, Frame &frame) {
         return RenderEdited(host, frame, [](SmartRenderExtra &, SmartRenderCallbacks &cb, Host &) {
           cb.checkoutLayerPixels = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderNullCheckoutOutput",
       [](Host &host, Frame &frame) {
         return RenderEdited(host, frame, [](SmartRenderExtra &, SmartRenderCallbacks &cb, Host &) {
           cb.checkoutOutput = nullptr;
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      // Without a check-in entry the input layer stays checked out: the host's doing.
      {"RenderNullCheckinLayerPixels",
       [](Host &host, Frame &frame) {
         return RenderEdited(host, frame, [](SmartRenderExtra &, SmartRenderCallbacks &cb, Host &) {
           cb.checkinLayerPixels = nullptr;
         });
       },
       ErrNone,
       {0, 0, 1, 0, {}}},
      {"GeneralRequestNullText",
       [](Host &host, Frame &) {
         // A null text must still leave returnMsg as an empty string.
         const PfErr e = host.generalRequest(nullptr);
         EXPECT_STREQ(host.outData().returnMsg, "");
         return e;
       },
       ErrNone},
      {"GeneralRequestTenThousandCharacters",
       [](Host &host, Frame &) {
         const std::string text(10000, 'z');
         const PfErr e = host.generalRequest(text.c_str());
         // The 10000-character text is cut to 255 characters in returnMsg.
         EXPECT_EQ(std::string(host.outData().returnMsg), std::string(255, 'z'));
         return e;
       },
       ErrNone},
      // No basic suite: every handler that needs one gives 516 at once.
      {"AboutWithoutBasicSuite",
       [](Host &host, Frame &) { return WithoutBasicSuite(host, CmdAbout); },
       ErrBadCallbackParam,
       {},
       true},
      {"GlobalSetupWithoutBasicSuite",
       [](Host &host, Frame &) { return WithoutBasicSuite(host, CmdGlobalSetup); },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamsSetupWithoutBasicSuite",
       [](Host &host, Frame &) {
         // Unlike the other cases in this group, params setup succeeds without the basic suite, so
         // it is not marked noHostCall.
         host.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
         return host.paramsSetup();
       },
       ErrNone},
      {"SequenceResetupWithoutBasicSuite",
       [](Host &host, Frame &) { return WithoutBasicSuite(host, CmdSequenceResetup); },
       ErrBadCallbackParam,
       {},
       true},
      {"SetdownWithoutBasicSuite",
       [](Host &host, Frame &) { return WithoutBasicSuite(host, CmdSequenceSetdown); },
       ErrBadCallbackParam,
       {0, 0, 0, 1, {}},
       true},  // the host forgets the record anyway
      {"ParamChangeWithoutBasicSuite",
       [](Host &host, Frame &) { return WithoutBasicSuite(host, CmdUpdateParamsUi); },
       ErrBadCallbackParam,
       {},
       true},
      {"GeneralWithoutBasicSuite",
       [](Host &host, Frame &) {
         // The general command gets a one-character text as its extra, so the missing suite is the
         // only thing wrong.
         return WithoutBasicSuite(host, CmdCompletelyGeneral, const_cast<char *>("x"));
       },
       ErrBadCallbackParam,
       {},
       true},
      {"PreRenderWithoutBasicSuite",
       [](Host &host, Frame &frame) {
         // Setting the hook inside the edit means setup ran with the suite, and only the
         // pre-render loses it.
         return PreRenderEdited(host, frame, [](PreRenderExtra &, PreRenderCallbacks &, Host &h) {
           h.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"RenderWithoutBasicSuite",
       [](Host &host, Frame &frame) {
         return RenderEdited(host, frame, [](SmartRenderExtra &, SmartRenderCallbacks &, Host &h) {
           h.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
         });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"BasicSuiteWithoutAcquire",
       [](Host &host, Frame &) {
         // Static so the captureless lambda below can refer to it without capturing. It keeps the
         // table's release entry but has no acquire entry.
         static const BasicSuite broken{nullptr, hostmodel::basicSuiteTable()->releaseSuite};
         host.setInDataHook([](InData &in) { in.basicSuite = &broken; });
         return host.about();
       },
       ErrBadCallbackParam,
       {},
       true},
      // Utility callbacks left out.
      {"ParamsSetupNullUtils",
       [](Host &host, Frame &) {
         // The hook is installed before params setup, so the command starts with no utility
         // callbacks.
         host.setInDataHook([](InData &in) { in.utils = nullptr; });
         return host.paramsSetup();
       },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamsSetupNullStrcpy",
       [](Host &host, Frame &) {
         return WithUtils(host, CmdParamsSetup, [](UtilCallbacks &u) { u.utilStrcpy = nullptr; });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamsSetupNullAddParam",
       [](Host &host, Frame &) {
         // Here addParam is removed from the interaction callbacks, not from the utilities.
         host.setInDataHook([](InData &in) { in.interact.addParam = nullptr; });
         return host.paramsSetup();
       },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamChangeNullUtils",
       [](Host &host, Frame &) {
         // Same shape as WithUtils, but the whole utility table is removed instead of one entry.
         SetUpInstance(host);
         host.setInDataHook([](InData &in) { in.utils = nullptr; });
         Mark::Here(host);
         return host.userChangedParam();
       },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamChangeNullNewHandle",
       [](Host &host, Frame &) {
         return WithUtils(host, CmdUserChangedParam,
                          [](UtilCallbacks &u) { u.utilNewHandle = nullptr; });
       },
       ErrBadCallbackParam,
       {},
       true},
      {"ParamChangeNullStrcpy",
       [](Host &host, Frame &) {
         return WithUtils(host, CmdUpdateParamsUi,
                          [](UtilCallbacks &u) { u.utilStrcpy = nullptr; });
       },
       ErrBadCallbackParam,
       {},
       true},
      // The world suite missing and no formatter: the text is still reported.
      {"RenderWithoutWorldSuiteOrFormatter",
       [](Host &host, Frame &frame) {
         // The world suite is removed before setup and render, and the render also loses its
         // utilities. The error text must still reach returnMsg with the display flag set.
         host.suites().remove(SuiteNameWorld, SuiteVersionWorld);
         const PfErr e =
             RenderEdited(host, frame, [](SmartRenderExtra &, SmartRenderCallbacks &, Host &h) {
               h.setInDataHook([](InData &in) { in.utils = nullptr; });
             });
         EXPECT_STREQ(host.outData().returnMsg, "Couldn't load suite.");
         EXPECT_NE(host.outData().outFlags & OutFlagDisplayErrorMessage, 0);
         return e;
       },
       ErrBadCallbackParam},
      // Handles of the wrong kind.
      {"GlobalDataNull",
       [](Host &host, Frame &) { return ParamChangeWithGlobal(host, nullptr); },
       ErrInternalStructDamaged,
       {},
       true},
      {"GlobalDataWithoutBlock",
       [](Host &host, Frame &) { return ParamChangeWithGlobal(host, &gNullBlock); },
       ErrInternalStructDamaged,
       {},
       true},
      {"SequenceRecordEmpty", [](Host &host, Frame &) { return ParamChangeWithRecordOf(host, 0); },
       ErrNone},
      {"SequenceRecordFifteenBytes",
       [](Host &host, Frame &) { return ParamChangeWithRecordOf(host, 15); }, ErrNone},
      {"SequenceRecordSeventeenBytes",
       [](Host &host, Frame &) { return ParamChangeWithRecordOf(host, 17); }, ErrNone},
      {"PreRenderDataNull",
       [](Host &host, Frame &frame) {
         // x.input still points into the records built in RenderEdited, so this clears their
         // handle directly.
         return RenderEdited(host, frame, [](SmartRenderExtra &x, SmartRenderCallbacks &, Host &) {
           x.input->preRenderData = nullptr;
         });
       },
       ErrBadCallbackParam},
      // A record too small for the pixel functions must not reach them. The
      // iteration is made to touch no pixel, so a plug-in that lets it through
      // fails here rather than reading past the block.
      {"PreRenderDataOneByte",
       [](Host &host, Frame &frame) {
         // A one-byte handle, far smaller than PreRenderData. The fault rule makes the first
         // iterate call return a null result, so even a plug-in that got this far would touch no
         // pixel.
         HostHandle tiny = host.handles().create(1, "host");
         const PfErr e = RenderEdited(
             host, frame, [tiny](SmartRenderExtra &x, SmartRenderCallbacks &, Host &h) {
               x.input->preRenderData = tiny;
               h.faults().add(FaultRule::atCallOf("iterate", 1, Fault::nullResult()));
             });
         // The iterate call must never be made at all, whatever the fault rule would have done.
         EXPECT_EQ(host.ledger().count("iterate"), 0u);
         host.handles().dispose(tiny);
         return e;
       },
       ErrBadCallbackParam},
  };
}

class HostMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(HostMisuse, DefinedResultAndNothingLeftButTheHostsOwn) {
  const MisuseCase &c = GetParam();
  Frame frame;
  Host host(ModuleEntry());
  // The mark is reset so a value from an earlier case cannot excuse host calls in this one.
  Mark::At() = 0;
  EXPECT_EQ(c.act(host, frame), c.expected);
  if (c.noHostCall) {
    EXPECT_EQ(host.ledger().size(), Mark::At()) << "the bad command called the host";
  }
  // The hook is cleared before shutdown, since some hooks refer to locals of helpers that have
  // already returned.
  host.setInDataHook(nullptr);
  host.shutdown();
  // An empty string means the leftovers after shutdown match exactly what the case expects the
  // host to keep.
  EXPECT_EQ(CompareLeftovers(host.leaks(), c.kept), "");
}

// ByLabel names each instance after its case label.
INSTANTIATE_TEST_SUITE_P(Cases, HostMisuse, ::testing::ValuesIn(MisuseCases()), ByLabel());

}  // namespace
}  // namespace pelvor::robust
