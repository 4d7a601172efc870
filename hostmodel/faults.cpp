/*
 * Builds Fault and FaultRule values through small factories and chainable setters, and runs them
 * in a FaultPlan. Each host call passes through onCall, which checks every rule against the
 * function name and argument text, advances that rule's own count, and returns the fault of the
 * earliest added rule that fires. The rule list and the fired counter sit behind one mutex, so
 * rules can be added while calls are being counted.
 */
#include "hostmodel/faults.h"

#include <utility>

namespace pelvor::hostmodel {

Fault Fault::error(PfErr code) {
  Fault f;
  f.kind = Kind::Error;
  f.code = code;
  return f;
}

Fault Fault::errorDelivering(PfErr code) {
  Fault f;
  f.kind = Kind::ErrorDelivering;
  f.code = code;
  return f;
}

Fault Fault::nullResult() {
  Fault f;
  f.kind = Kind::NullResult;
  return f;
}

Fault Fault::badFormat(PixelFormat format) {
  Fault f;
  f.kind = Kind::BadFormat;
  f.format = format;
  return f;
}

FaultRule FaultRule::atCall(std::uint64_t nth, Fault fault) {
  FaultRule r;
  r.nth = nth;
  r.fault = fault;
  return r;
}

FaultRule FaultRule::atCallOf(std::string function, std::uint64_t nth, Fault fault) {
  FaultRule r;
  r.function = std::move(function);
  r.nth = nth;
  r.fault = fault;
  return r;
}

FaultRule &FaultRule::andLater() {
  persistent = true;
  return *this;
}

FaultRule &FaultRule::whereArgs(std::string text) {
  argsContain = std::move(text);
  return *this;
}

void FaultPlan::add(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Armed{std::move(rule), 0});
}

void FaultPlan::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

bool FaultPlan::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_.empty();
}

std::optional<Fault> FaultPlan::onCall(const std::string &function, const std::string &args) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Fault> chosen;
  for (Armed &armed : rules_) {
    const FaultRule &r = armed.rule;
    if (!r.function.empty() && r.function != function) continue;
    if (!r.argsContain.empty() && args.find(r.argsContain) == std::string::npos) continue;
    // Each matching rule counts the call even when an earlier rule has already been chosen, so
    // every rule keeps its own numbering.
    ++armed.seen;
    // With nth 3, seen 1 and 2 pass and seen 3 fires; with andLater, seen 4, 5 and onward fire
    // too. With nth 0 the rule never fires unless it is persistent, and then it fires from the
    // first match.
    const bool fires = armed.seen == r.nth || (r.persistent && armed.seen > r.nth);
    if (fires && !chosen) chosen = r.fault;
  }
  // fired_ counts calls that received a fault, not rules that fired.
  if (chosen) ++fired_;
  return chosen;
}

std::uint64_t FaultPlan::firedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

}  // namespace pelvor::hostmodel
