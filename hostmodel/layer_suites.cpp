// The general plug-in layer suites: "AEGP Utility Suite" 7 (registerWithHost),
// "AEGP PF Interface Suite" 1 (getNewEffectForEffect), "AEGP Effect Suite" 2
// (disposeEffect) and "PF Param Utils Suite" 1 (capture/compare of the
// 16-byte ParamState).
//
// Capture and compare check the block they are given: when the address lies
// in a live host handle with fewer than 16 bytes from there to its end (the
// 1-byte sequence record, say), the block is not touched, a violation is
// recorded and the call returns ErrBadCallbackParam. Addresses outside every
// host handle (a record on the plug-in's stack) are taken as they are.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/reserved.h"
#include "hostmodel/tables.h"

#include <cstring>
#include <string>

namespace pelvor::hostmodel {
namespace {

// Gives the ledger name of an effect object. It returns "null", or "unknown" when the address is
// not a key of s.effects, or otherwise "e" followed by the stored number, so an object recorded as
// 4 reads "e4". It takes s.mutex itself, so callers must not already hold it.
std::string effectName(HostState &s, EffectObj effect) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (effect == nullptr) return "null";
  auto it = s.effects.find(reinterpret_cast<std::uintptr_t>(effect));
  if (it == s.effects.end()) return "unknown";
  std::string text = "e";
  text += std::to_string(it->second);
  return text;
}

// Hands out plug-in ids in sequence and records each registration with its name and whether the
// global reference was null. A non-null global reference is logged as a violation, but the
// registration still goes ahead.
PfErr PELVOR_CALL RegisterWithHost(void *globalRef, const char *name, std::int32_t *pluginId) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "registerWithHost", name != nullptr ? name : "(null)");
  if (pluginId == nullptr || name == nullptr) {
    call.violation(pluginId == nullptr ? "null plug-in id pointer" : "null name");
    return call.done(ErrBadCallbackParam);
  }
  // An effect registers without a global reference of its own.
  if (globalRef != nullptr) call.violation("global reference is not null");
  // The suites here check faults in one order. Error returns before any state changes. NullResult
  // reports success and leaves the output untouched. ErrorDelivering is checked only after the
  // output has been written, so the plug-in holds a result together with an error code.
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  std::int32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Post-increment hands out the current counter: with nextPluginId at 1 this caller gets 1 and
    // the next registration gets 2.
    id = s->nextPluginId++;
    s->registrations.push_back(Registration{name, id, globalRef == nullptr});
  }
  *pluginId = id;
  call.note("id " + std::to_string(id));
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// Creates an effect object for a plug-in id that RegisterWithHost handed out. The object is a
// one-byte heap block whose address is its identity in s.effects, and it lives until DisposeEffect
// deletes it.
PfErr PELVOR_CALL GetNewEffectForEffect(std::int32_t pluginId, EffectRef effectRef,
                                        EffectObj *effect) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "getNewEffectForEffect", std::to_string(pluginId));
  if (!call.ownEffect(effectRef)) return call.done(ErrBadCallbackParam);
  if (effect == nullptr) {
    call.violation("null effect object pointer");
    return call.done(ErrBadCallbackParam);
  }
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Scans every registration. A repeated id does no harm, since any match sets known.
    for (const Registration &r : s->registrations) known = known || r.pluginId == pluginId;
  }
  if (!known) {
    call.violation("plug-in id " + std::to_string(pluginId) + " was never handed out");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    *effect = nullptr;
    return call.done(ErrNone);
  }
  // Only the address is used as identity; the byte itself is not read here.
  char *object = new char(0);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The object takes the next sequence number, which effectName later turns into its "eN" name.
    s->effects[reinterpret_cast<std::uintptr_t>(object)] = s->nextEffect++;
  }
  *effect = reinterpret_cast<EffectObj>(object);
  call.note(effectName(*s, *effect));
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// Accepts only objects that GetNewEffectForEffect created and that are still in s.effects. The
// lookup goes through effectName, so a second dispose of the same object finds it gone and is
// refused as "unknown".
PfErr PELVOR_CALL DisposeEffect(EffectObj effect) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  const std::string name = effectName(*s, effect);
  CallScope call(*s, "disposeEffect", name);
  if (name == "null" || name == "unknown") {
    call.violation(name + " effect object");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The map entry is removed before the block is freed, so no entry refers to freed memory whose
    // address a later new may hand out again.
    s->effects.erase(reinterpret_cast<std::uintptr_t>(effect));
  }
  delete reinterpret_cast<char *>(effect);
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// False (with a violation) when state lies in a host block too small for a ParamState.
bool stateBlockFits(CallScope &call, const void *state) {
  // bytesFrom yields no value for an address outside every host handle, and such an address
  // passes. Inside a handle with 10 bytes left before its end, 10 < 16 gives a refusal.
  const auto available = call.state().handles.bytesFrom(state);
  if (available && *available < sizeof(ParamState)) {
    call.violation("ParamState block has " + std::to_string(*available) + " bytes, needs " +
                   std::to_string(sizeof(ParamState)));
    return false;
  }
  return true;
}

PfErr PELVOR_CALL CaptureParamState(EffectRef effectRef, ParamState *state) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "captureParamState", "");
  if (!call.ownEffect(effectRef)) return call.done(ErrBadCallbackParam);
  if (state == nullptr) {
    call.violation("null ParamState");
    return call.done(ErrBadCallbackParam);
  }
  // The size check runs before any fault rule, so a misplaced block is refused even when a fault
  // would otherwise decide the call.
  if (!stateBlockFits(call, state)) return call.done(ErrBadCallbackParam);
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  const ParamState now = s->params.capture();
  // The plug-in's block is written only on this path; after an Error or NullResult fault it keeps
  // whatever the plug-in put there.
  std::memcpy(state, &now, sizeof now);
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// Sets *changed to 1 when the current parameter state no longer matches the captured block and to
// 0 when it does.
PfErr PELVOR_CALL CompareParamState(EffectRef effectRef, const ParamState *state,
                                    std::int32_t index, std::uint8_t *changed) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "compareParamState", std::to_string(index));
  if (!call.ownEffect(effectRef)) return call.done(ErrBadCallbackParam);
  if (state == nullptr || changed == nullptr) {
    call.violation(state == nullptr ? "null ParamState" : "null changed flag");
    return call.done(ErrBadCallbackParam);
  }
  if (!stateBlockFits(call, state)) return call.done(ErrBadCallbackParam);
  // Any other index, such as 2 for a single parameter, is refused with a violation. This check
  // follows the block size check, so a too-small block reports that fault first.
  if (index != -3) {
    call.violation("index " + std::to_string(index) + " is not -3, every parameter");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  // -3 asks for every parameter, the one comparison this host offers.
  ParamState stored{};
  // The plug-in's block is copied into a local before the comparison, so it is only ever read.
  std::memcpy(&stored, state, sizeof stored);
  const bool differs = s->params.differs(stored);
  *changed = differs ? 1 : 0;
  call.note(differs ? "changed" : "same");
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

UtilitySuite7 makeUtilitySuite() {
  UtilitySuite7 t{};
  // The seven reserved slots are filled before the one real entry is set, since t{} alone leaves
  // them null.
  fillReserved<ReservedTable::Utility, 1>(t.reserved1to7, std::make_index_sequence<7>());
  t.registerWithHost = &RegisterWithHost;
  return t;
}

EffectSuite2 makeEffectSuite() {
  EffectSuite2 t{};
  fillReserved<ReservedTable::Effect, 1>(t.reserved1to8, std::make_index_sequence<8>());
  t.disposeEffect = &DisposeEffect;
  return t;
}

}  // namespace

// Function-local statics are built once, on the first call, with thread-safe initialization, and
// every caller gets the same table address.
const UtilitySuite7 *utilitySuiteTable() {
  static const UtilitySuite7 table = makeUtilitySuite();
  return &table;
}

const PfInterfaceSuite1 *pfInterfaceSuiteTable() {
  static const PfInterfaceSuite1 table{&ReservedEntry<ReservedTable::PfInterface, 1>,
                                       &GetNewEffectForEffect};
  return &table;
}

// The initializer follows the suite's field order: one reserved entry, then capture, then compare.
const ParamUtilsSuite1 *paramUtilsSuiteTable() {
  static const ParamUtilsSuite1 table{&ReservedEntry<ReservedTable::ParamUtils, 1>,
                                      &CaptureParamState, &CompareParamState};
  return &table;
}

const EffectSuite2 *effectSuiteTable() {
  static const EffectSuite2 table = makeEffectSuite();
  return &table;
}

}  // namespace pelvor::hostmodel
