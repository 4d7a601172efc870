/*
 * Reads a whole file into bytes, giving nothing if it cannot be opened or the stream reports a
 * hard error, and writes bytes in binary, truncating first and reporting whether the flushed
 * stream is still good.
 */
#include "tools/pe/file_bytes.h"

#include <fstream>
#include <iterator>

namespace pelvor::pe {

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace pelvor::pe
