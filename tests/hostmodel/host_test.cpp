// The Host facade: instance handles carried between calls, what counts as
// held or leaked, the record hooks, and which host the callbacks reach.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

using fake::acquire;

// Plug-in behaviours for one command, as a fake plug-in would do them.
HostHandle makeHandle(InData *in, std::uint32_t size) {
  // The suite is released right after use, so `suitesNotReleased` stays empty as the parametrized
  // test requires.
  const auto *h = acquire<HandleSuite1>(in, SuiteNameHandle, 1);
  HostHandle handle = h->newHandle(size);
  in->basicSuite->releaseSuite(SuiteNameHandle, 1);
  return handle;
}

void disposeHandle(InData *in, HostHandle handle) {
  const auto *h = acquire<HandleSuite1>(in, SuiteNameHandle, 1);
  h->disposeHandle(handle);
  in->basicSuite->releaseSuite(SuiteNameHandle, 1);
}

enum class Act {
  StoreGlobal,          // new handle into OutData.globalData
  StoreSequence,        // new handle into OutData.sequenceData
  MakeOnly,             // new handle, kept nowhere
  DisposeSequence,      // dispose InData.sequenceData
  ReplaceSequence,      // dispose the old record, a new one into both records
  StoreStranger,        // an address that is no handle into OutData.sequenceData
  CheckCarried,         // fails with 99 unless InData holds the host's handles
};

struct HoldCase {
  const char *name;
  std::vector<std::pair<PfCmd, Act>> calls;
  bool holdsGlobal;
  bool holdsSequence;
  std::size_t leaked;
  std::size_t violations;
};

class HostHolds : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HostHolds, CarriesInstanceHandlesAndReportsTheRest) {
  const HoldCase &c = GetParam();
  // Indexes `c.calls` in the order the host calls the plug-in; each `host.call` below consumes one
  // Act.
  std::size_t step = 0;
  HostHandle expectGlobal = nullptr;
  HostHandle expectSequence = nullptr;
  void *stranger = nullptr;
  // The lambda plays the plug-in for every command; the command argument is ignored, since the Act
  // for this step decides the behaviour.
  fake::ScriptGuard guard([&](PfCmd, InData *in, OutData *out, void *) -> PfErr {
    switch (c.calls[step++].second) {
      case Act::StoreGlobal: out->globalData = makeHandle(in, 8); break;
      case Act::StoreSequence: out->sequenceData = makeHandle(in, 1); break;
      case Act::MakeOnly: makeHandle(in, 4); break;
      case Act::DisposeSequence: disposeHandle(in, in->sequenceData); break;
      case Act::ReplaceSequence:
        disposeHandle(in, in->sequenceData);
        // The new record is written into both InData and OutData; the later CheckCarried step
        // expects the host to carry this new handle.
        out->sequenceData = in->sequenceData = in->utils->utilNewHandle(16);
        break;
      // A local address that no handle suite made; the host must report it as one violation
      // instead of holding it.
      case Act::StoreStranger: out->sequenceData = &stranger; break;
      case Act::CheckCarried:
        // Returning 99 makes the `ASSERT_EQ` on ErrNone fail, so carrying the wrong handle shows
        // up at this call.
        if (in->globalData != expectGlobal || in->sequenceData != expectSequence) return 99;
        break;
    }
    return ErrNone;
  });
  Host host(&fake::ScriptedEntry);
  for (const auto &call : c.calls) {
    // Read before each call, so CheckCarried compares InData with what the host held going into
    // that call.
    expectGlobal = host.globalData();
    expectSequence = host.sequenceData();
    ASSERT_EQ(host.call(call.first), ErrNone);
  }
  EXPECT_EQ(host.globalData() != nullptr, c.holdsGlobal);
  EXPECT_EQ(host.sequenceData() != nullptr, c.holdsSequence);
  const LedgerBalance b = host.leaks();
  EXPECT_EQ(b.handlesLeaked.size(), c.leaked) << b.describe();
  EXPECT_EQ(b.violations.size(), c.violations) << b.describe();
  EXPECT_TRUE(b.suitesNotReleased.empty());
  host.shutdown();
  // Shutdown frees the handles the host still holds, so only handles counted as leaked remain
  // alive.
  EXPECT_EQ(host.handles().aliveCount(), c.leaked);  // only the leaks survive shutdown
}

// Example, SetdownWithoutDisposeLeaks: after sequence setdown the host holds no sequence record,
// so the undisposed handle counts as one leak rather than a held record.
const HoldCase kHoldCases[] = {
    {"GlobalHeldAndCarried",
     {{CmdGlobalSetup, Act::StoreGlobal}, {CmdAbout, Act::CheckCarried}}, true, false, 0, 0},
    {"SequenceHeldAndCarried",
     {{CmdGlobalSetup, Act::StoreGlobal},
      {CmdSequenceSetup, Act::StoreSequence},
      {CmdUserChangedParam, Act::CheckCarried}},
     true, true, 0, 0},
    {"MadeButNotStoredLeaks", {{CmdAbout, Act::MakeOnly}}, false, false, 1, 0},
    {"ReplacedRecordIsTheNewOne",
     {{CmdSequenceSetup, Act::StoreSequence},
      {CmdUserChangedParam, Act::ReplaceSequence},
      {CmdUpdateParamsUi, Act::CheckCarried}},
     false, true, 0, 0},
    {"SetdownEndsTheRecord",
     {{CmdSequenceSetup, Act::StoreSequence}, {CmdSequenceSetdown, Act::DisposeSequence}}, false,
     false, 0, 0},
    {"SetdownWithoutDisposeLeaks",
     {{CmdSequenceSetup, Act::StoreSequence}, {CmdSequenceSetdown, Act::CheckCarried}}, false,
     false, 1, 0},
    {"DisposedRecordLeftInOutData",
     {{CmdSequenceSetup, Act::StoreSequence}, {CmdSequenceResetup, Act::DisposeSequence}}, false,
     false, 0, 1},
    {"StrangerInOutData", {{CmdSequenceSetup, Act::StoreStranger}}, false, false, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, HostHolds, ::testing::ValuesIn(kHoldCases),
                         fake::ByName());

TEST(HostRecords, HooksPresetTheRecordsAfterTheHostFilledThem) {
  PfErr seen = ErrNone;
  fake::ScriptGuard guard([&](PfCmd, InData *in, OutData *out, void *) {
    // Each check adds a distinct bit (1, 2, 4, 8), so 15 means all four held at once and any other
    // sum names the ones that failed.
    seen = (in->basicSuite == nullptr ? 1 : 0) + (out->outFlags == 0x40 ? 2 : 0) +
           (in->currentTime == 48 && in->timeScale == 24 ? 4 : 0) +
           (in->downsampleXNum == 1 && in->downsampleXDen == 2 ? 8 : 0);
    return ErrNone;
  });
  Host host(&fake::ScriptedEntry);
  // Only `currentTime` and `timeScale` are checked in the plug-in; the middle argument is not
  // observed here.
  host.setTime(48, 1, 24);
  host.setDownsample(1, 2);
  // The hooks run after the host has filled the records, so nulling `basicSuite` here overrides
  // the host's value.
  host.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
  host.setOutDataHook([](OutData &out) { out.outFlags = 0x40; });
  host.about();
  EXPECT_EQ(seen, 15);
}

TEST(HostRecords, GeneralRequestPassesItsText) {
  std::string got;
  fake::ScriptGuard guard([&](PfCmd cmd, InData *, OutData *, void *extra) {
    // For the general command, the extra pointer carries the request text.
    if (cmd == CmdCompletelyGeneral) got = static_cast<const char *>(extra);
    return ErrNone;
  });
  Host host(&fake::ScriptedEntry);
  host.generalRequest("abc");
  EXPECT_EQ(got, "abc");
}

// ---------------------------------------------------------------- active host

TEST(HostActivity, CallbacksReachTheHostWhoseCallRuns) {
  fake::ScriptGuard guard([](PfCmd, InData *in, OutData *, void *) {
    makeHandle(in, 4);
    return ErrNone;
  });
  Host first(&fake::ScriptedEntry);
  Host second(&fake::ScriptedEntry);
  first.about();
  EXPECT_EQ(first.handles().aliveCount(), 1u);
  EXPECT_EQ(second.handles().aliveCount(), 0u);
  // With no call running, the callback reaches the most recently constructed host, which is
  // second, not first.
  handleSuiteTable()->newHandle(4);  // outside any call: the newest host
  EXPECT_EQ(second.handles().aliveCount(), 1u);
  {
    // While `active` lives, callbacks go to first, so this handle is counted there.
    auto active = first.activate();
    handleSuiteTable()->newHandle(4);
  }
  EXPECT_EQ(first.handles().aliveCount(), 2u);
}

// ---------------------------------------------------------------- general layer

TEST(HostGeneralLayer, EffectObjectsAndRegistrations) {
  Host host(&fake::ScriptedEntry);
  std::int32_t a = 0, b = 0;
  // A null global ref is accepted and recorded; each registration writes its own id, so a and b
  // differ.
  ASSERT_EQ(utilitySuiteTable()->registerWithHost(nullptr, "Error!", &a), ErrNone);
  ASSERT_EQ(utilitySuiteTable()->registerWithHost(nullptr, "Other", &b), ErrNone);
  EXPECT_NE(a, b);
  ASSERT_EQ(host.registrations().size(), 2u);
  EXPECT_EQ(host.registrations()[0].name, "Error!");
  EXPECT_TRUE(host.registrations()[0].nullGlobalRef);

  const PfInterfaceSuite1 *pf = pfInterfaceSuiteTable();
  const EffectSuite2 *effects = effectSuiteTable();
  EffectObj one = nullptr, two = nullptr, unknownId = nullptr;
  ASSERT_EQ(pf->getNewEffectForEffect(a, host.effectRef(), &one), ErrNone);
  ASSERT_EQ(pf->getNewEffectForEffect(a, host.effectRef(), &two), ErrNone);
  // An id that was never registered is refused with ErrBadCallbackParam, and no effect object is
  // made.
  EXPECT_EQ(pf->getNewEffectForEffect(a + 100, host.effectRef(), &unknownId), ErrBadCallbackParam);
  // Effect objects are named e1, e2 in creation order, and the leak report lists those not yet
  // disposed.
  EXPECT_EQ(host.leaks().effectObjects, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(effects->disposeEffect(one), ErrNone);
  EXPECT_EQ(effects->disposeEffect(one), ErrBadCallbackParam);  // already gone
  EXPECT_EQ(effects->disposeEffect(nullptr), ErrBadCallbackParam);
  EXPECT_EQ(host.leaks().effectObjects, (std::vector<std::string>{"e2"}));
  // The three violations are the unknown id, the second dispose of e1 and the dispose of null.
  EXPECT_EQ(host.ledger().violations().size(), 3u);
  EXPECT_EQ(host.ledger().matching("disposeEffect")[0].args, "e1");
}

}  // namespace
}  // namespace pelvor::hostmodel
