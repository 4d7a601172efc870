// SuiteCache against the host model's basic suite, directly and through the
// handlers that use it.
#include <algorithm>
#include <map>
#include <set>

#include "host/suite_cache.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;

// A fresh host whose InData is prepared, so its basic suite can be used
// directly; the host stays active for the test's length.
class SuiteCacheTest : public ::testing::Test {
 protected:
  SuiteCacheTest() : host_(ModuleEntry()), active_(host_.activate()) {
    basic_ = host_.prepareInData().basicSuite;
  }
  Host host_;
  hostmodel::HostActivation active_;
  const BasicSuite *basic_ = nullptr;
};

// Calls each of the nine accessors once.
void UseAll(SuiteCache &cache) {
  EXPECT_NE(cache.PfInterface(), nullptr);
  EXPECT_NE(cache.ParamUtils(), nullptr);
  EXPECT_NE(cache.Effect(), nullptr);
  EXPECT_NE(cache.Utility(), nullptr);
  EXPECT_NE(cache.Ansi(), nullptr);
  EXPECT_NE(cache.Handle(), nullptr);
  EXPECT_NE(cache.Iterate8(), nullptr);
  EXPECT_NE(cache.Iterate16(), nullptr);
  EXPECT_NE(cache.IterateFloat(), nullptr);
}

TEST_F(SuiteCacheTest, NoAccessorMeansNoHostCall) {
  { SuiteCache cache(basic_); }
  EXPECT_EQ(host_.ledger().size(), 0u);
}

TEST_F(SuiteCacheTest, NullBasicSuiteThrows516WithoutAnyCall) {
  try {
    SuiteCache cache(nullptr);
    ADD_FAILURE() << "no throw";
  } catch (const int32_t &thrown) {
    EXPECT_EQ(thrown, ErrBadCallbackParam);
  }
  EXPECT_EQ(host_.ledger().size(), 0u);
}

TEST_F(SuiteCacheTest, RepeatedAccessorAcquiresOnceReleasesOnce) {
  {
    SuiteCache cache(basic_);
    const HandleSuite1 *first = cache.Handle();
    EXPECT_EQ(cache.Handle(), first);
    EXPECT_EQ(cache.Handle(), first);
  }
  EXPECT_EQ(CallsWithArgs(host_), (std::vector<std::string>{
                                      "acquireSuite PF Handle Suite,1",
                                      "releaseSuite PF Handle Suite,1"}));
}

// All nine suites, acquired in reverse, come back in the fixed order and under
// exactly the names and versions they were acquired with ("PF iterate16 Suite"
// and "PF iterateFloat Suite" with their lower-case i).
TEST_F(SuiteCacheTest, ReleasesAllNineInFixedOrderUnderTheirOwnNames) {
  {
    SuiteCache cache(basic_);
    EXPECT_NE(cache.IterateFloat(), nullptr);
    EXPECT_NE(cache.Iterate16(), nullptr);
    EXPECT_NE(cache.Iterate8(), nullptr);
    EXPECT_NE(cache.Handle(), nullptr);
    EXPECT_NE(cache.Ansi(), nullptr);
    EXPECT_NE(cache.Utility(), nullptr);
    EXPECT_NE(cache.Effect(), nullptr);
    EXPECT_NE(cache.ParamUtils(), nullptr);
    EXPECT_NE(cache.PfInterface(), nullptr);
    host_.ledger().clear();
  }
  EXPECT_EQ(CallsWithArgs(host_), (std::vector<std::string>{
                                      "releaseSuite AEGP PF Interface Suite,1",
                                      "releaseSuite PF Param Utils Suite,1",
                                      "releaseSuite AEGP Effect Suite,2",
                                      "releaseSuite AEGP Utility Suite,7",
                                      "releaseSuite PF ANSI Suite,1",
                                      "releaseSuite PF Handle Suite,1",
                                      "releaseSuite PF Iterate8 Suite,1",
                                      "releaseSuite PF iterate16 Suite,1",
                                      "releaseSuite PF iterateFloat Suite,1"}));
  EXPECT_TRUE(host_.suites().outstanding().empty());
}

// A refused suite throws 516 and is never released, whichever way the host
// refused it; the suites acquired before it are released once each.
TEST_F(SuiteCacheTest, RefusedSuiteThrowsAndIsNotReleased) {
  const Fault refusals[] = {Fault::error(7), Fault::nullResult(), Fault::errorDelivering(9)};
  for (const Fault &refusal : refusals) {
    host_.ledger().clear();
    host_.faults().clear();
    host_.faults().add(FaultRule::atCallOf("acquireSuite", 2, refusal));
    bool threw = false;
    try {
      SuiteCache cache(basic_);
      (void)cache.Handle();
      (void)cache.Ansi();
    } catch (const int32_t &thrown) {
      threw = true;
      EXPECT_EQ(thrown, ErrBadCallbackParam);
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(CallsWithArgs(host_), (std::vector<std::string>{
                                        "acquireSuite PF Handle Suite,1",
                                        "acquireSuite PF ANSI Suite,1",
                                        "releaseSuite PF Handle Suite,1"}));
    EXPECT_TRUE(host_.suites().outstanding().empty());
  }
}

// A failing release does not stop the ones after it.
TEST_F(SuiteCacheTest, FailingReleaseDoesNotStopTheOthers) {
  host_.faults().add(FaultRule::atCallOf("releaseSuite", 1, Fault::error(33)));
  {
    SuiteCache cache(basic_);
    UseAll(cache);
  }
  EXPECT_EQ(host_.ledger().count("releaseSuite"), 9u);
}

// Through a handler: parameter-change handling takes four suites; when the
// third is refused the command returns 516 and the first two are each
// released exactly once.
// A basic suite missing one of its two entries is never called through it:
// without the acquisition entry every suite counts as refused, without the
// release entry nothing is released.
TEST_F(SuiteCacheTest, MissingBasicSuiteEntriesAreNotCalled) {
  const BasicSuite noAcquire{nullptr, basic_->releaseSuite};
  {
    SuiteCache cache(&noAcquire);
    EXPECT_THROW(cache.Handle(), int32_t);
  }
  const BasicSuite noRelease{basic_->acquireSuite, nullptr};
  {
    SuiteCache cache(&noRelease);
    EXPECT_NE(cache.Handle(), nullptr);
  }
  EXPECT_EQ(host_.ledger().count("acquireSuite"), 1u);
  EXPECT_EQ(host_.ledger().count("releaseSuite"), 0u);
}

TEST(SuiteCacheInHandler, ThirdDistinctSuiteRefused) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  host.ledger().clear();
  host.faults().add(FaultRule::atCallOf("acquireSuite", 3, Fault::nullResult()));
  EXPECT_EQ(host.userChangedParam(), ErrBadCallbackParam);
  const auto acquires = host.ledger().matching("acquireSuite");
  const auto releases = host.ledger().matching("releaseSuite");
  // The fourth acquisition is the effect suite, taken on the way out to
  // dispose of the effect object obtained before the refusal.
  ASSERT_EQ(acquires.size(), 4u);
  EXPECT_EQ(acquires[3].args, "AEGP Effect Suite,2");
  ASSERT_EQ(releases.size(), 3u);
  std::multiset<std::string> acquired = {acquires[0].args, acquires[1].args, acquires[3].args};
  std::multiset<std::string> released = {releases[0].args, releases[1].args, releases[2].args};
  EXPECT_EQ(acquired, released);
  // Out-flags untouched by a thrown 516: no redraw request.
  EXPECT_EQ(host.outData().outFlags & OutFlagRefreshUi, 0);
  host.sequenceSetdown();
  host.shutdown();
  ExpectBalanced(host);
}

// Over a whole instance every suite the plug-in acquires is released under the
// same name and version, once per acquisition; all nine are used.
TEST(SuiteCacheInHandler, EveryAcquisitionOfTheLifecycleIsReleasedAlike) {
  Host host(ModuleEntry());
  SetUpInstance(host);
  EXPECT_EQ(host.about(), ErrNone);
  host.params().setValue(2, 10);
  EXPECT_EQ(host.userChangedParam(), ErrNone);
  for (auto depth : {hostmodel::PixelDepth::Eight, hostmodel::PixelDepth::Sixteen,
                     hostmodel::PixelDepth::Float}) {
    hostmodel::World in(depth, 8, 4), out(depth, 8, 4);
    EXPECT_EQ(host.renderFrame(in, out), ErrNone);
  }
  EXPECT_EQ(host.sequenceSetdown(), ErrNone);
  host.shutdown();
  std::map<std::string, int> balance;
  for (const auto &e : host.ledger().matching("acquireSuite")) {
    if (e.args != "PF World Suite,2") ++balance[e.args];
  }
  for (const auto &e : host.ledger().matching("releaseSuite")) {
    if (e.args != "PF World Suite,2") --balance[e.args];
  }
  EXPECT_EQ(balance.size(), 9u);
  for (const auto &[suite, open] : balance) EXPECT_EQ(open, 0) << suite;
  ExpectBalanced(host);
}

}  // namespace
}  // namespace pelvor::test
