// Basic suite: exact (name, version) lookup over an editable registry, and
// the acquisition/release bookkeeping.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

struct SuiteStep {
  bool acquire;  // false: release
  const char *name;
  std::int32_t version;
  PfErr result;  // expected
};

// A run of acquire and release calls, with the outstanding list and violation count expected after
// all of them.
struct BookCase {
  const char *name;
  std::vector<SuiteStep> steps;
  std::vector<std::string> outstanding;  // "name,version open n"
  std::size_t violations;
};

class SuiteBookkeeping : public ::testing::TestWithParam<BookCase> {};

TEST_P(SuiteBookkeeping, TracksEveryAcquisitionAndRelease) {
  const BookCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  // RemovedSuiteIsRefused relies on the float iterate suite being removed here.
  host.suites().remove(SuiteNameIterateFloat, SuiteVersionIterateFloat);
  const BasicSuite *basic = basicSuiteTable();
  for (const SuiteStep &s : c.steps) {
    // A non-null start value, so the test can see a refused acquire write null rather than leave
    // the value.
    const void *table = reinterpret_cast<const void *>(&host);  // must be overwritten
    const PfErr r = s.acquire ? basic->acquireSuite(s.name, s.version, &table)
                              : basic->releaseSuite(s.name, s.version);
    EXPECT_EQ(r, s.result) << s.name << "," << s.version;
    if (s.acquire) {
      // The out pointer is null exactly when the call fails.
      EXPECT_EQ(table == nullptr, r != ErrNone);
    }
  }
  // Outstanding suites read "name,version open n", where n is acquisitions minus releases.
  EXPECT_EQ(host.leaks().suitesNotReleased, c.outstanding);
  EXPECT_EQ(host.ledger().violations().size(), c.violations);
}

// Acquisitions are counted, not flagged: acquiring twice and releasing once leaves one open with
// no violation. A release with no open acquisition of that exact name and version is a violation,
// while a lookup that finds nothing is refused without one.
const BookCase kBookCases[] = {
    {"Paired", {{true, "PF Handle Suite", 1, 0}, {false, "PF Handle Suite", 1, 0}}, {}, 0},
    {"ReleaseNeverAcquired", {{false, "PF Handle Suite", 1, ErrBadCallbackParam}}, {}, 1},
    {"ReleaseUnderOtherVersion",
     {{true, "PF Handle Suite", 1, 0}, {false, "PF Handle Suite", 2, ErrBadCallbackParam}},
     {"PF Handle Suite,1 open 1"},
     1},
    {"ReleasedTwice",
     {{true, "PF World Suite", 2, 0},
      {false, "PF World Suite", 2, 0},
      {false, "PF World Suite", 2, ErrBadCallbackParam}},
     {},
     1},
    {"AcquiredTwiceReleasedOnce",
     {{true, "PF ANSI Suite", 1, 0}, {true, "PF ANSI Suite", 1, 0}, {false, "PF ANSI Suite", 1, 0}},
     {"PF ANSI Suite,1 open 1"},
     0},
    {"RemovedSuiteIsRefused", {{true, "PF iterateFloat Suite", 1, ErrBadCallbackParam}}, {}, 0},
    {"NameIsExact", {{true, "PF Iterate16 Suite", 1, ErrBadCallbackParam}}, {}, 0},
    {"VersionIsExact", {{true, "AEGP Utility Suite", 6, ErrBadCallbackParam}}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SuiteBookkeeping, ::testing::ValuesIn(kBookCases),
                         fake::ByName());

struct DefaultSuite {
  const char *name;
  std::int32_t version;
  const void *table;
};

TEST(SuiteRegistry, ServesTheTenSuitesByExactNameAndVersion) {
  Host host(&fake::ScriptedEntry);
  // Names and versions the registry serves from the start, each paired with the table it must
  // return.
  const DefaultSuite suites[] = {
      {SuiteNameAnsi, 1, ansiSuiteTable()},
      {SuiteNameHandle, 1, handleSuiteTable()},
      {SuiteNameUtility, 7, utilitySuiteTable()},
      {SuiteNamePfInterface, 1, pfInterfaceSuiteTable()},
      {SuiteNameParamUtils, 1, paramUtilsSuiteTable()},
      {SuiteNameEffect, 2, effectSuiteTable()},
      {SuiteNameWorld, 2, worldSuiteTable()},
      {SuiteNameIterate8, 1, iterate8SuiteTable()},
      {SuiteNameIterate16, 1, iterate16SuiteTable()},
      {SuiteNameIterateFloat, 1, iterateFloatSuiteTable()},
  };
  for (const DefaultSuite &s : suites) {
    const void *table = nullptr;
    EXPECT_EQ(basicSuiteTable()->acquireSuite(s.name, s.version, &table), ErrNone) << s.name;
    EXPECT_EQ(table, s.table) << s.name;
    EXPECT_EQ(basicSuiteTable()->releaseSuite(s.name, s.version), ErrNone) << s.name;
  }
  // Each built-in suite was acquired and released exactly once above, so every recorded use must
  // show one of each.
  for (const SuiteUse &u : host.suites().uses()) {
    EXPECT_EQ(u.acquired, 1) << u.name;
    EXPECT_EQ(u.released, 1) << u.name;
  }
  EXPECT_EQ(host.ledger().entries()[0].args, "PF ANSI Suite,1");
}

TEST(SuiteRegistry, AReplacedTableIsHandedOut) {
  Host host(&fake::ScriptedEntry);
  // A copy of the built-in table at a new address, so the check proves the registry hands out
  // whatever it was given.
  static const HandleSuite1 mine = *handleSuiteTable();
  host.suites().set(SuiteNameHandle, SuiteVersionHandle, &mine);
  const void *table = nullptr;
  ASSERT_EQ(basicSuiteTable()->acquireSuite(SuiteNameHandle, 1, &table), ErrNone);
  EXPECT_EQ(table, &mine);
}

// A table delivered with an error code may be read either way by the plug-in:
// releasing it is fine, and so is leaving it.
TEST(SuiteRegistry, TableDeliveredWithAnErrorMayStayOpen) {
  // Each pass uses a fresh host, and the fault makes its first acquireSuite deliver the table
  // together with error 9.
  for (const bool release : {false, true}) {
    Host host(&fake::ScriptedEntry);
    host.faults().add(FaultRule::atCallOf("acquireSuite", 1, Fault::errorDelivering(9)));
    const void *table = nullptr;
    ASSERT_EQ(basicSuiteTable()->acquireSuite(SuiteNameWorld, 2, &table), 9);
    ASSERT_NE(table, nullptr);
    if (release) {
      EXPECT_EQ(basicSuiteTable()->releaseSuite(SuiteNameWorld, 2), ErrNone);
    }
    // Either way nothing counts as leaked, yet a release is still accepted and counted.
    EXPECT_TRUE(host.leaks().clean()) << host.leaks().describe();
    EXPECT_EQ(host.suites().uses().at(0).released, release ? 1 : 0);
  }
}

// Each null argument is refused and adds one violation, and none leaves a suite open.
TEST(SuiteRegistry, NullArgumentsAreViolations) {
  Host host(&fake::ScriptedEntry);
  const void *table = nullptr;
  EXPECT_EQ(basicSuiteTable()->acquireSuite(nullptr, 1, &table), ErrBadCallbackParam);
  EXPECT_EQ(basicSuiteTable()->acquireSuite(SuiteNameHandle, 1, nullptr), ErrBadCallbackParam);
  EXPECT_EQ(basicSuiteTable()->releaseSuite(nullptr, 1), ErrBadCallbackParam);
  EXPECT_EQ(host.ledger().violations().size(), 3u);
  EXPECT_TRUE(host.suites().outstanding().empty());
}

}  // namespace
}  // namespace pelvor::hostmodel
