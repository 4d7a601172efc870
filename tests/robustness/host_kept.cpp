/*
 * Turns the outcomes of injected host faults into the leftovers the host keeps itself, then
 * compares a ledger balance against them. Add sorts one ledger entry, by function and fault kind,
 * into open counts or an expected violation; AddInjected feeds it only the injected entries from a
 * start index onward. CompareLeftovers collects one line per mismatch and adds the balance's
 * description only when at least one was found.
 */
#include "host_kept.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace pelvor::robust {

using hostmodel::Fault;

void HostKept::Add(const hostmodel::LedgerEntry &entry, Fault::Kind kind) {
  const std::string &f = entry.function;
  // The effect suite is taken only to dispose of a live effect object; a
  // host that refuses it in any way keeps the object.
  if (f == "acquireSuite" && entry.args == "AEGP Effect Suite,2") {
    ++effectObjects;
    return;
  }
  // Any other fault kind, and any function not named below, adds nothing.
  if (kind == Fault::Kind::Error) {
    if (f == "disposeEffect") ++effectObjects;
    if (f == "checkinParam") ++paramCheckouts;
    if (f == "checkinLayerPixels") ++pixelCheckouts;
  } else if (kind == Fault::Kind::ErrorDelivering) {
    if (f == "getNewEffectForEffect") ++effectObjects;
    if (f == "checkoutParam") ++paramCheckouts;
    if (f == "checkoutLayerPixels") ++pixelCheckouts;
  } else if (kind == Fault::Kind::NullResult) {
    // No checkout was recorded, so this is counted as an expected refusal of the later check-in,
    // not as an open checkout.
    if (f == "checkoutParam") violations.push_back(kUnmatchedCheckin);
  }
}

void HostKept::AddInjected(const std::vector<hostmodel::LedgerEntry> &entries, std::size_t from,
                           Fault::Kind kind) {
  // Entries before from are skipped, and entries not marked injected add nothing even inside the
  // slice.
  for (std::size_t i = from; i < entries.size(); ++i) {
    if (entries[i].injected) Add(entries[i], kind);
  }
}

std::size_t OpenPixelCheckouts(const hostmodel::LedgerBalance &balance) {
  std::size_t open = 0;
  for (const std::string &line : balance.layerPixelCheckouts) {
    const auto at = line.rfind(' ');
    // The open count is the number after the last space, so "checkout id 4 open 2" adds 2.
    open += static_cast<std::size_t>(std::strtoul(line.c_str() + at + 1, nullptr, 10));
  }
  return open;
}

std::string CompareLeftovers(const hostmodel::LedgerBalance &balance, const HostKept &kept) {
  std::ostringstream why;
  const auto count = [&why](const char *what, std::size_t got, std::size_t want) {
    if (got != want) why << what << ": " << got << " left, the host keeps " << want << "\n";
  };
  std::vector<std::string> got = balance.violations;
  std::vector<std::string> want = kept.violations;
  // The host matches a check-in to an open checkout by the record's address:
  // a check-in it would refuse may close a stale checkout at the same address
  // instead, which takes one from each; their difference is what holds.
  const auto unmatched = [](std::vector<std::string> &list) {
    const auto end = std::remove(list.begin(), list.end(), kUnmatchedCheckin);
    const auto n = static_cast<std::size_t>(list.end() - end);
    list.erase(end, list.end());
    return n;
  };
  const std::size_t gotUnmatched = unmatched(got);
  const std::size_t wantUnmatched = unmatched(want);
  // HostKept has no suite counter, so every unreleased suite is a mismatch.
  count("suites not released", balance.suitesNotReleased.size(), 0);
  count("handles", balance.handlesLeaked.size(), kept.handles);
  const auto difference = [](std::size_t open, std::size_t refused) {
    // Signed, because refusals can outnumber open checkouts; for example, 2 open and 1 refused
    // gives 1, which matches 1 kept and 0 refused.
    return static_cast<long long>(open) - static_cast<long long>(refused);
  };
  const long long gotParams = difference(balance.paramCheckouts.size(), gotUnmatched);
  const long long wantParams = difference(kept.paramCheckouts, wantUnmatched);
  if (gotParams != wantParams) {
    why << "parameter checkouts less refused check-ins: " << gotParams << ", the host keeps "
        << wantParams << "\n";
  }
  count("pixel checkouts", OpenPixelCheckouts(balance), kept.pixelCheckouts);
  count("effect objects", balance.effectObjects.size(), kept.effectObjects);
  // Both lists are sorted, so order is ignored but each repeated text must appear equally often.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  if (got != want) {
    why << "violations differ; got:\n";
    for (const std::string &v : got) why << "  " << v << "\n";
    why << "expected:\n";
    for (const std::string &v : want) why << "  " << v << "\n";
  }
  const std::string text = why.str();
  return text.empty() ? text : text + balance.describe();
}

}  // namespace pelvor::robust
