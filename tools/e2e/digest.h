// Digests of rendered frames and the file that carries them from the native
// run to the Windows run: one "name hex" line per digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pelvor::e2e {

// 64-bit FNV-1a: offset basis 0xcbf29ce484222325, prime 0x100000001b3.
class Fnv1a64 {
 public:
  void Add(const void *data, std::size_t size);
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string Hex64(std::uint64_t value);

using Digests = std::map<std::string, std::string>;

bool WriteDigests(const std::string &path, const Digests &digests);
std::optional<Digests> ReadDigests(const std::string &path);

}  // namespace pelvor::e2e
