// Global setup, the about text and the general request.
#include <cstring>

#include "entry/effect_info.h"
#include "entry/handlers.h"
#include "host/suite_cache.h"

namespace pelvor {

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

  // Both suites are taken before the handle exists, so a missing one cannot
  // strand the handle.
  const HandleSuite1 *handles = suites.Handle();
  const UtilitySuite7 *utility = suites.Utility();

  HostHandle handle = handles->newHandle(sizeof(GlobalData));
  if (handle == nullptr) return ErrInternalStructDamaged;

  PfErr err = ErrNone;
  bool stored = false;
  if (auto *global = static_cast<GlobalData *>(handles->lockHandle(handle))) {
    global->initialized = 1;
    err = utility->registerWithHost(nullptr, kRegistrationName, &global->pluginId);
    if (err == ErrNone) {
      out->globalData = handle;
      stored = true;
    }
    handles->unlockHandle(handle);
  }
  // The host never learns of a handle that was not stored.
  if (!stored) handles->disposeHandle(handle);
  return err;
}

}  // namespace pelvor
