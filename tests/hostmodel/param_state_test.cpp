// "PF Param Utils Suite": the captured state reflects the parameter store,
// and neither capture nor compare reads or writes past a host block that is
// too small for a ParamState.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pelvor::hostmodel {
namespace {

// Adds count sliders with ids 1 to count straight to the store rather than through addParam; the
// store already holds a layer at index 0, so count 2 puts them at indices 1 and 2.
void declareSliders(Host &host, int count) {
  for (int i = 0; i < count; ++i) {
    ParamDef d{};
    d.id = i + 1;
    d.paramType = ParamTypeSlider;
    host.params().add(d);
  }
}

// One capture or compare aimed at a ParamState on the stack or inside a host handle block,
// together with the result the call must give.
struct BlockCase {
  const char *name;
  bool compare;            // false: capture
  std::int64_t blockSize;  // -1: a ParamState on the stack
  std::size_t offset;      // into the block
  PfErr result;
};

class ParamStateBlocks : public ::testing::TestWithParam<BlockCase> {};

// A ParamState takes 16 bytes, so a call is accepted only when offset plus 16 fits the block: 32
// bytes at offset 16 leave exactly 16 and pass, offset 17 leaves 15 and is refused, and 20 bytes
// at offset 8 leave 12.
TEST_P(ParamStateBlocks, ChecksRoomForSixteenBytes) {
  const BlockCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  declareSliders(host, 2);
  ParamState onStack{};
  unsigned char *at = reinterpret_cast<unsigned char *>(&onStack);
  HostHandle h = nullptr;
  if (c.blockSize >= 0) {
    h = host.handles().create(static_cast<std::uint32_t>(c.blockSize), "test");
    // The pointer may have fewer than 16 bytes behind it, or none for a zero-byte block, and the
    // call is expected to detect this from the block's size.
    at = host.handles().block(h)->data + c.offset;
  }
  auto *state = reinterpret_cast<ParamState *>(at);
  // 7 is neither 0 nor 1, so it shows whether a refused compare left the flag alone.
  std::uint8_t changed = 7;
  const ParamUtilsSuite1 *suite = paramUtilsSuiteTable();
  const PfErr r = c.compare ? suite->compareParamState(host.effectRef(), state, -3, &changed)
                            : suite->captureParamState(host.effectRef(), state);
  EXPECT_EQ(r, c.result);
  const bool refused = c.result != ErrNone;
  // A refusal adds exactly one violation to the ledger, and an accepted call adds none.
  EXPECT_EQ(host.ledger().violations().size(), refused ? 1u : 0u);
  if (c.compare) {
    EXPECT_EQ(changed, refused ? 7 : 1);  // nothing captured yet: differs
  }
}

const BlockCase kBlockCases[] = {
    {"CaptureOnStack", false, -1, 0, ErrNone},
    {"CaptureSixteen", false, 16, 0, ErrNone},
    {"CaptureIntoOneByteRecord", false, 1, 0, ErrBadCallbackParam},
    {"CaptureFifteen", false, 15, 0, ErrBadCallbackParam},
    {"CaptureEmptyBlock", false, 0, 0, ErrBadCallbackParam},
    {"CaptureTailFits", false, 32, 16, ErrNone},
    {"CaptureTailShort", false, 32, 17, ErrBadCallbackParam},
    {"CompareOnStack", true, -1, 0, ErrNone},
    {"CompareSixteen", true, 16, 0, ErrNone},
    {"CompareOneByteRecord", true, 1, 0, ErrBadCallbackParam},
    {"CompareTailShort", true, 20, 8, ErrBadCallbackParam},
};

INSTANTIATE_TEST_SUITE_P(Table, ParamStateBlocks, ::testing::ValuesIn(kBlockCases),
                         fake::ByName());

enum class Change { None, SameValue, OtherValue, ChangedBack, NewKey, OtherTimeKeyRewritten };

struct ChangeCase {
  const char *name;
  Change change;
  bool changed;
};

class ParamStateChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ParamStateChanges, CompareSeesChangesSinceTheCapture) {
  Host host(&fake::ScriptedEntry);
  declareSliders(host, 3);
  // Parameter 2 gets a key at time 50 with value 9 before the capture, so the last case can
  // rewrite a key the capture already holds.
  host.params().setValueAt(2, 50, 9);
  const ParamUtilsSuite1 *suite = paramUtilsSuiteTable();
  ParamState s{};
  ASSERT_EQ(suite->captureParamState(host.effectRef(), &s), ErrNone);
  switch (GetParam().change) {
    case Change::None: break;
    case Change::SameValue: host.params().setValue(1, 0); break;
    case Change::OtherValue: host.params().setValue(3, 200); break;
    // The table counts this as changed although the final value equals the captured one, while a
    // single write of an equal value counts as unchanged, and so does rewriting a key with its own
    // value.
    case Change::ChangedBack:
      host.params().setValue(1, 5);
      host.params().setValue(1, 0);
      break;
    case Change::NewKey: host.params().setValueAt(1, 10, 0); break;
    case Change::OtherTimeKeyRewritten: host.params().setValueAt(2, 50, 9); break;
  }
  // 9 is neither result, so the test sees the compare write the flag.
  std::uint8_t changed = 9;
  ASSERT_EQ(suite->compareParamState(host.effectRef(), &s, -3, &changed), ErrNone);
  EXPECT_EQ(changed, GetParam().changed ? 1 : 0);
  // The first compareParamState ledger entry says "changed" or "same", matching the flag.
  EXPECT_EQ(host.ledger().matching("compareParamState")[0].detail,
            GetParam().changed ? "changed" : "same");
}

const ChangeCase kChangeCases[] = {
    {"Nothing", Change::None, false},
    {"SameValueAgain", Change::SameValue, false},
    {"OtherValue", Change::OtherValue, true},
    {"ChangedAndBack", Change::ChangedBack, true},
    {"NewKey", Change::NewKey, true},
    {"KeyRewrittenWithItsValue", Change::OtherTimeKeyRewritten, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ParamStateChanges, ::testing::ValuesIn(kChangeCases),
                         fake::ByName());

}  // namespace
}  // namespace pelvor::hostmodel
