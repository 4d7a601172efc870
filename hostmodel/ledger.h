// Ledger: the ordered record of every host call the plug-in makes.
//
// Each call of a host function (basic suite, suite tables, interaction,
// utility and render callbacks) adds one LedgerEntry: the function's field
// name as the shared header spells it ("acquireSuite", "newHandle",
// "iterate", ...), the arguments that matter as a short text, a detail text
// for the outcome (a handle name, "truncated", a refusal reason), the result
// code and whether a fault was injected. Misuse of the host by the plug-in
// (an unknown handle, a release of a suite never acquired, a reserved table
// entry called) is kept in a separate list of violations.
//
// Use from a test:
//   auto names = host.ledger().names();             // functions in call order
//   EXPECT_EQ(host.ledger().count("acquireSuite"), 3u);
//   auto acquires = host.ledger().matching("acquireSuite");
//   EXPECT_EQ(acquires[0].args, "PF Handle Suite,1");
//   EXPECT_TRUE(host.ledger().violations().empty());
//
// All members are thread-safe.
#pragma once

#include "host/pelvor_host.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pelvor::hostmodel {

// Identifies an opened entry; stays harmless when the ledger was cleared since.
struct LedgerTicket {
  std::size_t position = 0;
  std::size_t generation = 0;
};

struct LedgerEntry {
  std::size_t position = 0;  // 1-based place among all calls since the last clear
  std::string function;      // field name of the called function
  std::string args;          // the arguments that matter, e.g. "PF Handle Suite,1"
  std::string detail;        // outcome notes, e.g. "h3", "truncated 300->255"
  PfErr result = ErrNone;    // returned code; 0 for functions without one
  bool injected = false;     // a fault rule decided the outcome
};

class Ledger {
 public:
  // Opens an entry in call order; finish() completes it once the call is done.
  LedgerTicket begin(std::string function, std::string args);
  void finish(LedgerTicket ticket, PfErr result, std::string detail, bool injected);
  void addViolation(std::string text);

  std::vector<LedgerEntry> entries() const;
  std::vector<std::string> names() const;
  std::size_t size() const;
  std::size_t count(const std::string &function) const;
  std::vector<LedgerEntry> matching(const std::string &function) const;
  std::vector<LedgerEntry> matching(const std::function<bool(const LedgerEntry &)> &pred) const;
  std::size_t injectedCount() const;
  std::vector<std::string> violations() const;

  // Forgets entries and violations; positions start again at 1.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LedgerEntry> entries_;
  std::vector<std::string> violations_;
  std::size_t generation_ = 0;
};

}  // namespace pelvor::hostmodel
