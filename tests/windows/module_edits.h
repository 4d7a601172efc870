// Edits that turn a copy of the built module into a faulty one, for the
// checker's tests. Each edit leaves a structurally valid image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelvor::pe::testing {

// Gives the module a second named export at the address of its first one:
// new address, name and ordinal tables are written into the export
// section's file padding, and the export directory, its data-directory size
// and the section's virtual size are pointed at them. Returns an error text,
// empty on success.
std::string AddSecondExport(std::vector<uint8_t> &file, const std::string &name);

// Offset of the first occurrence of bytes at or after from; npos if none.
size_t FindBytes(const std::vector<uint8_t> &file, const std::string &bytes, size_t from = 0);

// Recomputes the image checksum, as a linker would after the edit.
void RefreshCheckSum(std::vector<uint8_t> &file);

}  // namespace pelvor::pe::testing
