// The basic suite: acquireSuite and releaseSuite over the state's registry,
// and the reserved-entry fillers of every table.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/reserved.h"
#include "hostmodel/tables.h"

#include <string>

namespace pelvor::hostmodel {
namespace {

// Builds the call's argument text, such as "PF Handle Suite,1", substituting "(null)" so a null
// name is never dereferenced.
std::string suiteArgs(const char *name, std::int32_t version) {
  return std::string(name != nullptr ? name : "(null)") + "," + std::to_string(version);
}

PfErr PELVOR_CALL AcquireSuite(const char *name, std::int32_t version, const void **suite) {
  HostState *s = activeState();
  // Without an active state, 516 is returned before any CallScope is opened.
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "acquireSuite", suiteArgs(name, version));
  if (name == nullptr || suite == nullptr) {
    call.violation(name == nullptr ? "null suite name" : "null table pointer");
    return call.done(ErrBadCallbackParam);
  }
  // An Error fault is checked before the registry lookup, so the table pointer is cleared and the
  // injected code returned even for a suite that exists.
  if (call.faultIs(Fault::Kind::Error)) {
    *suite = nullptr;
    return call.done(call.injectCode());
  }
  // A NullResult fault reports success with a null table, which both SuiteCache and
  // AcquireSuiteWithMessage treat as a refusal.
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    *suite = nullptr;
    return call.done(ErrNone);
  }
  const void *table = s->suites.find(name, version);
  *suite = table;
  if (table == nullptr) {
    call.note("no such suite");
    return call.done(ErrBadCallbackParam);
  }
  // ErrorDelivering hands out a real table yet returns the injected code; it is noted as acquired
  // with the flag true, and SuiteCache neither keeps nor releases such a table.
  if (call.faultIs(Fault::Kind::ErrorDelivering)) {
    s->suites.noteAcquired(name, version, true);
    return call.done(call.injectCode());
  }
  call.notApplicable();
  s->suites.noteAcquired(name, version, false);
  return call.done(ErrNone);
}

PfErr PELVOR_CALL ReleaseSuite(const char *name, std::int32_t version) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "releaseSuite", suiteArgs(name, version));
  if (name == nullptr) {
    call.violation("null suite name");
    return call.done(ErrBadCallbackParam);
  }
  // The release counts even when a fault makes it report an error.
  if (!s->suites.noteReleased(name, version)) {
    call.violation("release of " + suiteArgs(name, version) + " which is not acquired");
    // A release of something not acquired fails with 516 unless a fault is set, in which case the
    // fault's outcome below decides the result.
    if (!call.fault()) return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error) || call.faultIs(Fault::Kind::ErrorDelivering)) {
    return call.done(call.injectCode());
  }
  call.notApplicable();
  return call.done(ErrNone);
}

const char *tableName(ReservedTable table) {
  switch (table) {
    case ReservedTable::Util:
      return "utilReserved";
    case ReservedTable::Ansi:
      return "ansiReserved";
    case ReservedTable::Utility:
      return "utilitySuiteReserved";
    case ReservedTable::PfInterface:
      return "pfInterfaceReserved";
    case ReservedTable::ParamUtils:
      return "paramUtilsReserved";
    case ReservedTable::Effect:
      return "effectSuiteReserved";
    case ReservedTable::World:
      return "worldReserved";
    case ReservedTable::PreRender:
      return "preRenderReserved";
  }
  return "reserved";
}

}  // namespace

void reservedEntryCalled(ReservedTable table, int entry) {
  HostState *s = activeState();
  if (s == nullptr) return;
  // Composes names such as "utilReserved3" from the table name and the entry number.
  const std::string name = tableName(table) + std::to_string(entry);
  CallScope call(*s, name.c_str(), "");
  call.violation("reserved entry " + std::to_string(entry) + " called");
  call.done(ErrBadCallbackParam);
}

const BasicSuite *basicSuiteTable() {
  // One function-local table shared by every caller, with acquire at entry 1 and release at entry
  // 2 as BasicSuite lays them out.
  static const BasicSuite table{&AcquireSuite, &ReleaseSuite};
  return &table;
}

}  // namespace pelvor::hostmodel
