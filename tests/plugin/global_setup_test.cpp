// Global setup, the about text and the general request.
#include <cstring>
#include <string>

#include "entry/effect_info.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;

constexpr int32_t kEarlierFlags = 0x00000008;
constexpr int32_t kEarlierFlags2 = 0x00000001;

struct GlobalSetupCase {
  const char *label;
  const char *function;  // host function made to fail; nullptr: none
  Fault fault;
  PfErr expected;
  bool stored;           // the handle ends up in OutData
};

class GlobalSetupOutcome : public ::testing::TestWithParam<GlobalSetupCase> {};

// Version and flags are written before any suite is needed and so stand even
// when a later step fails; the handle reaches the host only on success, and
// is never left behind otherwise.
TEST_P(GlobalSetupOutcome, WritesVersionAndFlagsAndKeepsNothingItDidNotStore) {
  const GlobalSetupCase &c = GetParam();
  Host host(ModuleEntry());
  host.setOutDataHook([](OutData &out) {
    out.version = 0xDEADBEEF;
    out.outFlags = kEarlierFlags;
    out.outFlags2 = kEarlierFlags2;
  });
  if (c.function != nullptr) host.faults().add(FaultRule::atCallOf(c.function, 1, c.fault));
  EXPECT_EQ(host.globalSetup(), c.expected);
  const OutData &out = host.outData();
  EXPECT_EQ(out.version, 0x00080601u);
  EXPECT_EQ(out.outFlags, kEarlierFlags | 0x06001440);
  EXPECT_EQ(out.outFlags2, kEarlierFlags2 | 0x00001400);
  EXPECT_EQ(host.globalData() != nullptr, c.stored);
  if (c.stored) {
    const auto info = host.handles().info(host.globalData());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->lockCount, 0);
    EXPECT_EQ(info->size, sizeof(GlobalData));
    const auto *global = static_cast<const GlobalData *>(*host.globalData());
    EXPECT_EQ(global->initialized, 1);
    ASSERT_EQ(host.registrations().size(), 1u);
    EXPECT_EQ(global->pluginId, host.registrations()[0].pluginId);
  }
  for (const auto &reg : host.registrations()) {
    EXPECT_EQ(reg.name, "Error!");
    EXPECT_TRUE(reg.nullGlobalRef);
  }
  host.shutdown();
  ExpectBalanced(host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalSetupOutcome,
    ::testing::Values(
        GlobalSetupCase{"Success", nullptr, Fault::error(0), ErrNone, true},
        GlobalSetupCase{"NewHandleNull", "newHandle", Fault::nullResult(),
                        ErrInternalStructDamaged, false},
        GlobalSetupCase{"LockNull", "lockHandle", Fault::nullResult(), ErrNone, false},
        GlobalSetupCase{"RegistrationRefused", "registerWithHost", Fault::error(42), 42, false},
        GlobalSetupCase{"HandleSuiteMissing", "acquireSuite", Fault::nullResult(),
                        ErrBadCallbackParam, false}),
    ByLabel());

TEST(GlobalSetup, UtilitySuiteMissingStrandsNoHandle) {
  Host host(ModuleEntry());
  host.suites().remove(SuiteNameUtility, SuiteVersionUtility);
  EXPECT_EQ(host.globalSetup(), ErrBadCallbackParam);
  EXPECT_EQ(host.outData().version, 0x00080601u);
  EXPECT_EQ(host.globalData(), nullptr);
  ExpectBalanced(host);
}

TEST(GlobalSetup, NoBasicSuiteLeavesOutDataUntouched) {
  Host host(ModuleEntry());
  host.setInDataHook([](InData &in) { in.basicSuite = nullptr; });
  host.setOutDataHook([](OutData &out) { out.version = 7; });
  EXPECT_EQ(host.globalSetup(), ErrBadCallbackParam);
  EXPECT_EQ(host.outData().version, 7u);
  EXPECT_EQ(host.outData().outFlags, 0);
  EXPECT_EQ(host.outData().outFlags2, 0);
}

TEST(About, ExactBytesWithCarriageReturnAndNoLineFeed) {
  Host host(ModuleEntry());
  // The message arrives full of 'x': the text must end in its own terminator
  // and leave every byte after it as the host had it.
  host.setOutDataHook([](OutData &out) { std::memset(out.returnMsg, 'x', ReturnMessageSize); });
  EXPECT_EQ(host.about(), ErrNone);
  const std::string expected = "PelvorLevelsCMYK, v1.0\rZiduvudovoz!";
  ASSERT_EQ(expected.size(), 35u);
  EXPECT_EQ(std::memcmp(host.outData().returnMsg, expected.c_str(), expected.size() + 1), 0);
  for (std::size_t i = expected.size() + 1; i < ReturnMessageSize; ++i) {
    ASSERT_EQ(host.outData().returnMsg[i], 'x') << "byte " << i;
  }
  EXPECT_EQ(std::string(host.outData().returnMsg).find('\n'), std::string::npos);
  ExpectBalanced(host);
}

struct GeneralCase {
  const char *label;
  std::string text;
  bool null;
  std::string expected;
};

class GeneralRequest : public ::testing::TestWithParam<GeneralCase> {};

// The text handed in becomes the return message; nothing is written past its
// 256 bytes.
TEST_P(GeneralRequest, CopiesTheTextIntoTheReturnMessage) {
  const GeneralCase &c = GetParam();
  Host host(ModuleEntry());
  EXPECT_EQ(host.generalRequest(c.null ? nullptr : c.text.c_str()), ErrNone);
  EXPECT_EQ(std::string(host.outData().returnMsg), c.expected);
  ExpectBalanced(host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralRequest,
    ::testing::Values(GeneralCase{"ThreeLetters", "abc", false, "abc"},
                      GeneralCase{"Empty", "", false, ""},
                      GeneralCase{"Null", "", true, ""},
                      GeneralCase{"PercentSignsStayText", "100%d %s", false, "100%d %s"},
                      GeneralCase{"Exactly255", std::string(255, 'q'), false,
                                  std::string(255, 'q')},
                      GeneralCase{"TenThousandCutTo255", std::string(10000, 'z'), false,
                                  std::string(255, 'z')}),
    ByLabel());

}  // namespace
}  // namespace pelvor::test
