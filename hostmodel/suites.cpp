/*
 * Keeps, under one mutex, the map from exact (name, version) to a suite table and the per-key
 * tally of acquisitions and releases. The two maps are independent: removing or replacing a table
 * leaves its tally intact, and clearBookkeeping leaves the tables.
 */
#include "hostmodel/suites.h"

#include "host/pelvor_host.h"
#include "hostmodel/tables.h"

namespace pelvor::hostmodel {

// Overwrites any table already under that key.
void SuiteRegistry::set(const std::string &name, std::int32_t version, const void *table) {
  std::lock_guard<std::mutex> lock(mutex_);
  tables_[Key(name, version)] = table;
}

void SuiteRegistry::remove(const std::string &name, std::int32_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  tables_.erase(Key(name, version));
}

void SuiteRegistry::removeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  tables_.clear();
}

// Nothing is matched by name alone; another version of the same name still yields nullptr.
const void *SuiteRegistry::find(const std::string &name, std::int32_t version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(Key(name, version));
  return it == tables_.end() ? nullptr : it->second;
}

// Goes through set(), so calling it again restores removed defaults and undoes replacements.
void SuiteRegistry::installDefaults() {
  set(SuiteNameAnsi, SuiteVersionAnsi, ansiSuiteTable());
  set(SuiteNameHandle, SuiteVersionHandle, handleSuiteTable());
  set(SuiteNameUtility, SuiteVersionUtility, utilitySuiteTable());
  set(SuiteNamePfInterface, SuiteVersionPfInterface, pfInterfaceSuiteTable());
  set(SuiteNameParamUtils, SuiteVersionParamUtils, paramUtilsSuiteTable());
  set(SuiteNameEffect, SuiteVersionEffect, effectSuiteTable());
  set(SuiteNameWorld, SuiteVersionWorld, worldSuiteTable());
  set(SuiteNameIterate8, SuiteVersionIterate8, iterate8SuiteTable());
  set(SuiteNameIterate16, SuiteVersionIterate16, iterate16SuiteTable());
  set(SuiteNameIterateFloat, SuiteVersionIterateFloat, iterateFloatSuiteTable());
}

void SuiteRegistry::noteAcquired(const std::string &name, std::int32_t version, bool optional) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the tally on first acquisition, even for a key with no table.
  SuiteUse &u = uses_[Key(name, version)];
  u.name = name;
  u.version = version;
  ++u.acquired;
  ++u.open;
  if (optional) ++u.optionalOpen;
}

bool SuiteRegistry::noteReleased(const std::string &name, std::int32_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = uses_.find(Key(name, version));
  // Refuses without counting, so released never exceeds acquired.
  if (it == uses_.end() || it->second.open == 0) return false;
  SuiteUse &u = it->second;
  // Regular acquisitions are closed before optional ones.
  if (u.open == u.optionalOpen) --u.optionalOpen;
  // E.g. one regular and one optional acquisition give open 2, optionalOpen 1; the first release
  // leaves 1/1, the second 0/0.
  --u.open;
  ++u.released;
  return true;
}

std::vector<SuiteUse> SuiteRegistry::uses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SuiteUse> out;
  for (const auto &entry : uses_) out.push_back(entry.second);
  return out;
}

std::vector<SuiteUse> SuiteRegistry::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SuiteUse> out;
  for (const auto &entry : uses_) {
    // Keeps only keys with a regular acquisition still open; results come in map order, by name
    // then version.
    if (entry.second.open > entry.second.optionalOpen) out.push_back(entry.second);
  }
  return out;
}

void SuiteRegistry::clearBookkeeping() {
  std::lock_guard<std::mutex> lock(mutex_);
  uses_.clear();
}

}  // namespace pelvor::hostmodel
