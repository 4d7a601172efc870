// Handle suite: lifecycle, lock counting and misuse, which must be recorded
// as violations without the host touching the bad handle.
#include "fake_plugin.h"
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelvor::hostmodel {
namespace {

// Ops a step can run: New asks for a 16-byte block and New0 for a zero-byte one, each storing the
// handle in slot `target`; the other ops pass `handleFor(target)` to the suite.
enum class Op { New, New0, Lock, Unlock, Dispose, GetSize };
// Slot0 and Slot1 index `slots`; Stranger and Null are checked before indexing, so their values
// never reach the array.
enum Target { Slot0 = 0, Slot1 = 1, Stranger = 8, Null = 9 };

struct Step {
  Op op;
  int target;
};

struct HandleCase {
  const char *name;
  std::vector<Step> steps;
  std::size_t violations;      // expected count
  const char *violationText;   // in the first violation, when any
  std::size_t alive;           // handles alive at the end
  // Only the final Lock step sets this, because each lock overwrites `lastLockNull` in the loop
  // below.
  bool lastLockNull;           // the last lock in the steps returned null
};

class HandleLifecycle : public ::testing::TestWithParam<HandleCase> {};

TEST_P(HandleLifecycle, RecordsMisuseWithoutTouchingTheHandle) {
  const HandleCase &c = GetParam();
  Host host(&fake::ScriptedEntry);
  const HandleSuite1 *suite = handleSuiteTable();
  void *strangerCell = nullptr;
  HostHandle slots[2] = {nullptr, nullptr};
  // Maps a step target to a handle: Stranger gives the address of a local cell the host never
  // made, Null gives nullptr, and anything else is read from `slots`.
  const auto handleFor = [&](int target) -> HostHandle {
    if (target == Stranger) return &strangerCell;
    if (target == Null) return nullptr;
    return slots[target];
  };
  bool lastLockNull = false;
  for (const Step &s : c.steps) {
    switch (s.op) {
      case Op::New:
        slots[s.target] = suite->newHandle(16);
        break;
      case Op::New0:
        slots[s.target] = suite->newHandle(0);
        break;
      case Op::Lock:
        // Overwritten on every Lock, so only the last lock counts: in LockAfterDispose the lock of
        // the disposed h1 comes last and returns null.
        lastLockNull = suite->lockHandle(handleFor(s.target)) == nullptr;
        break;
      case Op::Unlock:
        suite->unlockHandle(handleFor(s.target));
        break;
      case Op::Dispose:
        suite->disposeHandle(handleFor(s.target));
        break;
      case Op::GetSize:
        // The size is discarded; this step matters only for the ledger entry and any violation it
        // records.
        suite->getSize(handleFor(s.target));
        break;
    }
  }
  const auto violations = host.ledger().violations();
  ASSERT_EQ(violations.size(), c.violations) << ::testing::PrintToString(violations);
  if (c.violations > 0) {
    // Only the first violation's text is checked: in UnlockAfterDispose the dispose of a locked
    // handle is recorded before the unlock of the disposed one.
    EXPECT_NE(violations[0].find(c.violationText), std::string::npos);
  }
  EXPECT_EQ(host.handles().aliveCount(), c.alive);
  EXPECT_EQ(lastLockNull, c.lastLockNull);
  // Every step makes exactly one ledger entry, misuse included, so the ledger length equals the
  // step count.
  EXPECT_EQ(host.ledger().size(), c.steps.size());
}

// Example, LocksAreCounted: two locks need two unlocks, so only the third unlock is a violation,
// and the never-disposed handle stays alive.
const HandleCase kHandleCases[] = {
    {"FullLifecycle",
     {{Op::New, 0}, {Op::Lock, 0}, {Op::Unlock, 0}, {Op::Dispose, 0}}, 0, "", 0, false},
    {"UnlockWithoutLock", {{Op::New, 0}, {Op::Unlock, 0}}, 1, "h1 is not locked", 1, false},
    {"LocksAreCounted",
     {{Op::New, 0}, {Op::Lock, 0}, {Op::Lock, 0}, {Op::Unlock, 0}, {Op::Unlock, 0}, {Op::Unlock, 0}},
     1, "is not locked", 1, false},
    {"DisposeTwice", {{Op::New, 0}, {Op::Dispose, 0}, {Op::Dispose, 0}}, 1, "use of disposed h1", 0,
     false},
    {"LockAfterDispose", {{Op::New, 0}, {Op::Dispose, 0}, {Op::Lock, 0}}, 1, "disposed h1", 0, true},
    {"UnlockAfterDispose", {{Op::New, 0}, {Op::Lock, 0}, {Op::Dispose, 0}, {Op::Unlock, 0}}, 2,
     "disposed while locked 1", 0, false},
    {"DisposeWhileLocked", {{Op::New, 0}, {Op::Lock, 0}, {Op::Lock, 0}, {Op::Dispose, 0}}, 1,
     "h1 disposed while locked 2", 0, false},
    {"UnknownHandle", {{Op::Lock, Stranger}, {Op::Dispose, Stranger}}, 2, "unknown handle", 0, true},
    {"NullHandle", {{Op::Lock, Null}, {Op::Unlock, Null}, {Op::Dispose, Null}}, 3, "null handle", 0,
     true},
    {"GetSizeOfNullIsAllowed", {{Op::GetSize, Null}}, 0, "", 0, false},
    {"ZeroSizeBlockLocks", {{Op::New0, 0}, {Op::Lock, 0}, {Op::GetSize, 0}}, 0, "", 1, false},
    {"DisposedOneOfTwo", {{Op::New, 0}, {Op::New, 1}, {Op::Dispose, 0}, {Op::Lock, 1}}, 0, "", 1,
     false},
};

// Each table case becomes one test instance, with `fake::ByName()` as the name generator.
INSTANTIATE_TEST_SUITE_P(Table, HandleLifecycle, ::testing::ValuesIn(kHandleCases),
                         fake::ByName());

// The block behind a handle has exactly the requested size, and the handle
// reads through to it.
TEST(HandleBlocks, ExactSizeAndReadThrough) {
  Host host(&fake::ScriptedEntry);
  const HandleSuite1 *suite = handleSuiteTable();
  // Sizes include zero and an odd 57 bytes, so blocks are not assumed to be non-empty or rounded.
  for (std::uint32_t size : {0u, 1u, 16u, 57u}) {
    HostHandle h = suite->newHandle(size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(suite->getSize(h), size);
    void *p = suite->lockHandle(h);
    // Locking returns the address the handle cell holds, so `*h` and the lock result must agree.
    EXPECT_EQ(p, *h);
    const auto block = host.handles().block(h);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size, size);
    // bytesFrom counts to the end of the block from any address inside it.
    if (size > 1) {
      // Example: for a 16-byte block, the address one byte in has 15 bytes left to the end.
      EXPECT_EQ(host.handles().bytesFrom(static_cast<unsigned char *>(p) + 1), size - 1);
    }
    suite->unlockHandle(h);
    suite->disposeHandle(h);
  }
  EXPECT_TRUE(host.ledger().violations().empty());
}

TEST(HandleBlocks, UtilNewHandleSharesTheRegistryAndTheLedgerNamesBoth) {
  Host host(&fake::ScriptedEntry);
  HostHandle a = handleSuiteTable()->newHandle(4);
  HostHandle b = utilCallbacksTable()->utilNewHandle(16);
  EXPECT_EQ(host.handles().aliveCount(), 2u);
  // A handle made by `utilNewHandle` is disposed through the handle suite; with one shared
  // registry, this raises no violation.
  handleSuiteTable()->disposeHandle(b);  // one registry: either way of making is disposable
  EXPECT_EQ(host.ledger().names(),
            (std::vector<std::string>{"newHandle", "utilNewHandle", "disposeHandle"}));
  EXPECT_EQ(host.ledger().entries()[1].args, "16");
  // Handles are named in creation order within the host, so the second one is h2.
  EXPECT_EQ(host.ledger().entries()[1].detail, "h2");
  EXPECT_EQ(host.handles().info(a)->origin, "newHandle");
}

TEST(HandleBlocks, RequestsAboveTheLimitGiveNull) {
  Host host(&fake::ScriptedEntry);
  // The limit is inclusive: exactly 1024 bytes succeeds, and one byte more gives null instead of a
  // block.
  host.handles().setMaxSize(1024);
  EXPECT_EQ(handleSuiteTable()->newHandle(1025), nullptr);
  EXPECT_NE(handleSuiteTable()->newHandle(1024), nullptr);
}

}  // namespace
}  // namespace pelvor::hostmodel
