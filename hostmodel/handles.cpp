/*
 * Keeps every host handle as a Record keyed by its cell's address. A second map leads from each
 * block address back to its cell, for pointer lookups, and a third keeps the serial of each
 * disposed cell so later misuse can be named. Each public method takes the one mutex and
 * classifies the handle with statusLocked before touching a record, so only live records are read
 * or changed. A Record owns its block through unique_ptr; the cell is a raw allocation that is
 * freed on dispose or by the destructor.
 */
#include "hostmodel/handles.h"

#include <cstring>
#include <new>
#include <utility>

namespace pelvor::hostmodel {

namespace {

// "h7", "disposed h7": built by appending, the form GCC 12 compiles without
// a false overlap warning at -O3.
std::string SerialName(const char *prefix, std::uint64_t serial) {
  std::string text = prefix;
  text += std::to_string(serial);
  return text;
}

}  // namespace

// Cells are raw new allocations, so they are deleted here; each block goes with its Record's
// unique_ptr when live_ is destroyed.
HandleRegistry::~HandleRegistry() {
  for (auto &entry : live_) delete entry.second.cell;
}

std::uintptr_t HandleRegistry::key(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

HostHandle HandleRegistry::create(std::uint32_t size, std::string origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An oversized request fails before any allocation and does not use up a serial.
  if (size > maxSize_) return nullptr;
  Record r;
  // If the cell allocation throws, r.bytes already owns the block and frees it on the early
  // return.
  try {
    r.bytes.reset(new unsigned char[size]);
    r.cell = new void *(r.bytes.get());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // Fresh blocks hold 0xA5 bytes, so a reader that relies on zeroed memory shows.
  if (size > 0) std::memset(r.bytes.get(), 0xA5, size);
  r.size = size;
  r.serial = nextSerial_++;
  r.origin = std::move(origin);
  // Both keys and the cell pointer are read before r is moved into live_.
  const std::uintptr_t cellKey = key(r.cell);
  const std::uintptr_t blockKey = key(r.bytes.get());
  auto *cell = r.cell;
  disposed_.erase(cellKey);  // the address is in use again
  byBlock_[blockKey] = cellKey;
  live_.emplace(cellKey, std::move(r));
  return cell;
}

void HandleRegistry::setMaxSize(std::uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxSize_ = bytes;
}

std::uint32_t HandleRegistry::maxSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxSize_;
}

// Callers must already hold mutex_; null is rejected before any map lookup.
HandleStatus HandleRegistry::statusLocked(HostHandle h) const {
  if (h == nullptr) return HandleStatus::Null;
  if (live_.count(key(h)) != 0) return HandleStatus::Live;
  if (disposed_.count(key(h)) != 0) return HandleStatus::Disposed;
  return HandleStatus::Unknown;
}

HandleStatus HandleRegistry::status(HostHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusLocked(h);
}

std::string HandleRegistry::name(HostHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (statusLocked(h)) {
    case HandleStatus::Live:
      return SerialName("h", live_.at(key(h)).serial);
    case HandleStatus::Disposed:
      return SerialName("disposed h", disposed_.at(key(h)));
    case HandleStatus::Null:
      return "null";
    default:
      return "unknown";
  }
}

HandleInfo HandleRegistry::infoOf(const Record &r) const {
  return HandleInfo{SerialName("h", r.serial), r.size, r.lockCount, r.origin};
}

std::optional<HandleInfo> HandleRegistry::info(HostHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(key(h));
  if (h == nullptr || it == live_.end()) return std::nullopt;
  return infoOf(it->second);
}

std::optional<BlockView> HandleRegistry::block(HostHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(key(h));
  if (h == nullptr || it == live_.end()) return std::nullopt;
  return BlockView{it->second.bytes.get(), it->second.size};
}

HandleStatus HandleRegistry::lock(HostHandle h, void **address) {
  std::lock_guard<std::mutex> guard(mutex_);
  const HandleStatus s = statusLocked(h);
  if (s != HandleStatus::Live) return s;
  // Only a live record is changed, and each successful lock raises lockCount by one; the address
  // is written only when the caller asked for it.
  Record &r = live_.at(key(h));
  ++r.lockCount;
  if (address != nullptr) *address = r.bytes.get();
  return s;
}

void HandleRegistry::noteRefusedLock(HostHandle h) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only a live handle records a refused lock; that count is what lets a later unlock balance it.
  if (statusLocked(h) == HandleStatus::Live) ++live_.at(key(h)).refusedLocks;
}

HandleStatus HandleRegistry::unlock(HostHandle h) {
  std::lock_guard<std::mutex> guard(mutex_);
  const HandleStatus s = statusLocked(h);
  if (s != HandleStatus::Live) return s;
  Record &r = live_.at(key(h));
  // Real locks are released before refused ones. Example: after one lock and one refused lock, the
  // first unlock takes lockCount from 1 to 0, the second takes refusedLocks from 1 to 0, and a
  // third returns NotLocked.
  if (r.lockCount > 0) {
    --r.lockCount;
  } else if (r.refusedLocks > 0) {
    --r.refusedLocks;
  } else {
    return HandleStatus::NotLocked;
  }
  return s;
}

HandleStatus HandleRegistry::dispose(HostHandle h) {
  std::lock_guard<std::mutex> guard(mutex_);
  const HandleStatus s = statusLocked(h);
  if (s != HandleStatus::Live) return s;
  auto it = live_.find(key(h));
  // The reverse entry is erased while the record still gives the block address; the serial is kept
  // so name() can still report "disposed hN".
  byBlock_.erase(key(it->second.bytes.get()));
  disposed_[key(h)] = it->second.serial;
  // Deleting the cell and erasing the record frees both allocations; the handle value now lives on
  // only as a key in disposed_.
  delete it->second.cell;
  live_.erase(it);
  return s;
}

HandleStatus HandleRegistry::size(HostHandle h, std::uint32_t *bytes) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const HandleStatus s = statusLocked(h);
  // bytes is set to 0 for any handle that is not live, so the caller always gets a defined size.
  if (bytes != nullptr) *bytes = s == HandleStatus::Live ? live_.at(key(h)).size : 0u;
  return s;
}

std::optional<std::size_t> HandleRegistry::bytesFrom(const void *p) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::uintptr_t at = key(p);
  // upper_bound finds the first block that starts after p, so the entry before it is the only
  // block that can contain p. Example: for a 16-byte block at 1000, p at 1000 gives 16, p at 1010
  // gives 6, and p at 1016 gives none.
  auto it = byBlock_.upper_bound(at);
  if (it == byBlock_.begin()) return std::nullopt;
  --it;
  const Record &r = live_.at(it->second);
  const std::uintptr_t start = it->first;
  // A zero-size block starting exactly at p yields 0 here rather than none.
  if (at == start) return static_cast<std::size_t>(r.size);
  if (at - start < r.size) return static_cast<std::size_t>(r.size - (at - start));
  return std::nullopt;
}

std::vector<HandleInfo> HandleRegistry::alive() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // live_ is ordered by address, so records are sorted again by serial to list handles in creation
  // order.
  std::map<std::uint64_t, HandleInfo> bySerial;
  for (const auto &entry : live_) bySerial.emplace(entry.second.serial, infoOf(entry.second));
  std::vector<HandleInfo> out;
  for (auto &entry : bySerial) out.push_back(std::move(entry.second));
  return out;
}

std::size_t HandleRegistry::aliveCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return live_.size();
}

}  // namespace pelvor::hostmodel
