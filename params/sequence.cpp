// Per-instance record: made by sequence setup and resetup, disposed by
// setdown, and replaced by a parameter-state snapshot when parameter-change
// handling finds the parameters changed.
#include <cstring>

#include "entry/effect_info.h"
#include "entry/handlers.h"
#include "host/suite_cache.h"

namespace pelvor {

namespace {

// The record that setup makes; the plug-in never reads it as a field.
struct SequenceData {
  uint8_t unused;
};

constexpr int32_t kCompareAllParams = -3;
constexpr const char *kChangeErrorText = "ERROR";

// Disposes an effect object on every way out once it was obtained.
class EffectObjLease {
 public:
  explicit EffectObjLease(const EffectSuite2 *effects) : effects_(effects) {}
  ~EffectObjLease() {
    if (object_ != nullptr) (void)effects_->disposeEffect(object_);
  }
  EffectObjLease(const EffectObjLease &) = delete;
  EffectObjLease &operator=(const EffectObjLease &) = delete;

  EffectObj *Slot() { return &object_; }
  // Disposes now and reports the host's code.
  PfErr Dispose() {
    const EffectObj object = object_;
    object_ = nullptr;
    return object != nullptr ? effects_->disposeEffect(object) : ErrNone;
  }
  void Forget() { object_ = nullptr; }

 private:
  const EffectSuite2 *effects_;
  EffectObj object_ = nullptr;
};

}  // namespace

PfErr SequenceSetdown(InData *in, OutData *out) {
  (void)out;
  if (in->sequenceData == nullptr) return ErrNone;
  SuiteCache suites(in->basicSuite);
  suites.Handle()->disposeHandle(in->sequenceData);
  return ErrNone;
}

PfErr SequenceSetup(InData *in, OutData *out) {
  SuiteCache suites(in->basicSuite);
  const bool hadRecord = in->sequenceData != nullptr;
  PfErr err = SequenceSetdown(in, out);
  // The record the host handed in is gone; OutData must not name it any more.
  if (hadRecord && out->sequenceData == in->sequenceData) out->sequenceData = nullptr;
  if (err != ErrNone) return err;

  HostHandle handle = suites.Handle()->newHandle(sizeof(SequenceData));
  if (handle == nullptr) return ErrOutOfMemory;
  if (auto *record = static_cast<SequenceData *>(suites.Handle()->lockHandle(handle))) {
    record->unused = 0;
    out->sequenceData = handle;
    suites.Handle()->unlockHandle(handle);
  } else {
    suites.Handle()->disposeHandle(handle);
  }
  return err;
}

PfErr UserChangedParam(InData *in, OutData *out) {
  if (in->globalData == nullptr || *in->globalData == nullptr) return ErrInternalStructDamaged;
  SuiteCache suites(in->basicSuite);
  if (in->utils == nullptr || in->utils->utilNewHandle == nullptr ||
      in->utils->utilStrcpy == nullptr) {
    return ErrBadCallbackParam;
  }
  // Every suite is taken before the effect object exists, so that a missing
  // suite cannot strand it.
  const PfInterfaceSuite1 *pfInterface = suites.PfInterface();
  const ParamUtilsSuite1 *paramUtils = suites.ParamUtils();
  const HandleSuite1 *handles = suites.Handle();
  EffectObjLease effect(suites.Effect());
  // A block too small for the global record is as good as none.
  if (handles->getSize(in->globalData) < sizeof(GlobalData)) return ErrInternalStructDamaged;
  auto *global = static_cast<GlobalData *>(*in->globalData);

  uint8_t changed = 0;
  PfErr err = pfInterface->getNewEffectForEffect(global->pluginId, in->effectRef, effect.Slot());
  if (err != ErrNone) effect.Forget();  // a failed call hands over no object
  if (err == ErrNone) {
    // Only a ParamState-sized record can be compared; the one-byte record of
    // a fresh instance (or none at all) is replaced by a first snapshot.
    const HostHandle stored = in->sequenceData;
    const bool haveSnapshot = stored != nullptr && *stored != nullptr &&
                              handles->getSize(stored) >= sizeof(ParamState);
    if (haveSnapshot) {
      err = paramUtils->compareParamState(in->effectRef, static_cast<const ParamState *>(*stored),
                                          kCompareAllParams, &changed);
    } else {
      changed = 1;
    }
    if (changed != 0 || global->initialized == 0) {
      HostHandle fresh = in->utils->utilNewHandle(sizeof(ParamState));
      if (fresh != nullptr && *fresh == nullptr) {  // a handle without a block is no handle
        handles->disposeHandle(fresh);
        fresh = nullptr;
      }
      if (fresh != nullptr) {
        if (err == ErrNone) {
          err = paramUtils->captureParamState(in->effectRef, static_cast<ParamState *>(*fresh));
        }
        if (err == ErrNone) {
          if (stored != nullptr) handles->disposeHandle(stored);
          out->sequenceData = fresh;
          in->sequenceData = fresh;
        } else {
          handles->disposeHandle(fresh);
        }
      }
    }
    if (err != ErrNone) {
      (void)in->utils->utilStrcpy(out->returnMsg, kChangeErrorText);
      out->outFlags = OutFlagDisplayErrorMessage;  // an assignment: every other bit is cleared
    } else {
      global->initialized = 1;
    }
  }
  // The object is disposed on failure paths too; only a success reports its code.
  const PfErr disposeErr = effect.Dispose();
  if (err == ErrNone) err = disposeErr;
  out->outFlags |= OutFlagRefreshUi;
  return err;
}

}  // namespace pelvor
