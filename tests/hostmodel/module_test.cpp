// The module loader: finds EntryPointFunc in a module, and says clearly what
// went wrong otherwise.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pelvor::hostmodel {
namespace {

struct LoadCase {
  const char *name;
  const char *path;
  bool loads;
  // A substring the loader's error must contain when loading fails.
  const char *errorPart;
};

class ModuleLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModuleLoading, LoadsOrNamesPathAndCause) {
  const LoadCase &c = GetParam();
  PluginModule module(c.path);
  // The module tests true only when it loaded and found its entry point, matching a non-null
  // `entryPoint()`.
  EXPECT_EQ(static_cast<bool>(module), c.loads);
  EXPECT_EQ(module.entryPoint() != nullptr, c.loads);
  if (!c.loads) {
    // A failed load's message must name both the path and the cause.
    EXPECT_NE(module.error().find(c.path), std::string::npos) << module.error();
    EXPECT_NE(module.error().find(c.errorPart), std::string::npos) << module.error();
  } else {
    EXPECT_TRUE(module.error().empty());
  }
}

const LoadCase kLoadCases[] = {
    {"WithEntryPoint", PELVOR_FAKE_MODULE, true, ""},
    {"WithoutEntryPoint", PELVOR_EMPTY_MODULE, false, "has no EntryPointFunc export"},
    {"Missing", "/nonexistent/dir/plugin.so", false, "cannot load plug-in module"},
};

INSTANTIATE_TEST_SUITE_P(Table, ModuleLoading, ::testing::ValuesIn(kLoadCases),
                         fake::ByName());

TEST(ModuleHost, DrivesALoadedModule) {
  PluginModule loaded(PELVOR_FAKE_MODULE);
  PluginModule module(std::move(loaded));
  ASSERT_TRUE(module) << module.error();
  // Moving out leaves the source module testing false.
  EXPECT_FALSE(loaded);
  Host host(module.entryPoint());
  EXPECT_EQ(host.about(), ErrNone);
  EXPECT_STREQ(host.outData().returnMsg, "fake module");
  // An unknown command reaches the module, and its result, 123, is returned unchanged.
  EXPECT_EQ(host.call(CmdLast + 1), 123);
  // `utilStrcpy` is the only host callback recorded across both calls.
  EXPECT_EQ(host.ledger().names(), std::vector<std::string>{"utilStrcpy"});
}

}  // namespace
}  // namespace pelvor::hostmodel
