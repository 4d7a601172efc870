// The interaction callbacks carried in InData: checkoutParam, checkinParam and
// addParam, over the state's ParamStore.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/tables.h"

#include <algorithm>
#include <string>

namespace pelvor::hostmodel {
namespace {

std::string nameOf(const ParamDef &def) {
  // The scan stops at the end of the array, so a name that fills it without a terminator yields
  // all its bytes.
  const char *end = std::find(def.name, def.name + sizeof def.name, '\0');
  return std::string(def.name, end);
}

PfErr PELVOR_CALL CheckoutParam(EffectRef effect, std::int32_t index, std::int32_t time,
                                std::int32_t timeStep, std::uint32_t timeScale, ParamDef *param) {
  HostState *s = activeState();
  // With no live Host there is no ledger, so the failure goes unrecorded.
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "checkoutParam",
                 std::to_string(index) + "," + std::to_string(time) + "," +
                     std::to_string(timeStep) + "," + std::to_string(timeScale));
  // The effect, the record and the index are checked before the fault plan. A malformed call is
  // therefore logged as a violation and never receives an injected fault.
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  if (param == nullptr) {
    call.violation("null ParamDef");
    return call.done(ErrBadCallbackParam);
  }
  const auto def = s->params.definitionAt(index, time);
  if (!def) {
    call.violation("no parameter at index " + std::to_string(index));
    return call.done(ErrBadCallbackParam);
  }
  // An Error fault fails before the record is written. A NullResult fault reports success but
  // leaves *param untouched and records no checkout.
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  *param = *def;
  // The checkout is keyed by the caller's record address, which CheckinParam later matches.
  s->params.noteCheckout(index, time, param);
  call.note("value " + std::to_string(ParamStore::valueOf(*param)));
  // With ErrorDelivering the record is filled and the checkout noted, yet the call fails, so the
  // caller holds an open checkout despite the error.
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  // Reached when a fault was chosen but of a kind this call does not use; it only adds a note.
  call.notApplicable();
  return call.done(ErrNone);
}

PfErr PELVOR_CALL CheckinParam(EffectRef effect, ParamDef *param) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  // The args name the index the record was checked out for, or "unknown".
  std::string args = "unknown";
  // The lookup runs before the CallScope opens, so the ledger args can name the checked-out index.
  for (const ParamCheckout &c : s->params.openCheckouts()) {
    if (c.record == param) {
      args = std::to_string(c.index);
      break;
    }
  }
  CallScope call(*s, "checkinParam", args);
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  // An Error fault here comes before noteCheckin, so the checkout stays open.
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (!s->params.noteCheckin(param)) {
    call.violation(param == nullptr ? "null ParamDef" : "record was not checked out");
    return call.done(ErrBadCallbackParam);
  }
  // Here the checkin is already recorded when the injected error is returned.
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

PfErr PELVOR_CALL AddParam(EffectRef effect, std::int32_t index, const ParamDef *def) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  std::string args = std::to_string(index);
  if (def != nullptr) {
    args += ',';
    args += std::to_string(def->id);
    args += ',';
    args += nameOf(*def);
  }
  CallScope call(*s, "addParam", args);
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  if (def == nullptr) {
    call.violation("null ParamDef");
    return call.done(ErrBadCallbackParam);
  }
  // Declarations append with -1; any other index is the caller's mistake,
  // even one that happens to name the next free place.
  if (index != -1) {
    // For example, index 3 with three parameters already added is still refused.
    call.violation("index " + std::to_string(index) + " is not an append");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  // add returns the index the store assigned; the note records it.
  const std::int32_t at = s->params.add(*def);
  call.note("index " + std::to_string(at));
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

}  // namespace

InteractCallbacks interactCallbacksTable() {
  // Value-initialized, so any callback slot not set below stays null.
  InteractCallbacks table{};
  table.checkoutParam = &CheckoutParam;
  table.checkinParam = &CheckinParam;
  table.addParam = &AddParam;
  return table;
}

}  // namespace pelvor::hostmodel
