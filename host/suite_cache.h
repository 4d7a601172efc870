// SuiteCache: the host suites one command handler uses, acquired on first use
// and released together when the handler's scope ends.
#pragma once

#include <cstdint>

#include "host/pelvor_host.h"

namespace pelvor {

// The slots in release order; the cache releases acquired suites in this order.
enum class SuiteSlot : int {
  PfInterface,
  ParamUtils,
  Effect,
  Utility,
  Ansi,
  Handle,
  Iterate8,
  Iterate16,
  IterateFloat,
  Count
};

struct SuiteId {
  const char *name;
  int32_t version;
};

// Name and version under which each slot is acquired and released.
SuiteId SuiteIdOf(SuiteSlot slot);

// Lives on one handler's stack. Construction throws the int32_t 516 when the
// host gave no basic suite; an accessor throws 516 when the host refuses its
// suite (non-zero code or null table). Never copied or moved: a copy would
// release the same suites twice.
class SuiteCache {
 public:
  explicit SuiteCache(const BasicSuite *basicSuite);
  ~SuiteCache();
  SuiteCache(const SuiteCache &) = delete;
  SuiteCache &operator=(const SuiteCache &) = delete;

  const PfInterfaceSuite1 *PfInterface() { return Get<PfInterfaceSuite1>(SuiteSlot::PfInterface); }
  const ParamUtilsSuite1 *ParamUtils() { return Get<ParamUtilsSuite1>(SuiteSlot::ParamUtils); }
  const EffectSuite2 *Effect() { return Get<EffectSuite2>(SuiteSlot::Effect); }
  const UtilitySuite7 *Utility() { return Get<UtilitySuite7>(SuiteSlot::Utility); }
  const AnsiSuite1 *Ansi() { return Get<AnsiSuite1>(SuiteSlot::Ansi); }
  const HandleSuite1 *Handle() { return Get<HandleSuite1>(SuiteSlot::Handle); }
  const Iterate8Suite1 *Iterate8() { return Get<Iterate8Suite1>(SuiteSlot::Iterate8); }
  const Iterate16Suite1 *Iterate16() { return Get<Iterate16Suite1>(SuiteSlot::Iterate16); }
  const IterateFloatSuite1 *IterateFloat() {
    return Get<IterateFloatSuite1>(SuiteSlot::IterateFloat);
  }

  // For clean-up on a way out, where nothing may be thrown: the slot's table,
  // acquired now if need be, or null when the host refuses it. A table got
  // here is released with the others.
  const EffectSuite2 *EffectForCleanup() noexcept {
    return static_cast<const EffectSuite2 *>(TryAcquire(SuiteSlot::Effect));
  }
  const HandleSuite1 *HandleForCleanup() noexcept {
    return static_cast<const HandleSuite1 *>(TryAcquire(SuiteSlot::Handle));
  }

 private:
  template <typename Table>
  const Table *Get(SuiteSlot slot) {
    return static_cast<const Table *>(Acquire(slot));
  }
  const void *Acquire(SuiteSlot slot);
  const void *TryAcquire(SuiteSlot slot) noexcept;

  const BasicSuite *basicSuite_;
  const void *slots_[static_cast<int>(SuiteSlot::Count)] = {};
};

}  // namespace pelvor
