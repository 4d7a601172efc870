// The exact host calls of every handled command, in order and with their key
// arguments, on the main paths: success and each kind of refusal. One table
// per command; a reordered call or a changed argument shows as a line diff.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "params/param_ids.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::PreRenderRecords;
using hostmodel::SmartRenderRecords;
using hostmodel::World;

// The frame is 3 by 2 pixels, which is why every iterate line expects "area 0,0,3,2". RowsTooShort
// also derives its short row from kWidth.
constexpr int32_t kWidth = 3;
constexpr int32_t kHeight = 2;

// One instance and the records of one frame.
struct Stage {
  // Both worlds share one depth and size, so a render sees matching input and output. DepthTrace
  // changes only the depth, leaving every other call the same.
  explicit Stage(PixelDepth depth = PixelDepth::Eight)
      : in(depth, kWidth, kHeight), out(depth, kWidth, kHeight) {
    // The time, step and scale set here come back as "48,2,24" in each checkoutParam line and in
    // the "time 48,2,24" suffix of checkoutLayer.
    host.setTime(48, 2, 24);
    // The layers are attached in the body, after `in` and `out` are built. `host` is declared
    // before them, so its initialiser cannot use them.
    host.setLayers(&in, &out);
    RenderRequest request{};
    // The request covers the whole frame with all four channel bits set. Pre-render tables then
    // compare the checked-out layer against this request.
    request.rect = LRect{0, 0, kWidth, kHeight};
    request.channelMask = 0xF;
    // The request asks for 0, but the pre-render success row expects "keep-colour 1" on
    // checkoutLayer. This shows the value in the trace comes from the plugin's own checkout, not
    // from this request.
    request.preserveRgbOfZeroAlpha = 0;
    // `pre` is default-built first and replaced here, because the request can only be filled in
    // after construction. Its output handle later gives the refcon that Trace checks against.
    pre = PreRenderRecords(request);
  }
  // Each Stage owns a fresh host, so ledger indices, handle names and effect names start over in
  // every case.
  Host host{ModuleEntry()};
  World in;
  World out;
  PreRenderRecords pre;
  // Stays empty until Render builds it from `pre`, after the setUp pre-render has filled `pre`.
  SmartRenderRecords smart;
};

// One line per host call since `from`: name(args), what matters of the
// outcome, and a non-zero result. Iterations, layer checkouts and popup
// declarations add the arguments the ledger does not spell out.
std::vector<std::string> Trace(Stage &s, std::size_t from) {
  // Every ledger entry from `from` on becomes exactly one line, so the ledger and the expected
  // table have the same length.
  std::vector<std::string> lines;
  // The ledger and the side records are read once after the run. Trace must therefore be called
  // only after the command under test has returned.
  const auto entries = s.host.ledger().entries();
  const auto iterations = s.host.iterations();
  const auto checkouts = s.host.layerCheckouts();
  // iterateAt and checkoutAt index the side records. `declared` counts addParam calls so the
  // matching parameter definition can be looked up.
  std::size_t iterateAt = 0, checkoutAt = 0, declared = 0;
  // Counts what happened before `from`, so the extra records line up.
  for (std::size_t i = 0; i < from && i < entries.size(); ++i) {
    // Iterations are recorded apart from the ledger. Skipping the ones before the mark makes the
    // first traced iterate pair with its own record.
    if (entries[i].function == "iterate") ++iterateAt;
    // A setUp that declared parameters moves the index, so the first traced addParam looks up the
    // definition after those.
    if (entries[i].function == "addParam") ++declared;
  }
  for (std::size_t i = from; i < entries.size(); ++i) {
    const auto &e = entries[i];
    std::ostringstream line;
    // The ledger's own argument text is kept verbatim. A changed argument therefore shows as a
    // changed line.
    line << e.function << "(" << e.args << ")";
    if (e.function == "newHandle" || e.function == "utilNewHandle") {
      // The detail starts with the handle's name, such as "h1" or "null", and ends at the first
      // ';'. The table can then follow one handle through lock, unlock and dispose.
      line << " = " << e.detail.substr(0, e.detail.find(';'));
    } else if (e.function == "utilStrcpy" || e.function == "utilSprintf" ||
               e.function == "formatPrint") {
      // Only the destination name before the first ';' is kept, so a copy into returnMsg and a
      // copy into a parameter name read differently.
      line << " into " << e.detail.substr(0, e.detail.find(';'));
    } else if (e.function == "addParam") {
      // Pre-increment makes the lookup 1-based. With nothing declared before the mark, the first
      // addParam reads index 1, Mode, and prints "choices Levels|Threshold".
      const auto def = s.host.params().definitionAt(static_cast<int32_t>(++declared), 0);
      // Choices are printed only for an accepted popup. A refused addParam, such as the fifth in
      // FifthRefused, gets just its result.
      if (e.result == ErrNone && def && def->paramType == ParamTypePopup) {
        line << " choices " << def->u.popup.choices;
      }
    } else if (e.function == "checkoutLayer" && checkoutAt < checkouts.size()) {
      const auto &c = checkouts[checkoutAt++];
      // The cast prints the flag as a number rather than as a raw character.
      line << " time " << c.time << "," << c.timeStep << "," << c.timeScale << " keep-colour "
           << int(c.request.preserveRgbOfZeroAlpha);
    } else if (e.function == "iterate" && iterateAt < iterations.size()) {
      const auto &it = iterations[iterateAt++];
      // The refcon must equal what the pre-render data handle refers to. The null check keeps a
      // missing handle from being dereferenced and makes the line read "other".
      const HostHandle record = s.pre.output.preRenderData;
      // Pointers are reduced to labels ("call's", "input", "output", "record" or "other"). The
      // text is then the same on every run, while a wrong world, parameter block or refcon still
      // changes the line.
      line << " in " << (it.inData == &s.host.inData() ? "call's" : "other") << " progress "
           << it.progressBase << ".." << it.progressFinal << " src "
           << (it.src == s.in.get() ? "input" : "other") << " area " << it.area.left << ","
           << it.area.top << "," << it.area.right << "," << it.area.bottom << " refcon "
           << (record != nullptr && it.refcon == *record ? "record" : "other") << " dst "
           << (it.dst == s.out.get() ? "output" : "other");
    }
    // ErrNone adds nothing. Any other result is appended as a number, as in
    // "registerWithHost(Error!) -> 42".
    if (e.result != ErrNone) line << " -> " << e.result;
    lines.push_back(line.str());
  }
  return lines;
}

// A trailing newline on every line, the last one included, makes an empty table and an empty trace
// both compare as "". Gtest then shows mismatches as line diffs.
std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines) text += l + "\n";
  return text;
}

// One row of a table: how to prepare the stage, which host calls to refuse, what to run, the
// result it must return and the exact trace.
struct TraceCase {
  const char *label;
  std::function<void(Stage &)> setUp;  // runs before the ledger mark
  // Installed only after the ledger mark, so setUp runs against a host that refuses nothing.
  std::vector<FaultRule> faults;
  // Gets the prepared stage and returns the plugin's result, which is checked against `expected`.
  std::function<PfErr(Stage &)> run;
  PfErr expected;
  std::vector<std::string> calls;
  // Gtest prints a parameter through PrintTo, so a failure names its row by label instead of
  // dumping the struct.
  friend void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.label; }
};

// The depth defaults to 8-bit for the tables. DepthTrace passes the others.
void RunCase(const TraceCase &c, PixelDepth depth = PixelDepth::Eight) {
  Stage s(depth);
  // setUp helpers may run commands. Their calls fall before the mark and do not appear in the
  // trace.
  if (c.setUp) c.setUp(s);
  // An ASSERT inside a helper such as Snapshot returns only from that helper. This stops the case
  // before running on a half-built instance.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Everything logged from here on is the traced part.
  const std::size_t from = s.host.ledger().size();
  for (const FaultRule &rule : c.faults) s.host.faults().add(rule);
  // The result and the trace are both checked with EXPECT, so one failing run reports both a wrong
  // result and a wrong call order.
  EXPECT_EQ(c.run(s), c.expected);
  EXPECT_EQ(Joined(Trace(s, from)), Joined(c.calls));
  // Beyond the call order, the host's own rule checks must find nothing. Any violations are
  // printed in the failure message.
  EXPECT_TRUE(s.host.ledger().violations().empty())
      << ::testing::PrintToString(s.host.ledger().violations());
}

// The count is 1-based. At("addParam", Fault::error(31), 5) refuses the fifth declaration, which
// is Magenta White at index 5.
FaultRule At(const char *function, Fault fault, int nth = 1) {
  return FaultRule::atCallOf(function, static_cast<uint64_t>(nth), fault);
}
// Only acquireSuite calls whose arguments match `suite` are counted. In UtilitySuiteRefused the
// Handle suite is acquired first and the Utility suite is still refused, so a short fragment like
// "Utility" is enough.
FaultRule AcquireOf(const char *suite, Fault fault) {
  return FaultRule::atCallOf("acquireSuite", 1, fault).whereArgs(suite);
}

// For commands that need no extra argument block. Pre-render and render pass their records through
// PreRender and Render instead.
std::function<PfErr(Stage &)> Command(PfCmd cmd) {
  return [cmd](Stage &s) { return s.host.call(cmd); };
}
// The setUp helpers below build on each other: Snapshot adds a change, Changed adds a differing
// value, PreRendered adds a pre-render. Each must succeed before the traced command runs.
void Instance(Stage &s) { SetUpInstance(s.host); }
void Snapshot(Stage &s) {
  // After this the stored record is the snapshot h3 rather than the fresh h2. That is why the
  // following change cases expect getSize(h3).
  SetUpInstance(s.host);
  ASSERT_EQ(s.host.userChangedParam(), ErrNone);
}
void Changed(Stage &s) {
  Snapshot(s);
  // Cyan White is changed after the snapshot, so the next comparison finds a difference and
  // captures a new snapshot, h4.
  s.host.params().setValue(ParamCyanWhite, 200);
}
void PreRendered(Stage &s) {
  SetUpInstance(s.host);
  // A successful pre-render leaves its 48-byte handle h3 in `pre`. The render head then sizes and
  // locks that handle.
  ASSERT_EQ(s.host.call(CmdSmartPreRender, s.pre.extra()), ErrNone);
}
PfErr PreRender(Stage &s) { return s.host.call(CmdSmartPreRender, s.pre.extra()); }
PfErr Render(Stage &s) {
  // The render records are built at run time from the filled-in pre-render records, not when the
  // stage is constructed.
  s.smart = SmartRenderRecords(s.pre);
  return s.host.call(CmdSmartRender, s.smart.extra());
}

class CallTrace : public ::testing::TestWithParam<TraceCase> {};
// Every table row runs through the same body, so all rows are checked for the result, the trace
// and host rule violations.
TEST_P(CallTrace, ExactHostCallsInOrder) { RunCase(GetParam()); }

// ------------------------------------------------------------------ tables

const std::vector<TraceCase> kAboutAndGeneral = {
    {"About", nullptr, {}, Command(CmdAbout), ErrNone,
     {"acquireSuite(PF ANSI Suite,1)", "formatPrint(%s, v%d.%d\r%s) into returnMsg",
      "releaseSuite(PF ANSI Suite,1)"}},
    {"AboutAnsiRefused", nullptr, {AcquireOf("ANSI", Fault::error(9))}, Command(CmdAbout),
     ErrBadCallbackParam, {"acquireSuite(PF ANSI Suite,1) -> 9"}},
    {"General", nullptr, {}, [](Stage &s) { return s.host.generalRequest("abc"); }, ErrNone,
     {"acquireSuite(PF ANSI Suite,1)", "formatPrint(%.255s) into returnMsg",
      "releaseSuite(PF ANSI Suite,1)"}},
};

// Success allocates an 8-byte handle, holds it locked while the Utility suite registers, then
// unlocks. Suites are released in the reverse order of acquiring. On each later refusal the handle
// is unlocked and disposed of before the Handle suite is released.
const std::vector<TraceCase> kGlobalSetup = {
    {"Success", nullptr, {}, Command(CmdGlobalSetup), ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(8) = h1", "lockHandle(h1)",
      "acquireSuite(AEGP Utility Suite,7)", "registerWithHost(Error!)", "unlockHandle(h1)",
      "releaseSuite(AEGP Utility Suite,7)", "releaseSuite(PF Handle Suite,1)"}},
    {"NewHandleNull", nullptr, {At("newHandle", Fault::nullResult())}, Command(CmdGlobalSetup),
     ErrInternalStructDamaged,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(8) = null",
      "releaseSuite(PF Handle Suite,1)"}},
    // The unlock comes whatever the lock gave; the handle never reached the host.
    {"LockNull", nullptr, {At("lockHandle", Fault::nullResult())}, Command(CmdGlobalSetup),
     ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(8) = h1", "lockHandle(h1)",
      "unlockHandle(h1)", "disposeHandle(h1)", "releaseSuite(PF Handle Suite,1)"}},
    {"RegistrationRefused", nullptr, {At("registerWithHost", Fault::error(42))},
     Command(CmdGlobalSetup), 42,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(8) = h1", "lockHandle(h1)",
      "acquireSuite(AEGP Utility Suite,7)", "registerWithHost(Error!) -> 42",
      "unlockHandle(h1)", "disposeHandle(h1)", "releaseSuite(AEGP Utility Suite,7)",
      "releaseSuite(PF Handle Suite,1)"}},
    {"UtilitySuiteRefused", nullptr, {AcquireOf("Utility", Fault::error(9))},
     Command(CmdGlobalSetup), ErrBadCallbackParam,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(8) = h1", "lockHandle(h1)",
      "acquireSuite(AEGP Utility Suite,7) -> 9", "unlockHandle(h1)", "disposeHandle(h1)",
      "releaseSuite(PF Handle Suite,1)"}},
    {"HandleSuiteRefused", nullptr, {AcquireOf("Handle", Fault::nullResult())},
     Command(CmdGlobalSetup), ErrBadCallbackParam, {"acquireSuite(PF Handle Suite,1)"}},
};

// Each name is copied into the definition just before its addParam. The nine parameters get
// indices 1 to 9, and only Mode is a popup.
const std::vector<TraceCase> kParamsSetup = {
    {"Success", nullptr, {}, Command(CmdParamsSetup), ErrNone,
     {"utilStrcpy(Mode) into name", "addParam(-1,1,Mode) choices Levels|Threshold",
      "utilStrcpy(Cyan Black) into name", "addParam(-1,2,Cyan Black)",
      "utilStrcpy(Cyan White) into name", "addParam(-1,3,Cyan White)",
      "utilStrcpy(Magenta Black) into name", "addParam(-1,4,Magenta Black)",
      "utilStrcpy(Magenta White) into name", "addParam(-1,5,Magenta White)",
      "utilStrcpy(Yellow Black) into name", "addParam(-1,6,Yellow Black)",
      "utilStrcpy(Yellow White) into name", "addParam(-1,7,Yellow White)",
      "utilStrcpy(Key Black) into name", "addParam(-1,8,Key Black)",
      "utilStrcpy(Key White) into name", "addParam(-1,9,Key White)"}},
    {"FifthRefused", nullptr, {At("addParam", Fault::error(31), 5)}, Command(CmdParamsSetup), 31,
     {"utilStrcpy(Mode) into name", "addParam(-1,1,Mode) choices Levels|Threshold",
      "utilStrcpy(Cyan Black) into name", "addParam(-1,2,Cyan Black)",
      "utilStrcpy(Cyan White) into name", "addParam(-1,3,Cyan White)",
      "utilStrcpy(Magenta Black) into name", "addParam(-1,4,Magenta Black)",
      "utilStrcpy(Magenta White) into name", "addParam(-1,5,Magenta White) -> 31"}},
};

// Setup makes a one-byte record, locks it and unlocks it. After Instance the record is h2, which
// Resetup and Setdown dispose of. A setdown with no record makes no host calls at all.
const std::vector<TraceCase> kSequence = {
    {"SetupFresh", nullptr, {}, Command(CmdSequenceSetup), ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(1) = h1", "lockHandle(h1)",
      "unlockHandle(h1)", "releaseSuite(PF Handle Suite,1)"}},
    // The inner setdown makes a cache of its own.
    {"ResetupOfARecord", Instance, {}, Command(CmdSequenceResetup), ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "disposeHandle(h2)", "releaseSuite(PF Handle Suite,1)",
      "acquireSuite(PF Handle Suite,1)", "newHandle(1) = h3", "lockHandle(h3)",
      "unlockHandle(h3)", "releaseSuite(PF Handle Suite,1)"}},
    {"SetupNewHandleNull", nullptr, {At("newHandle", Fault::nullResult())},
     Command(CmdSequenceSetup), ErrOutOfMemory,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(1) = null",
      "releaseSuite(PF Handle Suite,1)"}},
    {"SetupLockNull", nullptr, {At("lockHandle", Fault::nullResult())},
     Command(CmdSequenceSetup), ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(1) = h1", "lockHandle(h1)",
      "disposeHandle(h1)", "releaseSuite(PF Handle Suite,1)"}},
    {"Setdown", Instance, {}, Command(CmdSequenceSetdown), ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "disposeHandle(h2)", "releaseSuite(PF Handle Suite,1)"}},
    {"SetdownWithoutRecord", nullptr, {}, Command(CmdSequenceSetdown), ErrNone, {}},
};

// A parameter change: the effect object first, then the stored record's size
// (the one-byte record of a fresh instance is never handed to compare), the
// comparison, and a snapshot when something changed.
const std::vector<TraceCase> kParamChange = {
    {"FirstAfterSetup", Instance, {}, Command(CmdUserChangedParam), ErrNone,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h2)",
      "utilNewHandle(16) = h3", "captureParamState()", "disposeHandle(h2)",
      "acquireSuite(AEGP Effect Suite,2)", "disposeEffect(e1)",
      "releaseSuite(AEGP PF Interface Suite,1)", "releaseSuite(PF Param Utils Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)", "releaseSuite(PF Handle Suite,1)"}},
    {"NothingChanged", Snapshot, {}, Command(CmdUserChangedParam), ErrNone,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3)", "acquireSuite(AEGP Effect Suite,2)", "disposeEffect(e2)",
      "releaseSuite(AEGP PF Interface Suite,1)", "releaseSuite(PF Param Utils Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)", "releaseSuite(PF Handle Suite,1)"}},
    {"Changed", Changed, {}, Command(CmdUpdateParamsUi), ErrNone,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3)", "utilNewHandle(16) = h4", "captureParamState()",
      "disposeHandle(h3)", "acquireSuite(AEGP Effect Suite,2)", "disposeEffect(e2)",
      "releaseSuite(AEGP PF Interface Suite,1)", "releaseSuite(PF Param Utils Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)", "releaseSuite(PF Handle Suite,1)"}},
    {"EffectObjectRefused", Snapshot, {At("getNewEffectForEffect", Fault::error(21))},
     Command(CmdUserChangedParam), 21,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001) -> 21",
      "releaseSuite(AEGP PF Interface Suite,1)"}},
    // A refusal that writes an object anyway hands over nothing to dispose of.
    {"EffectObjectRefusedWritingOne", Snapshot,
     {At("getNewEffectForEffect", Fault::errorDelivering(21))}, Command(CmdUserChangedParam), 21,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001) -> 21",
      "releaseSuite(AEGP PF Interface Suite,1)"}},
    // After a failure the effect object is still disposed of.
    {"CompareRefused", Snapshot, {At("compareParamState", Fault::error(22))},
     Command(CmdUserChangedParam), 22,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3) -> 22", "utilStrcpy(ERROR) into returnMsg",
      "acquireSuite(AEGP Effect Suite,2)", "disposeEffect(e2)",
      "releaseSuite(AEGP PF Interface Suite,1)", "releaseSuite(PF Param Utils Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)", "releaseSuite(PF Handle Suite,1)"}},
    {"CaptureRefused", Changed, {At("captureParamState", Fault::error(23))},
     Command(CmdUserChangedParam), 23,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3)", "utilNewHandle(16) = h4", "captureParamState() -> 23",
      "disposeHandle(h4)", "utilStrcpy(ERROR) into returnMsg",
      "acquireSuite(AEGP Effect Suite,2)", "disposeEffect(e2)",
      "releaseSuite(AEGP PF Interface Suite,1)", "releaseSuite(PF Param Utils Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)", "releaseSuite(PF Handle Suite,1)"}},
    {"NoSnapshotHandle", Changed, {At("utilNewHandle", Fault::nullResult())},
     Command(CmdUserChangedParam), ErrNone,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3)", "utilNewHandle(16) = null", "acquireSuite(AEGP Effect Suite,2)",
      "disposeEffect(e2)", "releaseSuite(AEGP PF Interface Suite,1)",
      "releaseSuite(PF Param Utils Suite,1)", "releaseSuite(AEGP Effect Suite,2)",
      "releaseSuite(PF Handle Suite,1)"}},
    // The object obtained before the refusal is disposed of on the way out.
    {"ParamUtilsSuiteRefused", Snapshot, {AcquireOf("Param Utils", Fault::error(9))},
     Command(CmdUserChangedParam), ErrBadCallbackParam,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1) -> 9", "acquireSuite(AEGP Effect Suite,2)",
      "disposeEffect(e2)", "releaseSuite(AEGP PF Interface Suite,1)",
      "releaseSuite(AEGP Effect Suite,2)"}},
    {"EffectSuiteRefusedAfterAChange", Changed, {AcquireOf("Effect", Fault::error(9))},
     Command(CmdUserChangedParam), ErrBadCallbackParam,
     {"acquireSuite(AEGP PF Interface Suite,1)", "getNewEffectForEffect(1001)",
      "acquireSuite(PF Param Utils Suite,1)", "acquireSuite(PF Handle Suite,1)", "getSize(h3)",
      "compareParamState(-3)", "utilNewHandle(16) = h4", "captureParamState()",
      "disposeHandle(h3)", "acquireSuite(AEGP Effect Suite,2) -> 9", "releaseSuite(AEGP PF Interface Suite,1)",
      "releaseSuite(PF Param Utils Suite,1)", "releaseSuite(PF Handle Suite,1)"}},
};

// Success makes a 48-byte handle h3 and checks each of the nine parameters out at the stage time,
// checking each in right away. It ends with one checkout of layer 0. A refused parameter or layer
// ends the run at once, with only the Handle suite released after it.
const std::vector<TraceCase> kPreRender = {
    {"Success", Instance, {}, PreRender, ErrNone,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(48) = h3", "lockHandle(h3)",
      "checkoutParam(1,48,2,24)", "checkinParam(1)", "checkoutParam(2,48,2,24)",
      "checkinParam(2)", "checkoutParam(3,48,2,24)", "checkinParam(3)",
      "checkoutParam(4,48,2,24)", "checkinParam(4)", "checkoutParam(5,48,2,24)",
      "checkinParam(5)", "checkoutParam(6,48,2,24)", "checkinParam(6)",
      "checkoutParam(7,48,2,24)", "checkinParam(7)", "checkoutParam(8,48,2,24)",
      "checkinParam(8)", "checkoutParam(9,48,2,24)", "checkinParam(9)",
      "checkoutLayer(0,0) time 48,2,24 keep-colour 1", "releaseSuite(PF Handle Suite,1)"}},
    {"NewHandleNull", Instance, {At("newHandle", Fault::nullResult())}, PreRender,
     ErrOutOfMemory,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(48) = null",
      "releaseSuite(PF Handle Suite,1)"}},
    {"LockNull", Instance, {At("lockHandle", Fault::nullResult())}, PreRender, ErrOutOfMemory,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(48) = h3", "lockHandle(h3)",
      "disposeHandle(h3)", "releaseSuite(PF Handle Suite,1)"}},
    {"FourthParamRefused", Instance, {At("checkoutParam", Fault::error(17), 4)}, PreRender, 17,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(48) = h3", "lockHandle(h3)",
      "checkoutParam(1,48,2,24)", "checkinParam(1)", "checkoutParam(2,48,2,24)",
      "checkinParam(2)", "checkoutParam(3,48,2,24)", "checkinParam(3)",
      "checkoutParam(4,48,2,24) -> 17", "releaseSuite(PF Handle Suite,1)"}},
    {"LayerRefused", Instance, {At("checkoutLayer", Fault::error(18))}, PreRender, 18,
     {"acquireSuite(PF Handle Suite,1)", "newHandle(48) = h3", "lockHandle(h3)",
      "checkoutParam(1,48,2,24)", "checkinParam(1)", "checkoutParam(2,48,2,24)",
      "checkinParam(2)", "checkoutParam(3,48,2,24)", "checkinParam(3)",
      "checkoutParam(4,48,2,24)", "checkinParam(4)", "checkoutParam(5,48,2,24)",
      "checkinParam(5)", "checkoutParam(6,48,2,24)", "checkinParam(6)",
      "checkoutParam(7,48,2,24)", "checkinParam(7)", "checkoutParam(8,48,2,24)",
      "checkinParam(8)", "checkoutParam(9,48,2,24)", "checkinParam(9)",
      "checkoutLayer(0,0) -> 18", "releaseSuite(PF Handle Suite,1)"}},
};

// The calls of a render up to the pixel format, which every render shares.
std::vector<std::string> RenderHead() {
  // Every render first sizes and locks the pre-render handle h3. It then checks out the input and
  // the output and asks the World suite for the input's format. Rows leave the head wherever a
  // refusal comes sooner.
  return {"acquireSuite(PF Handle Suite,1)", "getSize(h3)",         "lockHandle(h3)",
          "checkoutLayerPixels(0)",          "checkoutOutput()",    "acquireSuite(PF World Suite,2)",
          "getPixelFormat(input)"};
}
// Taken by value so RenderHead() can be extended in place without copying it again.
std::vector<std::string> Then(std::vector<std::string> head, std::vector<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// All three iteration suites are acquired whatever the depth, and one iterate runs. The World
// suite is released before the input is checked in, and the iteration suites are released last.
// After a refused output or World suite, only the input check-in and the Handle release remain.
const std::vector<TraceCase> kRender = {
    {"Success8", PreRendered, {}, Render, ErrNone,
     Then(RenderHead(),
          {"acquireSuite(PF Iterate8 Suite,1)", "acquireSuite(PF iterate16 Suite,1)",
           "acquireSuite(PF iterateFloat Suite,1)",
           "iterate(PF Iterate8 Suite) in call's progress 0..2 src input area 0,0,3,2 refcon "
           "record dst output",
           "releaseSuite(PF World Suite,2)", "checkinLayerPixels(0)",
           "releaseSuite(PF Handle Suite,1)", "releaseSuite(PF Iterate8 Suite,1)",
           "releaseSuite(PF iterate16 Suite,1)", "releaseSuite(PF iterateFloat Suite,1)"})},
    {"LockNull", PreRendered, {At("lockHandle", Fault::nullResult())}, Render,
     ErrBadCallbackParam,
     {"acquireSuite(PF Handle Suite,1)", "getSize(h3)", "lockHandle(h3)",
      "releaseSuite(PF Handle Suite,1)"}},
    {"LayerPixelsRefused", PreRendered, {At("checkoutLayerPixels", Fault::error(19))}, Render,
     ErrBadCallbackParam,
     {"acquireSuite(PF Handle Suite,1)", "getSize(h3)", "lockHandle(h3)",
      "checkoutLayerPixels(0) -> 19", "releaseSuite(PF Handle Suite,1)"}},
    {"OutputRefused", PreRendered, {At("checkoutOutput", Fault::error(20))}, Render,
     ErrBadCallbackParam,
     {"acquireSuite(PF Handle Suite,1)", "getSize(h3)", "lockHandle(h3)",
      "checkoutLayerPixels(0)", "checkoutOutput() -> 20", "checkinLayerPixels(0)",
      "releaseSuite(PF Handle Suite,1)"}},
    {"WorldSuiteRefused", PreRendered, {AcquireOf("World", Fault::nullResult())}, Render,
     ErrBadCallbackParam,
     {"acquireSuite(PF Handle Suite,1)", "getSize(h3)", "lockHandle(h3)",
      "checkoutLayerPixels(0)", "checkoutOutput()", "acquireSuite(PF World Suite,2)",
      "utilSprintf(Couldn't load suite.) into returnMsg", "checkinLayerPixels(0)",
      "releaseSuite(PF Handle Suite,1)"}},
    {"FormatBadf", PreRendered, {At("getPixelFormat", Fault::badFormat())}, Render,
     ErrBadCallbackParam,
     Then(RenderHead(), {"releaseSuite(PF World Suite,2)", "checkinLayerPixels(0)",
                         "releaseSuite(PF Handle Suite,1)"})},
    {"RowsTooShort",
     [](Stage &s) {
       // The pre-render runs first because Render needs its handle. The rows are shortened only
       // afterwards, so pre-render itself sees the normal input.
       PreRendered(s);
       // 4 * (3 - 1) = 8 bytes per row, four bytes short of three four-byte pixels. The format is
       // still read, but the render stops with ErrWorldGeometry before any iteration suite is
       // acquired.
       s.in.view().rowBytes = 4 * (kWidth - 1);
     },
     {}, Render, ErrWorldGeometry,
     Then(RenderHead(), {"releaseSuite(PF World Suite,2)", "checkinLayerPixels(0)",
                         "releaseSuite(PF Handle Suite,1)"})},
    {"IterateFloatSuiteMissing", PreRendered, {AcquireOf("iterateFloat", Fault::error(9))},
     Render, ErrBadCallbackParam,
     Then(RenderHead(),
          {"acquireSuite(PF Iterate8 Suite,1)", "acquireSuite(PF iterate16 Suite,1)",
           "acquireSuite(PF iterateFloat Suite,1) -> 9", "releaseSuite(PF World Suite,2)",
           "checkinLayerPixels(0)", "releaseSuite(PF Handle Suite,1)",
           "releaseSuite(PF Iterate8 Suite,1)", "releaseSuite(PF iterate16 Suite,1)"})},
    {"IterateRefused", PreRendered, {At("iterate", Fault::error(37))}, Render, 37,
     Then(RenderHead(),
          {"acquireSuite(PF Iterate8 Suite,1)", "acquireSuite(PF iterate16 Suite,1)",
           "acquireSuite(PF iterateFloat Suite,1)",
           "iterate(PF Iterate8 Suite) in call's progress 0..2 src input area 0,0,3,2 refcon "
           "record dst output -> 37",
           "releaseSuite(PF World Suite,2)", "checkinLayerPixels(0)",
           "releaseSuite(PF Handle Suite,1)", "releaseSuite(PF Iterate8 Suite,1)",
           "releaseSuite(PF iterate16 Suite,1)", "releaseSuite(PF iterateFloat Suite,1)"})},
};

// Each table is one instantiation of the same test. The prefix names the command, and the row
// label names the path taken.
INSTANTIATE_TEST_SUITE_P(AboutAndGeneral, CallTrace, ::testing::ValuesIn(kAboutAndGeneral),
                         ByLabel());
INSTANTIATE_TEST_SUITE_P(GlobalSetup, CallTrace, ::testing::ValuesIn(kGlobalSetup), ByLabel());
INSTANTIATE_TEST_SUITE_P(ParamsSetup, CallTrace, ::testing::ValuesIn(kParamsSetup), ByLabel());
INSTANTIATE_TEST_SUITE_P(Sequence, CallTrace, ::testing::ValuesIn(kSequence), ByLabel());
INSTANTIATE_TEST_SUITE_P(ParamChange, CallTrace, ::testing::ValuesIn(kParamChange), ByLabel());
INSTANTIATE_TEST_SUITE_P(SmartPreRender, CallTrace, ::testing::ValuesIn(kPreRender), ByLabel());
INSTANTIATE_TEST_SUITE_P(SmartRender, CallTrace, ::testing::ValuesIn(kRender), ByLabel());

// The deeper depths differ from 8-bit only in the iteration suite called.
struct DepthCase {
  // Only the depth of the worlds and the suite expected in the iterate line vary. The rest of the
  // trace equals the 8-bit success row.
  const char *label;
  PixelDepth depth;
  const char *suite;
  friend void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.label; }
};
class DepthTrace : public ::testing::TestWithParam<DepthCase> {};
TEST_P(DepthTrace, IteratesWithTheDepthsSuite) {
  const DepthCase &d = GetParam();
  // Built by hand because the suite name is the only varying part of the iterate line. The area,
  // refcon and progress stay as in the 8-bit case.
  const std::string iterate = std::string("iterate(") + d.suite +
                              ") in call's progress 0..2 src input area 0,0,3,2 refcon record "
                              "dst output";
  // The row is passed straight to RunCase with this depth, so Stage builds both worlds at it.
  RunCase({d.label, PreRendered, {}, Render, ErrNone,
           Then(RenderHead(),
                {"acquireSuite(PF Iterate8 Suite,1)", "acquireSuite(PF iterate16 Suite,1)",
                 "acquireSuite(PF iterateFloat Suite,1)", iterate,
                 "releaseSuite(PF World Suite,2)", "checkinLayerPixels(0)",
                 "releaseSuite(PF Handle Suite,1)", "releaseSuite(PF Iterate8 Suite,1)",
                 "releaseSuite(PF iterate16 Suite,1)", "releaseSuite(PF iterateFloat Suite,1)"})},
          d.depth);
}
// Sixteen-bit and float each expect their own iteration suite in the iterate line. The three suite
// acquisitions and releases are identical to the 8-bit row.
INSTANTIATE_TEST_SUITE_P(Depths, DepthTrace,
                         ::testing::Values(DepthCase{"Sixteen", PixelDepth::Sixteen,
                                                     SuiteNameIterate16},
                                           DepthCase{"Float", PixelDepth::Float,
                                                     SuiteNameIterateFloat}),
                         ByLabel());

}  // namespace
}  // namespace pelvor::test
