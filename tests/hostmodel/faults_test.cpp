// Fault injection: which calls a rule picks, and what each fault does to each
// kind of host function.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

// The error every Fault::error row injects; results are compared with this exact value to tell an
// injected failure from any other.
constexpr PfErr kCode = 77;

// Six calls: newHandle, acquire Handle, newHandle, acquire World, newHandle, acquire Handle.
std::vector<bool> runSixCalls() {
  // failed[k] says whether call k+1 failed, so it lines up with the ledger's 1-based positions
  // minus one.
  std::vector<bool> failed;
  const void *table = nullptr;
  // The suite tables are called directly, with no plug-in involved; the caller's test relies on
  // its Host's ledger holding exactly these six calls, in this order.
  const BasicSuite *basic = basicSuiteTable();
  const HandleSuite1 *handles = handleSuiteTable();
  // newHandle counts as failed when it returns null, acquireSuite when it returns anything but
  // ErrNone.
  failed.push_back(handles->newHandle(4) == nullptr);
  failed.push_back(basic->acquireSuite(SuiteNameHandle, 1, &table) != ErrNone);
  failed.push_back(handles->newHandle(4) == nullptr);
  failed.push_back(basic->acquireSuite(SuiteNameWorld, 2, &table) != ErrNone);
  failed.push_back(handles->newHandle(4) == nullptr);
  failed.push_back(basic->acquireSuite(SuiteNameHandle, 1, &table) != ErrNone);
  return failed;
}

// One row: a rule, and the positions in runSixCalls where it must fire.
struct PickCase {
  const char *name;
  FaultRule rule;
  std::set<std::size_t> injected;  // 1-based positions
};

class FaultPicking : public ::testing::TestWithParam<PickCase> {};

// Every entry must be marked injected exactly when its position is listed, and that call must have
// failed. Only acquireSuite carries an error code back; newHandle shows its failure as a null
// handle, so its ledger result stays ErrNone.
TEST_P(FaultPicking, FiresExactlyAtTheChosenCalls) {
  Host host(&fake::ScriptedEntry);
  host.faults().add(GetParam().rule);
  const std::vector<bool> failed = runSixCalls();
  for (const LedgerEntry &e : host.ledger().entries()) {
    const bool expected = GetParam().injected.count(e.position) != 0;
    EXPECT_EQ(e.injected, expected) << "call " << e.position;
    EXPECT_EQ(failed[e.position - 1], expected) << "call " << e.position;
    if (expected) {
      EXPECT_EQ(e.result, e.function == "acquireSuite" ? kCode : ErrNone);
    }
  }
}

// Positions follow runSixCalls: newHandle is calls 1, 3 and 5, so its second call is 3, and
// andLater adds 5. Handle acquisitions are 2 and 6, so the second one with those args is 6.
// atCall(3).andLater fires at 3 through 6. A name that is never called, or position 7 in a
// six-call run, injects nothing.
const PickCase kPickCases[] = {
    {"NthOverall", FaultRule::atCall(3, Fault::error(kCode)), {3}},
    {"NthOverallAndLater", FaultRule::atCall(3, Fault::error(kCode)).andLater(), {3, 4, 5, 6}},
    {"NthNamed", FaultRule::atCallOf("newHandle", 2, Fault::error(kCode)), {3}},
    {"NthNamedAndLater", FaultRule::atCallOf("newHandle", 2, Fault::error(kCode)).andLater(),
     {3, 5}},
    {"NamedWithArgs",
     FaultRule::atCallOf("acquireSuite", 1, Fault::error(kCode)).whereArgs(SuiteNameWorld), {4}},
    {"SecondWithArgsAndLater",
     FaultRule::atCallOf("acquireSuite", 2, Fault::error(kCode)).whereArgs(SuiteNameHandle).andLater(),
     {6}},
    {"NameNeverCalled", FaultRule::atCallOf("lockHandle", 1, Fault::error(kCode)), {}},
    {"BeyondTheRun", FaultRule::atCall(7, Fault::error(kCode)), {}},
};

INSTANTIATE_TEST_SUITE_P(Table, FaultPicking, ::testing::ValuesIn(kPickCases),
                         fake::ByName());

// ---------------------------------------------------------------- fault kinds

struct Outcome {
  // What one driven call produced: the code it returned, whether a usable result reached the
  // caller, and the value it wrote.
  PfErr result = ErrNone;
  bool delivered = false;
  std::int64_t value = 0;  // what was written, where that matters
};

// Worlds: 0 untouched, 1 null written, 2 the host's world written.
std::int64_t worldCode(const EffectWorld *w, const World &real) {
  // The sentinel (the World object's own address) means the out-parameter was left untouched; 3
  // stands for any other pointer.
  if (w == reinterpret_cast<const EffectWorld *>(&real)) return 0;
  return w == nullptr ? 1 : (w == real.get() ? 2 : 3);
}

// Makes one call of the named function with valid arguments and reports what came back; a name not
// listed here yields the default Outcome.
Outcome drive(Host &host, const std::string &function, World &world) {
  Outcome o;
  if (function == "acquireSuite") {
    const void *table = nullptr;
    o.result = basicSuiteTable()->acquireSuite(SuiteNameHandle, 1, &table);
    o.delivered = table != nullptr;
  } else if (function == "newHandle" || function == "utilNewHandle") {
    HostHandle h = function == "newHandle" ? handleSuiteTable()->newHandle(8)
                                           : utilCallbacksTable()->utilNewHandle(8);
    o.delivered = h != nullptr;
  } else if (function == "lockHandle") {
    // The handle is made through the host's own store, so the only call under test is the lock.
    o.delivered = handleSuiteTable()->lockHandle(host.handles().create(8, "test")) != nullptr;
  } else if (function == "getPixelFormat") {
    PixelFormat f = 0;
    o.result = worldSuiteTable()->getPixelFormat(world.get(), &f);
    o.value = f;
    // f starts at 0, so a 0 afterwards counts as nothing written.
    o.delivered = f != 0;
  } else if (function == "checkoutLayerPixels" || function == "checkoutOutput") {
    // Both layers are the test world, and layer 0 is pre-checked out before either checkout call.
    host.setLayers(&world, &world);
    host.preCheckoutLayer(0);
    auto *w = reinterpret_cast<EffectWorld *>(&world);  // sentinel, never dereferenced
    o.result = function == "checkoutOutput"
                   ? smartRenderCallbacksTable()->checkoutOutput(host.effectRef(), &w)
                   : smartRenderCallbacksTable()->checkoutLayerPixels(host.effectRef(), 0, &w);
    o.value = worldCode(w, world);
    // Only the host's real world counts as delivered; null or the untouched sentinel do not.
    o.delivered = o.value == 2;
  } else if (function == "registerWithHost") {
    // id starts at -5, so any other value means the call wrote an id.
    std::int32_t id = -5;
    o.result = utilitySuiteTable()->registerWithHost(nullptr, "Error!", &id);
    o.delivered = id != -5;
  } else if (function == "getNewEffectForEffect") {
    std::int32_t id = 0;
    // A first registration supplies the id; the rule names getNewEffectForEffect, so this call is
    // never the faulted one.
    utilitySuiteTable()->registerWithHost(nullptr, "Error!", &id);
    EffectObj obj = nullptr;
    o.result = pfInterfaceSuiteTable()->getNewEffectForEffect(id, host.effectRef(), &obj);
    o.delivered = obj != nullptr;
  } else if (function == "unlockHandle") {
    HostHandle h = host.handles().create(8, "test");
    host.handles().lock(h, nullptr);
    handleSuiteTable()->unlockHandle(h);
    // unlockHandle returns nothing, so its effect is read from the lock count: 0 after one lock
    // and one unlock.
    o.delivered = host.handles().info(h)->lockCount == 0;
  }
  return o;
}

// A fault set on the first call of one function, the Outcome expected, and whether the ledger must
// mark that call injected.
struct KindCase {
  const char *name;
  const char *function;
  Fault fault;
  Outcome expected;
  bool injected;
};

class FaultKinds : public ::testing::TestWithParam<KindCase> {};

// Beyond the outcome itself, the ledger must list no violations for any row.
TEST_P(FaultKinds, FailTheWayThePlugInCanTell) {
  const KindCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  World world(PixelDepth::Sixteen, 2, 2);
  host.faults().add(FaultRule::atCallOf(c.function, 1, c.fault));
  const Outcome o = drive(host, c.function, world);
  EXPECT_EQ(o.result, c.expected.result);
  EXPECT_EQ(o.delivered, c.expected.delivered);
  EXPECT_EQ(o.value, c.expected.value);
  const auto entries = host.ledger().matching(c.function);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].injected, c.injected);
  EXPECT_TRUE(host.ledger().violations().empty());
}

// The format code handed to badFormat; its row expects exactly this value to be written.
constexpr PixelFormat kOdd = 0x21212121;

// error leaves out-parameters unwritten, while errorDelivering returns the code and still writes
// the real result: PixelFormatAe16 for the sixteen-bit world, or world code 2. nullResult returns
// ErrNone with null or nothing written, so a null world reads as code 1. newHandle has no error
// channel, so an error fault there shows as a null handle. unlockHandle cannot fail: the call
// works and nothing is marked injected.
const KindCase kKindCases[] = {
    {"AcquireError", "acquireSuite", Fault::error(kCode), {kCode, false, 0}, true},
    {"AcquireErrorWithTable", "acquireSuite", Fault::errorDelivering(kCode), {kCode, true, 0}, true},
    {"AcquireNullTable", "acquireSuite", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"NewHandleNull", "newHandle", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"NewHandleError", "newHandle", Fault::error(kCode), {ErrNone, false, 0}, true},
    {"UtilNewHandleNull", "utilNewHandle", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"LockNull", "lockHandle", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"FormatErrorWritesNothing", "getPixelFormat", Fault::error(kCode), {kCode, false, 0}, true},
    {"FormatNullWritesNothing", "getPixelFormat", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"FormatBad", "getPixelFormat", Fault::badFormat(kOdd), {ErrNone, true, kOdd}, true},
    {"FormatErrorAfterWriting", "getPixelFormat", Fault::errorDelivering(kCode),
     {kCode, true, PixelFormatAe16}, true},
    {"LayerPixelsNullWorld", "checkoutLayerPixels", Fault::nullResult(), {ErrNone, false, 1}, true},
    {"LayerPixelsError", "checkoutLayerPixels", Fault::error(kCode), {kCode, false, 0}, true},
    {"OutputNullWorld", "checkoutOutput", Fault::nullResult(), {ErrNone, false, 1}, true},
    {"OutputErrorWithWorld", "checkoutOutput", Fault::errorDelivering(kCode), {kCode, true, 2},
     true},
    {"RegisterSilent", "registerWithHost", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"RegisterError", "registerWithHost", Fault::error(kCode), {kCode, false, 0}, true},
    {"EffectObjectNull", "getNewEffectForEffect", Fault::nullResult(), {ErrNone, false, 0}, true},
    {"UnlockHasNoFailure", "unlockHandle", Fault::error(kCode), {ErrNone, true, 0}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, FaultKinds, ::testing::ValuesIn(kKindCases),
                         fake::ByName());

// A sweep: count the calls of a run, then fail each position in turn; the
// ledger marks exactly that call as injected.
TEST(FaultSweep, EveryPositionOfARunCanBeFailed) {
  // On about, the script makes six host calls: acquire, new, lock, unlock, dispose and release. A
  // failed acquire ends the run early, and a null handle skips lock, unlock and dispose.
  fake::ScriptGuard guard([](PfCmd, InData *in, OutData *, void *) {
    const auto *h = fake::acquire<HandleSuite1>(in, SuiteNameHandle, 1);
    if (h == nullptr) return ErrBadCallbackParam;
    HostHandle handle = h->newHandle(8);
    if (handle != nullptr && h->lockHandle(handle) != nullptr) h->unlockHandle(handle);
    if (handle != nullptr) h->disposeHandle(handle);
    in->basicSuite->releaseSuite(SuiteNameHandle, 1);
    return ErrNone;
  });
  // A fault-free run counts the calls. Its Host lives in its own scope, so it is destroyed before
  // the sweep begins.
  std::size_t total = 0;
  {
    Host host(&fake::ScriptedEntry);
    host.about();
    total = host.ledger().size();
  }
  ASSERT_EQ(total, 6u);
  for (std::size_t n = 1; n <= total; ++n) {
    Host host(&fake::ScriptedEntry);
    // Each pass gets a fresh Host, so only one rule is active and positions start again at 1.
    host.faults().add(FaultRule::atCall(n, Fault::nullResult()));
    host.about();
    const auto injected = host.ledger().matching([](const LedgerEntry &e) { return e.injected; });
    // unlock, dispose and release have no failure of their own.
    const std::string function = host.ledger().entries().at(n - 1).function;
    const bool applicable = function != "unlockHandle" && function != "disposeHandle" &&
                            function != "releaseSuite";
    // A fault at n leaves calls 1 to n-1 unchanged, so entry n-1 names the faulted call.
    ASSERT_EQ(injected.size(), applicable ? 1u : 0u) << "position " << n;
    if (applicable) {
      EXPECT_EQ(injected[0].position, n);
    }
    // The rule fires once even where the call has no failure to show, as with UnlockHasNoFailure.
    EXPECT_EQ(host.faults().firedCount(), 1u);
  }
}

}  // namespace
}  // namespace pelvor::hostmodel
