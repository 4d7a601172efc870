// Global setup, the about text and the general request.
#include <cstring>

#include "entry/effect_info.h"
#include "entry/handlers.h"
#include "host/suite_cache.h"

namespace pelvor {

namespace {

// The global record's handle while global setup runs: unlocked if still
// locked, and disposed unless it was handed to the host, on every way out.
class GlobalHandleGuard {
 public:
  GlobalHandleGuard(const HandleSuite1 *handles, HostHandle handle)
      : handles_(handles), handle_(handle) {}
  ~GlobalHandleGuard() {
    if (kept_) return;
    Unlock();
    handles_->disposeHandle(handle_);
  }
  GlobalHandleGuard(const GlobalHandleGuard &) = delete;
  GlobalHandleGuard &operator=(const GlobalHandleGuard &) = delete;

  void *Lock() {
    locked_ = true;
    return handles_->lockHandle(handle_);
  }
  void Unlock() {
    if (!locked_) return;
    locked_ = false;
    handles_->unlockHandle(handle_);
  }
  void Keep() { kept_ = true; }

 private:
  const HandleSuite1 *handles_;
  HostHandle handle_;
  bool locked_ = false;
  bool kept_ = false;
};

}  // namespace

PfErr About(InData *in, OutData *out) {
  SuiteCache suites(in->basicSuite);
  // "PelvorLevelsCMYK, v1.0" CR "Ziduvudovoz!": 35 characters, no line feed.
  (void)suites.Ansi()->formatPrint(out->returnMsg, "%s, v%d.%d\r%s", kEffectName, kMajorVersion,
                                   kMinorVersion, kEffectDescription);
  return ErrNone;
}

PfErr CompletelyGeneral(InData *in, OutData *out, const void *extra) {
  SuiteCache suites(in->basicSuite);
  // The precision bounds the copy to the 255 characters the message holds.
  const char *text = extra != nullptr ? static_cast<const char *>(extra) : "";
  (void)suites.Ansi()->formatPrint(out->returnMsg, "%.255s", text);
  return ErrNone;
}

PfErr GlobalSetup(InData *in, OutData *out) {
  SuiteCache suites(in->basicSuite);
  out->version = kVersionWord;
  out->outFlags |= kOutFlags;
  out->outFlags2 |= kOutFlags2;

  HostHandle handle = suites.Handle()->newHandle(sizeof(GlobalData));
  if (handle == nullptr) return ErrInternalStructDamaged;
  // From here the handle is disposed on every way out that does not store it,
  // including the 516 of a utility suite the host refuses.
  GlobalHandleGuard guard(suites.Handle(), handle);

  PfErr err = ErrNone;
  if (auto *global = static_cast<GlobalData *>(guard.Lock())) {
    global->initialized = 1;
    err = suites.Utility()->registerWithHost(nullptr, kRegistrationName, &global->pluginId);
    if (err == ErrNone) {
      out->globalData = handle;
      guard.Keep();
    }
  }
  // Unlocked whatever the lock gave.
  guard.Unlock();
  return err;
}

}  // namespace pelvor
