// "PF Handle Suite" version 1 and the utility callbacks' utilNewHandle, both
// over the state's HandleRegistry.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/tables.h"

#include <string>

namespace pelvor::hostmodel {

// Shared by newHandle and utilNewHandle.
HostHandle newHandleCall(const char *function, std::uint32_t size) {
  HostState *s = activeState();
  if (s == nullptr) return nullptr;
  CallScope call(*s, function, std::to_string(size));
  if (call.faultIs(Fault::Kind::Error) || call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    call.note("null");
    return nullptr;
  }
  call.notApplicable();
  HostHandle h = s->handles.create(size, function);
  call.note(h != nullptr ? s->handles.name(h) : "null: larger than the host allows");
  return h;
}

namespace {

// Records the violation for a handle the registry would not touch.
bool usable(CallScope &call, HandleStatus status, const std::string &name) {
  switch (status) {
    case HandleStatus::Live:
      return true;
    case HandleStatus::NotLocked:
      call.violation(name + " is not locked");
      return false;
    case HandleStatus::Null:
      call.violation("null handle");
      return false;
    case HandleStatus::Disposed:
      call.violation("use of " + name);
      return false;
    case HandleStatus::Unknown:
      call.violation("unknown handle");
      return false;
  }
  return false;
}

HostHandle PELVOR_CALL NewHandle(std::uint32_t size) { return newHandleCall("newHandle", size); }

void *PELVOR_CALL LockHandle(HostHandle h) {
  HostState *s = activeState();
  if (s == nullptr) return nullptr;
  const std::string name = s->handles.name(h);
  CallScope call(*s, "lockHandle", name);
  if (call.faultIs(Fault::Kind::Error) || call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    s->handles.noteRefusedLock(h);
    return nullptr;
  }
  call.notApplicable();
  void *address = nullptr;
  if (!usable(call, s->handles.lock(h, &address), name)) return nullptr;
  return address;
}

void PELVOR_CALL UnlockHandle(HostHandle h) {
  HostState *s = activeState();
  if (s == nullptr) return;
  const std::string name = s->handles.name(h);
  CallScope call(*s, "unlockHandle", name);
  call.notApplicable();
  usable(call, s->handles.unlock(h), name);
}

void PELVOR_CALL DisposeHandle(HostHandle h) {
  HostState *s = activeState();
  if (s == nullptr) return;
  const std::string name = s->handles.name(h);
  CallScope call(*s, "disposeHandle", name);
  call.notApplicable();
  // A block still locked may be in use through its address: the host frees
  // it as asked, but the plug-in broke the pairing.
  if (const auto info = s->handles.info(h); info && info->lockCount > 0) {
    call.violation(name + " disposed while locked " + std::to_string(info->lockCount));
  }
  usable(call, s->handles.dispose(h), name);
}

std::uint32_t PELVOR_CALL GetSize(HostHandle h) {
  HostState *s = activeState();
  if (s == nullptr) return 0;
  const std::string name = s->handles.name(h);
  CallScope call(*s, "getSize", name);
  if (call.faultIs(Fault::Kind::Error) || call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return 0;
  }
  call.notApplicable();
  std::uint32_t bytes = 0;
  // A null handle has size 0 by the suite's contract; that is not misuse.
  if (h != nullptr) usable(call, s->handles.size(h, &bytes), name);
  return bytes;
}

}  // namespace

const HandleSuite1 *handleSuiteTable() {
  static const HandleSuite1 table{&NewHandle, &LockHandle, &UnlockHandle, &DisposeHandle,
                                  &GetSize};
  return &table;
}

}  // namespace pelvor::hostmodel
