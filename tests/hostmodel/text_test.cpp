// The text writers never write past their destination: 256 bytes for the
// return message, 32 for a ParamDef name, or a registered buffer's capacity.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

namespace pelvor::hostmodel {
namespace {

// Every writer is tried against every destination at each length, nine pairs per length.
enum class Writer { Sprintf, Strcpy, FormatPrint };
enum class Dest { ReturnMsg, ParamName, Registered };

// Written into another field of each destination's record and checked afterwards, so a write that
// runs past the text field into it is caught.
constexpr std::int32_t kGuard = 0x5A5A5A5A;

const char *nameOf(Writer w) {
  switch (w) {
    case Writer::Sprintf: return "UtilSprintf";
    case Writer::Strcpy: return "UtilStrcpy";
    case Writer::FormatPrint: return "FormatPrint";
  }
  // Reached only for a value outside the enumerators.
  return "";
}
const char *nameOf(Dest d) {
  switch (d) {
    case Dest::ReturnMsg: return "ReturnMsg";
    case Dest::ParamName: return "ParamName";
    case Dest::Registered: return "Registered";
  }
  return "";
}
// Lets googletest print a parameter by name rather than as a number.
void PrintTo(Writer w, std::ostream *os) { *os << nameOf(w); }
void PrintTo(Dest d, std::ostream *os) { *os << nameOf(d); }

// Builds a readable test name, for example UtilStrcpy_ParamName_31.
std::string caseName(const ::testing::TestParamInfo<std::tuple<Writer, Dest, std::size_t>> &row) {
  return std::string(nameOf(std::get<0>(row.param))) + "_" + nameOf(std::get<1>(row.param)) +
         "_" + std::to_string(std::get<2>(row.param));
}

// Returns what the writer returns, which the test compares with the number of characters kept.
std::int32_t write(Writer w, char *dest, const char *text) {
  switch (w) {
    case Writer::Sprintf: return utilCallbacksTable()->utilSprintf(dest, text);
    case Writer::Strcpy: return utilCallbacksTable()->utilStrcpy(dest, text);
    case Writer::FormatPrint: return ansiSuiteTable()->formatPrint(dest, "%s", text);
  }
  return -1;
}

class TextBounds : public ::testing::TestWithParam<std::tuple<Writer, Dest, std::size_t>> {};

TEST_P(TextBounds, TruncatesAtTheDestinationsCapacity) {
  const auto [writer, destKind, length] = GetParam();
  Host host(&fake::ScriptedEntry);
  OutData &out = host.prepareOutData();
  out.outFlags2 = kGuard;
  ParamDef def{};
  def.flags = kGuard;
  // 24 bytes with only 10 registered: bytes 10 to 23 must stay '#', so a writer is held to the
  // registered capacity, not to the array.
  char registered[24];
  std::memset(registered, '#', sizeof registered);
  host.registerTextBuffer(registered, 10);
  char *dest = nullptr;
  std::size_t capacity = 0;
  switch (destKind) {
    case Dest::ReturnMsg: dest = out.returnMsg; capacity = 256; break;
    case Dest::ParamName: dest = def.name; capacity = 32; break;
    case Dest::Registered: dest = registered; capacity = 10; break;
  }
  const std::string text(length, 'q');
  // One byte stays for the terminator, so a 32-byte name keeps 31 characters: length 31 fits whole
  // and 32 is cut, and the registered buffer keeps 9.
  const std::size_t kept = std::min(length, capacity - 1);
  EXPECT_EQ(write(writer, dest, text.c_str()), static_cast<std::int32_t>(kept));
  EXPECT_EQ(std::string(dest), text.substr(0, kept));
  EXPECT_EQ(out.outFlags2, kGuard);
  EXPECT_EQ(def.flags, kGuard);
  for (std::size_t i = 10; i < sizeof registered; ++i) ASSERT_EQ(registered[i], '#');
  const LedgerEntry e = host.ledger().entries().at(0);
  // cut must agree with the "truncated" note and the single violation: length 10 into the
  // registered buffer is cut, 9 is not.
  const bool cut = length > capacity - 1;
  EXPECT_EQ(e.detail.find("truncated") != std::string::npos, cut) << e.detail;
  // A text that does not fit would overflow a real host's field.
  EXPECT_EQ(host.ledger().violations().size(), cut ? 1u : 0u);
}

// The lengths sit on each side of every capacity (9 and 10, 31 and 32, 255 and 256), plus 0 and
// 600.
INSTANTIATE_TEST_SUITE_P(Table, TextBounds,
                         ::testing::Combine(::testing::Values(Writer::Sprintf, Writer::Strcpy,
                                                              Writer::FormatPrint),
                                            ::testing::Values(Dest::ReturnMsg, Dest::ParamName,
                                                              Dest::Registered),
                                            ::testing::Values(0u, 5u, 9u, 10u, 31u, 32u, 255u,
                                                              256u, 600u)),
                         caseName);

TEST(TextFormats, FormatPrintExpandsItsArguments) {
  Host host(&fake::ScriptedEntry);
  OutData &out = host.prepareOutData();
  const std::int32_t n = ansiSuiteTable()->formatPrint(out.returnMsg, "%s, v%d.%d\r%s",
                                                      "PelvorLevelsCMYK", 1, 0, "Ziduvudovoz!");
  EXPECT_STREQ(out.returnMsg, "PelvorLevelsCMYK, v1.0\rZiduvudovoz!");
  // 35 counts the characters written without the terminator: 22 before the carriage return, one
  // for it and 12 after.
  EXPECT_EQ(n, 35);
  // The entry keeps the format string, not its expansion.
  EXPECT_EQ(host.ledger().entries()[0].args, "%s, v%d.%d\r%s");
}

struct FixedCase {
  const char *name;
  const char *format;
  const char *written;
  std::size_t violations;
};

class FixedTexts : public ::testing::TestWithParam<FixedCase> {};

// utilSprintf takes no arguments, so the only change it makes is turning %% into %. A conversion
// or a lone trailing % is copied as written and counted as a violation.
TEST_P(FixedTexts, UtilSprintfExpandsNoConversions) {
  Host host(&fake::ScriptedEntry);
  OutData &out = host.prepareOutData();
  utilCallbacksTable()->utilSprintf(out.returnMsg, GetParam().format);
  EXPECT_STREQ(out.returnMsg, GetParam().written);
  EXPECT_EQ(host.ledger().violations().size(), GetParam().violations);
}

const FixedCase kFixedCases[] = {
    {"Plain", "Couldn't load suite.", "Couldn't load suite.", 0},
    {"EscapedPercent", "100%% done", "100% done", 0},
    {"Conversion", "value %d", "value %d", 1},
    {"TrailingPercent", "50%", "50%", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, FixedTexts, ::testing::ValuesIn(kFixedCases),
                         fake::ByName());

// Each null argument and each reserved entry called adds one violation, in call order.
TEST(TextMisuse, NullArgumentsAndReservedEntriesAreViolations) {
  Host host(&fake::ScriptedEntry);
  char buffer[32] = {};
  utilCallbacksTable()->utilStrcpy(nullptr, "x");
  utilCallbacksTable()->utilStrcpy(buffer, nullptr);
  utilCallbacksTable()->utilSprintf(nullptr, "x");
  utilCallbacksTable()->reserved23to42[4]();  // entry 27
  ansiSuiteTable()->reserved1to15[0]();       // entry 1
  const auto v = host.ledger().violations();
  ASSERT_EQ(v.size(), 5u);
  // Reserved utility entries are numbered from 23, so array index 4 reports entry 27.
  EXPECT_EQ(v[3], "utilReserved27: reserved entry 27 called");
  EXPECT_EQ(v[4], "ansiReserved1: reserved entry 1 called");
  // The ledger's last name belongs to the last call made.
  EXPECT_EQ(host.ledger().names().back(), "ansiReserved1");
}

}  // namespace
}  // namespace pelvor::hostmodel
