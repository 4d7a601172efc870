// Internal to the host model: the state one Host keeps, how the callbacks
// (plain C functions without a context argument) find it, and CallScope, the
// per-call glue of ledger and fault plan. Tests and tools use host.h instead.
//
// The callbacks work on the active state: the innermost Host::call (or
// HostActivation) in progress, else the most recently constructed Host
// still alive. With no Host alive a callback does nothing and reports failure.
#pragma once

#include "host/pelvor_host.h"
#include "hostmodel/faults.h"
#include "hostmodel/handles.h"
#include "hostmodel/host.h"
#include "hostmodel/iterate.h"
#include "hostmodel/ledger.h"
#include "hostmodel/params.h"
#include "hostmodel/render_records.h"
#include "hostmodel/suites.h"
#include "hostmodel/worlds.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelvor::hostmodel {

struct HostState {
  HostState();
  ~HostState();
  HostState(const HostState &) = delete;
  HostState &operator=(const HostState &) = delete;

  EffectRef effectRef() const;

  Ledger ledger;
  FaultPlan faults;
  HandleRegistry handles;
  SuiteRegistry suites;
  ParamStore params;
  IteratePool pool;

  // Everything below is guarded by mutex.
  mutable std::mutex mutex;
  char effectTag = 0;                   // its address is this instance's EffectRef
  OutData *currentOut = nullptr;        // its returnMsg bounds the text writers
  std::vector<std::pair<const char *, std::size_t>> textBuffers;  // further known destinations
  std::vector<Registration> registrations;
  std::int32_t nextPluginId = 1001;
  std::map<std::uintptr_t, std::uint64_t> effects;  // live effect objects -> serial
  std::uint64_t nextEffect = 1;
  World *input = nullptr;
  World *output = nullptr;
  std::vector<LayerCheckout> layerCheckouts;        // of the frame in progress
  std::map<std::int32_t, int> pixelCheckouts;       // checkout id -> open count
  std::vector<IterateRecord> iterations;
};

HostState *activeState();
void registerState(HostState *state);
void unregisterState(HostState *state);

// The active-state stack behind HostActivation (nests).
void pushActive(HostState *state);
void popActive(HostState *state);

// One host call: opens its ledger entry, asks the fault plan, and on
// destruction records result, detail and whether a fault was injected.
class CallScope {
 public:
  CallScope(HostState &state, const char *function, std::string args);
  ~CallScope();
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

  HostState &state() { return state_; }
  // The fault chosen for this call, if its kind is one of those given.
  bool faultIs(Fault::Kind kind) const;
  const std::optional<Fault> &fault() const { return fault_; }
  PfErr injectCode();  // marks the call injected, returns the fault's code
  void markInjected();
  void notApplicable();
  void note(const std::string &text);
  void violation(const std::string &text);
  // Checks an EffectRef against this instance's; records a violation if not.
  bool ownEffect(EffectRef effect);
  PfErr done(PfErr result);

 private:
  HostState &state_;
  std::string function_;
  LedgerTicket ticket_;
  std::optional<Fault> fault_;
  std::string detail_;
  PfErr result_ = ErrNone;
  bool injected_ = false;
};

// newHandle and utilNewHandle share this.
HostHandle newHandleCall(const char *function, std::uint32_t size);

}  // namespace pelvor::hostmodel
