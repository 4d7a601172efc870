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

// Disposes an effect object on every way out once it was obtained. On a way
// out by the thrown 516 the effect suite is taken without throwing; a host
// that refuses it keeps the object.
class EffectObjLease {
 public:
  explicit EffectObjLease(SuiteCache &suites) : suites_(suites) {}
  ~EffectObjLease() {
    if (object_ == nullptr) return;
    if (const EffectSuite2 *effects = suites_.EffectForCleanup()) {
      (void)effects->disposeEffect(object_);
    }
  }
  EffectObjLease(const EffectObjLease &) = delete;
  EffectObjLease &operator=(const EffectObjLease &) = delete;

  EffectObj *Slot() { return &object_; }
  bool Held() const { return object_ != nullptr; }
  // Disposes now and reports the host's code.
  PfErr Dispose() {
    const EffectObj object = object_;
    object_ = nullptr;
    return suites_.Effect()->disposeEffect(object);
  }
  void Forget() { object_ = nullptr; }

 private:
  SuiteCache &suites_;
  EffectObj object_ = nullptr;
};

// A fresh snapshot block, disposed on every way out unless it was stored; a
// host that refuses the handle suite on a way out keeps the block.
class SnapshotLease {
 public:
  explicit SnapshotLease(SuiteCache &suites) : suites_(suites) {}
  ~SnapshotLease() {
    if (handle_ == nullptr) return;
    if (const HandleSuite1 *handles = suites_.HandleForCleanup()) handles->disposeHandle(handle_);
  }
  SnapshotLease(const SnapshotLease &) = delete;
  SnapshotLease &operator=(const SnapshotLease &) = delete;

  void Take(HostHandle handle) { handle_ = handle; }
  HostHandle Release() {
    const HostHandle handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  SuiteCache &suites_;
  HostHandle handle_ = nullptr;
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
  if (in->utils == nullptr || in->utils->utilNewHandle == nullptr ||
      in->utils->utilStrcpy == nullptr) {
    return ErrBadCallbackParam;
  }
  PfErr err = ErrNone;
  auto *global = static_cast<GlobalData *>(*in->globalData);
  SuiteCache suites(in->basicSuite);
  uint8_t changed = 0;
  EffectObjLease effect(suites);

  err = suites.PfInterface()->getNewEffectForEffect(global->pluginId, in->effectRef,
                                                    effect.Slot());
  if (err != ErrNone) effect.Forget();  // a failed call hands over no object
  if (err == ErrNone) {
    // Only a ParamState-sized record can be compared: the host reads a whole
    // one. The one-byte record of a fresh instance (or none at all) is
    // replaced by a first snapshot.
    const ParamUtilsSuite1 *paramUtils = suites.ParamUtils();
    const HostHandle stored = in->sequenceData;
    const bool haveSnapshot = stored != nullptr && *stored != nullptr &&
                              suites.Handle()->getSize(stored) >= sizeof(ParamState);
    if (haveSnapshot) {
      err = paramUtils->compareParamState(in->effectRef, static_cast<const ParamState *>(*stored),
                                          kCompareAllParams, &changed);
    } else {
      changed = 1;
    }
    if (changed != 0 || global->initialized == 0) {
      SnapshotLease fresh(suites);
      HostHandle handle = in->utils->utilNewHandle(sizeof(ParamState));
      if (handle != nullptr && *handle == nullptr) {  // a handle without a block is no handle
        fresh.Take(handle);
        handle = nullptr;
      }
      if (handle != nullptr) {
        fresh.Take(handle);
        if (err == ErrNone) {
          err = suites.ParamUtils()->captureParamState(in->effectRef,
                                                       static_cast<ParamState *>(*handle));
        }
        if (err == ErrNone) {
          if (stored != nullptr) suites.Handle()->disposeHandle(stored);
          out->sequenceData = fresh.Release();
          in->sequenceData = handle;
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
  if (effect.Held() && err == ErrNone) err = effect.Dispose();
  // After a failure the lease disposes of the object on the way out.
  out->outFlags |= OutFlagRefreshUi;
  return err;
}

}  // namespace pelvor
