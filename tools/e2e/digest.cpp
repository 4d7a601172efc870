/*
 * Hashes bytes with 64-bit FNV-1a and prints each hash as 16 lowercase hex digits. It also stores
 * a name-to-hex map as a text file: a fixed header line, then one "name hex" line per entry,
 * written in the map's sorted name order.
 */
#include "tools/e2e/digest.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pelvor::e2e {

namespace {
constexpr const char *kHeader = "pelvor-e2e digests 1";
}

void Fnv1a64::Add(const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (std::size_t i = 0; i < size; ++i) {
    // XOR comes before the multiply, which is what makes this FNV-1a; the multiply wraps modulo
    // 2^64.
    hash_ ^= bytes[i];
    hash_ *= 0x100000001b3ull;
  }
}

std::string Hex64(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

bool WriteDigests(const std::string &path, const Digests &digests) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kHeader << '\n';
  for (const auto &[name, hex] : digests) out << name << ' ' << hex << '\n';
  return static_cast<bool>(out.flush());
}

std::optional<Digests> ReadDigests(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) return std::nullopt;
  Digests digests;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name, hex;
    if (!(fields >> name >> hex)) return std::nullopt;
    // A name repeated in the file keeps the value from its last line.
    digests[name] = hex;
  }
  return digests;
}

}  // namespace pelvor::e2e
