// Parameter store and the interaction callbacks: declarations are copied,
// values are served by time, checkouts are tracked until checked in.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

// Builds a slider with validMax 255; the name is copied with strcpy, so it must fit the 32-byte
// name field, terminator included.
ParamDef slider(std::int32_t id, const char *name, std::int32_t value) {
  ParamDef d{};
  d.id = id;
  d.paramType = ParamTypeSlider;
  std::strcpy(d.name, name);
  d.u.slider.value = value;
  d.u.slider.validMax = 255;
  return d;
}

// Declares a popup and two sliders through addParam, reusing one record and
// one choice buffer as a plug-in may.
void declareThree(Host &host) {
  const InteractCallbacks cb = interactCallbacksTable();
  char choices[] = "Levels|Threshold";
  ParamDef d{};
  d.id = 1;
  d.paramType = ParamTypePopup;
  std::strcpy(d.name, "Mode");
  d.u.popup.value = 1;
  d.u.popup.numChoices = 2;
  d.u.popup.choices = choices;
  // Index -1 asks the host to append; any other index is refused, as OnlyAppendsAreAccepted shows.
  ASSERT_EQ(cb.addParam(host.effectRef(), -1, &d), ErrNone);
  std::memset(choices, 'x', sizeof choices - 1);  // the host kept its own copy
  // slider starts from a value-initialised record, so no popup field carries over into the next
  // declaration.
  d = slider(2, "Cyan Black", 0);
  ASSERT_EQ(cb.addParam(host.effectRef(), -1, &d), ErrNone);
  d = slider(3, "Cyan White", 255);
  ASSERT_EQ(cb.addParam(host.effectRef(), -1, &d), ErrNone);
}

TEST(ParamDeclaration, CopiesEachDefinitionIncludingTheChoiceText) {
  Host host(&fake::ScriptedEntry);
  declareThree(host);
  // Three declarations give a count of 4 because index 0 holds a layer parameter the host supplies
  // itself, which puts Mode, Cyan Black and Cyan White at 1, 2 and 3.
  ASSERT_EQ(host.params().count(), 4);
  EXPECT_EQ(host.params().definition(0)->paramType, ParamTypeLayer);
  const ParamDef mode = *host.params().definition(1);
  // The caller's choice buffer was overwritten after the first addParam, so this text can only
  // come from the host's own copy.
  EXPECT_STREQ(mode.u.popup.choices, "Levels|Threshold");
  EXPECT_STREQ(mode.name, "Mode");
  EXPECT_EQ(host.params().definition(3)->u.slider.validMax, 255);
  // Entry 1 is the second addParam; its arguments read as index, id and name.
  EXPECT_EQ(host.ledger().entries()[1].args, "-1,2,Cyan Black");
}

// keyed true sets the value at one time; false sets it for all times through setValue, which
// ignores time.
struct ValueStep {
  bool keyed;
  std::int32_t time;
  std::int32_t value;
};

struct TimeCase {
  const char *name;
  std::int32_t index;
  std::vector<ValueStep> steps;
  std::int32_t checkoutTime;
  std::int32_t expected;
};

class ParamAtTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParamAtTime, CheckoutGivesTheValueAtThatTime) {
  const TimeCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  declareThree(host);
  for (const ValueStep &s : c.steps) {
    ASSERT_TRUE(s.keyed ? host.params().setValueAt(c.index, s.time, s.value)
                        : host.params().setValue(c.index, s.value));
  }
  ParamDef out{};
  const InteractCallbacks cb = interactCallbacksTable();
  ASSERT_EQ(cb.checkoutParam(host.effectRef(), c.index, c.checkoutTime, 1, 30, &out), ErrNone);
  // The callback's record and the store's own lookup must agree on the value at checkoutTime.
  EXPECT_EQ(ParamStore::valueOf(out), c.expected);
  EXPECT_EQ(host.params().valueAt(c.index, c.checkoutTime), c.expected);
  // The id equals the index only because declareThree gives ids 1 to 3 at indices 1 to 3.
  EXPECT_EQ(out.id, c.index);
  // The arguments are logged as index and time, followed by the two trailing values, here 1 and
  // 30.
  EXPECT_EQ(host.ledger().matching("checkoutParam")[0].args,
            std::to_string(c.index) + "," + std::to_string(c.checkoutTime) + ",1,30");
}

// A key holds only at its exact time: in KeyedElsewhere a key of 90 at 100 leaves 40 at 99. A
// later all-times value keeps existing keys, so 2 at time 5 survives setting 1. Keying the same
// time twice keeps the last value, 11.
const TimeCase kTimeCases[] = {
    {"DeclaredValue", 3, {}, 0, 255},
    {"AllTimes", 2, {{false, 0, 40}}, 1000, 40},
    {"KeyedAtThatTime", 2, {{false, 0, 40}, {true, 100, 90}}, 100, 90},
    {"KeyedElsewhere", 2, {{false, 0, 40}, {true, 100, 90}}, 99, 40},
    {"LaterAllTimesKeepsKeys", 1, {{true, 5, 2}, {false, 0, 1}}, 5, 2},
    {"RekeyedReplaces", 3, {{true, 7, 10}, {true, 7, 11}}, 7, 11},
};

INSTANTIATE_TEST_SUITE_P(Table, ParamAtTime, ::testing::ValuesIn(kTimeCases),
                         fake::ByName());

TEST(ParamCheckouts, OpenUntilCheckedInBySameRecord) {
  Host host(&fake::ScriptedEntry);
  declareThree(host);
  const InteractCallbacks cb = interactCallbacksTable();
  ParamDef a{}, b{}, stranger{};
  ASSERT_EQ(cb.checkoutParam(host.effectRef(), 1, 0, 1, 30, &a), ErrNone);
  ASSERT_EQ(cb.checkoutParam(host.effectRef(), 2, 0, 1, 30, &b), ErrNone);
  // Open checkouts are listed in checkout order as "index i at time t".
  EXPECT_EQ(host.leaks().paramCheckouts,
            (std::vector<std::string>{"index 1 at time 0", "index 2 at time 0"}));
  EXPECT_EQ(cb.checkinParam(host.effectRef(), &a), ErrNone);
  // A record never checked out is refused, and so is a second check-in of a; these two refusals
  // are the two violations counted below.
  EXPECT_EQ(cb.checkinParam(host.effectRef(), &stranger), ErrBadCallbackParam);
  EXPECT_EQ(cb.checkinParam(host.effectRef(), &a), ErrBadCallbackParam);  // already in
  EXPECT_EQ(host.leaks().paramCheckouts, (std::vector<std::string>{"index 2 at time 0"}));
  EXPECT_EQ(host.ledger().violations().size(), 2u);
  // Logged as "1", which is both a's id and its index.
  EXPECT_EQ(host.ledger().matching("checkinParam")[0].args, "1");
}

struct BadCall {
  const char *name;
  std::int32_t index;
  bool nullRecord;
  bool foreignEffect;
  const char *violation;
};

class ParamMisuse : public ::testing::TestWithParam<BadCall> {};

TEST_P(ParamMisuse, IsRefusedAndRecorded) {
  const BadCall &c = GetParam();
  Host host(&fake::ScriptedEntry);
  declareThree(host);
  char other = 0;
  // The address of a local char is an effect reference the host never issued.
  const EffectRef effect =
      c.foreignEffect ? reinterpret_cast<EffectRef>(&other) : host.effectRef();
  ParamDef out{};
  EXPECT_EQ(interactCallbacksTable().checkoutParam(effect, c.index, 0, 1, 30,
                                                   c.nullRecord ? nullptr : &out),
            ErrBadCallbackParam);
  const auto v = host.ledger().violations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
  // A refused checkout leaves nothing open in the store.
  EXPECT_TRUE(host.params().openCheckouts().empty());
}

// The store holds indices 0 to 3, so 4 is one past the end.
const BadCall kBadCalls[] = {
    {"IndexPastTheEnd", 4, false, false, "no parameter at index 4"},
    {"NegativeIndex", -1, false, false, "no parameter at index -1"},
    {"NullRecord", 1, true, false, "null ParamDef"},
    {"ForeignEffect", 1, false, true, "foreign effect reference"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParamMisuse, ::testing::ValuesIn(kBadCalls),
                         fake::ByName());

TEST(ParamDeclaration, OnlyAppendsAreAccepted) {
  Host host(&fake::ScriptedEntry);
  const ParamDef d = slider(2, "Cyan Black", 0);
  const InteractCallbacks cb = interactCallbacksTable();
  // Only the layer is declared, so index 5 lies beyond the next free place.
  EXPECT_EQ(cb.addParam(host.effectRef(), 5, &d), ErrBadCallbackParam);
  // The next free place is still not -1: the host does not guess what was meant.
  EXPECT_EQ(cb.addParam(host.effectRef(), 1, &d), ErrBadCallbackParam);
  EXPECT_EQ(cb.addParam(host.effectRef(), -1, nullptr), ErrBadCallbackParam);
  EXPECT_EQ(cb.addParam(host.effectRef(), -1, &d), ErrNone);
  // Two parameters: the host's layer and the one slider that was appended.
  EXPECT_EQ(host.params().count(), 2);
  // Index 5, index 1 and the null record each add one violation.
  EXPECT_EQ(host.ledger().violations().size(), 3u);
}

}  // namespace
}  // namespace pelvor::hostmodel
