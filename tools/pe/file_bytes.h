// Whole-file reads and writes for the PE tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::pe {

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace pelvor::pe
