/*
 * Keeps one mutex-guarded, process-wide list of live HostState objects and a stack of activated
 * ones, so the C callbacks, which get no context argument, can find their state. It also
 * implements CallScope, which pairs each host call's ledger entry with the fault plan's choice for
 * that call. activeState prefers the innermost pushed state and falls back to the most recently
 * registered one. unregisterState removes a state from both lists, so a destroyed state is not
 * returned. CallScope asks the fault plan before it opens the ledger entry. Its destructor closes
 * the entry with the result stored by done().
 */
#include "hostmodel/host_state.h"

#include <algorithm>
#include <iterator>

namespace pelvor::hostmodel {
namespace {

// Function-local statics are built on first use, so callers in other translation units never see
// them unconstructed.
std::mutex &stateMutex() {
  static std::mutex m;
  return m;
}
std::vector<HostState *> &liveStates() {
  static std::vector<HostState *> states;
  return states;
}
std::vector<HostState *> &activeStack() {
  static std::vector<HostState *> stack;
  return stack;
}

}  // namespace

HostState::HostState() { suites.installDefaults(); }

HostState::~HostState() {
  // Effect objects still alive when the state dies are freed here; the map key is the object's
  // address.
  for (auto &entry : effects) delete reinterpret_cast<char *>(entry.first);
}

EffectRef HostState::effectRef() const {
  // The EffectRef is the address of this instance's effectTag, so each state's reference is
  // distinct and ownEffect can compare it by pointer.
  return reinterpret_cast<EffectRef>(const_cast<char *>(&effectTag));
}

HostState *activeState() {
  std::lock_guard<std::mutex> lock(stateMutex());
  if (!activeStack().empty()) return activeStack().back();
  if (!liveStates().empty()) return liveStates().back();
  return nullptr;
}

void registerState(HostState *state) {
  std::lock_guard<std::mutex> lock(stateMutex());
  liveStates().push_back(state);
}

void unregisterState(HostState *state) {
  std::lock_guard<std::mutex> lock(stateMutex());
  auto &live = liveStates();
  live.erase(std::remove(live.begin(), live.end(), state), live.end());
  auto &stack = activeStack();
  stack.erase(std::remove(stack.begin(), stack.end(), state), stack.end());
}

void pushActive(HostState *state) {
  std::lock_guard<std::mutex> lock(stateMutex());
  activeStack().push_back(state);
}

void popActive(HostState *state) {
  std::lock_guard<std::mutex> lock(stateMutex());
  auto &stack = activeStack();
  auto it = std::find(stack.rbegin(), stack.rend(), state);
  // Only the innermost occurrence is removed, because std::next(it).base() is the forward iterator
  // of the same element; nested activations of one state unwind one at a time.
  if (it != stack.rend()) stack.erase(std::next(it).base());
}

CallScope::CallScope(HostState &state, const char *function, std::string args)
    : state_(state), function_(function) {
  // The fault plan sees args before they are moved into the ledger entry.
  fault_ = state_.faults.onCall(function_, args);
  ticket_ = state_.ledger.begin(function_, std::move(args));
}

CallScope::~CallScope() {
  state_.ledger.finish(ticket_, result_, std::move(detail_), injected_);
}

bool CallScope::faultIs(Fault::Kind kind) const { return fault_ && fault_->kind == kind; }

PfErr CallScope::injectCode() {
  injected_ = true;
  // With no fault chosen this still marks the call injected and returns ErrNone.
  return fault_ ? fault_->code : ErrNone;
}

void CallScope::markInjected() { injected_ = true; }

void CallScope::notApplicable() {
  if (fault_) note("fault not applicable");
}

void CallScope::note(const std::string &text) {
  // Notes build one detail string joined by "; ", e.g. "value 3; fault not applicable".
  if (!detail_.empty()) detail_ += "; ";
  detail_ += text;
}

void CallScope::violation(const std::string &text) {
  note(text);
  state_.ledger.addViolation(function_ + ": " + text);
}

bool CallScope::ownEffect(EffectRef effect) {
  if (effect == state_.effectRef()) return true;
  violation(effect == nullptr ? "null effect reference" : "foreign effect reference");
  return false;
}

PfErr CallScope::done(PfErr result) {
  result_ = result;
  return result;
}

}  // namespace pelvor::hostmodel
