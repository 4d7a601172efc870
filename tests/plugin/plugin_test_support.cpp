/*
 * Shared helpers for the plug-in tests: the built module is loaded once and its entry point handed
 * out, the host's call ledger is turned into string lists, and the three setups most tests need
 * are run.
 */
#include "plugin_test_support.h"

namespace pelvor::test {

EntryPointFuncPtr ModuleEntry() {
  // A function-local static, so every test reuses the one loaded module.
  static hostmodel::PluginModule module(PELVOR_MODULE_PATH);
  if (!module) ADD_FAILURE() << module.error();
  return module.entryPoint();
}

std::vector<std::string> Calls(hostmodel::Host &host) {
  return host.ledger().names();
}

std::vector<std::string> CallsWithArgs(hostmodel::Host &host) {
  std::vector<std::string> out;
  for (const auto &e : host.ledger().entries()) {
    out.push_back(e.args.empty() ? e.function : e.function + " " + e.args);
  }
  return out;
}

void ExpectBalanced(const hostmodel::Host &host) {
  const hostmodel::LedgerBalance balance = host.leaks();
  EXPECT_TRUE(balance.clean()) << balance.describe();
}

void SetUpInstance(hostmodel::Host &host) {
  // A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(host.globalSetup(), ErrNone);
  ASSERT_EQ(host.paramsSetup(), ErrNone);
  ASSERT_EQ(host.sequenceSetup(), ErrNone);
}

}  // namespace pelvor::test
