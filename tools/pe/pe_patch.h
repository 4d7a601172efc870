// Edits of a built image in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelvor::pe {

// Writes codePage into every resource data entry (resource compilers leave
// 0 there) and refreshes the image checksum when one is set. Returns an
// error text, empty on success.
std::string SetResourceCodePage(std::vector<uint8_t> &file, uint32_t codePage);

void PutU32(std::vector<uint8_t> &file, size_t offset, uint32_t value);

}  // namespace pelvor::pe
