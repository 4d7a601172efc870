// Every host call of every handled command made to fail, in each way the host
// can fail that call, alone and together with every call after it. Each run's
// result is looked up in a table of defined results (handler, failing
// function, which of its calls, how it failed), and whatever is left after
// the host's shutdown must be exactly what the host itself kept.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_kept.h"
#include "params/param_ids.h"
#include "plugin_test_support.h"

namespace pelvor::robust {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::LedgerEntry;
using hostmodel::PixelDepth;
using hostmodel::PreRenderRecords;
using hostmodel::SmartRenderRecords;
using hostmodel::World;
using test::ModuleEntry;

constexpr PfErr kCode = 77;         // the host's code in every injected error
constexpr PfErr kInjected = -1000;  // table value: the injected code comes back
constexpr PfErr kClaimed = -1001;   // table value: decided by the claimed pixel format

std::atomic<std::size_t> gInjectionPoints{0};

class SweepCount : public ::testing::Environment {
 public:
  void TearDown() override {
    if (gInjectionPoints > 0) {
      std::printf("fault sweep: %zu injection points\n", gInjectionPoints.load());
    }
  }
};
[[maybe_unused]] ::testing::Environment *const kSweepCount =
    ::testing::AddGlobalTestEnvironment(new SweepCount);

// ------------------------------------------------------------------ forms

enum FormBit : unsigned { E = 1, N = 2, D = 4, B = 8, EN = E | N, ED = E | D, END = E | N | D };

struct Form {
  const char *label;
  unsigned bit;
  Fault fault;
};

const std::vector<Form> &AllForms() {
  static const std::vector<Form> forms = {
      {"error", E, Fault::error(kCode)},
      {"null", N, Fault::nullResult()},
      {"errorDelivering", D, Fault::errorDelivering(kCode)},
      {"claims badf", B, Fault::badFormat(PixelFormatBad)},
      {"claims unknown", B, Fault::badFormat(0x12345678)},
      {"claims argb", B, Fault::badFormat(PixelFormatArgb)},
      {"claims ae16", B, Fault::badFormat(PixelFormatAe16)},
      {"claims ae32", B, Fault::badFormat(PixelFormatAe32)},
  };
  return forms;
}

// The forms the host model gives a meaning to, by function.
unsigned FormsFor(const std::string &function) {
  static const std::map<std::string, unsigned> table = {
      {"acquireSuite", END},       {"releaseSuite", ED},
      {"newHandle", EN},           {"utilNewHandle", EN},
      {"lockHandle", EN},          {"getSize", EN},
      {"registerWithHost", END},   {"getNewEffectForEffect", END},
      {"disposeEffect", ED},       {"captureParamState", END},
      {"compareParamState", END},  {"checkoutParam", END},
      {"checkinParam", ED},        {"addParam", ED},
      {"checkoutLayer", END},      {"checkoutLayerPixels", END},
      {"checkinLayerPixels", ED},  {"checkoutOutput", END},
      {"getPixelFormat", END | B}, {"iterate", END},
  };
  const auto it = table.find(function);
  return it == table.end() ? 0u : it->second;
}

// Host calls that cannot be made to fail: they return nothing to test.
bool CannotFail(const std::string &function) {
  static const std::set<std::string> names = {"unlockHandle", "disposeHandle", "formatPrint",
                                              "utilSprintf", "utilStrcpy"};
  return names.count(function) != 0;
}

// ------------------------------------------------------------------ oracle

enum class When { Alone, WithLater, Either };

// What OutData shows after the command (the host hands it in zeroed).
enum class Shows {
  Any,
  Untouched,  // no flag, no message
  Refresh,    // exactly the redraw flag, no message
  ErrorText,  // "ERROR" and exactly 0x20100
  LoadText,   // "Couldn't load suite." and the show-message flag
};

struct Row {
  const char *function;
  const char *args;  // a text the failing call's arguments contain; "" for any
  int nth;           // which call of that function in the command, from 1; 0 for any
  unsigned forms;
  When when;
  PfErr result;  // or kInjected, kClaimed
  Shows shows = Shows::Any;
  std::size_t handlesDropped = 0;  // records the host forgot although they live on
};

const std::vector<Row> kFormatText = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
};

const std::vector<Row> kGlobalSetup = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam},
    {"newHandle", "", 0, EN, When::Either, ErrInternalStructDamaged},
    {"lockHandle", "", 0, EN, When::Either, ErrNone},
    {"registerWithHost", "", 0, ED, When::Either, kInjected},
    {"registerWithHost", "", 0, N, When::Either, ErrNone},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
};

const std::vector<Row> kParamsSetup = {
    {"addParam", "", 0, ED, When::Either, kInjected},
};

const std::vector<Row> kSequenceSetup = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam},
    {"newHandle", "", 0, EN, When::Either, ErrOutOfMemory},
    {"lockHandle", "", 0, EN, When::Either, ErrNone},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
};

// With a record present: the inner setdown acquires and releases first.
const std::vector<Row> kSequenceResetup = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam},
    {"releaseSuite", "", 1, ED, When::Alone, ErrNone},
    {"releaseSuite", "", 1, ED, When::WithLater, ErrBadCallbackParam},  // the next acquire fails
    {"newHandle", "", 0, EN, When::Either, ErrOutOfMemory},
    {"lockHandle", "", 0, EN, When::Either, ErrNone},
    {"releaseSuite", "", 2, ED, When::Either, ErrNone},
};

// The host forgets the record after selector 8 even when it could not be disposed.
const std::vector<Row> kSequenceSetdown = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam, Shows::Any, 1},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
};

// The effect suite is taken last, to dispose of the effect object: when every
// call after a failure fails too, that acquisition throws the 516.
const std::vector<Row> kParamChange = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam, Shows::Untouched},
    {"getNewEffectForEffect", "", 0, ED, When::Either, kInjected, Shows::Refresh},
    {"getNewEffectForEffect", "", 0, N, When::Alone, ErrNone, Shows::Refresh},
    {"getNewEffectForEffect", "", 0, N, When::WithLater, ErrBadCallbackParam, Shows::Untouched},
    // The stored record's size unknown: a fresh snapshot is taken.
    {"getSize", "", 0, EN, When::Alone, ErrNone, Shows::Refresh},
    {"getSize", "", 0, EN, When::WithLater, ErrBadCallbackParam, Shows::Untouched},
    {"compareParamState", "", 0, ED, When::Either, kInjected, Shows::ErrorText},
    {"compareParamState", "", 0, N, When::Alone, ErrNone, Shows::Refresh},
    {"compareParamState", "", 0, N, When::WithLater, ErrBadCallbackParam, Shows::Untouched},
    {"utilNewHandle", "", 0, EN, When::Alone, ErrNone, Shows::Refresh},
    {"utilNewHandle", "", 0, EN, When::WithLater, ErrBadCallbackParam, Shows::Untouched},
    {"captureParamState", "", 0, ED, When::Either, kInjected, Shows::ErrorText},
    {"captureParamState", "", 0, N, When::Alone, ErrNone, Shows::Refresh},
    {"captureParamState", "", 0, N, When::WithLater, ErrBadCallbackParam, Shows::Untouched},
    {"disposeEffect", "", 0, ED, When::Either, kInjected, Shows::Refresh},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone, Shows::Refresh},
};

const std::vector<Row> kPreRender = {
    {"acquireSuite", "", 0, END, When::Either, ErrBadCallbackParam},
    {"newHandle", "", 0, EN, When::Either, ErrOutOfMemory},
    {"lockHandle", "", 0, EN, When::Either, ErrOutOfMemory},
    {"checkoutParam", "", 0, ED, When::Either, kInjected},
    {"checkoutParam", "", 0, N, When::Either, ErrNone},
    {"checkinParam", "", 0, ED, When::Alone, ErrNone},
    {"checkinParam", "", 0, ED, When::WithLater, kInjected},  // the next checkout fails
    {"checkoutLayer", "", 0, ED, When::Either, kInjected},
    {"checkoutLayer", "", 0, N, When::Either, ErrNone},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
};

const std::vector<Row> kSmartRender = {
    {"acquireSuite", "PF Handle Suite", 0, END, When::Either, ErrBadCallbackParam},
    // A size the host cannot report is no record to render with.
    {"getSize", "", 0, EN, When::Either, ErrBadCallbackParam},
    {"lockHandle", "", 0, EN, When::Either, ErrBadCallbackParam},
    {"checkoutLayerPixels", "", 0, END, When::Either, ErrBadCallbackParam},
    {"checkoutOutput", "", 0, END, When::Either, ErrBadCallbackParam},
    {"acquireSuite", "PF World Suite", 0, EN, When::Either, ErrBadCallbackParam, Shows::LoadText},
    // A table delivered with an error code counts as acquired; with every
    // later call failing the same way, the format's code is followed by an
    // iteration suite delivered with a code, which is a refusal.
    {"acquireSuite", "PF World Suite", 0, D, When::Alone, ErrNone},
    {"acquireSuite", "PF World Suite", 0, D, When::WithLater, ErrBadCallbackParam},
    {"getPixelFormat", "", 0, EN, When::Either, ErrBadCallbackParam},
    {"getPixelFormat", "", 0, D, When::Alone, kInjected},
    {"getPixelFormat", "", 0, D, When::WithLater, ErrBadCallbackParam},
    {"getPixelFormat", "", 0, B, When::Either, kClaimed},
    {"acquireSuite", "terate", 0, END, When::Either, ErrBadCallbackParam},
    {"iterate", "", 0, ED, When::Either, kInjected},
    {"iterate", "", 0, N, When::Either, ErrNone},
    {"releaseSuite", "", 0, ED, When::Either, ErrNone},
    {"checkinLayerPixels", "", 0, ED, When::Either, ErrNone},
};

const Row *FindRow(const std::vector<Row> &rows, const LedgerEntry &failing, int nth, unsigned form,
                   bool later) {
  for (const Row &row : rows) {
    if (failing.function != row.function) continue;
    if (failing.args.find(row.args) == std::string::npos) continue;
    if (row.nth != 0 && row.nth != nth) continue;
    if ((row.forms & form) == 0) continue;
    if (row.when == When::Alone && later) continue;
    if (row.when == When::WithLater && !later) continue;
    return &row;
  }
  return nullptr;
}

// ------------------------------------------------------------------ scenarios

constexpr int32_t kWidth = 3;
constexpr int32_t kHeight = 2;

// One host with an instance, and the two tiny worlds of a frame.
struct Session {
  explicit Session(PixelDepth d) : depth(d), in(d, kWidth, kHeight), out(d, kWidth, kHeight) {
    host.setLayers(&in, &out);
    RenderRequest request{};
    request.rect = LRect{0, 0, kWidth, kHeight};
    request.channelMask = 0xF;
    pre = PreRenderRecords(request);
  }
  Host host{ModuleEntry()};
  PixelDepth depth;
  World in;
  World out;
  PreRenderRecords pre;
};

// The result of a frame whose input world is claimed to have the given
// format: 516 for no depth, 255 when a row cannot hold the width at that
// depth (the heights agree), else the iteration's 0.
PfErr ClaimedResult(PixelFormat format, const Session &s) {
  const auto depth = hostmodel::depthOf(format);
  if (!depth) return ErrBadCallbackParam;
  const auto size = static_cast<uint32_t>(hostmodel::pixelSize(*depth));
  const auto pixels = [size](const World &w) {
    return static_cast<uint32_t>(w.view().rowBytes) / size;
  };
  const auto width = static_cast<uint32_t>(s.in.view().width);
  return pixels(s.in) >= width && pixels(s.out) >= width ? ErrNone : ErrWorldGeometry;
}

struct Scenario {
  friend void PrintTo(const Scenario &s, std::ostream *os) { *os << s.label; }
  const char *label;
  PixelDepth depth;
  std::function<void(Session &)> setUp;
  std::function<PfErr(Session &)> run;
  const std::vector<Row> *rows;
};

void Instance(Session &s) { test::SetUpInstance(s.host); }
void Snapshot(Session &s) {
  Instance(s);
  ASSERT_EQ(s.host.userChangedParam(), ErrNone);
}
void Changed(Session &s) {
  Snapshot(s);
  s.host.params().setValue(ParamCyanWhite, 200);
}
void PreRendered(Session &s) {
  Instance(s);
  ASSERT_EQ(s.host.call(CmdSmartPreRender, s.pre.extra()), ErrNone);
}
void Nothing(Session &) {}

PfErr RenderPass(Session &s) {
  SmartRenderRecords smart(s.pre);
  return s.host.call(CmdSmartRender, smart.extra());
}

std::vector<Scenario> Scenarios() {
  const auto call = [](PfCmd cmd) { return [cmd](Session &s) { return s.host.call(cmd); }; };
  const PixelDepth eight = PixelDepth::Eight;
  return {
      {"About", eight, Nothing, call(CmdAbout), &kFormatText},
      {"GeneralRequest", eight, Nothing, [](Session &s) { return s.host.generalRequest("abc"); },
       &kFormatText},
      {"GlobalSetup", eight, Nothing, call(CmdGlobalSetup), &kGlobalSetup},
      {"ParamsSetup", eight, Nothing, call(CmdParamsSetup), &kParamsSetup},
      {"SequenceSetup", eight,
       [](Session &s) {
         ASSERT_EQ(s.host.globalSetup(), ErrNone);
         ASSERT_EQ(s.host.paramsSetup(), ErrNone);
       },
       call(CmdSequenceSetup), &kSequenceSetup},
      {"SequenceResetupOfSetup", eight, Instance, call(CmdSequenceResetup), &kSequenceResetup},
      {"SequenceResetupOfSnapshot", eight, Snapshot, call(CmdSequenceResetup), &kSequenceResetup},
      {"SequenceSetdown", eight, Instance, call(CmdSequenceSetdown), &kSequenceSetdown},
      {"SequenceSetdownOfSnapshot", eight, Snapshot, call(CmdSequenceSetdown), &kSequenceSetdown},
      {"UserChangedParamFirst", eight, Instance, call(CmdUserChangedParam), &kParamChange},
      {"UserChangedParamSame", eight, Snapshot, call(CmdUserChangedParam), &kParamChange},
      {"UserChangedParamChanged", eight, Changed, call(CmdUserChangedParam), &kParamChange},
      {"UpdateParamsUiFirst", eight, Instance, call(CmdUpdateParamsUi), &kParamChange},
      {"UpdateParamsUiSame", eight, Snapshot, call(CmdUpdateParamsUi), &kParamChange},
      {"UpdateParamsUiChanged", eight, Changed, call(CmdUpdateParamsUi), &kParamChange},
      {"SmartPreRender", eight, Instance,
       [](Session &s) { return s.host.call(CmdSmartPreRender, s.pre.extra()); }, &kPreRender},
      {"SmartRender8", eight, PreRendered, RenderPass, &kSmartRender},
      {"SmartRender16", PixelDepth::Sixteen, PreRendered, RenderPass, &kSmartRender},
      {"SmartRenderFloat", PixelDepth::Float, PreRendered, RenderPass, &kSmartRender},
  };
}

// ------------------------------------------------------------------ runs

struct RunResult {
  PfErr result = ErrNone;
  std::vector<LedgerEntry> calls;  // the command's own host calls
  hostmodel::LedgerBalance balance;
  OutData out{};
  PfErr claimed = ErrNone;  // what a claimed format would give these worlds
};

// Sets up a fresh instance, adds the rule (if any) and runs the command once.
RunResult RunOnce(const Scenario &scenario, const FaultRule *rule, PixelFormat claim = 0) {
  RunResult r;
  Session session(scenario.depth);
  scenario.setUp(session);
  if (::testing::Test::HasFatalFailure()) return r;
  const std::size_t start = session.host.ledger().size();
  if (rule != nullptr) session.host.faults().add(*rule);
  r.result = scenario.run(session);
  const auto all = session.host.ledger().entries();
  r.calls.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  r.out = session.host.outData();
  r.claimed = ClaimedResult(claim, session);
  session.host.shutdown();
  r.balance = session.host.leaks();
  return r;
}

void ExpectShows(Shows shows, const OutData &out) {
  const std::string message(out.returnMsg, strnlen(out.returnMsg, ReturnMessageSize));
  switch (shows) {
    case Shows::Any: break;
    case Shows::Untouched:
      EXPECT_EQ(out.outFlags, 0);
      EXPECT_EQ(message, "");
      break;
    case Shows::Refresh:
      EXPECT_EQ(out.outFlags, OutFlagRefreshUi);
      EXPECT_EQ(message, "");
      break;
    case Shows::ErrorText:
      EXPECT_EQ(out.outFlags, OutFlagRefreshUi | OutFlagDisplayErrorMessage);
      EXPECT_EQ(message, "ERROR");
      break;
    case Shows::LoadText:
      EXPECT_NE(out.outFlags & OutFlagDisplayErrorMessage, 0);
      EXPECT_EQ(message, "Couldn't load suite.");
      break;
  }
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryHostCallFailingHasItsDefinedResultAndLeavesNothing) {
  const Scenario &scenario = GetParam();
  const RunResult clean = RunOnce(scenario, nullptr);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(clean.result, ErrNone);
  ASSERT_EQ(CompareLeftovers(clean.balance, HostKept{}), "");
  ASSERT_FALSE(clean.calls.empty());

  std::map<std::string, int> seen;
  std::size_t points = 0;
  for (std::size_t n = 1; n <= clean.calls.size(); ++n) {
    const LedgerEntry &target = clean.calls[n - 1];
    const int nth = ++seen[target.function];
    const unsigned forms = FormsFor(target.function);
    if (forms == 0) {
      EXPECT_TRUE(CannotFail(target.function)) << "no fault forms known for " << target.function;
      continue;
    }
    for (const Form &form : AllForms()) {
      if ((forms & form.bit) == 0) continue;
      for (const bool later : {false, true}) {
        std::ostringstream where;
        where << scenario.label << ": call " << n << " " << target.function << "(" << target.args
              << ") #" << nth << " fails: " << form.label << (later ? " and every later call" : "");
        SCOPED_TRACE(where.str());
        const Row *row = FindRow(*scenario.rows, target, nth, form.bit, later);
        if (row == nullptr) {
          ADD_FAILURE() << "no defined result in the table";
          continue;
        }
        FaultRule rule = FaultRule::atCall(n, form.fault);
        if (later) rule.andLater();
        const RunResult run = RunOnce(scenario, &rule, form.fault.format);
        ++points;
        ASSERT_GE(run.calls.size(), n);
        EXPECT_EQ(run.calls[n - 1].function, target.function);
        EXPECT_TRUE(run.calls[n - 1].injected);
        const PfErr expected = row->result == kInjected  ? kCode
                               : row->result == kClaimed ? run.claimed
                                                         : row->result;
        EXPECT_EQ(run.result, expected);
        ExpectShows(row->shows, run.out);
        HostKept kept;
        kept.AddInjected(run.calls, 0, form.fault.kind);
        kept.handles = row->handlesDropped;
        EXPECT_EQ(CompareLeftovers(run.balance, kept), "");
      }
    }
  }
  gInjectionPoints += points;
  std::printf("%s: %zu host calls, %zu injection points\n", scenario.label, clean.calls.size(),
              points);
}

INSTANTIATE_TEST_SUITE_P(Handlers, FaultSweep, ::testing::ValuesIn(Scenarios()), test::ByLabel());

}  // namespace
}  // namespace pelvor::robust
