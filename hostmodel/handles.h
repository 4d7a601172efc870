// HandleRegistry: the host's memory handles.
//
// A handle (HostHandle, void**) points at a heap cell that holds the address
// of a block of exactly the requested size (new unsigned char[size]; size 0
// allowed), so AddressSanitizer reports any read past a block. Every
// operation looks the handle up first and never touches an unknown or
// disposed one; the caller (the handle suite) turns the returned status into
// a ledger violation. Handles are named "h1", "h2", ... in order of creation.
//
//   HandleRegistry reg;
//   HostHandle h = reg.create(16, "test");
//   void *p = nullptr;
//   reg.lock(h, &p);                     // HandleStatus::Live, p == *h
//   reg.unlock(h);                       // Live; a second unlock: NotLocked
//   reg.dispose(h);                      // Live; afterwards state(h) == Disposed
//
// The host model's handle suite, UtilNewHandle and the host's own bookkeeping
// all share the one registry of a Host. Thread-safe.
#pragma once

#include "host/pelvor_host.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelvor::hostmodel {

enum class HandleStatus {
  Live,       // the operation was done
  NotLocked,  // unlock of a handle whose lock count is 0 (nothing changed)
  Null,       // a null handle
  Disposed,   // a handle that was disposed of
  Unknown     // never made by this registry
};

struct HandleInfo {
  std::string name;        // "h3"
  std::uint32_t size = 0;  // bytes
  int lockCount = 0;
  std::string origin;      // who made it: "newHandle", "utilNewHandle", "host", ...
};

struct BlockView {
  unsigned char *data = nullptr;
  std::uint32_t size = 0;
};

class HandleRegistry {
 public:
  HandleRegistry() = default;
  ~HandleRegistry();
  HandleRegistry(const HandleRegistry &) = delete;
  HandleRegistry &operator=(const HandleRegistry &) = delete;

  // A new handle of exactly size bytes, each 0xA5; null when size exceeds maxSize().
  HostHandle create(std::uint32_t size, std::string origin);
  void setMaxSize(std::uint32_t bytes);
  std::uint32_t maxSize() const;

  HandleStatus status(HostHandle h) const;
  std::string name(HostHandle h) const;  // "h3", "disposed h3", "unknown", "null"
  std::optional<HandleInfo> info(HostHandle h) const;
  std::optional<BlockView> block(HostHandle h) const;

  HandleStatus lock(HostHandle h, void **address);
  // A lock the host refused (no address given): one later unlock of it is
  // the caller's balance, not misuse.
  void noteRefusedLock(HostHandle h);
  // Live, or NotLocked when neither a lock nor a refused lock is open.
  HandleStatus unlock(HostHandle h);
  HandleStatus dispose(HostHandle h);
  HandleStatus size(HostHandle h, std::uint32_t *bytes) const;

  // Bytes from p to the end of the live block containing p; none when p lies
  // in no block.
  std::optional<std::size_t> bytesFrom(const void *p) const;

  std::vector<HandleInfo> alive() const;
  std::size_t aliveCount() const;

 private:
  struct Record {
    void **cell = nullptr;
    std::unique_ptr<unsigned char[]> bytes;
    std::uint32_t size = 0;
    int lockCount = 0;
    int refusedLocks = 0;
    std::uint64_t serial = 0;
    std::string origin;
  };
  static std::uintptr_t key(const void *p);
  HandleStatus statusLocked(HostHandle h) const;
  HandleInfo infoOf(const Record &r) const;

  mutable std::mutex mutex_;
  std::map<std::uintptr_t, Record> live_;               // by cell address
  std::map<std::uintptr_t, std::uintptr_t> byBlock_;    // block address -> cell address
  std::map<std::uintptr_t, std::uint64_t> disposed_;    // cell address -> serial
  std::uint64_t nextSerial_ = 1;
  std::uint32_t maxSize_ = 64u * 1024u * 1024u;          // larger requests fail as a host would
};

}  // namespace pelvor::hostmodel
