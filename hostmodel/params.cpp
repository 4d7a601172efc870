/*
 * Stores each effect parameter as its definition, an all-times value and a map of per-time values,
 * with index 0 kept for the input layer. Setters count real value changes in changes_. capture
 * packs an FNV-1a hash of all values beside that count into a ParamState, and differs compares two
 * states byte for byte. Checkouts are listed apart and removed by record address on check-in. One
 * mutex guards all of it; valid, bump and hashLocked run only with it already held.
 */
#include "hostmodel/params.h"

#include <cstring>
#include <utility>

namespace pelvor::hostmodel {
namespace {

// FNV-1a, 64-bit: offset basis and prime.
constexpr std::uint64_t FnvBasis = 14695981039346656037ull;
constexpr std::uint64_t FnvPrime = 1099511628211ull;

// Folds the 64-bit value into the hash one byte at a time, low byte first, XOR then multiply. A
// negative value enters as its two's-complement bits, so -1 adds eight 0xFF bytes.
void mix(std::uint64_t &hash, std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    hash ^= bits & 0xFFu;
    hash *= FnvPrime;
    bits >>= 8;
  }
}

}  // namespace

ParamStore::ParamStore() { reset(); }

void ParamStore::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  params_.clear();
  checkouts_.clear();
  Stored layer;
  layer.def.paramType = ParamTypeLayer;
  // Only the layer slot is put back, so the first add afterwards returns index 1; changes_ is left
  // as it was.
  params_.push_back(std::move(layer));
}

std::int32_t ParamStore::valueOf(const ParamDef &def) {
  std::int32_t value = 0;
  // The value is the first four bytes of the union u, whatever the parameter type.
  std::memcpy(&value, &def.u, sizeof value);
  return value;
}

void ParamStore::setValueOf(ParamDef &def, std::int32_t value) {
  std::memcpy(&def.u, &value, sizeof value);
}

bool ParamStore::valid(std::int32_t index) const {
  // Index 0, the layer, is excluded, so values are set and read only from 1 up; definition and
  // definitionAt still accept 0.
  return index >= 1 && static_cast<std::size_t>(index) < params_.size();
}

std::int32_t ParamStore::add(const ParamDef &def) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stored s;
  s.def = def;
  if (def.paramType == ParamTypePopup) {
    const char *text = def.u.popup.choices;
    if (text != nullptr) {
      // The text lives in its own heap string, so its c_str() address stays put when params_ grows
      // and moves the Stored entries.
      s.choices = std::make_unique<std::string>(text);
      s.def.u.popup.choices = s.choices->c_str();
    }
  }
  // Adding does not count as a change; the starting value is read from the plug-in's record.
  s.value = valueOf(def);
  params_.push_back(std::move(s));
  return static_cast<std::int32_t>(params_.size() - 1);
}

std::int32_t ParamStore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::int32_t>(params_.size());
}

std::optional<ParamDef> ParamStore::definition(std::int32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= params_.size()) return std::nullopt;
  return params_[static_cast<std::size_t>(index)].def;
}

void ParamStore::bump(std::int32_t before, std::int32_t after) {
  // Setting the same value again leaves changes_ alone, so states captured earlier still match.
  if (before != after) ++changes_;
}

bool ParamStore::setValue(std::int32_t index, std::int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid(index)) return false;
  Stored &s = params_[static_cast<std::size_t>(index)];
  bump(s.value, value);
  s.value = value;
  setValueOf(s.def, value);
  return true;
}

bool ParamStore::setValueAt(std::int32_t index, std::int32_t time, std::int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid(index)) return false;
  Stored &s = params_[static_cast<std::size_t>(index)];
  auto it = s.keyed.find(time);
  if (it == s.keyed.end()) {
    ++changes_;  // a new key changes the state even at the all-times value
  } else {
    bump(it->second, value);
  }
  // Setting the key at time 100 to 2 and then 2 again counts once; setting it to 3 afterwards
  // counts again.
  s.keyed[time] = value;
  return true;
}

std::optional<std::int32_t> ParamStore::valueAt(std::int32_t index, std::int32_t time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid(index)) return std::nullopt;
  const Stored &s = params_[static_cast<std::size_t>(index)];
  auto it = s.keyed.find(time);
  // A keyed value applies only at exactly its time; times 99 and 101 fall back to the all-times
  // value.
  return it == s.keyed.end() ? s.value : it->second;
}

std::optional<ParamDef> ParamStore::definitionAt(std::int32_t index, std::int32_t time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= params_.size()) return std::nullopt;
  const Stored &s = params_[static_cast<std::size_t>(index)];
  ParamDef def = s.def;
  // The layer's definition comes back without a value written into it.
  if (index >= 1) {
    auto it = s.keyed.find(time);
    setValueOf(def, it == s.keyed.end() ? s.value : it->second);
  }
  return def;
}

std::uint64_t ParamStore::hashLocked() const {
  std::uint64_t hash = FnvBasis;
  // The loop starts at 1, so the layer never enters the hash. Each parameter mixes its index, its
  // all-times value and its number of keys, then each key and value in ascending time order, as
  // std::map iterates.
  for (std::size_t i = 1; i < params_.size(); ++i) {
    const Stored &s = params_[i];
    mix(hash, static_cast<std::int64_t>(i));
    mix(hash, s.value);
    mix(hash, static_cast<std::int64_t>(s.keyed.size()));
    for (const auto &key : s.keyed) {
      mix(hash, key.first);
      mix(hash, key.second);
    }
  }
  return hash;
}

ParamState ParamStore::capture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ParamState state{};
  const std::uint64_t hash = hashLocked();
  std::memcpy(state.bytes, &hash, 8);
  // Bytes 0 to 7 hold the hash and bytes 8 to 15 the change count, both in native byte order.
  std::memcpy(state.bytes + 8, &changes_, 8);
  return state;
}

bool ParamStore::differs(const ParamState &state) const {
  // capture takes the lock itself, so differs holds none of its own.
  const ParamState now = capture();
  return std::memcmp(now.bytes, state.bytes, sizeof now.bytes) != 0;
}

std::uint64_t ParamStore::changeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

void ParamStore::noteCheckout(std::int32_t index, std::int32_t time, const ParamDef *record) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkouts_.push_back(ParamCheckout{index, time, record});
}

std::optional<std::int32_t> ParamStore::noteCheckin(const ParamDef *record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first checkout made into that record is removed; another checkout into the same
  // record stays open for the next check-in.
  for (auto it = checkouts_.begin(); it != checkouts_.end(); ++it) {
    if (it->record == record) {
      const std::int32_t index = it->index;
      checkouts_.erase(it);
      return index;
    }
  }
  return std::nullopt;
}

std::vector<ParamCheckout> ParamStore::openCheckouts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checkouts_;
}

}  // namespace pelvor::hostmodel
