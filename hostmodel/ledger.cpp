/*
 * Keeps host calls in call order as entries that begin opens and finish completes, plus a separate
 * list of violations, all behind one mutex. begin returns a ticket holding the entry's 1-based
 * position and the current generation. clear empties both lists and bumps the generation, so
 * finish ignores tickets issued before it. Queries return copies or counts taken under the lock.
 */
#include "hostmodel/ledger.h"

#include <utility>

namespace pelvor::hostmodel {

LedgerTicket Ledger::begin(std::string function, std::string args) {
  std::lock_guard<std::mutex> lock(mutex_);
  LedgerEntry entry;
  // The position is the new size after the push, so the third call gets 3 in both the entry and
  // its ticket.
  entry.position = entries_.size() + 1;
  entry.function = std::move(function);
  entry.args = std::move(args);
  entries_.push_back(std::move(entry));
  return LedgerTicket{entries_.size(), generation_};
}

void Ledger::finish(LedgerTicket ticket, PfErr result, std::string detail, bool injected) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A clear() between begin and finish leaves nothing to complete.
  if (ticket.generation != generation_ || ticket.position == 0 ||
      ticket.position > entries_.size()) {
    return;
  }
  // Positions are 1-based, so entry 3 sits at index 2.
  LedgerEntry &entry = entries_[ticket.position - 1];
  entry.result = result;
  entry.detail = std::move(detail);
  entry.injected = injected;
}

void Ledger::addViolation(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  violations_.push_back(std::move(text));
}

std::vector<LedgerEntry> Ledger::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::string> Ledger::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const LedgerEntry &e : entries_) out.push_back(e.function);
  return out;
}

std::size_t Ledger::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t Ledger::count(const std::string &function) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const LedgerEntry &e : entries_) n += e.function == function ? 1u : 0u;
  return n;
}

std::vector<LedgerEntry> Ledger::matching(const std::string &function) const {
  // Delegates to the predicate overload, so both versions share one locking and copying path.
  return matching([&function](const LedgerEntry &e) { return e.function == function; });
}

std::vector<LedgerEntry> Ledger::matching(
    const std::function<bool(const LedgerEntry &)> &pred) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LedgerEntry> out;
  for (const LedgerEntry &e : entries_) {
    if (pred(e)) out.push_back(e);
  }
  return out;
}

std::size_t Ledger::injectedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const LedgerEntry &e : entries_) n += e.injected ? 1u : 0u;
  return n;
}

std::vector<std::string> Ledger::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

void Ledger::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  violations_.clear();
  // A ticket {3, 0} taken before clear() no longer matches generation 1, so finish ignores it even
  // after three new entries exist.
  ++generation_;
}

}  // namespace pelvor::hostmodel
