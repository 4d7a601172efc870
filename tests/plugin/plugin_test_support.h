// Shared set-up for the plug-in tests: the built module, loaded once, and a
// host model around it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"

namespace pelvor::test {

// EntryPointFunc of the built module, loaded as a host loads it.
EntryPointFuncPtr ModuleEntry();

// A host around the loaded module.
class PluginHost : public hostmodel::Host {
 public:
  PluginHost() : hostmodel::Host(ModuleEntry()) {}
};

// Function names of the ledger, in call order.
std::vector<std::string> Calls(hostmodel::Host &host);

// "name args" of each ledger entry, in call order.
std::vector<std::string> CallsWithArgs(hostmodel::Host &host);

// Asserts nothing is left behind: every suite released, no handle alive that
// the host does not hold, no checkout open, no effect object alive, no misuse.
void ExpectBalanced(const hostmodel::Host &host);

// Names parameterised cases by their `label` member.
struct ByLabel {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &p) const {
    return p.param.label;
  }
};

// Global, parameter and sequence setup, each expected to succeed.
void SetUpInstance(hostmodel::Host &host);

}  // namespace pelvor::test
