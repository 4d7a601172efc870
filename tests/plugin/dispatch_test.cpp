// Routing of the host's selectors by EntryPointFunc.
#include <cstring>

#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Host;

class UnhandledSelector : public ::testing::TestWithParam<PfCmd> {};

// Every selector but the eleven handled ones returns 0 and touches nothing,
// not even records that are not there.
TEST_P(UnhandledSelector, ReturnsZeroAndLeavesRecordsUntouched) {
  const EntryPointFuncPtr entry = ModuleEntry();
  InData in;
  OutData out;
  std::memset(&in, 0xA5, sizeof in);
  std::memset(&out, 0x5A, sizeof out);
  InData inBefore = in;
  OutData outBefore = out;
  char extra[8] = "extra";
  EXPECT_EQ(entry(GetParam(), &in, &out, nullptr, nullptr, extra), ErrNone);
  EXPECT_EQ(std::memcmp(&in, &inBefore, sizeof in), 0);
  EXPECT_EQ(std::memcmp(&out, &outBefore, sizeof out), 0);
  EXPECT_EQ(entry(GetParam(), nullptr, nullptr, nullptr, nullptr, nullptr), ErrNone);
}

INSTANTIATE_TEST_SUITE_P(Selectors, UnhandledSelector,
                         ::testing::Values(2u, 3u, 7u, 9u, 10u, 11u, 12u, 15u, 16u, 18u, 19u,
                                           20u, 21u, 22u, 25u, 26u, 1000u, 0x7FFFFFFFu,
                                           0xFFFFFFFFu));

class HandledSelector : public ::testing::TestWithParam<PfCmd> {};

// A handled selector without its records is refused instead of read through.
TEST_P(HandledSelector, NullRecordsAreRefused) {
  const EntryPointFuncPtr entry = ModuleEntry();
  InData in{};
  OutData out{};
  EXPECT_EQ(entry(GetParam(), nullptr, &out, nullptr, nullptr, nullptr), ErrBadCallbackParam);
  EXPECT_EQ(entry(GetParam(), &in, nullptr, nullptr, nullptr, nullptr), ErrBadCallbackParam);
}

// With no basic suite every handler that needs suites ends with the thrown 516.
TEST_P(HandledSelector, MissingBasicSuiteBecomes516) {
  Host host(ModuleEntry());
  host.setInDataHook([](InData &in) {
    in.basicSuite = nullptr;
    in.sequenceData = reinterpret_cast<HostHandle>(&in);  // setdown must not return early
  });
  const PfCmd cmd = GetParam();
  PfErr expected = ErrBadCallbackParam;
  if (cmd == CmdParamsSetup) expected = ErrNone;  // declares through InData's callbacks alone
  if (cmd == CmdUserChangedParam || cmd == CmdUpdateParamsUi) {
    expected = ErrInternalStructDamaged;  // no global record to read before anything else
  }
  std::vector<char> text(4, 'a');
  text.back() = '\0';
  EXPECT_EQ(host.call(cmd, cmd == CmdCompletelyGeneral ? text.data() : nullptr), expected);
  EXPECT_EQ(host.ledger().count("acquireSuite"), 0u);
  EXPECT_EQ(host.ledger().count("releaseSuite"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Selectors, HandledSelector,
                         ::testing::Values(CmdAbout, CmdGlobalSetup, CmdParamsSetup,
                                           CmdSequenceSetup, CmdSequenceResetup,
                                           CmdSequenceSetdown, CmdUserChangedParam,
                                           CmdUpdateParamsUi, CmdCompletelyGeneral,
                                           CmdSmartPreRender, CmdSmartRender));

// A handler whose InData lacks a callback it needs ends with 516 before any
// host call.
TEST(Dispatch, MissingCallbacksAre516BeforeAnyCall) {
  const struct {
    const char *label;
    PfCmd cmd;
    void (*strip)(InData &);
  } cases[] = {
      {"ParamsSetupNoUtils", CmdParamsSetup, [](InData &in) { in.utils = nullptr; }},
      {"ParamsSetupNoAddParam", CmdParamsSetup, [](InData &in) { in.interact.addParam = nullptr; }},
      {"ParamChangeNoUtils", CmdUserChangedParam, [](InData &in) { in.utils = nullptr; }},
  };
  for (const auto &c : cases) {
    Host host(ModuleEntry());
    SetUpInstance(host);
    host.ledger().clear();
    host.setInDataHook(c.strip);
    EXPECT_EQ(host.call(c.cmd), ErrBadCallbackParam) << c.label;
    EXPECT_EQ(host.ledger().size(), 0u) << c.label;
  }
}

// Selectors 5 and 6 reach one handler, and so do 13 and 14: the host sees the
// same calls and the same results from either.
TEST(Dispatch, PairedSelectorsShareTheirHandler) {
  const std::pair<PfCmd, PfCmd> pairs[] = {{CmdSequenceSetup, CmdSequenceResetup},
                                           {CmdUserChangedParam, CmdUpdateParamsUi}};
  for (const auto &[first, second] : pairs) {
    std::vector<std::string> calls[2];
    PfErr results[2];
    int32_t flags[2];
    const PfCmd cmds[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      Host host(ModuleEntry());
      SetUpInstance(host);
      host.params().setValue(3, 77);
      host.ledger().clear();
      results[i] = host.call(cmds[i]);
      flags[i] = host.outData().outFlags;
      calls[i] = Calls(host);
      host.sequenceSetdown();
      host.shutdown();
      ExpectBalanced(host);
    }
    EXPECT_EQ(results[0], results[1]) << first;
    EXPECT_EQ(flags[0], flags[1]) << first;
    EXPECT_EQ(calls[0], calls[1]) << first;
    EXPECT_FALSE(calls[0].empty());
  }
}

}  // namespace
}  // namespace pelvor::test
