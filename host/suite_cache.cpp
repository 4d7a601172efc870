#include "host/suite_cache.h"

namespace pelvor {

namespace {

// Indexed by SuiteSlot; the names are the host's own, letter for letter.
constexpr SuiteId kSuiteIds[] = {
    {SuiteNamePfInterface, SuiteVersionPfInterface},
    {SuiteNameParamUtils, SuiteVersionParamUtils},
    {SuiteNameEffect, SuiteVersionEffect},
    {SuiteNameUtility, SuiteVersionUtility},
    {SuiteNameAnsi, SuiteVersionAnsi},
    {SuiteNameHandle, SuiteVersionHandle},
    {SuiteNameIterate8, SuiteVersionIterate8},
    {SuiteNameIterate16, SuiteVersionIterate16},
    {SuiteNameIterateFloat, SuiteVersionIterateFloat},
};
static_assert(sizeof(kSuiteIds) / sizeof(kSuiteIds[0]) == static_cast<int>(SuiteSlot::Count));

}  // namespace

SuiteId SuiteIdOf(SuiteSlot slot) { return kSuiteIds[static_cast<int>(slot)]; }

SuiteCache::SuiteCache(const BasicSuite *basicSuite) : basicSuite_(basicSuite) {
  if (basicSuite_ == nullptr) throw static_cast<int32_t>(ErrBadCallbackParam);
}

SuiteCache::~SuiteCache() {
  if (basicSuite_->releaseSuite == nullptr) return;
  for (int i = 0; i < static_cast<int>(SuiteSlot::Count); ++i) {
    if (slots_[i] == nullptr) continue;
    // A failing release changes nothing and does not stop the others.
    (void)basicSuite_->releaseSuite(kSuiteIds[i].name, kSuiteIds[i].version);
  }
}

const void *SuiteCache::TryAcquire(SuiteSlot slot) noexcept {
  const void *&held = slots_[static_cast<int>(slot)];
  if (held != nullptr) return held;
  if (basicSuite_->acquireSuite == nullptr) return nullptr;
  const SuiteId id = SuiteIdOf(slot);
  const void *table = nullptr;
  const PfErr err = basicSuite_->acquireSuite(id.name, id.version, &table);
  // A table delivered together with an error code is neither kept nor released.
  if (err != ErrNone || table == nullptr) return nullptr;
  held = table;
  return held;
}

const void *SuiteCache::Acquire(SuiteSlot slot) {
  const void *table = TryAcquire(slot);
  if (table == nullptr) throw static_cast<int32_t>(ErrBadCallbackParam);
  return table;
}

}  // namespace pelvor
