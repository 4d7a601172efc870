// Walks a plug-in property list: a 10-byte header (leading word, list
// version, property count) and then properties of vendor, key, id, value
// length and value, each value padded with zeros to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelvor::pe {

// A four-character code as stored: a little-endian 32-bit word whose most
// significant byte is the first character ("kind" is stored "dnik").
constexpr uint32_t FourCc(std::string_view code) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
std::string FourCcText(uint32_t code);

struct PiplProperty {
  uint32_t vendor = 0;
  uint32_t key = 0;
  uint32_t id = 0;
  uint32_t length = 0;     // value length as stored, padding not counted
  size_t start = 0;        // offset of the vendor code
  std::span<const uint8_t> value;
};

struct PiplWalk {
  uint16_t leadingWord = 0;
  uint32_t listVersion = 0;
  uint32_t count = 0;      // as stored in the header
  std::vector<PiplProperty> properties;
  size_t end = 0;          // offset just past the last property's padding
  std::string error;       // empty when the walk reached the counted end
};

PiplWalk WalkPipl(std::span<const uint8_t> bytes);

// The first property with this key, or null.
const PiplProperty *FindProperty(const PiplWalk &walk, std::string_view key);

uint32_t LittleU32(std::span<const uint8_t> bytes);  // first four bytes, 0 when shorter

}  // namespace pelvor::pe
