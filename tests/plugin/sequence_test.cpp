// The per-instance record and parameter-change handling.
#include <cstring>

#include "entry/effect_info.h"
#include "hostmodel/tables.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;

uint32_t SizeOf(Host &host, HostHandle h) {
  const auto info = host.handles().info(h);
  return info ? info->size : 0;
}

TEST(SequenceSetdown, NoRecordMeansNoHostCallEvenWithoutBasicSuite) {
  Host host(ModuleEntry());
  host.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
  EXPECT_EQ(host.sequenceSetdown(), ErrNone);
  EXPECT_EQ(host.ledger().size(), 0u);
}

TEST(SequenceSetup, MakesAnUnlockedOneByteZeroRecord) {
  Host host(ModuleEntry());
  ASSERT_EQ(host.sequenceSetup(), ErrNone);
  const HostHandle h = host.sequenceData();
  ASSERT_NE(h, nullptr);
  const auto info = host.handles().info(h);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size, 1u);
  EXPECT_EQ(info->lockCount, 0);
  EXPECT_EQ(*static_cast<const uint8_t *>(*h), 0);
  EXPECT_EQ(host.sequenceSetdown(), ErrNone);
  EXPECT_EQ(host.sequenceData(), nullptr);
  ExpectBalanced(host);
}

// Resetup disposes whatever record the host hands back (here a 16-byte
// snapshot) and starts again from a fresh one-byte record.
TEST(SequenceSetup, ResetupReplacesASnapshot) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  host.params().setValue(4, 30);
  ASSERT_EQ(host.userChangedParam(), ErrNone);
  const HostHandle snapshot = host.sequenceData();
  ASSERT_EQ(SizeOf(host, snapshot), 16u);
  const std::string snapshotName = host.handles().name(snapshot);
  host.ledger().clear();
  ASSERT_EQ(host.sequenceResetup(), ErrNone);
  EXPECT_NE(host.sequenceData(), nullptr);
  EXPECT_EQ(SizeOf(host, host.sequenceData()), 1u);
  const auto disposals = host.ledger().matching("disposeHandle");
  ASSERT_EQ(disposals.size(), 1u);
  EXPECT_NE(disposals[0].args.find(snapshotName), std::string::npos) << disposals[0].args;
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// A record that cannot be made leaves OutData without a record and nothing
// stranded; a missing one gives 4, an unlockable one is disposed again.
TEST(SequenceSetup, FailuresStrandNothing) {
  const struct {
    const char *function;
    PfErr expected;
  } cases[] = {{"newHandle", ErrOutOfMemory}, {"lockHandle", ErrNone}};
  for (const auto &c : cases) {
    Host host(ModuleEntry());
    host.faults().add(FaultRule::atCallOf(c.function, 1, Fault::nullResult()));
    EXPECT_EQ(host.sequenceSetup(), c.expected) << c.function;
    EXPECT_EQ(host.sequenceData(), nullptr) << c.function;
    ExpectBalanced(host);
  }
}

// When setup fails after disposing the record handed in, OutData forgets that
// record, and only that one: a different handle OutData held stays.
TEST(SequenceSetup, FailureClearsOnlyTheDisposedRecordFromOutData) {
  for (const bool outNamesTheRecord : {true, false}) {
    Host host(ModuleEntry());
    SetUpInstance(host);
    const HostHandle record = host.sequenceData();
    const HostHandle other = host.handles().create(4, "host");
    host.setOutDataHook([&](OutData &out) {
      if (!outNamesTheRecord) out.sequenceData = other;
    });
    host.faults().add(FaultRule::atCallOf("newHandle", 1, Fault::nullResult()));
    EXPECT_EQ(host.sequenceResetup(), ErrOutOfMemory);
    EXPECT_EQ(host.handles().status(record), hostmodel::HandleStatus::Disposed);
    EXPECT_EQ(host.outData().sequenceData, outNamesTheRecord ? nullptr : other)
        << outNamesTheRecord;
    host.handles().dispose(other);
    host.setSequenceData(nullptr);
    host.shutdown();
    ExpectBalanced(host);
  }
}

// A snapshot handle whose cell holds no block: utilNewHandle as a host
// that made the handle but not its memory.
Host *gHollowHost = nullptr;
HostHandle PELVOR_CALL HollowNewHandle(uint32_t size) {
  const HostHandle h = gHollowHost->handles().create(size, "hollow");
  *h = nullptr;
  return h;
}

class ParamChange : public ::testing::TestWithParam<PfCmd> {
 protected:
  void SetUp() override { SetUpInstance(host_); }
  void TearDown() override {
    host_.sequenceSetdown();
    host_.shutdown();
    ExpectBalanced(host_);
  }
  GlobalData &Global() { return *static_cast<GlobalData *>(*host_.globalData()); }
  // A first change turns the one-byte record into a snapshot.
  void TakeSnapshot() {
    ASSERT_EQ(host_.call(GetParam()), ErrNone);
    ASSERT_EQ(SizeOf(host_, host_.sequenceData()), 16u);
    host_.ledger().clear();
  }
  Host host_{ModuleEntry()};
};

// The first call after setup finds the one-byte record, which cannot be
// compared: it takes a snapshot instead, without handing the one-byte block
// to the host's compare.
TEST_P(ParamChange, FirstCallSnapshotsInsteadOfComparingTheOneByteRecord) {
  const HostHandle oneByte = host_.sequenceData();
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  EXPECT_EQ(host_.ledger().count("compareParamState"), 0u);
  EXPECT_EQ(host_.ledger().count("captureParamState"), 1u);
  EXPECT_EQ(SizeOf(host_, host_.sequenceData()), 16u);
  EXPECT_EQ(host_.handles().status(oneByte), hostmodel::HandleStatus::Disposed);
}

TEST_P(ParamChange, NoChangeKeepsTheRecord) {
  TakeSnapshot();
  const HostHandle before = host_.sequenceData();
  Global().initialized = 1;
  host_.setOutDataHook([](OutData &out) { out.outFlags = 0x8; });
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  EXPECT_EQ(host_.sequenceData(), before);
  EXPECT_EQ(host_.outData().sequenceData, before);
  EXPECT_EQ(host_.outData().outFlags, 0x8 | OutFlagRefreshUi);
  EXPECT_EQ(Global().initialized, 1);
  std::vector<std::string> hostCalls;
  for (const auto &name : Calls(host_)) {
    if (name != "acquireSuite" && name != "releaseSuite" && name != "getSize") {
      hostCalls.push_back(name);
    }
  }
  EXPECT_EQ(hostCalls, (std::vector<std::string>{"getNewEffectForEffect", "compareParamState",
                                                  "disposeEffect"}));
  EXPECT_EQ(host_.ledger().count("utilNewHandle"), 0u);
}

// A global record not yet initialised takes a snapshot although nothing
// changed, and is initialised by it; once initialised, nothing changed means
// no snapshot.
TEST_P(ParamChange, UninitialisedGlobalRecordTakesASnapshotAndIsInitialised) {
  TakeSnapshot();
  const HostHandle first = host_.sequenceData();
  Global().initialized = 0;
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  EXPECT_EQ(Global().initialized, 1);
  EXPECT_EQ(host_.ledger().count("captureParamState"), 1u);
  const HostHandle second = host_.sequenceData();
  EXPECT_NE(second, first);
  EXPECT_EQ(host_.handles().status(first), hostmodel::HandleStatus::Disposed);

  host_.ledger().clear();
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  EXPECT_EQ(host_.ledger().count("utilNewHandle"), 0u);
  EXPECT_EQ(host_.sequenceData(), second);
}

TEST_P(ParamChange, ChangeReplacesTheSnapshotInBothRecords) {
  TakeSnapshot();
  const HostHandle before = host_.sequenceData();
  host_.params().setValue(9, 128);
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  const HostHandle after = host_.sequenceData();
  EXPECT_NE(after, before);
  EXPECT_EQ(SizeOf(host_, after), 16u);
  EXPECT_EQ(host_.outData().sequenceData, after);
  EXPECT_EQ(host_.inData().sequenceData, after);
  EXPECT_EQ(host_.handles().status(before), hostmodel::HandleStatus::Disposed);
  const ParamState now = host_.params().capture();
  EXPECT_EQ(std::memcmp(*after, &now, sizeof now), 0);
}

// A failed compare or capture reports "ERROR" and leaves the out-flags exactly
// 0x20100; the old record stays.
TEST_P(ParamChange, CompareOrCaptureFailureReportsError) {
  int32_t value = 5;
  for (const char *function : {"compareParamState", "captureParamState"}) {
    TakeSnapshot();
    const HostHandle before = host_.sequenceData();
    host_.params().setValue(2, ++value);
    host_.setOutDataHook([](OutData &out) { out.outFlags = 0x7; });
    host_.faults().add(FaultRule::atCallOf(function, 1, Fault::error(61)));
    EXPECT_EQ(host_.call(GetParam()), 61) << function;
    EXPECT_STREQ(host_.outData().returnMsg, "ERROR");
    EXPECT_EQ(host_.outData().outFlags, 0x20100);
    EXPECT_EQ(host_.sequenceData(), before);
    host_.faults().clear();
    host_.setOutDataHook(nullptr);
    // Succeeds again afterwards, taking the pending change.
    ASSERT_EQ(host_.call(GetParam()), ErrNone);
  }
}

TEST_P(ParamChange, EffectObjectFailures) {
  TakeSnapshot();
  const HostHandle before = host_.sequenceData();
  host_.setOutDataHook([](OutData &out) { out.outFlags = 0x40; });
  host_.faults().add(FaultRule::atCallOf("getNewEffectForEffect", 1, Fault::error(77)));
  EXPECT_EQ(host_.call(GetParam()), 77);
  EXPECT_EQ(host_.outData().returnMsg[0], '\0');
  EXPECT_EQ(host_.outData().outFlags, 0x40 | OutFlagRefreshUi);
  EXPECT_EQ(host_.sequenceData(), before);

  // Disposal refused: its code is returned, the record was already updated.
  host_.faults().clear();
  host_.params().setValue(6, 1);
  host_.faults().add(FaultRule::atCallOf("disposeEffect", 1, Fault::errorDelivering(78)));
  EXPECT_EQ(host_.call(GetParam()), 78);
  EXPECT_NE(host_.sequenceData(), before);
  EXPECT_EQ(host_.outData().returnMsg[0], '\0');
}

// After a failed compare the effect object is still disposed.
TEST_P(ParamChange, EffectObjectIsDisposedOnFailure) {
  TakeSnapshot();
  host_.faults().add(FaultRule::atCallOf("compareParamState", 1, Fault::error(5)));
  EXPECT_EQ(host_.call(GetParam()), 5);
  EXPECT_EQ(host_.effectObjectsAlive(), 0u);
}

// No handle for the new snapshot is not an error: as if nothing had changed.
TEST_P(ParamChange, NoHandleForTheSnapshotIsNotAnError) {
  TakeSnapshot();
  const HostHandle before = host_.sequenceData();
  host_.params().setValue(5, 9);
  host_.faults().add(FaultRule::atCallOf("utilNewHandle", 1, Fault::nullResult()));
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  EXPECT_EQ(host_.sequenceData(), before);
  EXPECT_EQ(host_.ledger().count("captureParamState"), 0u);
}

// A handle without a block is no snapshot: it is disposed of, the record
// stays and the call succeeds as though nothing had changed.
TEST_P(ParamChange, HollowSnapshotHandleIsDisposed) {
  TakeSnapshot();
  const HostHandle before = host_.sequenceData();
  host_.params().setValue(3, 17);
  UtilCallbacks hollow = *hostmodel::utilCallbacksTable();
  hollow.utilNewHandle = &HollowNewHandle;
  gHollowHost = &host_;
  host_.setInDataHook([&hollow](InData &in) { in.utils = &hollow; });
  EXPECT_EQ(host_.call(GetParam()), ErrNone);
  host_.setInDataHook(nullptr);
  EXPECT_EQ(host_.sequenceData(), before);
  EXPECT_EQ(host_.ledger().count("captureParamState"), 0u);
  EXPECT_EQ(host_.handles().aliveCount(), 2u);  // the global and the sequence record
}

TEST_P(ParamChange, NullGlobalDataIsDamage) {
  host_.setInDataHook([](InData &in) { in.globalData = nullptr; });
  host_.ledger().clear();
  EXPECT_EQ(host_.call(GetParam()), ErrInternalStructDamaged);
  EXPECT_EQ(host_.ledger().count("acquireSuite"), 0u);
  host_.setInDataHook(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Selectors, ParamChange,
                         ::testing::Values(CmdUserChangedParam, CmdUpdateParamsUi));

}  // namespace
}  // namespace pelvor::test
