// Checked acquisition and release of one suite outside a SuiteCache.
#include <cstring>

#include "host/suite_message.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;

// One acquisition case. basicSuite false removes InData's basic suite, fault chooses whether the
// first acquireSuite call gets hostFault, and text is the message text, with nullptr asking for
// the default.
struct AcquireCase {
  const char *label;
  bool basicSuite;
  bool fault;
  Fault hostFault;
  const char *text;
  PfErr expected;
  const char *message;  // nullptr: the return message stays empty
};

class AcquireWithMessage : public ::testing::TestWithParam<AcquireCase> {};

// Success is decided by the table alone; a failure reports its text with
// out-flag 0x100 added to the bits already set.
TEST_P(AcquireWithMessage, DecidesByTheTableAndReports) {
  const AcquireCase &c = GetParam();
  Host host(ModuleEntry());
  auto active = host.activate();
  InData &in = host.prepareInData();
  OutData &out = host.prepareOutData();
  if (!c.basicSuite) in.basicSuite = nullptr;
  if (c.fault) host.faults().add(FaultRule::atCallOf("acquireSuite", 1, c.hostFault));
  // A flag set beforehand shows that a failure adds the display flag instead of replacing the
  // flags.
  out.outFlags = 0x40;
  // The table pointer starts null so a refused acquisition can be shown to leave it null.
  const void *table = nullptr;
  EXPECT_EQ(AcquireSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, c.text, &table),
            c.expected);
  if (c.expected == ErrNone) {
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(out.outFlags, 0x40);
    EXPECT_EQ(out.returnMsg[0], '\0');
    // The granted suite is released so that nothing is outstanding at the final check.
    EXPECT_EQ(ReleaseSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, nullptr),
              ErrNone);
  } else {
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(out.outFlags, 0x40 | OutFlagDisplayErrorMessage);
    EXPECT_STREQ(out.returnMsg, c.message);
  }
  // Without a basic suite the host is never asked for the suite.
  EXPECT_EQ(host.ledger().count("acquireSuite"), c.basicSuite ? 1u : 0u);
  EXPECT_TRUE(host.suites().outstanding().empty());
}

// ErrorCodeWithTable shows the returned error code is ignored when a table is delivered.
// ZeroCodeNullTable shows a null table fails even with no error code, and a null text falls back
// to the default message.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcquireWithMessage,
    ::testing::Values(
        AcquireCase{"Granted", true, false, Fault::error(0), "Couldn't load suite.", ErrNone, nullptr},
        AcquireCase{"NoBasicSuite", false, false, Fault::error(0), "Couldn't load suite.",
                    ErrBadCallbackParam, "Couldn't load suite."},
        AcquireCase{"NoBasicSuiteDefaultText", false, false, Fault::error(0), nullptr,
                    ErrBadCallbackParam, "Not able to acquire AEFX Suite."},
        AcquireCase{"ZeroCodeNullTable", true, true, Fault::nullResult(), "Couldn't load suite.",
                    ErrBadCallbackParam, "Couldn't load suite."},
        AcquireCase{"ErrorCodeNullTable", true, true, Fault::error(12), nullptr,
                    ErrBadCallbackParam, "Not able to acquire AEFX Suite."},
        AcquireCase{"ErrorCodeWithTable", true, true, Fault::errorDelivering(12), "x", ErrNone,
                    nullptr}),
    ByLabel());

// Without the host's formatter the text is copied as it stands, terminated,
// and nothing after its terminator is written; a text longer than the
// message keeps its first 255 characters.
TEST(AcquireWithMessage, WithoutTheFormatterTheTextIsCopied) {
  // 300 characters is longer than the message can hold, so this text exercises truncation.
  const std::string longText(300, 'L');
  for (const std::string &text : {std::string("Couldn't load suite."), longText}) {
    Host host(ModuleEntry());
    auto active = host.activate();
    InData &in = host.prepareInData();
    OutData &out = host.prepareOutData();
    // The callbacks are copied so the formatter can be removed without changing the host's own
    // table. in.utils points at the copy, which outlives the call.
    UtilCallbacks utils = *in.utils;
    utils.utilSprintf = nullptr;
    in.utils = &utils;
    in.basicSuite = nullptr;
    // Filling the message with 'x' makes any byte written after the terminator visible.
    std::memset(out.returnMsg, 'x', ReturnMessageSize);
    out.outFlags2 = 0x5A5A5A5A;  // the field after the message
    const void *table = nullptr;
    EXPECT_EQ(AcquireSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, text.c_str(),
                                      &table),
              ErrBadCallbackParam);
    const std::string kept = text.substr(0, ReturnMessageSize - 1);
    EXPECT_EQ(std::memcmp(out.returnMsg, kept.c_str(), kept.size() + 1), 0) << text.size();
    // The truncated long text fills the message exactly, so there is no byte after its terminator
    // to check.
    if (kept.size() + 1 < ReturnMessageSize) {
      EXPECT_EQ(out.returnMsg[kept.size() + 1], 'x');
    }
    EXPECT_EQ(out.outFlags2, 0x5A5A5A5A);
    EXPECT_EQ(out.outFlags, OutFlagDisplayErrorMessage);
    // With neither the formatter nor the basic suite, the refusal is reported without any host
    // call.
    EXPECT_EQ(host.ledger().size(), 0u);
  }
}

TEST(ReleaseWithMessage, HostErrorIsIgnoredMissingBasicSuiteIsReported) {
  Host host(ModuleEntry());
  auto active = host.activate();
  InData &in = host.prepareInData();
  OutData &out = host.prepareOutData();
  const void *table = nullptr;
  ASSERT_EQ(AcquireSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, nullptr, &table),
            ErrNone);
  // The host's release error 21 is ignored: the result is ErrNone, and no message or flag is
  // written.
  host.faults().add(FaultRule::atCallOf("releaseSuite", 1, Fault::error(21)));
  EXPECT_EQ(ReleaseSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, "x"), ErrNone);
  EXPECT_EQ(out.returnMsg[0], '\0');
  EXPECT_EQ(out.outFlags, 0);

  // With the basic suite gone the release cannot be made, and that is reported.
  in.basicSuite = nullptr;
  const size_t callsBefore = host.ledger().size();
  // A flag set beforehand shows the failed release adds the display flag to the existing bits.
  out.outFlags = 0x20000;
  EXPECT_EQ(ReleaseSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld, nullptr),
            ErrBadCallbackParam);
  EXPECT_STREQ(out.returnMsg, "Not able to release AEFX Suite.");
  EXPECT_EQ(out.outFlags, 0x20000 | OutFlagDisplayErrorMessage);
  EXPECT_EQ(ReleaseSuiteWithMessage(&in, &out, SuiteNameWorld, SuiteVersionWorld,
                                    "Couldn't release suite."),
            ErrBadCallbackParam);
  EXPECT_STREQ(out.returnMsg, "Couldn't release suite.");
  EXPECT_EQ(host.ledger().size(), callsBefore + 2u);  // the two message writes, no release
}

}  // namespace
}  // namespace pelvor::test
