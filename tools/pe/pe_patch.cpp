/*
 * Parses the image once, then overwrites the CodePage word of each resource data entry through
 * PutU32 and, when the checksum field is nonzero, recomputes it over the edited bytes.
 */
#include "tools/pe/pe_patch.h"

#include "tools/pe/pe_image.h"

namespace pelvor::pe {

// Stores value little-endian, low byte first; at() throws std::out_of_range rather than write past
// the end.
void PutU32(std::vector<uint8_t> &file, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

std::string SetResourceCodePage(std::vector<uint8_t> &file, uint32_t codePage) {
  const ParseResult parsed = ParseImage(file);
  if (!parsed.image) return parsed.error;
  const Image &image = *parsed.image;
  if (image.resources.empty()) return "the image has no resources";
  // CodePage is the third 32-bit word of the 16-byte data entry, hence 8 bytes in.
  for (const Resource &r : image.resources) PutU32(file, r.dataEntryOffset + 8, codePage);
  if (image.checkSum != 0)
    PutU32(file, image.checkSumOffset, ComputeCheckSum(file, image.checkSumOffset));
  return {};
}

}  // namespace pelvor::pe
