// A whole instance, from global setup to setdown, with the host's books
// balanced at the end.
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;

TEST(Lifecycle, FullInstanceLeavesNothingBehind) {
  Host host(ModuleEntry());
  host.setThreads(2);
  ASSERT_EQ(host.globalSetup(), ErrNone);
  ASSERT_EQ(host.about(), ErrNone);
  ASSERT_EQ(host.paramsSetup(), ErrNone);
  ASSERT_EQ(host.sequenceSetup(), ErrNone);
  World in(PixelDepth::Sixteen, 32, 16), out(PixelDepth::Sixteen, 32, 16);
  for (int round = 0; round < 4; ++round) {
    if (round % 2 == 1) host.params().setValue(2 + round, 20 * round);  // a change every other round
    ASSERT_EQ(host.userChangedParam(), ErrNone);
    ASSERT_EQ(host.updateParamsUi(), ErrNone);
    ASSERT_EQ(host.renderFrame(in, out), ErrNone);
  }
  ASSERT_EQ(host.sequenceResetup(), ErrNone);
  ASSERT_EQ(host.userChangedParam(), ErrNone);
  ASSERT_EQ(host.sequenceSetdown(), ErrNone);
  host.shutdown();
  ExpectBalanced(host);
  EXPECT_EQ(host.handles().aliveCount(), 0u);
  EXPECT_EQ(host.effectObjectsAlive(), 0u);
}

}  // namespace
}  // namespace pelvor::test
